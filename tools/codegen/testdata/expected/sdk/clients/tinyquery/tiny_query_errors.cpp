// Generated from tinyquery.service.json; do not edit.
// Exception names of TinyQuery.

#include "sdk/clients/tinyquery/tiny_query_errors.h"

#include <cstring>

#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::TinyQuery::TinyQueryErrorMapper {
namespace {
const int REFUSED_HASH = Zyl::Utils::HashingUtils::HashString("Refused");

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> ServiceError(TinyQueryErrors type, bool retryable) {
  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(static_cast<Zyl::Client::CoreErrors>(type), retryable);
}
}  // namespace

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName) {
  if (errorName == nullptr) return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
  const int hashCode = Zyl::Utils::HashingUtils::HashString(errorName);
  if (hashCode == REFUSED_HASH && std::strcmp(errorName, "Refused") == 0) {
    return ServiceError(TinyQueryErrors::REFUSED, false);
  }
  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
}

}  // namespace Zyl::TinyQuery::TinyQueryErrorMapper
