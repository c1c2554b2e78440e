// Credentials from a JSON document whose member names and expiration form the caller's options
// give. Nothing is built until every check has passed.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/json.h>
#include <zyl/common/logging.h>

#include <cmath>

namespace {

// Numbers beyond the range of the seconds (negative, not finite, past 64 bits) are clamped, not
// converted with undefined behaviour.
uint64_t ClampToUnsigned64(double value) {
  // NaN compares false against both bounds, so it needs its own test to stay away from the cast.
  // -5.0 gives 0 here, while 12.9 reaches the cast and gives 12.
  if (std::isnan(value) || value <= 0.0) return 0;
  // The constant has no exact double and rounds up to 2^64, hence `>=`. The largest double below
  // that is 2^64 - 2048, which still fits.
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

// A null value, a value of another type and a failed read all give false, so a lookup result can
// be passed in unchecked.
bool ReadJsonString(const zyl_json_value* value, zyl_byte_cursor* out) {
  return value != nullptr && zyl_json_value_is_string(value) &&
         zyl_json_value_get_string(value, out) == 0;
}

// Returns null so that a caller can log, raise the error and leave in one statement.
zyl_credentials* ParserFailure(const char* line) {
  ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "%s", line);
  zyl_raise_error(ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE);
  return nullptr;
}

}  // namespace

extern "C" {

// Writes `out_seconds` only when it returns true. It raises no error of its own on false, since
// the caller decides whether a missing expiration matters.
bool zyl_credentials_parse_expiration(const zyl_json_value* value,
                                      const zyl_parse_credentials_from_json_options* options,
                                      uint64_t* out_seconds) {
  if (value == nullptr) {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "No credentials Expiration field in Json document.");
    return false;
  }
  // The options choose the form, not the JSON type: a number is refused under ISO 8601, and a
  // string is refused under the epoch forms.
  switch (options->expiration_format) {
    case ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING: {
      zyl_byte_cursor text{};
      if (!ReadJsonString(value, &text)) {
        ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                      "Unabled to extract credentials Expiration field from Json document.");
        return false;
      }
      if (text.len == 0) {
        ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                      "Parsed a credentials json document with empty expiration.");
        return false;
      }
      zyl_date_time date{};
      // A parsed date is rounded down to a whole second before clamping: 1.9 gives 1, and half a
      // second before 1970 gives -1 and then 0.
      if (zyl_date_time_init_from_str_cursor(&date, &text, ZYL_DATE_FORMAT_ISO_8601) != 0) {
        ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                      "credentials Expiration in Json document is not a valid ISO_8601 date "
                      "string.");
        return false;
      }
      *out_seconds = ClampToUnsigned64(std::floor(zyl_date_time_as_epoch_secs(&date)));
      return true;
    }
    case ZYL_CREDENTIALS_EXPIRATION_EPOCH_SECONDS:
    case ZYL_CREDENTIALS_EXPIRATION_EPOCH_MILLISECONDS: {
      double number = 0;
      if (!zyl_json_value_is_number(value) || zyl_json_value_get_number(value, &number) != 0) {
        ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                      "Unabled to extract credentials Expiration field from Json document.");
        return false;
      }
      // Clamped in the document's own unit and divided afterwards. 1700000000999 milliseconds
      // become 1700000000 seconds, the remainder being dropped so that the time is rounded down.
      const uint64_t whole = ClampToUnsigned64(number);
      *out_seconds =
          options->expiration_format == ZYL_CREDENTIALS_EXPIRATION_EPOCH_SECONDS ? whole
                                                                                 : whole / 1000;
      return true;
    }
  }
  // Reached only with a format value outside the cases above, which then counts as no usable
  // expiration.
  return false;
}

