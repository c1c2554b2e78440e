// Generated from tiny.service.json; do not edit.
// The error marshaller of Tiny.

#include "sdk/clients/tiny/tiny_error_marshaller.h"

#include "sdk/clients/tiny/tiny_errors.h"

namespace Zyl::Client {

CoreError TinyErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  CoreError error = Zyl::Tiny::TinyErrorMapper::GetErrorForName(exceptionName);
  if (error.GetErrorType() != CoreErrors::UNKNOWN) return error;
  return ZYLErrorMarshaller::FindErrorByName(exceptionName);
}

}  // namespace Zyl::Client
