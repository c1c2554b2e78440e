#pragma once
// The SDK's own error kinds, shared by every client, and the two ways a failure is classified:
// by the exception name a service sent and by the HTTP status alone. Service clients number their
// own kinds from SERVICE_EXTENSION_START_RANGE + 1 on.

#include <cstdint>

#include "sdk/core/client/zyl_error.h"
#include "sdk/core/http/http_response_code.h"

namespace Zyl::Client {

enum class CoreErrors : int32_t {
  INCOMPLETE_SIGNATURE = 0,
  INTERNAL_FAILURE = 1,
  INVALID_ACTION = 2,
  INVALID_CLIENT_TOKEN_ID = 3,
  INVALID_PARAMETER_COMBINATION = 4,
  INVALID_QUERY_PARAMETER = 5,
  INVALID_PARAMETER_VALUE = 6,
  MISSING_ACTION = 7,
  MISSING_AUTHENTICATION_TOKEN = 8,
  MISSING_PARAMETER = 9,
  OPT_IN_REQUIRED = 10,
  REQUEST_EXPIRED = 11,
  SERVICE_UNAVAILABLE = 12,
  THROTTLING = 13,
  VALIDATION = 14,
  ACCESS_DENIED = 15,
  RESOURCE_NOT_FOUND = 16,
  UNRECOGNIZED_CLIENT = 17,
  MALFORMED_QUERY_STRING = 18,
  SLOW_DOWN = 19,
  REQUEST_TIME_TOO_SKEWED = 20,
  INVALID_SIGNATURE = 21,
  SIGNATURE_DOES_NOT_MATCH = 22,
  INVALID_ACCESS_KEY_ID = 23,
  REQUEST_TIMEOUT = 24,
  NOT_INITIALIZED = 25,
  NETWORK_CONNECTION = 99,
  UNKNOWN = 100,
  CLIENT_SIGNING_FAILURE = 101,
  USER_CANCELLED = 102,
  ENDPOINT_RESOLUTION_FAILURE = 103,
  SERVICE_EXTENSION_START_RANGE = 128
};

using CoreError = ZYLError<CoreErrors>;

// True exactly for 408, 419, 429, 440, 500, 502, 503, 504, 509, 598 and 599.
bool IsRetryableHttpResponseCode(Http::HttpResponseCode responseCode);

namespace CoreErrorsMapper {

// Builds the process-wide name table once (a second call keeps the table); SDK start-up calls it.
void InitCoreErrorsMapper();
// Drops the table; SDK shut-down calls it, after the last client is gone.
void CleanupCoreErrorsMapper();

// The stored error for exactly that name (type and retryable flag; name and message empty), else
// UNKNOWN, not retryable. Null, and any name while the table is not built, give UNKNOWN.
CoreError GetErrorForName(const char* errorName);

// The error the status alone selects, with that status as its response code.
CoreError GetErrorForHttpResponseCode(Http::HttpResponseCode responseCode);

}  // namespace CoreErrorsMapper

}  // namespace Zyl::Client
