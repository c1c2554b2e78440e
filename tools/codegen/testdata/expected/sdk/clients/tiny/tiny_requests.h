#pragma once
// Generated from tiny.service.json; do not edit.
// Every request of Tiny, and its operations in the order of the client's methods.

#include "sdk/clients/tiny/model/ping_request.h"
#include "sdk/clients/tiny/model/put_box_request.h"

// ZYL_TINY_OPERATIONS(X) expands X(Operation) once per operation.
#define ZYL_TINY_OPERATIONS(X) \
  X(Ping) \
  X(PutBox)
