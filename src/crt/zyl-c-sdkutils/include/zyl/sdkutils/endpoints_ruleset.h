#pragma once
// An endpoint rule set: the JSON document every service client carries, parsed once into an
// immutable, reference-counted form that the rule engine evaluates for each request.

#include <stdbool.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_endpoints_ruleset;
struct zyl_endpoints_parameter;

enum zyl_endpoints_parameter_type {
  ZYL_ENDPOINTS_PARAMETER_STRING = 0,
  ZYL_ENDPOINTS_PARAMETER_BOOLEAN = 1,
};

// Rules and expressions may nest at most this deep; a deeper document is refused, so neither
// the parser nor the engine can run out of stack on it.
#define ZYL_ENDPOINTS_MAX_NESTING_DEPTH 64

ZYL_EXTERN_C_BEGIN

// Reference count 1, or null with ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED (or
// ..._UNSUPPORTED_RULESET for a missing version) raised and the reason logged.
struct zyl_endpoints_ruleset* zyl_endpoints_ruleset_new_from_string(
    struct zyl_allocator* allocator, struct zyl_byte_cursor ruleset_json);
struct zyl_endpoints_ruleset* zyl_endpoints_ruleset_acquire(struct zyl_endpoints_ruleset* ruleset);
// Null is allowed; always returns null.
struct zyl_endpoints_ruleset* zyl_endpoints_ruleset_release(struct zyl_endpoints_ruleset* ruleset);

struct zyl_byte_cursor zyl_endpoints_ruleset_get_version(
    const struct zyl_endpoints_ruleset* ruleset);
struct zyl_byte_cursor zyl_endpoints_ruleset_get_service_id(
    const struct zyl_endpoints_ruleset* ruleset);
// The declared parameter of that name (exact), or null.
const struct zyl_endpoints_parameter* zyl_endpoints_ruleset_get_parameter(
    const struct zyl_endpoints_ruleset* ruleset, struct zyl_byte_cursor name);

enum zyl_endpoints_parameter_type zyl_endpoints_parameter_get_type(
    const struct zyl_endpoints_parameter* parameter);
struct zyl_byte_cursor zyl_endpoints_parameter_get_built_in(
    const struct zyl_endpoints_parameter* parameter);
bool zyl_endpoints_parameter_get_is_required(const struct zyl_endpoints_parameter* parameter);
bool zyl_endpoints_parameter_has_default(const struct zyl_endpoints_parameter* parameter);
// ZYL_ERROR_INVALID_ARGUMENT when the parameter has no default of that type.
int zyl_endpoints_parameter_get_default_string(const struct zyl_endpoints_parameter* parameter,
                                               struct zyl_byte_cursor* out_value);
int zyl_endpoints_parameter_get_default_boolean(const struct zyl_endpoints_parameter* parameter,
                                                bool* out_value);

ZYL_EXTERN_C_END
