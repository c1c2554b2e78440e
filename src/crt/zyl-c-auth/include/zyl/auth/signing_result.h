#pragma once
// What a signing run produces: named properties ("signature") and named lists of name/value pairs
// ("headers" to add to the request, "params" to add to its query), all owned copies.

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/hash_table.h>

struct zyl_allocator;
struct zyl_http_message;
struct zyl_string;

struct zyl_signing_result_property {
  struct zyl_string* name;
  struct zyl_string* value;
};

struct zyl_signing_result {
  struct zyl_allocator* allocator;
  struct zyl_hash_table properties;      // name -> value, both owned
  struct zyl_hash_table property_lists;  // list name -> zyl_array_list of properties, all owned
};

ZYL_EXTERN_C_BEGIN

int zyl_signing_result_init(struct zyl_signing_result* result, struct zyl_allocator* allocator);
void zyl_signing_result_clean_up(struct zyl_signing_result* result);

// A second value under one name replaces the first.
int zyl_signing_result_set_property(struct zyl_signing_result* result,
                                    const struct zyl_string* property_name,
                                    const struct zyl_byte_cursor* property_value);
// Null when there is no such property; no error.
int zyl_signing_result_get_property(const struct zyl_signing_result* result,
                                    const struct zyl_string* property_name,
                                    struct zyl_string** out_property_value);
// The list is created on first use.
int zyl_signing_result_append_property_list(struct zyl_signing_result* result,
                                            const struct zyl_string* list_name,
                                            const struct zyl_byte_cursor* property_name,
                                            const struct zyl_byte_cursor* property_value);
// Null when there is no such list; no error.
void zyl_signing_result_get_property_list(const struct zyl_signing_result* result,
                                          const struct zyl_string* list_name,
                                          struct zyl_array_list** out_list);

// Appends the result's "params" to the request path's query (after "?", or "&" when it has one)
// and adds its "headers" in their order (a name already on the request is added again). Not
// transactional: what was applied before a failure stays.
int zyl_apply_signing_result_to_http_request(struct zyl_http_message* request,
                                             struct zyl_allocator* allocator,
                                             const struct zyl_signing_result* result);

ZYL_EXTERN_C_END
