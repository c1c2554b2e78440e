#pragma once
// The in-memory form of rule sets, partitions and evaluation values, shared by the parser, the
// engine and the standard functions. Cursors point into the parsed JSON tree that the rule set
// (or partitions table) keeps until it is freed.

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/ref_count.h>
#include <zyl/sdkutils/endpoints_rule_engine.h>
#include <zyl/sdkutils/endpoints_ruleset.h>

#include <stdint.h>

struct zyl_json_value;
struct zyl_string;

// Function ids, in registration order.
enum zyl_endpoints_fn_type {
  ZYL_ENDPOINTS_FN_FIRST = 0,
  ZYL_ENDPOINTS_FN_IS_SET = 0,
  ZYL_ENDPOINTS_FN_NOT,
  ZYL_ENDPOINTS_FN_GET_ATTR,
  ZYL_ENDPOINTS_FN_SUBSTRING,
  ZYL_ENDPOINTS_FN_STRING_EQUALS,
  ZYL_ENDPOINTS_FN_BOOLEAN_EQUALS,
  ZYL_ENDPOINTS_FN_URI_ENCODE,
  ZYL_ENDPOINTS_FN_PARSE_URL,
  ZYL_ENDPOINTS_FN_IS_VALID_HOST_LABEL,
  ZYL_ENDPOINTS_FN_ZYL_PARTITION,
  ZYL_ENDPOINTS_FN_ZYL_PARSE_NUV,
  ZYL_ENDPOINTS_FN_ZYL_IS_VIRTUAL_HOSTABLE_BRELK_BUCKET,
  ZYL_ENDPOINTS_FN_LAST,
};

enum zyl_endpoints_rule_type {
  ZYL_ENDPOINTS_RULE_ENDPOINT = 0,
  ZYL_ENDPOINTS_RULE_ERROR = 1,
  ZYL_ENDPOINTS_RULE_TREE = 2,
};

enum zyl_endpoints_expr_type {
  ZYL_ENDPOINTS_EXPR_STRING = 0,
  ZYL_ENDPOINTS_EXPR_NUMBER = 1,
  ZYL_ENDPOINTS_EXPR_BOOLEAN = 2,
  ZYL_ENDPOINTS_EXPR_ARRAY = 3,
  ZYL_ENDPOINTS_EXPR_REFERENCE = 4,
  ZYL_ENDPOINTS_EXPR_FUNCTION = 5,
};

struct zyl_endpoints_parameter {
  struct zyl_allocator* allocator;
  struct zyl_byte_cursor name;
  enum zyl_endpoints_parameter_type type;
  struct zyl_byte_cursor built_in;
  bool is_required;
  bool has_default_value;
  union {
    struct zyl_byte_cursor string;
    bool boolean;
  } default_value;
  struct zyl_byte_cursor documentation;
  bool is_deprecated;
  struct zyl_byte_cursor deprecated_message;
  struct zyl_byte_cursor deprecated_since;
};

struct zyl_endpoints_function {
  enum zyl_endpoints_fn_type fn;
  struct zyl_array_list argv;  // of zyl_endpoints_expr
};

struct zyl_endpoints_expr {
  enum zyl_endpoints_expr_type type;
  union {
    struct zyl_byte_cursor template_string;
    double number;
    bool boolean;
    struct zyl_array_list array;  // of zyl_endpoints_expr
    struct zyl_byte_cursor reference;
    struct zyl_endpoints_function function;
  } e;
};

struct zyl_endpoints_condition {
  struct zyl_endpoints_expr expr;  // always a function call
  struct zyl_byte_cursor assign;   // empty when the condition assigns nothing
};

// One header of an endpoint rule; the header table's key is the name inside it.
struct zyl_endpoints_header {
  struct zyl_allocator* allocator;
  struct zyl_byte_cursor name;
  struct zyl_array_list exprs;  // of zyl_endpoints_expr, one per value
};

