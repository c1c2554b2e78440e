/*
 * Keeps the wrapper allocator in one function-local static, which the getter and the setter both
 * reach through the same reference, and forwards the error and cursor helpers to the runtime.
 */
#include "crt/wrappers/api_allocator.h"

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>

namespace Zyl {
namespace Crt {

namespace {
// Initialised on first use, so no other static initialiser can see it unset.
zyl_allocator*& Slot() {
  static zyl_allocator* allocator = zyl_default_allocator();
  return allocator;
}
}  // namespace

zyl_allocator* ApiAllocator() { return Slot(); }

void SetApiAllocator(zyl_allocator* allocator) { Slot() = allocator; }

int LastRuntimeError() { return zyl_last_error(); }

int LastRuntimeErrorOrUnknown() {
  // Read once, so the value tested is the value returned. A caller that stores this as its failure
  // code does not end up with 0, which would look like success.
  const int error = zyl_last_error();
  return error == 0 ? ZYL_ERROR_UNKNOWN : error;
}

const char* RuntimeErrorText(int code) { return zyl_error_debug_str(code); }

zyl_byte_cursor ByteCursorFromArray(const void* bytes, size_t length) {
  return zyl_byte_cursor_from_array(bytes, length);
}

zyl_byte_cursor ByteCursorFromCString(const char* text) { return zyl_byte_cursor_from_c_str(text); }

// The length comes from the string's size, not from a terminator, so embedded zero bytes stay in
// the cursor.
zyl_byte_cursor ByteCursorFromStdString(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}

}  // namespace Crt
}  // namespace Zyl
