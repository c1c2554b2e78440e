// Generated from tinyquery.service.json; do not edit.
// The error marshaller of TinyQuery.

#include "sdk/clients/tinyquery/tiny_query_error_marshaller.h"

#include "sdk/clients/tinyquery/tiny_query_errors.h"

namespace Zyl::Client {

CoreError TinyQueryErrorMarshaller::FindErrorByName(const char* exceptionName) const {
  CoreError error = Zyl::TinyQuery::TinyQueryErrorMapper::GetErrorForName(exceptionName);
  if (error.GetErrorType() != CoreErrors::UNKNOWN) return error;
  return ZYLErrorMarshaller::FindErrorByName(exceptionName);
}

}  // namespace Zyl::Client
