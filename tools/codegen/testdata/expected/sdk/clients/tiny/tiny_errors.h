#pragma once
// Generated from tiny.service.json; do not edit.
// The error kinds of Tiny, numbered after the SDK's core kinds.

#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/zyl_error.h"

namespace Zyl::Tiny {

// Below 129 an error's type is one of Zyl::Client::CoreErrors, with the same number.
enum class TinyErrors : int32_t {
  BUSY = 129
};

using TinyError = Zyl::Client::ZYLError<TinyErrors>;

namespace TinyErrorMapper {
// The service's kind for an exception name, with empty name and message; a name the service does
// not model gives UNKNOWN, on which the caller asks the core table.
Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName);
}  // namespace TinyErrorMapper

}  // namespace Zyl::Tiny