zyl_credentials* zyl_credentials_from_json_object(
    zyl_allocator* allocator, const zyl_json_value* document_root,
    const zyl_parse_credentials_from_json_options* options) {
  // Caller mistakes stop at these asserts, while faults in the document return null with an error
  // raised.
  ZYL_FATAL_ASSERT_TEXT(allocator != nullptr, "allocator");
  ZYL_FATAL_ASSERT_TEXT(document_root != nullptr, "document_root");
  ZYL_FATAL_ASSERT_TEXT(options != nullptr, "options");
  ZYL_FATAL_ASSERT_TEXT(options->access_key_id_name != nullptr, "options->access_key_id_name");
  ZYL_FATAL_ASSERT_TEXT(options->secret_access_key_name != nullptr,
                        "options->secret_access_key_name");
  // A name may be null as long as its member is not required; that member is then not looked up at
  // all.
  ZYL_FATAL_ASSERT_TEXT(!options->token_required || options->token_name != nullptr,
                        "options->token_name");
  ZYL_FATAL_ASSERT_TEXT(!options->expiration_required || options->expiration_name != nullptr,
                        "options->expiration_name");

  zyl_byte_cursor access_key_id{};
  if (!ReadJsonString(zyl_json_value_get_from_object(
                          document_root, zyl_byte_cursor_from_c_str(options->access_key_id_name)),
                      &access_key_id)) {
    return ParserFailure("Failed to parse AccessKeyId from Json document.");
  }
  zyl_byte_cursor secret{};
  if (!ReadJsonString(zyl_json_value_get_from_object(
                          document_root, zyl_byte_cursor_from_c_str(options->secret_access_key_name)),
                      &secret)) {
    return ParserFailure("Failed to parse SecretAccessKey from Json document.");
  }
  zyl_byte_cursor token{};
  if (options->token_name != nullptr &&
      !ReadJsonString(zyl_json_value_get_from_object(
                          document_root, zyl_byte_cursor_from_c_str(options->token_name)),
                      &token)) {
    // A failed read may have touched the cursor, so it is reset. An optional token that is missing
    // or not a string then counts as absent.
    token = zyl_byte_cursor{};
    if (options->token_required) return ParserFailure("Failed to parse Token from Json document.");
  }
  // Stays in force when no expiration name is given, or when an optional expiration cannot be
  // read.
  uint64_t expiration = ZYL_CREDENTIALS_NEVER_EXPIRES;
  if (options->expiration_name != nullptr) {
    uint64_t parsed = 0;
    if (zyl_credentials_parse_expiration(
            zyl_json_value_get_from_object(document_root,
                                           zyl_byte_cursor_from_c_str(options->expiration_name)),
            options, &parsed)) {
      expiration = parsed;
    } else if (options->expiration_required) {
      return ParserFailure("Failed to parse Expiration from Json document.");
    }
  }
  // An empty string passes ReadJsonString, yet zyl_credentials_new would refuse it as an invalid
  // argument. Catching it here reports a parser error instead.
  if (access_key_id.len == 0 || secret.len == 0) {
    return ParserFailure(
        "Parsed an unexpected credentials json document, either access key, secret key is "
        "empty.");
  }
  // An empty token is a failure only when required; otherwise the credentials are built with a
  // null token slot.
  if (options->token_required && token.len == 0) {
    return ParserFailure("Parsed an unexpected credentials json document with empty token.");
  }
  zyl_credentials* credentials =
      zyl_credentials_new(allocator, access_key_id, secret, token, expiration);
  // Empty parts were ruled out above, so what remains is a string copy that failed.
  if (credentials == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to allocate memory for credentials.");
  }
  return credentials;
}

zyl_credentials* zyl_credentials_from_json_text(
    zyl_allocator* allocator, zyl_byte_cursor json_text,
    const zyl_parse_credentials_from_json_options* options) {
  zyl_json_value* document = zyl_json_value_new_from_string(allocator, json_text);
  if (document == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER, "Failed to parse document as Json document.");
    zyl_raise_error(ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE);
    return nullptr;
  }
  const zyl_json_value* root = document;
  // With a name of "Outer", {"Outer": {...}} has its members read from the inner object; with no
  // name the document itself is searched. `root` is only borrowed, so `document` is what gets
  // destroyed.
  if (options->top_level_object_name != nullptr) {
    root = zyl_json_value_get_from_object(
        document, zyl_byte_cursor_from_c_str(options->top_level_object_name));
    if (root == nullptr) {
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                     "failed to parse top level object in json document.");
      // Destroyed before the raise, so the parser error is the last one set when the caller looks.
      zyl_json_value_destroy_secure(document);
      zyl_raise_error(ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE);
      return nullptr;
    }
  }
  zyl_credentials* credentials = zyl_credentials_from_json_object(allocator, root, options);
  // The record has its own copies of the strings, so the document can go whether or not building
  // succeeded. It still holds the secret as text, hence the secure destroy.
  zyl_json_value_destroy_secure(document);
  return credentials;
}

}  // extern "C"
