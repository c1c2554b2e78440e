/*
 * Tests text for IPv4, IPv6 and host label syntax, normalizes URL paths and splits colon-separated
 * resource names. The functions share no state and take their cursors by value, so narrowing one
 * leaves the caller's copy unchanged. The IPv6 test peels off brackets first, then the zone, and
 * hands the bare address to a helper that counts groups around "::". Path normalization fills a
 * buffer that the caller owns on success, while a split resource name only points into the input
 * text, which must outlive it.
 */
#include <zyl/common/string.h>
#include <zyl/sdkutils/endpoints_util.h>
#include <zyl/sdkutils/resource_name.h>
#include <zyl/sdkutils/sdkutils.h>

#include <cstring>

namespace {

bool IsHexOrColon(uint8_t byte) { return zyl_isxdigit(byte) || byte == ':'; }

bool AllOf(zyl_byte_cursor text, bool (*predicate)(uint8_t)) {
  for (size_t i = 0; i < text.len; ++i) {
    if (!predicate(text.ptr[i])) return false;
  }
  return true;
}

// Colon-separated groups of one to four hexadecimal digits; an empty text has none.
bool CountGroups(zyl_byte_cursor text, size_t* groups) {
  *groups = 0;
  // Answered before the split because an empty side of "::" is legal, while an empty group next to
  // a single colon is not.
  if (text.len == 0) return true;
  zyl_byte_cursor group{};
  while (zyl_byte_cursor_next_split(&text, ':', &group)) {
    if (group.len == 0 || group.len > 4) return false;
    ++*groups;
  }
  return true;
}

// Without "::" exactly eight groups are required; with it, each side is counted separately.
// "fe80::1" gives 1 + 1 groups and "::" gives 0 + 0, both accepted. A dotted IPv4 tail is refused,
// since "." is neither a hex digit nor a colon.
bool IsIpv6Address(zyl_byte_cursor address) {
  if (address.len == 0 || !AllOf(address, IsHexOrColon)) return false;
  const uint8_t* compressed = nullptr;
  for (size_t i = 0; i + 1 < address.len; ++i) {
    if (address.ptr[i] == ':' && address.ptr[i + 1] == ':') {
      if (compressed != nullptr) return false;  // one "::" at most (":::" counts twice)
      compressed = address.ptr + i;
    }
  }
  size_t groups = 0;
  if (compressed == nullptr) return CountGroups(address, &groups) && groups == 8;
  // "::" stands for at least one zero group, so at most seven groups are written out.
  const size_t left_length = static_cast<size_t>(compressed - address.ptr);
  const zyl_byte_cursor left = zyl_byte_cursor_from_array(address.ptr, left_length);
  const zyl_byte_cursor right =
      zyl_byte_cursor_from_array(compressed + 2, address.len - left_length - 2);
  size_t left_groups = 0;
  size_t right_groups = 0;
  return CountGroups(left, &left_groups) && CountGroups(right, &right_groups) &&
         left_groups + right_groups <= 7;
}

bool IsAlnumByte(uint8_t byte) { return zyl_isalnum(byte); }

}  // namespace

