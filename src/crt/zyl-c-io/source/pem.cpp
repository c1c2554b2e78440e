// PEM text into objects: a two-pass line scan per object (measure, then copy the Base64 text into a
// buffer of exactly that size), then Base64 decoding of every object.
#include <zyl/common/allocator.h>
#include <zyl/common/encoding.h>
#include <zyl/common/logging.h>
#include <zyl/io/io.h>
#include <zyl/io/pem.h>

#include <cstring>

namespace {

// Finds the BEGIN/END blocks of a text and turns them into typed binary objects.
// zyl_pem_objects_init_from_file_contents drives it: zyl_pem_objects_parse splits the text into
// lines, ScanLines collects one object per block with its Base64 text in `data`, and DecodeObjects
// then swaps that text for the decoded bytes. An object owns its `data` buffer and its
// `type_string`, which zyl_pem_objects_clean_up releases. A caller of zyl_pem_objects_parse alone
// gets Base64 text, not bytes.
constexpr size_t kInitialLineCount = 16;

const char kBeginMarker[] = "-----BEGIN";
const char kEndMarker[] = "-----END";
const char kClosingDashes[] = "-----";
// sizeof counts the terminating NUL of the array, hence the minus one: 10 bytes for the begin
// marker, 5 for the closing dashes.
constexpr size_t kBeginMarkerLength = sizeof(kBeginMarker) - 1;
constexpr size_t kClosingDashesLength = sizeof(kClosingDashes) - 1;

// In value order; the index is the type value, null where no label produces it.
const char* const kLabels[] = {
    nullptr,
    "X509 CERTIFICATE",
    "CERTIFICATE",
    "TRUSTED CERTIFICATE",
    "NEW CERTIFICATE REQUEST",
    "CERTIFICATE REQUEST",
    "X509 CRL",
    "ANY PRIVATE KEY",
    "PUBLIC KEY",
    "RSA PRIVATE KEY",
    "RSA PUBLIC KEY",
    nullptr,
    nullptr,
    "PKCS7",
    "PKCS #7 SIGNED DATA",
    "ENCRYPTED PRIVATE KEY",
    "PRIVATE KEY",
    "DH PARAMETERS",
    "X9.42 DH PARAMETERS",
    "SSL SESSION PARAMETERS",
    "DSA PARAMETERS",
    "ECDSA PUBLIC KEY",
    "EC PARAMETERS",
    "EC PRIVATE KEY",
    "PARAMETERS",
    "CMS",
    "SM2 PARAMETERS",
};

bool StartsWith(const zyl_byte_cursor& line, const char* marker) {
  const zyl_byte_cursor prefix = zyl_byte_cursor_from_c_str(marker);
  return zyl_byte_cursor_starts_with(&line, &prefix);
}

// Trimming also drops the '\r' of CRLF text. Both passes of ScanLines read through here, so the
// measured and the appended lengths agree.
zyl_byte_cursor LineAt(const zyl_array_list& lines, size_t index) {
  zyl_byte_cursor line{};
  zyl_array_list_get_at(&lines, &line, index);
  return zyl_byte_cursor_trim_pred(&line, zyl_isspace);
}

void CleanUpObjects(zyl_array_list* objects) {
  for (size_t i = 0; i < zyl_array_list_length(objects); ++i) {
    zyl_pem_object* object = nullptr;
    zyl_array_list_get_at_ptr(objects, reinterpret_cast<void**>(&object), i);
    zyl_byte_buf_clean_up_secure(&object->data);
    zyl_string_destroy(object->type_string);
  }
}

// Scans the lines into objects; false when the scan stopped on an error that leaves nothing to
// keep (a failed allocation). A malformed begin line only stops the scan.
bool ScanLines(zyl_allocator* allocator, const zyl_array_list& lines, zyl_array_list* objects,
               bool* inside_object) {
  bool first_pass = true;
  size_t length_sum = 0;
  size_t start_line = 0;
  zyl_byte_cursor label{};
  zyl_pem_object_type type = ZYL_PEM_TYPE_UNKNOWN;
  zyl_byte_buf current{};
  bool ok = true;
  *inside_object = false;
  size_t index = 0;
  while (index < zyl_array_list_length(&lines)) {
    zyl_byte_cursor line = LineAt(lines, index);
    if (!*inside_object) {
      if (StartsWith(line, kBeginMarker)) {
        // The marker, one byte (a blank, normally), the label and the closing dashes. A line too
        // short to hold them is refused before anything past its end is looked at.
        if (line.len < kBeginMarkerLength + 1 + kClosingDashesLength) {
          ZYL_LOGF_ERROR(ZYL_LS_IO_PEM, "Invalid PEM buffer: invalid end token");
          break;
        }
        zyl_byte_cursor rest = line;
        zyl_byte_cursor_advance(&rest, kBeginMarkerLength + 1);
        // For "-----BEGIN CERTIFICATE-----" (27 bytes) `rest` has 16 bytes, and taking off the 5
        // dashes leaves the 11 of the label. The cursor borrows the input text.
        label = zyl_byte_cursor_from_array(rest.ptr, rest.len - kClosingDashesLength);
        if (!zyl_array_eq_c_str(rest.ptr + label.len, kClosingDashesLength, kClosingDashes)) {
          ZYL_LOGF_ERROR(ZYL_LS_IO_PEM, "Invalid PEM buffer: invalid end token");
          break;
        }
        type = zyl_pem_object_type_from_label(label);
        *inside_object = true;
        start_line = index + 1;
      }
      ++index;
      continue;
    }
    // A prefix test: the label behind END isn't compared with the one behind BEGIN. A second BEGIN
    // line met here counts as body text.
    const bool at_end = StartsWith(line, kEndMarker);
    if (first_pass) {
      if (!at_end) {
        length_sum += line.len;
        ++index;
        continue;
      }
      // Body lines of 64, 64 and 20 characters give one buffer of 148 bytes, filled exactly by the
      // second pass.
      if (zyl_byte_buf_init(&current, allocator, length_sum) != 0) {
        ok = false;
        break;
      }
      first_pass = false;
      index = start_line;
      continue;
    }
    if (!at_end) {
      if (zyl_byte_buf_append(&current, &line) != 0) {
        ok = false;
        break;
      }
      ++index;
      continue;
    }
    zyl_pem_object object{};
    object.type = type;
    object.type_string = zyl_string_new_from_cursor(allocator, &label);
    object.data = current;
    // Until the push succeeds `current` still owns the buffer that object.data points to, so a
    // failure frees just the string here and leaves the buffer to the clean-up below the loop.
    if (object.type_string == nullptr || zyl_array_list_push_back(objects, &object) != 0) {
      zyl_string_destroy(object.type_string);
      ok = false;
      break;
    }
    // The list owns the buffer now; without this reset the clean-up after the loop would free it a
    // second time.
    current = zyl_byte_buf{};
    *inside_object = false;
    first_pass = true;
    length_sum = 0;
    label = zyl_byte_cursor{};
    type = ZYL_PEM_TYPE_UNKNOWN;
    ++index;
  }
  zyl_byte_buf_clean_up_secure(&current);
  return ok;
}

// Replaces each object's Base64 text by its bytes, in place. On failure the objects before the bad
// one are decoded and the rest still hold text; both kinds own one buffer, so the caller can
// release the list as usual.
int DecodeObjects(zyl_allocator* allocator, zyl_array_list* objects) {
  for (size_t i = 0; i < zyl_array_list_length(objects); ++i) {
    zyl_pem_object* object = nullptr;
    zyl_array_list_get_at_ptr(objects, reinterpret_cast<void**>(&object), i);
    const zyl_byte_cursor text = zyl_byte_cursor_from_buf(&object->data);
    size_t decoded_length = 0;
    if (zyl_base64_compute_decoded_len(&text, &decoded_length) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PEM, "Failed to get length for decoded base64 pem object.");
      return zyl_raise_error(ZYL_ERROR_PEM_MALFORMED);
    }
    zyl_byte_buf decoded{};
    if (zyl_byte_buf_init(&decoded, allocator, decoded_length) != 0) return -1;
    if (zyl_base64_decode(&text, &decoded) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_PEM, "Failed to base 64 decode pem object.");
      zyl_byte_buf_clean_up_secure(&decoded);
      return zyl_raise_error(ZYL_ERROR_PEM_MALFORMED);
    }
    // `text` points into this buffer, so it may go only after the decoding.
    zyl_byte_buf_clean_up_secure(&object->data);
    object->data = decoded;
  }
  return 0;
}

}  // namespace

