// Credentials from the JSON document a command prints on its standard output. The command runs
// through the shell on the caller's thread, so every query is answered before it returns.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/allocator.h>
#include <zyl/common/command_line_runner.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/zyl_profile.h>

#include <string>

#include "credentials_provider_base.h"
#include "platform/shell_command.h"
#include "profile_file_locations.h"

namespace {

ZYL_STATIC_STRING_FROM_LITERAL(s_credential_process_property, "credential_process");

// The command string is owned by the provider: fixed at creation, run anew for each query and
// destroyed in ProcessDestroy.
struct ProcessProvider {
  zyl_credentials_provider base;
  zyl_string* command;
};

// The values are positional and must keep the order of the struct's fields. The token's member is
// "SessionToken" here, where the IMDS document has "Token".
const zyl_parse_credentials_from_json_options kProcessJsonOptions = {
    "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration", nullptr,
    ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, false, false};

// The program of a command line, without its arguments, which may hold a secret.
std::string ProgramOf(const zyl_string* command) {
  // Copies the result into a std::string because the log call needs a terminated string, and a
  // view into the command would run on into the arguments.
  return std::string(quarlo::platform::ProgramOfCommand(
      std::string_view(zyl_string_c_str(command), command->len)));
}

// A failure need not leave a library error behind. If the command runs but exits with 1 and no
// call has raised anything, the last error is 0 and the fallback is returned, so a failed query is
// not reported with code 0.
int ProcessErrorOr(int fallback) {
  const int error = zyl_last_error();
  return error != 0 ? error : fallback;
}

// Returns 0 even when no credentials were found, because the failure has already gone to the
// callback; -1 would tell the caller that no callback was made. The caller is blocked for as long
// as the command runs.
int ProcessGetCredentials(zyl_credentials_provider* provider,
                          zyl_on_get_credentials_complete_fn callback, void* user_data) {
  auto* self = static_cast<ProcessProvider*>(provider->impl);
  zyl_reset_error();  // so the code reported is this query's
  zyl_credentials* credentials = nullptr;
  int error = 0;
  // Zeroed first because the cleanup at the end also runs when the init below has failed.
  zyl_run_command_result result{};
  if (zyl_run_command_result_init(provider->allocator, &result) != 0) {
    error = ProcessErrorOr(ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE);
  } else {
    const zyl_run_command_options options = {zyl_string_c_str(self->command)};
    // A non-zero exit code discards the output, even if it holds a well-formed document. Only the
    // command's program is logged, not its arguments.
    if (zyl_run_command(provider->allocator, &options, &result) != 0 || result.ret_code != 0 ||
        result.std_out == nullptr) {
      error = ProcessErrorOr(ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE);
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                     "(id=%p) Failed to source credentials from running process credentials "
                     "provider with command: %s, err:%s",
                     static_cast<void*>(provider), ProgramOf(self->command).c_str(),
                     zyl_error_str(error));
    } else {
      // The cursor points into result.std_out without copying it, so the result has to stay intact
      // until parsing is over.
      credentials = zyl_credentials_from_json_text(
          provider->allocator, zyl_byte_cursor_from_string(result.std_out), &kProcessJsonOptions);
      if (credentials != nullptr) {
        ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                      "(id=%p) Process credentials provider successfully sourced credentials.",
                      static_cast<void*>(provider));
      } else {
        error = ProcessErrorOr(ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE);
        ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                      "(id=%p) Process credentials provider failed to parse credentials from "
                      "command output (output is not logged in case sensitive information).",
                      static_cast<void*>(provider));
      }
    }
  }
  // The callback comes before the clean-up because it borrows the credentials, which are null
  // exactly when error is set. A callback that wants them for longer takes its own reference.
  callback(credentials, error, user_data);
  zyl_run_command_result_cleanup(&result);
  zyl_credentials_release(credentials);
  return 0;
}

void ProcessDestroy(zyl_credentials_provider* provider) {
  auto* self = static_cast<ProcessProvider*>(provider->impl);
  // The secure variant is used because the command's arguments may hold a secret. The struct
  // itself goes last: provider is its base member, and the shutdown callback is still read from
  // there.
  zyl_string_destroy_secure(self->command);
  zyl_credentials_provider_invoke_shutdown_callback(provider);
  zyl_mem_release(provider->allocator, self);
}

const zyl_credentials_provider_vtable kProcessVtable = {ProcessGetCredentials, ProcessDestroy};

// The profile's "credential_process", as written; null when there is none.
zyl_string* CommandFromProfile(zyl_allocator* allocator,
                               const zyl_credentials_provider_process_options* options) {
  // There is no early return from here on: each lookup passes null along when the one before found
  // nothing, so the releases at the end are reached on every path.
  zyl_string* name = zyl_auth_profile_name(allocator, options->profile_name_override);
  zyl_string* config_path = zyl_auth_config_file_path(allocator, options->config_file_name_override);
  zyl_string* credentials_path =
      zyl_auth_credentials_file_path(allocator, options->credentials_file_name_override);
  zyl_profile_collection* config =
      config_path != nullptr
          ? zyl_profile_collection_new_from_file(allocator, config_path, ZYL_PROFILE_SOURCE_CONFIG)
          : nullptr;
  zyl_profile_collection* credentials =
      credentials_path != nullptr ? zyl_profile_collection_new_from_file(
                                        allocator, credentials_path, ZYL_PROFILE_SOURCE_CREDENTIALS)
                                  : nullptr;
  // Either input may be null here, for example when one of the two files could not be read; the
  // profile can then still come from the other.
  zyl_profile_collection* merged =
      zyl_profile_collection_new_from_merge(allocator, config, credentials);
  zyl_string* command = nullptr;
  const zyl_profile* profile =
      merged != nullptr && name != nullptr ? zyl_profile_collection_get_profile(merged, name) : nullptr;
  const zyl_profile_property* property =
      profile != nullptr ? zyl_profile_get_property(profile, s_credential_process_property) : nullptr;
  const zyl_string* value = property != nullptr ? zyl_profile_property_get_value(property) : nullptr;
  // The value belongs to the merged collection, which is released on the next line, so the result
  // has to be a copy. An empty value counts as no command.
  if (value != nullptr && value->len > 0) command = zyl_string_new_from_string(allocator, value);
  zyl_profile_collection_release(merged);
  zyl_profile_collection_release(config);
  zyl_profile_collection_release(credentials);
  zyl_string_destroy(name);
  zyl_string_destroy(config_path);
  zyl_string_destroy(credentials_path);
  return command;
}

}  // namespace

extern "C" {

zyl_credentials_provider* zyl_credentials_provider_new_process(
    zyl_allocator* allocator, const zyl_credentials_provider_process_options* options) {
  if (options == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // A command in the options wins and the profile files are not read at all. Otherwise they are
  // read once, here, so a later edit of credential_process does not reach an existing provider.
  zyl_string* command = options->command.len > 0
                            ? zyl_string_new_from_cursor(allocator, &options->command)
                            : CommandFromProfile(allocator, options);
  if (command == nullptr) {
    zyl_raise_error(ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE);
    return nullptr;
  }
  auto* self =
      static_cast<ProcessProvider*>(zyl_mem_calloc(allocator, 1, sizeof(ProcessProvider)));
  zyl_credentials_provider_init_base(&self->base, allocator, &kProcessVtable, self,
                                     &options->shutdown_options);
  // Ownership of the string passes to the provider, so it is not destroyed here.
  self->command = command;
  return &self->base;
}

}  // extern "C"