extern "C" {

bool zyl_is_ipv4(zyl_byte_cursor host) {
  if (host.len == 0 || host.len > 15) return false;
  size_t fields = 0;
  zyl_byte_cursor field{};
  while (zyl_byte_cursor_next_split(&host, '.', &field)) {
    if (++fields > 4 || field.len == 0 || field.len > 3) return false;
    unsigned value = 0;
    for (size_t i = 0; i < field.len; ++i) {
      if (!zyl_isdigit(field.ptr[i])) return false;
      value = value * 10 + static_cast<unsigned>(field.ptr[i] - '0');
    }
    if (value > 255) return false;
  }
  return fields == 4;
}

// With `is_uri_encoded` the brackets are mandatory and the zone follows "%25"; without it neither
// is expected. "[fe80::1%25en0]" loses its brackets, then splits at "%" into the address "fe80::1"
// and the zone text "25en0".
bool zyl_is_ipv6(zyl_byte_cursor host, bool is_uri_encoded) {
  if (host.len == 0) return false;
  if (is_uri_encoded) {
    if (host.len < 2 || host.ptr[0] != '[' || host.ptr[host.len - 1] != ']') return false;
    host = zyl_byte_cursor_from_array(host.ptr + 1, host.len - 2);
  }
  zyl_byte_cursor address = host;
  const void* percent = host.len == 0 ? nullptr : std::memchr(host.ptr, '%', host.len);
  if (percent != nullptr) {
    address.len = static_cast<size_t>(static_cast<const uint8_t*>(percent) - host.ptr);
    const zyl_byte_cursor zone =
        zyl_byte_cursor_from_array(host.ptr + address.len + 1, host.len - address.len - 1);
    // Inside a URI the zone's "%" itself is written "%25".
    if (is_uri_encoded) {
      // At least one zone character must follow the "25", hence the minimum of three.
      if (zone.len < 3 || zone.ptr[0] != '2' || zone.ptr[1] != '5') return false;
    } else if (zone.len == 0) {
      return false;
    }
    // An encoded zone still carries its "25" here; being digits, they pass this test without being
    // stripped.
    if (!AllOf(zone, IsAlnumByte)) return false;
  }
  return IsIpv6Address(address);
}

// Every label needs 1 to 63 letters, digits or dashes, with a letter or digit at both ends. The
// first byte is checked here, inner label ends at each dot, and the last byte on return, which
// also refuses a trailing dot.
bool zyl_is_valid_host_label(zyl_byte_cursor label, bool allow_subdomains) {
  if (label.len == 0 || !zyl_isalnum(label.ptr[0])) return false;
  size_t label_length = 0;
  for (size_t i = 0; i < label.len; ++i) {
    const uint8_t byte = label.ptr[i];
    if (byte == '.') {
      // The index `i - 1` is in range because the first byte is known to be alphanumeric, so no
      // dot can sit at index 0.
      if (!allow_subdomains || label_length == 0 || !zyl_isalnum(label.ptr[i - 1])) return false;
      if (i + 1 < label.len && !zyl_isalnum(label.ptr[i + 1])) return false;
      label_length = 0;
      continue;
    }
    if (!zyl_isalnum(byte) && byte != '-') return false;
    if (++label_length > 63) return false;
  }
  return zyl_isalnum(label.ptr[label.len - 1]);
}

// The result starts and ends with "/": "a/b" becomes "/a/b/", while "/" stays as it is and an
// empty path becomes "/". The capacity of two extra bytes covers both slashes. A failed append
// frees the buffer before the error is raised.
int zyl_endpoints_normalize_path(zyl_allocator* allocator, zyl_byte_cursor path,
                                 zyl_byte_buf* out_normalized_path) {
  if (zyl_byte_buf_init(out_normalized_path, allocator, path.len + 2) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed init buffer for parseUrl return.");
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  }
  if (path.len == 0) {
    zyl_byte_buf_append_byte_dynamic(out_normalized_path, '/');
    return 0;
  }
  if (path.ptr[0] != '/' && zyl_byte_buf_append_byte_dynamic(out_normalized_path, '/') != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to append slash to normalized path.");
    zyl_byte_buf_clean_up(out_normalized_path);
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  }
  if (zyl_byte_buf_append_dynamic(out_normalized_path, &path) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to append path to normalized path.");
    zyl_byte_buf_clean_up(out_normalized_path);
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  }
  if (path.ptr[path.len - 1] != '/' &&
      zyl_byte_buf_append_byte_dynamic(out_normalized_path, '/') != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to append slash to normalized path.");
    zyl_byte_buf_clean_up(out_normalized_path);
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  }
  return 0;
}

// Only the field count and the leading "nuv" are checked, so the other fields may be empty. In
// "nuv:p:s:r:a:x:y" the sixth piece is "x", which is then stretched to the end of the input,
// giving the resource "x:y". `name` is written only on success.
int zyl_resource_name_init_from_cur(zyl_resource_name* name, zyl_byte_cursor input) {
  zyl_byte_cursor fields[6];
  size_t count = 0;
  zyl_byte_cursor piece{};
  while (count < 6 && zyl_byte_cursor_next_split(&input, ':', &piece)) fields[count++] = piece;
  if (count != 6 || !zyl_byte_cursor_eq_c_str(&fields[0], "nuv")) {
    return zyl_raise_error(ZYL_ERROR_MALFORMED_INPUT_STRING);
  }
  // The resource keeps every further ":".
  fields[5].len = static_cast<size_t>(input.ptr + input.len - fields[5].ptr);
  name->partition = fields[1];
  name->service = fields[2];
  name->region = fields[3];
  name->account_id = fields[4];
  name->resource_id = fields[5];
  return 0;
}

}  // extern "C"
