// Generated from tinyrest.service.json; do not edit.
// The error marshaller of TinyRest.

#include "sdk/clients/tinyrest/tiny_rest_error_marshaller.h"

#include "sdk/clients/tinyrest/tiny_rest_errors.h"

namespace Zyl::Client {

CoreError TinyRestErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  CoreError error = Zyl::TinyRest::TinyRestErrorMapper::GetErrorForName(exceptionName);
  if (error.GetErrorType() != CoreErrors::UNKNOWN) return error;
  return ZYLErrorMarshaller::FindErrorByName(exceptionName);
}

}  // namespace Zyl::Client
