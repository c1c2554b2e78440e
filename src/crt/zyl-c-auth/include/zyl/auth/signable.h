#pragma once
// What the runtime signer signs: an object that answers named properties ("uri", "method", ...),
// named lists of name/value pairs ("headers") and a payload stream, through its operation table.

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_http_message;
struct zyl_input_stream;
struct zyl_signable;
struct zyl_string;

// One item of a property list: two cursors.
struct zyl_signable_property_list_pair {
  struct zyl_byte_cursor name;
  struct zyl_byte_cursor value;
};

struct zyl_signable_vtable {
  // 0, or -1 when the signable has no such property. The cursor starts empty.
  int (*get_property)(const struct zyl_signable* signable, const struct zyl_string* name,
                      struct zyl_byte_cursor* out_value);
  // A list of zyl_signable_property_list_pair, or -1 (and null) when there is no such list.
  int (*get_property_list)(const struct zyl_signable* signable, const struct zyl_string* name,
                           struct zyl_array_list** out_list);
  // 0 with null when there is no body.
  int (*get_payload_stream)(const struct zyl_signable* signable,
                            struct zyl_input_stream** out_input_stream);
  void (*destroy)(struct zyl_signable* signable);
};

struct zyl_signable {
  struct zyl_allocator* allocator;
  void* impl;
  const struct zyl_signable_vtable* vtable;
};

ZYL_EXTERN_C_BEGIN

// The property and list names, static runtime strings.
extern const struct zyl_string* g_zyl_http_headers_property_list_name;    // "headers"
extern const struct zyl_string* g_zyl_http_query_params_property_list_name;  // "params"
extern const struct zyl_string* g_zyl_http_method_property_name;           // "method"
extern const struct zyl_string* g_zyl_http_request_uri_property_name;      // "uri"
extern const struct zyl_string* g_zyl_signature_property_name;             // "signature"
extern const struct zyl_string* g_zyl_previous_signature_property_name;    // "previous-signature"
extern const struct zyl_string* g_zyl_canonical_request_property_name;     // "canonical-request"

int zyl_signable_get_property(const struct zyl_signable* signable, const struct zyl_string* name,
                              struct zyl_byte_cursor* out_value);
int zyl_signable_get_property_list(const struct zyl_signable* signable,
                                   const struct zyl_string* name, struct zyl_array_list** out_list);
int zyl_signable_get_payload_stream(const struct zyl_signable* signable,
                                    struct zyl_input_stream** out_input_stream);
// Null, and a signable without an operation table, are ignored.
void zyl_signable_destroy(struct zyl_signable* signable);

// A signable over an HTTP request: "uri" is its path, "method" its method, "headers" its headers
// in their order, the payload its body stream. It holds a reference on the request, which must
// not change while the signable exists. Null when memory runs out.
struct zyl_signable* zyl_signable_new_http_request(struct zyl_allocator* allocator,
                                                   struct zyl_http_message* request);

ZYL_EXTERN_C_END
