#pragma once
// Generated from tinyquery.service.json; do not edit.
// The error kinds of TinyQuery, numbered after the SDK's core kinds.

#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/zyl_error.h"

namespace Zyl::TinyQuery {

// Below 129 an error's type is one of Zyl::Client::CoreErrors, with the same number.
enum class TinyQueryErrors : int32_t {
  REFUSED = 129
};

using TinyQueryError = Zyl::Client::ZYLError<TinyQueryErrors>;

namespace TinyQueryErrorMapper {
// The service's kind for an exception name, with empty name and message; a name the service does
// not model gives UNKNOWN, on which the caller asks the core table.
Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName);
}  // namespace TinyQueryErrorMapper

}  // namespace Zyl::TinyQuery
