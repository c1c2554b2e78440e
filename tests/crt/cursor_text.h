// Byte cursors to and from text, for the assertions of the runtime libraries' tests.
#pragma once

#include <zyl/common/byte_buf.h>

#include <string>

namespace crt_test {

inline std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

inline zyl_byte_cursor Cursor(const char* text) { return zyl_byte_cursor_from_c_str(text); }

}  // namespace crt_test