struct zyl_endpoints_rule_data_endpoint {
  struct zyl_endpoints_expr url;
  struct zyl_byte_buf properties;  // compact JSON text, empty when the rule has none
  // Header name (cursor) to zyl_endpoints_header*; uninitialised (p_impl null) when the rule
  // has no headers.
  struct zyl_hash_table headers;
};

struct zyl_endpoints_rule_data_error {
  struct zyl_endpoints_expr error;
};

struct zyl_endpoints_rule_data_tree {
  struct zyl_array_list rules;  // of zyl_endpoints_rule
};

struct zyl_endpoints_rule {
  enum zyl_endpoints_rule_type type;
  struct zyl_array_list conditions;  // of zyl_endpoints_condition
  struct zyl_byte_cursor documentation;
  union {
    struct zyl_endpoints_rule_data_endpoint endpoint;
    struct zyl_endpoints_rule_data_error error;
    struct zyl_endpoints_rule_data_tree tree;
  } rule_data;
};

struct zyl_endpoints_ruleset {
  struct zyl_allocator* allocator;
  struct zyl_ref_count ref_count;
  struct zyl_json_value* json_root;
  struct zyl_byte_cursor version;
  struct zyl_byte_cursor service_id;
  struct zyl_array_list rules;      // of zyl_endpoints_rule
  struct zyl_hash_table parameters;  // name (cursor) to zyl_endpoints_parameter*
};

// One entry of the partitions table: a partition id or a region name with the outputs text.
struct zyl_partition_info {
  struct zyl_allocator* allocator;
  struct zyl_byte_cursor name;
  // Owned by the table's text list; regions without overrides share their partition's text.
  struct zyl_string* info;
};

struct zyl_partitions_config {
  struct zyl_allocator* allocator;
  struct zyl_ref_count ref_count;
  struct zyl_json_value* json_root;
  // Key (cursor) to zyl_partition_info*.
  struct zyl_hash_table region_to_partition_info;
  // Every outputs text (zyl_string*), freed with the table, so a replaced entry never leaves
  // another entry pointing at freed text.
  struct zyl_array_list texts;
};

// Values that expressions evaluate to; the numbers show up in log texts.
enum zyl_endpoints_value_type {
  ZYL_ENDPOINTS_VALUE_ANY = 0,  // a JSON null reached through a path
  ZYL_ENDPOINTS_VALUE_NONE = 1,
  ZYL_ENDPOINTS_VALUE_STRING = 2,
  ZYL_ENDPOINTS_VALUE_BOOLEAN = 3,
  ZYL_ENDPOINTS_VALUE_OBJECT = 4,
  ZYL_ENDPOINTS_VALUE_NUMBER = 5,
  ZYL_ENDPOINTS_VALUE_ARRAY = 6,
};

struct zyl_endpoints_value {
  enum zyl_endpoints_value_type type;
  union {
    struct zyl_owning_cursor owning_cursor_string;
    bool boolean;
    struct zyl_owning_cursor owning_cursor_object;  // compact JSON text
    double number;
    const struct zyl_array_list* array;  // the rule set's unevaluated expressions
  } v;
};

struct zyl_endpoints_scope_value {
  struct zyl_allocator* allocator;
  struct zyl_owning_cursor name;
  struct zyl_endpoints_value value;
};

struct zyl_endpoints_request_context {
  struct zyl_allocator* allocator;
  struct zyl_ref_count ref_count;
  struct zyl_hash_table values;  // name (cursor) to zyl_endpoints_scope_value*
};

// The state of one resolution.
struct zyl_endpoints_resolution_scope {
  struct zyl_allocator* allocator;
  struct zyl_hash_table values;     // name (cursor) to zyl_endpoints_scope_value*
  struct zyl_array_list added_keys;  // of zyl_byte_cursor: the current rule's assignments
  const struct zyl_array_list* rules;
  size_t rule_idx;
  const struct zyl_partitions_config* partitions;
};

