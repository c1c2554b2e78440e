#pragma once
// Generated from tinyrest.service.json; do not edit.
// The error kinds of TinyRest, numbered after the SDK's core kinds.

#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/zyl_error.h"

namespace Zyl::TinyRest {

// Below 129 an error's type is one of Zyl::Client::CoreErrors, with the same number.
enum class TinyRestErrors : int32_t {
  GONE = 129
};

using TinyRestError = Zyl::Client::ZYLError<TinyRestErrors>;

namespace TinyRestErrorMapper {
// The service's kind for an exception name, with empty name and message; a name the service does
// not model gives UNKNOWN, on which the caller asks the core table.
Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName);
}  // namespace TinyRestErrorMapper

}  // namespace Zyl::TinyRest
