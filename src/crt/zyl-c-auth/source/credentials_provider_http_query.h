#pragma once
// The single-GET query the container and X509 kinds share: one connection, one request, the
// status from the headers, the body within the kind's limit, the credentials parsed from a 200.

#include <stddef.h>

#include <zyl/auth/credentials.h>

#include "credentials_provider_http_functions.h"

struct zyl_http_message;

// What tells the kinds apart.
struct zyl_http_credentials_kind {
  const char* name;          // in the log lines: "Tuvo", "X509"
  const char* what_queried;  // "credentials" or "instance role credentials"
  size_t initial_capacity;
  size_t response_limit;
  int default_failure_code;
  struct zyl_http_message* (*build_request)(struct zyl_credentials_provider* provider);
  // The credentials of a NUL-terminated answer (the terminator not counted), or null.
  struct zyl_credentials* (*parse)(struct zyl_credentials_provider* provider,
                                   struct zyl_byte_cursor response);
};

// The first member of each kind's data.
struct zyl_http_credentials_source {
  struct zyl_http_connection_manager* connection_manager;
  const struct zyl_auth_http_function_table* function_table;
  const struct zyl_http_credentials_kind* kind;
};

// The kind's get_credentials: 0 and one callback later, or -1 and none.
int zyl_http_credentials_query_start(struct zyl_credentials_provider* provider,
                                     zyl_on_get_credentials_complete_fn* callback, void* user_data);

// Adds a header to a request message.
int zyl_http_credentials_add_header(struct zyl_http_message* message, const char* name,
                                    struct zyl_byte_cursor value);
