#pragma once
// Generated from tinyrest.service.json; do not edit.
// Every request of TinyRest, and its operations in the order of the client's methods.

#include "sdk/clients/tinyrest/model/put_request.h"
#include "sdk/clients/tinyrest/model/ask_request.h"
#include "sdk/clients/tinyrest/model/fetch_request.h"
#include "sdk/clients/tinyrest/model/forget_request.h"
#include "sdk/clients/tinyrest/model/look_request.h"
#include "sdk/clients/tinyrest/model/trade_request.h"

// ZYL_TINYREST_OPERATIONS(X) expands X(Operation) once per operation.
#define ZYL_TINYREST_OPERATIONS(X) \
  X(Put) \
  X(Ask) \
  X(Fetch) \
  X(Forget) \
  X(Look) \
  X(Trade)
