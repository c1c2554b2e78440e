// Generated from tiny.service.json; do not edit.
// Exception names of Tiny.

#include "sdk/clients/tiny/tiny_errors.h"

#include <cstring>

#include "sdk/core/utils/hashing_utils.h"

namespace Zyl::Tiny::TinyErrorMapper {
namespace {
const int BUSY_HASH = Zyl::Utils::HashingUtils::HashString("BusyException");

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> ServiceError(TinyErrors type, bool retryable) {
  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(static_cast<Zyl::Client::CoreErrors>(type), retryable);
}
}  // namespace

Zyl::Client::ZYLError<Zyl::Client::CoreErrors> GetErrorForName(const char* errorName) {
  if (errorName == nullptr) return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
  const int hashCode = Zyl::Utils::HashingUtils::HashString(errorName);
  if (hashCode == BUSY_HASH && std::strcmp(errorName, "BusyException") == 0) {
    return ServiceError(TinyErrors::BUSY, true);
  }
  return Zyl::Client::ZYLError<Zyl::Client::CoreErrors>(Zyl::Client::CoreErrors::UNKNOWN, false);
}

}  // namespace Zyl::Tiny::TinyErrorMapper
