#pragma once
// Generated from tinyquery.service.json; do not edit.
// Every request of TinyQuery, and its operations in the order of the client's methods.

#include "sdk/clients/tinyquery/model/probe_request.h"
#include "sdk/clients/tinyquery/model/send_request.h"

// ZYL_TINYQUERY_OPERATIONS(X) expands X(Operation) once per operation.
#define ZYL_TINYQUERY_OPERATIONS(X) \
  X(Probe) \
  X(Send)
