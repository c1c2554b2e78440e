// Generated from tinyrest.service.json; do not edit.
// Exception names of TinyRest.

#include "sdk/clients/tinyrest/tiny_rest_errors.h"

#include <cstring>

#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::TinyRest::TinyRestErrorMapper {
namespace {
const int GONE_HASH = Zyl::Utils::HashingUtils::HashString("GoneException");

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> ServiceError(TinyRestErrors type, bool retryable) {
  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(static_cast<Zyl::Client::CoreErrors>(type), retryable);
}
}  // namespace

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName) {
  if (errorName == nullptr) return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
  const int hashCode = Zyl::Utils::HashingUtils::HashString(errorName);
  if (hashCode == GONE_HASH && std::strcmp(errorName, "GoneException") == 0) {
    return ServiceError(TinyRestErrors::GONE, false);
  }
  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
}

}  // namespace Zyl::TinyRest::TinyRestErrorMapper
