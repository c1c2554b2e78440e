/*
 * Builds a separate version 2 message and reads the given one without editing its headers. The
 * entry point makes an empty target of the matching kind, adds the pseudo-headers, then copies the
 * remaining fields in their original order, so pseudo-headers come first as HTTP/2 demands. The
 * helpers that add headers return 0 on success and leave the raised error in place on failure. Any
 * such failure makes the entry point release the half-filled target and return null.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>

#include <cstdio>

// Turns an HTTP/1.1 message into the HTTP/2 message the same exchange is sent as: method, scheme,
// authority and path (or status) become pseudo-headers, names become lower case, and the fields
// that only mean something to one HTTP/1.1 connection are left out, since an HTTP/2 peer must
// treat them as malformed.

namespace {

// Starting capacity in bytes of the single name buffer that CopyRegularHeaders reuses for each
// field.
constexpr size_t kLowerCaseNameRoom = 256;

// For names that zyl_http_header_is_secret picks out, only the byte count of the value reaches the
// trace log. Cursors carry a length and need no terminator, hence %.*s, whose precision argument
// must be an int.
void LogAddedHttp2Header(zyl_byte_cursor name, zyl_byte_cursor value) {
  if (zyl_http_header_is_secret(name)) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_GENERAL,
                   "Added header to new HTTP/2 header - \"%.*s\": (%zu bytes, not shown) ",
                   static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr), value.len);
    return;
  }
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_GENERAL, "Added header to new HTTP/2 header - \"%.*s\": \"%.*s\" ",
                 static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr),
                 static_cast<int>(value.len), reinterpret_cast<const char*>(value.ptr));
}

// Logs only after the add has succeeded, so the trace lists headers the target really received.
int AddHttp2Header(zyl_http_message* message, zyl_byte_cursor name, zyl_byte_cursor value) {
  const zyl_http_header header = {name, value, ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  if (zyl_http_message_add_header(message, header) != 0) return -1;
  LogAddedHttp2Header(name, value);
  return 0;
}

// Decides from the name alone, except for TE, where the value matters too. A name the enum does
// not know falls to the default and is kept.
bool IsConnectionSpecific(zyl_http_header_name name, zyl_byte_cursor value) {
  switch (name) {
    case ZYL_HTTP_HEADER_CONNECTION:
    case ZYL_HTTP_HEADER_HOST:  // became :authority
    case ZYL_HTTP_HEADER_KEEP_ALIVE:
    case ZYL_HTTP_HEADER_PROXY_CONNECTION:
    case ZYL_HTTP_HEADER_TRANSFER_ENCODING:
    case ZYL_HTTP_HEADER_UPGRADE:
      return true;
    case ZYL_HTTP_HEADER_TE:
      // TE may cross over only as exactly "trailers", in any letter case. A list such as
      // "trailers, deflate" compares unequal and is dropped.
      return !zyl_byte_cursor_eq_c_str_ignore_case(&value, "trailers");
    default:
      return false;
  }
}

// A missing method or path fails the whole conversion, while a missing host does not. Headers
// added before the failure stay in the target, which the caller releases.
int AddRequestPseudoHeaders(const zyl_http_message* source, zyl_http_message* target) {
  zyl_byte_cursor method;
  if (zyl_http_message_get_request_method(source, &method) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_GENERAL,
                   "Failed to create HTTP/2 message from HTTP/1 message, ip: %p, due to no method "
                   "found.",
                   static_cast<const void*>(source));
    return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_METHOD);
  }
  if (AddHttp2Header(target, zyl_http_header_method, method) != 0) return -1;
  if (AddHttp2Header(target, zyl_http_header_scheme, zyl_http_scheme_https) != 0) return -1;
  zyl_byte_cursor host;
  // The lookup ignores letter case and yields the first match, so with two host fields the first
  // one becomes the authority. Without a host field the request simply gets no authority
  // pseudo-header.
  if (zyl_http_headers_get(zyl_http_message_get_headers(source), zyl_byte_cursor_from_c_str("host"),
                           &host) == 0) {
    if (AddHttp2Header(target, zyl_http_header_authority, host) != 0) return -1;
  }
  zyl_byte_cursor path;
  if (zyl_http_message_get_request_path(source, &path) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_GENERAL,
                   "Failed to create HTTP/2 message from HTTP/1 message, ip: %p, due to no path "
                   "found.",
                   static_cast<const void*>(source));
    return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_PATH);
  }
  return AddHttp2Header(target, zyl_http_header_path, path);
}

int AddResponsePseudoHeader(const zyl_http_message* source, zyl_http_message* target) {
  int status = -1;
  if (zyl_http_message_get_response_status(source, &status) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_GENERAL,
                   "Failed to create HTTP/2 response message from HTTP/1 response message, ip: %p, "
                   "due to no status found.",
                   static_cast<const void*>(source));
    return zyl_raise_error(ZYL_ERROR_HTTP_INVALID_STATUS_CODE);
  }
  // Keeps the number within what three digits can show, so the format below gives exactly three
  // characters: 200 becomes "200" and 7 becomes "007".
  if (status < 0 || status > 999) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  char digits[12];  // room for any int, so the formatting can never be cut
  std::snprintf(digits, sizeof(digits), "%03d", status);
  // The value cursor points into the local array, so the target needs its own copy of the digits
  // before this function returns.
  const zyl_http_header header = {zyl_http_header_status, zyl_byte_cursor_from_c_str(digits),
                                  ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  if (zyl_http_message_add_header(target, header) != 0) return -1;
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_GENERAL, "Added header to new HTTP/2 header - \"%.*s\": \"%d\" ",
                 static_cast<int>(zyl_http_header_status.len),
                 reinterpret_cast<const char*>(zyl_http_header_status.ptr), status);
  return 0;
}

// Lower-cases each name into one shared buffer, then filters and adds it. The buffer is
// overwritten on the next round, so the target must not keep pointing into it.
int CopyRegularHeaders(zyl_allocator* allocator, const zyl_http_message* source,
                       zyl_http_message* target) {
  zyl_byte_buf lower_name;
  if (zyl_byte_buf_init(&lower_name, allocator, kLowerCaseNameRoom) != 0) return -1;
  int result = 0;
  for (size_t i = 0; i < zyl_http_message_get_header_count(source) && result == 0; ++i) {
    zyl_http_header header;
    zyl_http_message_get_header(source, &header, i);
    // The pseudo-headers were already derived from the source, and a second copy here would follow
    // or duplicate them.
    if (zyl_http_is_pseudo_header_name(header.name)) continue;
    // Without this reset the second name would be appended to the first.
    zyl_byte_buf_reset(&lower_name, false);
    if (zyl_byte_buf_append_with_lookup(&lower_name, &header.name,
                                        zyl_lookup_table_to_lower_get()) != 0) {
      // A name that cannot be lowered fails the conversion instead of being silently lost.
      // Breaking out, not returning, lets the clean-up below run.
      result = -1;
      break;
    }
    const zyl_byte_cursor name = zyl_byte_cursor_from_buf(&lower_name);
    // This lookup expects lower-case text, so it has to come after the conversion and use the
    // buffer's name, not the original one.
    if (IsConnectionSpecific(zyl_http_lowercase_str_to_header_name(name), header.value)) {
      ZYL_LOGF_TRACE(ZYL_LS_HTTP_GENERAL, "Skip connection-specific headers - \"%.*s\" ",
                     static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr));
      continue;
    }
    result = AddHttp2Header(target, name, header.value);
  }
  zyl_byte_buf_clean_up(&lower_name);
  return result;
}

}  // namespace

extern "C" {

// Returns a new message that the caller must release, or null with the error raised.
zyl_http_message* zyl_http2_message_new_from_http1(zyl_allocator* allocator,
                                                   const zyl_http_message* message) {
  const bool request = zyl_http_message_is_request(message);
  zyl_http_message* target =
      request ? zyl_http_message_new_request_with_version(allocator, nullptr, ZYL_HTTP_VERSION_2)
              : zyl_http_message_new_response_with_version(allocator, nullptr,
                                                           ZYL_HTTP_VERSION_2);
  if (target == nullptr) return nullptr;
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_GENERAL, "Creating HTTP/2 message from HTTP/1 message id: %p",
                 static_cast<const void*>(message));
  const int pseudo_result = request ? AddRequestPseudoHeaders(message, target)
                                    : AddResponsePseudoHeader(message, target);
  // The short circuit matters: regular headers are copied only once the pseudo-headers are
  // complete.
  if (pseudo_result != 0 || CopyRegularHeaders(allocator, message, target) != 0) {
    // Releasing the target may run code that changes the last error, so the cause is saved first
    // and raised again afterwards.
    const int error = zyl_last_error();
    zyl_http_message_release(target);
    zyl_raise_error(error);
    return nullptr;
  }
  // The body is handed over as the same stream, not as a copy of its bytes, so reading through one
  // message moves the position the other sees.
  zyl_http_message_set_body_stream(target, zyl_http_message_get_body_stream(message));
  return target;
}

}  // extern "C"
