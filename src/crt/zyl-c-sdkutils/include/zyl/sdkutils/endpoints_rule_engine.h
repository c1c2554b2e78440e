#pragma once
// The endpoint rule engine: evaluates a rule set against a request context (named string and
// boolean values) and yields a resolved endpoint (URL, properties, headers) or an error text.
// Engines, rule sets and partitions are immutable and may be shared by threads; a request context
// and a resolved endpoint belong to one resolution.

#include <stdbool.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_hash_table;
struct zyl_endpoints_ruleset;
struct zyl_partitions_config;
struct zyl_endpoints_rule_engine;
struct zyl_endpoints_request_context;
struct zyl_endpoints_resolved_endpoint;

enum zyl_endpoints_resolved_endpoint_type {
  ZYL_ENDPOINTS_RESOLVED_ENDPOINT = 0,
  ZYL_ENDPOINTS_RESOLVED_ERROR = 1,
};

// Maps one placeholder text to its value: an owned string (destroyed by the expander) or a
// borrowed cursor (string left null).
struct zyl_owning_cursor {
  struct zyl_byte_cursor cur;
  struct zyl_string* string;
};

typedef int(zyl_endpoints_template_resolve_fn)(struct zyl_byte_cursor placeholder,
                                               void* user_data, struct zyl_owning_cursor* out);

ZYL_EXTERN_C_BEGIN

// Takes its own reference to both inputs.
struct zyl_endpoints_rule_engine* zyl_endpoints_rule_engine_new(
    struct zyl_allocator* allocator, struct zyl_endpoints_ruleset* ruleset,
    struct zyl_partitions_config* partitions);
struct zyl_endpoints_rule_engine* zyl_endpoints_rule_engine_acquire(
    struct zyl_endpoints_rule_engine* engine);
struct zyl_endpoints_rule_engine* zyl_endpoints_rule_engine_release(
    struct zyl_endpoints_rule_engine* engine);

struct zyl_endpoints_request_context* zyl_endpoints_request_context_new(
    struct zyl_allocator* allocator);
struct zyl_endpoints_request_context* zyl_endpoints_request_context_acquire(
    struct zyl_endpoints_request_context* context);
struct zyl_endpoints_request_context* zyl_endpoints_request_context_release(
    struct zyl_endpoints_request_context* context);
// Copies the name and value; a later value of the same name replaces the earlier one.
int zyl_endpoints_request_context_add_string(struct zyl_allocator* allocator,
                                             struct zyl_endpoints_request_context* context,
                                             struct zyl_byte_cursor name,
                                             struct zyl_byte_cursor value);
int zyl_endpoints_request_context_add_boolean(struct zyl_allocator* allocator,
                                              struct zyl_endpoints_request_context* context,
                                              struct zyl_byte_cursor name, bool value);

// 0 with a new result (reference count 1) owned by the caller, or -1 with the error raised. An
// error rule that applies is a success whose result has the error type.
int zyl_endpoints_rule_engine_resolve(struct zyl_endpoints_rule_engine* engine,
                                      const struct zyl_endpoints_request_context* context,
                                      struct zyl_endpoints_resolved_endpoint** out_resolved);

struct zyl_endpoints_resolved_endpoint* zyl_endpoints_resolved_endpoint_acquire(
    struct zyl_endpoints_resolved_endpoint* resolved);
struct zyl_endpoints_resolved_endpoint* zyl_endpoints_resolved_endpoint_release(
    struct zyl_endpoints_resolved_endpoint* resolved);
enum zyl_endpoints_resolved_endpoint_type zyl_endpoints_resolved_endpoint_get_type(
    const struct zyl_endpoints_resolved_endpoint* resolved);
// The getters point into the result; the wrong kind raises ZYL_ERROR_INVALID_ARGUMENT.
int zyl_endpoints_resolved_endpoint_get_url(const struct zyl_endpoints_resolved_endpoint* resolved,
                                            struct zyl_byte_cursor* out_url);
int zyl_endpoints_resolved_endpoint_get_properties(
    const struct zyl_endpoints_resolved_endpoint* resolved, struct zyl_byte_cursor* out_properties);
// A table from header name (zyl_string*) to a zyl_array_list of zyl_string* values.
int zyl_endpoints_resolved_endpoint_get_headers(
    const struct zyl_endpoints_resolved_endpoint* resolved,
    const struct zyl_hash_table** out_headers);
int zyl_endpoints_resolved_endpoint_get_error(
    const struct zyl_endpoints_resolved_endpoint* resolved, struct zyl_byte_cursor* out_error);

// Expands the placeholders between "{" and "}" of a template; "{{" stands for "{" and, inside a
// text, "}}" for "}". In JSON mode braces outside string literals are structure and are copied.
int zyl_byte_buf_init_from_resolved_templated_string(struct zyl_allocator* allocator,
                                                     struct zyl_byte_buf* out_buf,
                                                     struct zyl_byte_cursor templated,
                                                     zyl_endpoints_template_resolve_fn* resolve,
                                                     void* user_data, bool is_json);

ZYL_EXTERN_C_END