extern "C" {

// The matching index is the type: "CERTIFICATE" sits at index 2 and gives the type of value 2. The
// comparison takes the full label, so "CERTIFICATE" doesn't match "X509 CERTIFICATE".
zyl_pem_object_type zyl_pem_object_type_from_label(zyl_byte_cursor label) {
  for (size_t value = 0; value < sizeof(kLabels) / sizeof(kLabels[0]); ++value) {
    if (kLabels[value] != nullptr && zyl_byte_cursor_eq_c_str(&label, kLabels[value])) {
      return static_cast<zyl_pem_object_type>(value);
    }
  }
  return ZYL_PEM_TYPE_UNKNOWN;
}

int zyl_pem_objects_parse(zyl_allocator* allocator, zyl_byte_cursor pem_cursor, zyl_array_list* pem_objects) {
  zyl_array_list lines{};
  if (zyl_array_list_init_dynamic(&lines, allocator, kInitialLineCount, sizeof(zyl_byte_cursor)) != 0 ||
      zyl_byte_cursor_split_on_char(&pem_cursor, '\n', &lines) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_PEM, "Invalid PEM buffer: failed to split on newline");
    zyl_array_list_clean_up(&lines);
    return -1;
  }
  bool inside_object = false;
  const bool scanned = ScanLines(allocator, lines, pem_objects, &inside_object);
  zyl_array_list_clean_up(&lines);
  // An object without an end line leaves inside_object set and fails the entire text, while a
  // malformed begin line after a complete object still returns the objects found before it.
  if (scanned && !inside_object && zyl_array_list_length(pem_objects) > 0) return 0;
  const int lower_error = zyl_last_error();
  ZYL_LOGF_ERROR(ZYL_LS_IO_PEM, "Invalid PEM buffer.");
  CleanUpObjects(pem_objects);
  // The entries were just released; a length of 0 keeps the caller's zyl_pem_objects_clean_up from
  // releasing them again.
  pem_objects->length = 0;
  // An allocation failure keeps its own code; everything else is malformed text.
  return zyl_raise_error(scanned ? ZYL_ERROR_PEM_MALFORMED : lower_error);
}

int zyl_pem_objects_init_from_file_contents(zyl_array_list* pem_objects, zyl_allocator* allocator,
                                            zyl_byte_cursor pem_cursor) {
  if (zyl_array_list_init_dynamic(pem_objects, allocator, 1, sizeof(zyl_pem_object)) != 0) return -1;
  if (zyl_pem_objects_parse(allocator, pem_cursor, pem_objects) != 0 ||
      DecodeObjects(allocator, pem_objects) != 0) {
    zyl_pem_objects_clean_up(pem_objects);
    return -1;
  }
  return 0;
}

void zyl_pem_objects_clean_up(zyl_array_list* pem_objects) {
  CleanUpObjects(pem_objects);
  zyl_array_list_clean_up(pem_objects);
}

}  // extern "C"
