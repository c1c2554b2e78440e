#pragma once
// The one allocator that the object wrappers hand to the runtime libraries, and small helpers
// for runtime errors and byte cursors.

#include <zyl/common/byte_buf.h>

#include <cstddef>
#include <string>

struct zyl_allocator;

namespace Zyl {
namespace Crt {

// The default allocator from program load until a runtime lifetime handle sets its own; null
// after that handle is gone. Wrappers must not be created while it is null.
zyl_allocator* ApiAllocator();
// Only the lifetime handle's construction and destruction call this, on the start-up thread.
void SetApiAllocator(zyl_allocator* allocator);

int LastRuntimeError();
// The last error, or ZYL_ERROR_UNKNOWN when none is set.
int LastRuntimeErrorOrUnknown();
const char* RuntimeErrorText(int code);

zyl_byte_cursor ByteCursorFromArray(const void* bytes, size_t length);
// A null text gives the empty cursor.
zyl_byte_cursor ByteCursorFromCString(const char* text);
zyl_byte_cursor ByteCursorFromStdString(const std::string& text);

}  // namespace Crt
}  // namespace Zyl
