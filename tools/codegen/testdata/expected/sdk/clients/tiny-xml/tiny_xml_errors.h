#pragma once
// Generated from tinyxml.service.json; do not edit.
// The error kinds of TinyXml, numbered after the SDK's core kinds.

#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/zyl_error.h"

namespace Zyl::TinyXml {

// Below 129 an error's type is one of Zyl::Client::CoreErrors, with the same number.
enum class TinyXmlErrors : int32_t {

};

using TinyXmlError = Zyl::Client::ZYLError<TinyXmlErrors>;

namespace TinyXmlErrorMapper {
// The service's kind for an exception name, with empty name and message; a name the service does
// not model gives UNKNOWN, on which the caller asks the core table.
Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName);
}  // namespace TinyXmlErrorMapper

}  // namespace Zyl::TinyXml
