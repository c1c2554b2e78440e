/*
 * Runs a shell command and returns its trimmed output as a string together with its exit status.
 * RunShellCommand delivers output in pieces to Collect, which appends them to a growing buffer;
 * zyl_run_command then trims the buffer and copies it into the result. The result must be
 * initialized before the first run, because a run destroys the std_out it finds there. Buffers and
 * strings are released through the secure variants.
 */
#include <zyl/common/byte_buf.h>
#include <zyl/common/command_line_runner.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/string.h>

#include <cerrno>
#include <cstring>

#include "platform/shell_command.h"

namespace {

// POSIX shells exit with these when the named command is missing or cannot be executed.
constexpr int kShellCannotExecute = 126;
constexpr int kShellNotFound = 127;

bool IsSpace(uint8_t ch) { return zyl_isspace(ch); }

struct Collector {
  zyl_byte_buf* buffer;
  bool failed;
};

void Collect(void* context, const char* bytes, size_t length) {
  auto* collector = static_cast<Collector*>(context);
  // After one failed append later pieces are dropped, so the buffer cannot end up with a gap in
  // the middle. The command itself runs on, and the flag is checked afterwards.
  if (collector->failed) return;
  const zyl_byte_cursor piece = zyl_byte_cursor_from_array(bytes, length);
  // Growth wipes the old block: the output may hold a credential.
  if (zyl_byte_buf_append_dynamic_secure(collector->buffer, &piece) != 0) collector->failed = true;
}

// The code of a run that did not end with the shell's exit.
int RunFailureCode(int error) {
  static_assert(quarlo::platform::kProgramOutputBound == size_t{1} << 20,
                "ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE's text names 1 MiB");
  if (error == ETIMEDOUT) return ZYL_ERROR_COMMAND_TIMED_OUT;
  if (error == EFBIG) return ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE;
  return ZYL_ERROR_SYS_CALL_FAILURE;
}

}  // namespace

extern "C" {

int zyl_run_command_result_init(zyl_allocator* allocator, zyl_run_command_result* result) {
  if (allocator == nullptr || result == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  std::memset(result, 0, sizeof(*result));
  return 0;
}

void zyl_run_command_result_cleanup(zyl_run_command_result* result) {
  if (result == nullptr) return;
  zyl_string_destroy_secure(result->std_out);
  zyl_string_destroy_secure(result->std_err);
  // Clearing the pointers keeps a second cleanup from destroying the same strings again.
  result->std_out = nullptr;
  result->std_err = nullptr;
}

int zyl_run_command(zyl_allocator* allocator, const zyl_run_command_options* options,
                    zyl_run_command_result* result) {
  ZYL_FATAL_ASSERT_TEXT(allocator != nullptr, "allocator");
  ZYL_FATAL_ASSERT_TEXT(options != nullptr, "options");
  ZYL_FATAL_ASSERT_TEXT(result != nullptr, "result");

  zyl_byte_buf output;
  if (zyl_byte_buf_init(&output, allocator, 2048) != 0) return -1;
  Collector collector{&output, false};
  int exit_status = 0;
  const bool ran =
      options->command != nullptr &&
      quarlo::platform::RunShellCommand(options->command, Collect, &collector, &exit_status);
  int rc = 0;
  if (!ran) {
    // errno is read right here, before another call can replace it. It says nothing about a null
    // command, which was not run and gets the general code.
    rc = zyl_raise_error(options->command != nullptr ? RunFailureCode(errno)
                                                     : ZYL_ERROR_SYS_CALL_FAILURE);
  } else {
    // Stored before the checks below, so the caller can see 126 or 127 even though the call fails.
    // Other nonzero statuses count as a successful run.
    result->ret_code = exit_status;
    if (exit_status == kShellCannotExecute || exit_status == kShellNotFound) {
      rc = zyl_raise_error(ZYL_ERROR_SYS_CALL_FAILURE);
    } else if (collector.failed) {
      rc = -1;
    } else {
      zyl_byte_cursor text = zyl_byte_cursor_from_buf(&output);
      text = zyl_byte_cursor_trim_pred(&text, IsSpace);
      if (text.len > 0) {
        // Frees the string of an earlier run when a result is reused. Output that is empty or all
        // whitespace skips this block and leaves std_out as it was.
        zyl_string_destroy_secure(result->std_out);
        result->std_out = zyl_string_new_from_cursor(allocator, &text);
        if (result->std_out == nullptr) rc = -1;
      }
    }
  }
  // Success and failure both pass through here once the buffer exists; a return added above would
  // leak the collected output.
  zyl_byte_buf_clean_up_secure(&output);
  return rc;
}

}  // extern "C"