struct zyl_endpoints_resolved_endpoint {
  struct zyl_allocator* allocator;
  struct zyl_ref_count ref_count;
  enum zyl_endpoints_resolved_endpoint_type type;
  struct zyl_byte_buf url;
  struct zyl_byte_buf properties;
  struct zyl_hash_table headers;  // zyl_string* to zyl_array_list* of zyl_string*
  struct zyl_byte_buf error;
};

struct zyl_endpoints_rule_engine {
  struct zyl_allocator* allocator;
  struct zyl_ref_count ref_count;
  struct zyl_endpoints_ruleset* ruleset;
  struct zyl_partitions_config* partitions;
};

ZYL_EXTERN_C_BEGIN

// Hash-table callbacks for keys that are cursor addresses.
bool zyl_endpoints_byte_cursor_eq(const void* a, const void* b);

// The function id of a name (compared by hash, then by text), ZYL_ENDPOINTS_FN_LAST for none.
enum zyl_endpoints_fn_type zyl_endpoints_function_type_from_name(struct zyl_byte_cursor name);
void zyl_endpoints_compute_function_name_hashes(void);

// Owning cursors.
struct zyl_owning_cursor zyl_endpoints_owning_cursor_create(struct zyl_string* string);
struct zyl_owning_cursor zyl_endpoints_owning_cursor_from_cursor(struct zyl_byte_cursor cursor);
struct zyl_owning_cursor zyl_endpoints_owning_cursor_from_string(struct zyl_allocator* allocator,
                                                                 struct zyl_byte_cursor cursor);
void zyl_endpoints_owning_cursor_clean_up(struct zyl_owning_cursor* cursor);

// Values.
void zyl_endpoints_value_clean_up(struct zyl_endpoints_value* value);
// A copy that owns its texts.
int zyl_endpoints_deep_copy_value(struct zyl_allocator* allocator,
                                  const struct zyl_endpoints_value* from,
                                  struct zyl_endpoints_value* to);
struct zyl_endpoints_scope_value* zyl_endpoints_scope_value_new(struct zyl_allocator* allocator,
                                                                struct zyl_byte_cursor name);
void zyl_endpoints_scope_value_destroy(void* scope_value);

// Evaluation, in the engine.
int zyl_endpoints_resolve_expr(struct zyl_allocator* allocator,
                               const struct zyl_endpoints_expr* expr,
                               struct zyl_endpoints_resolution_scope* scope,
                               struct zyl_endpoints_value* out_value);
// Evaluates argument `idx`; `expected` ZYL_ENDPOINTS_VALUE_ANY accepts any kind.
int zyl_endpoints_argv_expect(struct zyl_allocator* allocator,
                              struct zyl_endpoints_resolution_scope* scope,
                              const struct zyl_array_list* argv, size_t idx,
                              enum zyl_endpoints_value_type expected,
                              struct zyl_endpoints_value* out_value);
// The placeholder callback of templates; `scope` is the resolution's scope.
int zyl_endpoints_resolve_template_value(struct zyl_byte_cursor placeholder, void* scope,
                                         struct zyl_owning_cursor* out);
int zyl_endpoints_path_through_json(struct zyl_allocator* allocator,
                                    const struct zyl_endpoints_value* value,
                                    struct zyl_byte_cursor path,
                                    struct zyl_endpoints_value* out_value);
int zyl_endpoints_path_through_array(struct zyl_allocator* allocator,
                                     struct zyl_endpoints_resolution_scope* scope,
                                     const struct zyl_endpoints_value* value,
                                     struct zyl_byte_cursor path,
                                     struct zyl_endpoints_value* out_value);
// The compact text of a JSON node as a new string; null with RESOLVE_FAILED raised.
struct zyl_string* zyl_endpoints_json_to_string(struct zyl_allocator* allocator,
                                                const struct zyl_json_value* value);

// The standard functions.
int zyl_endpoints_dispatch_standard_fn(struct zyl_allocator* allocator,
                                       const struct zyl_endpoints_function* function,
                                       struct zyl_endpoints_resolution_scope* scope,
                                       struct zyl_endpoints_value* out_value);

ZYL_EXTERN_C_END
