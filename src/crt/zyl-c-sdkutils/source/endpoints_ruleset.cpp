/*
 * Turns the JSON text of an endpoint rule set into a reference-counted tree of parameters, rules,
 * conditions and expressions, and answers lookups on it. Data flows from the document down:
 * parameters go into a hash table, then rules are parsed recursively, with tree rules holding
 * further rule lists and function calls holding further expressions. A depth count travels with
 * the recursion and bounds it. The JSON root stays with the rule set until destruction, since the
 * cursors stored in the tree were read from it. Lists that fail part-way are cleaned where they
 * were built; what the rule set already holds is freed by its destructor.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/json.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/sdkutils.h>

#include "endpoints_types_impl.h"

#include <cstring>

// Every failure logs its reason, frees what the step built and raises; callers add their own
// line, so a log shows the path from the failing node up to the document.
#define PARSE_LOG(...) ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_PARSING, __VA_ARGS__)

namespace {

// Raises and returns in one expression, so a failing path can end in a single return statement.
// Callers only compare the result with zero.
int ParseFailed() { return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_PARSE_FAILED); }

zyl_byte_cursor Key(const char* text) { return zyl_byte_cursor_from_c_str(text); }

// A node that is not an object gives the same null as an absent key, so callers can probe a node
// of unknown kind without checking it first. A condition written as a plain string, for example,
// simply has no "fn".
zyl_json_value* Member(const zyl_json_value* object, const char* key) {
  if (!zyl_json_value_is_object(object)) return nullptr;
  return zyl_json_value_get_from_object(object, Key(key));
}

// Null or a string member: true with the text (empty when absent).
bool OptionalString(const zyl_json_value* object, const char* key, zyl_byte_cursor* out) {
  *out = zyl_byte_cursor{};
  const zyl_json_value* node = Member(object, key);
  // Only a member that is present but not a string fails. The output was reset above, so an absent
  // member never leaves an old value behind.
  return node == nullptr || zyl_json_value_get_string(node, out) == 0;
}

// The JSON walks of the parser: a failing callback ends the walk with the parse error.
template <typename Callback>
int IterateArray(const zyl_json_value* array, Callback callback) {
  // A lambda without captures converts to the plain function pointer the C iterator takes, so the
  // real callback travels through user_data as an address. It is a by-value parameter of this
  // function and therefore outlives the walk. The bool pointer is ignored, so a callback has no
  // way to stop early except by failing.
  auto trampoline = [](size_t, const zyl_json_value* value, bool*, void* user_data) -> int {
    return (*static_cast<Callback*>(user_data))(value);
  };
  if (zyl_json_const_iterate_array(array, trampoline, &callback) != 0) {
    PARSE_LOG("Failed to iterate through array.");
    return ParseFailed();
  }
  return 0;
}

// Same bridge as IterateArray, with the member name handed to the callback as a cursor by value.
// Whatever error a callback raised, the parse error is raised over it here, so callbacks may
// return a bare -1.
template <typename Callback>
int IterateObject(const zyl_json_value* object, Callback callback) {
  auto trampoline = [](const zyl_byte_cursor* key, const zyl_json_value* value, bool*,
                       void* user_data) -> int {
    return (*static_cast<Callback*>(user_data))(*key, value);
  };
  if (zyl_json_const_iterate_object(object, trampoline, &callback) != 0) {
    PARSE_LOG("Failed to iterate through member fields.");
    return ParseFailed();
  }
  return 0;
}

bool TooDeep(int depth) {
  // The limit itself is still allowed: with a limit of N, depth N passes and N + 1 is refused.
  // Rules at the top of the document start at depth 1.
  if (depth <= ZYL_ENDPOINTS_MAX_NESTING_DEPTH) return false;
  PARSE_LOG("Rule set nesting is deeper than %d levels.", ZYL_ENDPOINTS_MAX_NESTING_DEPTH);
  return true;
}

// ---- clean-up -------------------------------------------------------------------------------

void ExprCleanUp(zyl_endpoints_expr* expr);

// Items go first because the list treats them as fixed-size records and knows nothing of the lists
// nested inside them. Recurses with ExprCleanUp until the innermost argument list is freed.
void ExprListCleanUp(zyl_array_list* list) {
  for (size_t i = 0; i < zyl_array_list_length(list); ++i) {
    void* item = nullptr;
    zyl_array_list_get_at_ptr(list, &item, i);
    ExprCleanUp(static_cast<zyl_endpoints_expr*>(item));
  }
  zyl_array_list_clean_up(list);
}

void ExprCleanUp(zyl_endpoints_expr* expr) {
  // Only arrays and function calls hold nested lists. Strings and references are cursors and the
  // other kinds plain values, so they have nothing to release. The type must therefore match what
  // was really filled in before this is called.
  if (expr->type == ZYL_ENDPOINTS_EXPR_ARRAY) {
    ExprListCleanUp(&expr->e.array);
  } else if (expr->type == ZYL_ENDPOINTS_EXPR_FUNCTION) {
    ExprListCleanUp(&expr->e.function.argv);
  }
  std::memset(static_cast<void*>(expr), 0, sizeof(*expr));
}

// A condition's assign name is a cursor and needs no release, so only its expression is cleaned.
void ConditionListCleanUp(zyl_array_list* conditions) {
  for (size_t i = 0; i < zyl_array_list_length(conditions); ++i) {
    void* item = nullptr;
    zyl_array_list_get_at_ptr(conditions, &item, i);
    ExprCleanUp(&static_cast<zyl_endpoints_condition*>(item)->expr);
  }
  zyl_array_list_clean_up(conditions);
}

// Value destructor of the headers table, also called directly when an entry could not be added.
// The entry carries its own allocator because a table destructor receives nothing but the value
// pointer.
void HeaderDestroy(void* value) {
  auto* entry = static_cast<zyl_endpoints_header*>(value);
  ExprListCleanUp(&entry->exprs);
  zyl_mem_release(entry->allocator, entry);
}

void RuleListCleanUp(zyl_array_list* rules);

// Expects a fully parsed rule, since the type decides which part of rule_data is cleaned. A rule
// whose data failed to parse is unwound in ParseRule instead.
void RuleCleanUp(zyl_endpoints_rule* rule) {
  ConditionListCleanUp(&rule->conditions);
  switch (rule->type) {
    case ZYL_ENDPOINTS_RULE_ENDPOINT:
      ExprCleanUp(&rule->rule_data.endpoint.url);
      zyl_byte_buf_clean_up(&rule->rule_data.endpoint.properties);
      // The table is initialised only when the endpoint has a "headers" member; otherwise it is
      // still zeroed and must not be cleaned.
      if (rule->rule_data.endpoint.headers.p_impl != nullptr) {
        zyl_hash_table_clean_up(&rule->rule_data.endpoint.headers);
      }
      break;
    case ZYL_ENDPOINTS_RULE_ERROR:
      ExprCleanUp(&rule->rule_data.error.error);
      break;
    case ZYL_ENDPOINTS_RULE_TREE:
      RuleListCleanUp(&rule->rule_data.tree.rules);
      break;
  }
  std::memset(static_cast<void*>(rule), 0, sizeof(*rule));
}

// Mutually recursive with RuleCleanUp: a tree rule brings the walk back here for its children, so
// one call on the top list frees the whole rule tree.
void RuleListCleanUp(zyl_array_list* rules) {
  for (size_t i = 0; i < zyl_array_list_length(rules); ++i) {
    void* item = nullptr;
    zyl_array_list_get_at_ptr(rules, &item, i);
    RuleCleanUp(static_cast<zyl_endpoints_rule*>(item));
  }
  zyl_array_list_clean_up(rules);
}

// Value destructor of the parameters table. Name, documentation, default and the other texts are
// cursors, so the record is the only allocation to free.
void ParameterDestroy(void* value) {
  auto* parameter = static_cast<zyl_endpoints_parameter*>(value);
  zyl_mem_release(parameter->allocator, parameter);
}

// ---- expressions ----------------------------------------------------------------------------

int ParseExpr(zyl_allocator* allocator, const zyl_json_value* node, zyl_endpoints_expr* out,
              int depth);

// Parses every element of a JSON array into a list of expressions; the list is left clean on
// failure.
int ParseExprList(zyl_allocator* allocator, const zyl_json_value* array, zyl_array_list* out,
                  int depth, const char* element_failure) {
  zyl_array_list_init_dynamic(out, allocator, zyl_json_get_array_size(array),
                              sizeof(zyl_endpoints_expr));
  // An element that fails is zeroed by ParseExpr and never pushed, so the list holds only complete
  // expressions and can be cleaned item by item. Once pushed, an expression's nested lists belong
  // to this list; the local record has no destructor that would free them.
  const int result = IterateArray(array, [&](const zyl_json_value* element) {
    zyl_endpoints_expr expr{};
    if (ParseExpr(allocator, element, &expr, depth) != 0) {
      PARSE_LOG("%s", element_failure);
      return -1;
    }
    return zyl_array_list_push_back(out, &expr);
  });
  if (result != 0) ExprListCleanUp(out);
  return result;
}

// Reads a call such as {"fn": "name", "argv": [...]}. The output is reset first and argv is the
// only part that owns memory; ParseExprList cleans that on failure, so a caller has nothing to
// free after an error.
int ParseFunction(zyl_allocator* allocator, const zyl_json_value* node,
                  zyl_endpoints_function* out, int depth) {
  *out = zyl_endpoints_function{};
  const zyl_json_value* fn_node = Member(node, "fn");
  if (fn_node == nullptr) {
    PARSE_LOG("Node is not a function.");
    return ParseFailed();
  }
  zyl_byte_cursor fn_name{};
  if (zyl_json_value_get_string(fn_node, &fn_name) != 0) {
    PARSE_LOG("Failed to extract fn name.");
    return ParseFailed();
  }
  // The name is resolved before the arguments are read, so an unknown function is refused before
  // any argument list is allocated.
  out->fn = zyl_endpoints_function_type_from_name(fn_name);
  if (out->fn == ZYL_ENDPOINTS_FN_LAST) {
    PARSE_LOG("Could not map function name to function type: %.*s", static_cast<int>(fn_name.len),
              reinterpret_cast<const char*>(fn_name.ptr));
    return ParseFailed();
  }
  const zyl_json_value* argv = Member(node, "argv");
  if (argv == nullptr || !zyl_json_value_is_array(argv)) {
    PARSE_LOG("No argv or unexpected type.");
    return ParseFailed();
  }
  // Arguments sit one level below their call: a call handled at depth 3 has its arguments checked
  // at depth 4.
  if (ParseExprList(allocator, argv, &out->argv, depth + 1, "Failed to parse argv.") != 0) {
    return ParseFailed();
  }
  return 0;
}

// Picks the expression kind from the JSON type and sets it before reading the value. On failure
// the output may be half filled; ParseExpr zeroes it, so call this only through ParseExpr.
int ParseExprKind(zyl_allocator* allocator, const zyl_json_value* node, zyl_endpoints_expr* out,
                  int depth) {
  if (zyl_json_value_is_string(node)) {
    out->type = ZYL_ENDPOINTS_EXPR_STRING;
    return zyl_json_value_get_string(node, &out->e.template_string);
  }
  if (zyl_json_value_is_number(node)) {
    out->type = ZYL_ENDPOINTS_EXPR_NUMBER;
    return zyl_json_value_get_number(node, &out->e.number);
  }
  if (zyl_json_value_is_boolean(node)) {
    out->type = ZYL_ENDPOINTS_EXPR_BOOLEAN;
    return zyl_json_value_get_boolean(node, &out->e.boolean);
  }
  if (zyl_json_value_is_array(node)) {
    out->type = ZYL_ENDPOINTS_EXPR_ARRAY;
    if (ParseExprList(allocator, node, &out->e.array, depth + 1, "Failed to parse expr.") != 0) {
      PARSE_LOG("Failed to parse array value type.");
      return -1;
    }
    return 0;
  }
  if (zyl_json_value_is_object(node)) {
    // A "ref" member wins over "fn": an object with both becomes a reference and its function is
    // not read. An object with neither goes on to ParseFunction, which rejects it.
    if (const zyl_json_value* ref = Member(node, "ref")) {
      out->type = ZYL_ENDPOINTS_EXPR_REFERENCE;
      if (zyl_json_value_get_string(ref, &out->e.reference) != 0) {
        PARSE_LOG("Failed to parse ref.");
        return -1;
      }
      return 0;
    }
    out->type = ZYL_ENDPOINTS_EXPR_FUNCTION;
    // The depth is passed unchanged because ParseExpr has already counted this node; ParseFunction
    // adds the level for the arguments.
    return ParseFunction(allocator, node, &out->e.function, depth);
  }
  return -1;  // null has no expression kind
}

int ParseExpr(zyl_allocator* allocator, const zyl_json_value* node, zyl_endpoints_expr* out,
              int depth) {
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  // The depth test comes first and short-circuits, so a node beyond the limit is never descended
  // into. This is what stops the recursion through arrays and arguments.
  if (TooDeep(depth) || ParseExprKind(allocator, node, out, depth) != 0) {
    // A kind whose list failed has cleaned it already; the record is only zeroed here.
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    PARSE_LOG("Failed to parse expr type");
    return ParseFailed();
  }
  return 0;
}

// A template string, a reference or a function call: the forms a URL and an error may take.
int ParseTemplateRefOrFunction(zyl_allocator* allocator, const zyl_json_value* node,
                               zyl_endpoints_expr* out, int depth, const char* ref_failure,
                               const char* function_failure) {
  // Zeroing first gives a defined record even when the node has an unsupported type. Numbers,
  // booleans and arrays, which ParseExpr accepts, are refused here.
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  if (zyl_json_value_is_string(node)) {
    out->type = ZYL_ENDPOINTS_EXPR_STRING;
    return zyl_json_value_get_string(node, &out->e.template_string);
  }
  if (!zyl_json_value_is_object(node)) {
    PARSE_LOG("Unexpected type for template, reference or function.");
    return ParseFailed();
  }
  if (const zyl_json_value* ref = Member(node, "ref")) {
    out->type = ZYL_ENDPOINTS_EXPR_REFERENCE;
    if (zyl_json_value_get_string(ref, &out->e.reference) != 0) {
      PARSE_LOG("%s", ref_failure);
      return ParseFailed();
    }
    return 0;
  }
  out->type = ZYL_ENDPOINTS_EXPR_FUNCTION;
  // No ParseExpr has counted this node, so the level is added here. For an error rule at depth 1
  // the call is parsed at depth 2 and its arguments at depth 3.
  if (ParseFunction(allocator, node, &out->e.function, depth + 1) != 0) {
    // ParseFunction has already cleaned its argument list. Leaving the function type would make a
    // later ExprCleanUp walk that list again, while a string expression has nothing to free.
    out->type = ZYL_ENDPOINTS_EXPR_STRING;
    PARSE_LOG("%s", function_failure);
    return ParseFailed();
  }
  return 0;
}

// ---- rules ----------------------------------------------------------------------------------

int ParseConditions(zyl_allocator* allocator, const zyl_json_value* array, zyl_array_list* out,
                    int depth) {
  zyl_array_list_init_dynamic(out, allocator, zyl_json_get_array_size(array),
                              sizeof(zyl_endpoints_condition));
  const int result = IterateArray(array, [&](const zyl_json_value* element) {
    zyl_endpoints_condition condition{};
    condition.expr.type = ZYL_ENDPOINTS_EXPR_FUNCTION;
    // Conditions bypass ParseExpr, so the depth is checked here. In a rule at depth 1 the
    // condition's call is at depth 2 and its arguments are checked at depth 3.
    if (TooDeep(depth) ||
        ParseFunction(allocator, element, &condition.expr.e.function, depth + 1) != 0) {
      PARSE_LOG("Failed to parse function.");
      return ParseFailed();
    }
    if (!OptionalString(element, "assign", &condition.assign)) {
      // The condition is not in the list yet, so the cleanup after the walk would miss its parsed
      // arguments; they have to be freed here.
      ExprCleanUp(&condition.expr);
      PARSE_LOG("Unexpected value for assign.");
      return ParseFailed();
    }
    return zyl_array_list_push_back(out, &condition);
  });
  if (result != 0) {
    ConditionListCleanUp(out);
    PARSE_LOG("Failed to extract conditions.");
  }
  return result;
}

int ParseHeaders(zyl_allocator* allocator, const zyl_json_value* headers_node,
                 zyl_hash_table* headers, int depth) {
  // Keys are pointers to the name cursor inside each entry, so no key destructor is given:
  // destroying the value frees the key with it. An entry must therefore stay at its address while
  // it is in the table.
  zyl_hash_table_init(headers, allocator, 10, zyl_hash_byte_cursor_ptr,
                      zyl_endpoints_byte_cursor_eq, nullptr, HeaderDestroy);
  const int result =
      IterateObject(headers_node, [&](zyl_byte_cursor name, const zyl_json_value* values) {
        // Every header maps to an array, even for one value: "x-a": ["v1", {"ref": "R"}] gives one
        // entry with two expressions, while "x-a": "v1" fails.
        if (!zyl_json_value_is_array(values)) {
          PARSE_LOG("Unexpected format for header value.");
          return ParseFailed();
        }
        auto* entry = static_cast<zyl_endpoints_header*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_header)));
        entry->allocator = allocator;
        entry->name = name;
        if (ParseExprList(allocator, values, &entry->exprs, depth + 1,
                          "Unexpected format for header element.") != 0) {
          // ParseExprList has already cleaned the expressions, so only the record is released.
          // After a failed put below, the expressions are still alive and HeaderDestroy is needed
          // instead.
          zyl_mem_release(allocator, entry);
          return ParseFailed();
        }
        if (zyl_hash_table_put(headers, &entry->name, entry, nullptr) != 0) {
          HeaderDestroy(entry);
          return -1;
        }
        return 0;
      });
  if (result != 0) {
    // Destroys the entries added before the failure through HeaderDestroy, so ParseEndpointData
    // does not touch the table after an error.
    zyl_hash_table_clean_up(headers);
    PARSE_LOG("Failed to parse headers.");
  }
  return result;
}

// Reads url, then properties, then headers, and each later failure frees what the earlier steps
// built. A new step must follow the same pattern, because ParseRule does not clean rule data that
// failed to parse.
int ParseEndpointData(zyl_allocator* allocator, const zyl_json_value* node,
                      zyl_endpoints_rule_data_endpoint* out, int depth) {
  *out = zyl_endpoints_rule_data_endpoint{};
  zyl_byte_buf_init(&out->properties, allocator, 0);
  const zyl_json_value* url = Member(node, "url");
  if (url == nullptr) {
    // The record was reset above, so setting the type is enough to yield a string expression with
    // an empty cursor.
    out->url.type = ZYL_ENDPOINTS_EXPR_STRING;  // an empty template
  } else if (ParseTemplateRefOrFunction(allocator, url, &out->url, depth, "Failed to parse reference.",
                                        "Failed to function.") != 0) {
    return -1;
  }
  if (const zyl_json_value* properties = Member(node, "properties")) {
    // Properties are kept as serialised JSON text and not turned into expressions, so their
    // content is not checked here.
    if (zyl_byte_buf_append_json_string(properties, &out->properties) != 0) {
      PARSE_LOG("Failed to extract properties.");
      ExprCleanUp(&out->url);
      zyl_byte_buf_clean_up(&out->properties);
      return ParseFailed();
    }
  }
  if (const zyl_json_value* headers = Member(node, "headers")) {
    if (ParseHeaders(allocator, headers, &out->headers, depth) != 0) {
      ExprCleanUp(&out->url);
      zyl_byte_buf_clean_up(&out->properties);
      return ParseFailed();
    }
  }
  return 0;
}

int ParseRuleList(zyl_allocator* allocator, const zyl_json_value* array, zyl_array_list* out,
                  int depth);

// Needs rule->type to be set already, as it selects both the member to read and the field to fill.
// On failure the caller still owns the conditions and must free them.
int ParseRuleData(zyl_allocator* allocator, const zyl_json_value* node, zyl_endpoints_rule* rule,
                  int depth) {
  switch (rule->type) {
    case ZYL_ENDPOINTS_RULE_ENDPOINT: {
      const zyl_json_value* endpoint = Member(node, "endpoint");
      if (endpoint == nullptr || !zyl_json_value_is_object(endpoint) ||
          ParseEndpointData(allocator, endpoint, &rule->rule_data.endpoint, depth) != 0) {
        PARSE_LOG("Failed to extract endpoint rule data.");
        return ParseFailed();
      }
      return 0;
    }
    case ZYL_ENDPOINTS_RULE_ERROR: {
      const zyl_json_value* error = Member(node, "error");
      if (error == nullptr) {
        PARSE_LOG("Failed to extract error rule data.");
        return ParseFailed();
      }
      if (ParseTemplateRefOrFunction(allocator, error, &rule->rule_data.error.error, depth,
                                     "Failed to parse ref.", "Failed to parse error rule.") != 0) {
        PARSE_LOG("Failed to extract error rule data.");
        return ParseFailed();
      }
      return 0;
    }
    case ZYL_ENDPOINTS_RULE_TREE: {
      const zyl_json_value* rules = Member(node, "rules");
      if (rules == nullptr || !zyl_json_value_is_array(rules)) {
        PARSE_LOG("Rules node is missing or unexpected type.");
        PARSE_LOG("Failed to extract tree rule data.");
        return ParseFailed();
      }
      // Only tree rules deepen the rule level: children of a top-level tree are parsed at depth 2,
      // their own subtrees at depth 3. The limit is tested at the start of ParseRule.
      if (ParseRuleList(allocator, rules, &rule->rule_data.tree.rules, depth + 1) != 0) {
        PARSE_LOG("Failed to parse rules.");
        PARSE_LOG("Failed to extract tree rule data.");
        return ParseFailed();
      }
      return 0;
    }
  }
  // Every case above returns, so only a type outside the three reaches this line.
  return ParseFailed();
}

// Parses one rule in a fixed order: type, conditions, type-specific data, documentation. The
// cleanup on each failure depends on how far that order has come, so moving a step means
// revisiting the error paths after it.
int ParseRule(zyl_allocator* allocator, const zyl_json_value* node, zyl_endpoints_rule* out,
              int depth) {
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  if (TooDeep(depth)) return ParseFailed();
  zyl_byte_cursor type{};
  const zyl_json_value* type_node = Member(node, "type");
  if (type_node == nullptr || zyl_json_value_get_string(type_node, &type) != 0) {
    PARSE_LOG("Failed to extract rule type.");
    return ParseFailed();
  }
  // Case is ignored, so "Endpoint" and "endpoint" select the same rule type.
  if (zyl_byte_cursor_eq_c_str_ignore_case(&type, "endpoint")) {
    out->type = ZYL_ENDPOINTS_RULE_ENDPOINT;
  } else if (zyl_byte_cursor_eq_c_str_ignore_case(&type, "error")) {
    out->type = ZYL_ENDPOINTS_RULE_ERROR;
  } else if (zyl_byte_cursor_eq_c_str_ignore_case(&type, "tree")) {
    out->type = ZYL_ENDPOINTS_RULE_TREE;
  } else {
    PARSE_LOG("Unexpected rule type.");
    return ParseFailed();
  }
  const zyl_json_value* conditions = Member(node, "conditions");
  if (conditions == nullptr || !zyl_json_value_is_array(conditions)) {
    PARSE_LOG("Conditions node missing.");
    return ParseFailed();
  }
  if (ParseConditions(allocator, conditions, &out->conditions, depth) != 0) return ParseFailed();
  if (ParseRuleData(allocator, node, out, depth) != 0) {
    // RuleCleanUp would be wrong here, as it would also clean rule data that ParseRuleData failed
    // to complete. Only the conditions are known to be whole.
    ConditionListCleanUp(&out->conditions);
    std::memset(static_cast<void*>(out), 0, sizeof(*out));
    return ParseFailed();
  }
  if (!OptionalString(node, "documentation", &out->documentation)) {
    PARSE_LOG("Failed to extract rule documentation.");
    // Conditions and data are both complete by now, so the full cleanup applies.
    RuleCleanUp(out);
    return ParseFailed();
  }
  return 0;
}

int ParseRuleList(zyl_allocator* allocator, const zyl_json_value* array, zyl_array_list* out,
                  int depth) {
  zyl_array_list_init_dynamic(out, allocator, zyl_json_get_array_size(array),
                              sizeof(zyl_endpoints_rule));
  // A rule is pushed only once it is whole; a failed one has released its parts in ParseRule.
  // RuleListCleanUp can then treat each stored rule as complete.
  const int result = IterateArray(array, [&](const zyl_json_value* element) {
    zyl_endpoints_rule rule{};
    if (ParseRule(allocator, element, &rule, depth) != 0) return -1;
    return zyl_array_list_push_back(out, &rule);
  });
  if (result != 0) RuleListCleanUp(out);
  return result;
}

// ---- parameters -----------------------------------------------------------------------------

int ParseParameterFields(const zyl_json_value* node, zyl_endpoints_parameter* parameter) {
  zyl_byte_cursor type{};
  const zyl_json_value* type_node = Member(node, "type");
  if (type_node == nullptr || zyl_json_value_get_string(type_node, &type) != 0) {
    PARSE_LOG("Failed to extract parameter type.");
    return -1;
  }
  if (zyl_byte_cursor_eq_c_str_ignore_case(&type, "string")) {
    parameter->type = ZYL_ENDPOINTS_PARAMETER_STRING;
  } else if (zyl_byte_cursor_eq_c_str_ignore_case(&type, "boolean")) {
    parameter->type = ZYL_ENDPOINTS_PARAMETER_BOOLEAN;
  } else {
    PARSE_LOG("Unexpected type for parameter.");
    return -1;
  }
  if (!OptionalString(node, "documentation", &parameter->documentation)) {
    PARSE_LOG("Failed to extract parameter documentation.");
    return -1;
  }
  if (!OptionalString(node, "builtIn", &parameter->built_in)) {
    PARSE_LOG("Unexpected type for built-in parameter field.");
    return -1;
  }
  if (const zyl_json_value* required = Member(node, "required")) {
    if (zyl_json_value_get_boolean(required, &parameter->is_required) != 0) {
      PARSE_LOG("Unexpected type for required parameter field.");
      return -1;
    }
  }
  if (const zyl_json_value* default_value = Member(node, "default")) {
    parameter->has_default_value = true;
    // The declared type decides how the default is read, which is why "type" is handled first. A
    // string parameter with the default true fails, as does a boolean one with the default "true".
    const int read = parameter->type == ZYL_ENDPOINTS_PARAMETER_STRING
                         ? zyl_json_value_get_string(default_value, &parameter->default_value.string)
                         : zyl_json_value_get_boolean(default_value,
                                                      &parameter->default_value.boolean);
    if (read != 0) {
      PARSE_LOG("Unexpected type for default parameter value.");
      return -1;
    }
  }
  if (const zyl_json_value* deprecated = Member(node, "deprecated")) {
    // The presence of the member is what marks the parameter as deprecated. If its value is not an
    // object, Member finds nothing in it and both texts stay empty.
    parameter->is_deprecated = true;
    if (!OptionalString(deprecated, "message", &parameter->deprecated_message)) {
      PARSE_LOG("Unexpected value for deprecated message.");
      return -1;
    }
    if (!OptionalString(deprecated, "since", &parameter->deprecated_since)) {
      PARSE_LOG("Unexpected value for deprecated since.");
      return -1;
    }
  }
  return 0;
}

// Unlike ParseHeaders, this leaves the table alone on failure: it belongs to the rule set, and
// RulesetDestroy frees the parameters added so far.
int ParseParameters(zyl_allocator* allocator, const zyl_json_value* node, zyl_hash_table* table) {
  return IterateObject(node, [&](zyl_byte_cursor name, const zyl_json_value* value) {
    auto* parameter = static_cast<zyl_endpoints_parameter*>(
        zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_parameter)));
    parameter->allocator = allocator;
    parameter->name = name;
    if (ParseParameterFields(value, parameter) != 0) {
      ParameterDestroy(parameter);
      return ParseFailed();
    }
    // The key points at the name inside the record, as with headers, so key and value live and die
    // together.
    if (zyl_hash_table_put(table, &parameter->name, parameter, nullptr) != 0) {
      PARSE_LOG("Failed to add parameter.");
      ParameterDestroy(parameter);
      return ParseFailed();
    }
    return 0;
  });
}

// ---- the document ---------------------------------------------------------------------------

void RulesetDestroy(void* object) {
  auto* ruleset = static_cast<zyl_endpoints_ruleset*>(object);
  RuleListCleanUp(&ruleset->rules);
  // Parsing can fail on the JSON, version or serviceId before this table is initialised; it is
  // then still zeroed from the allocation.
  if (ruleset->parameters.p_impl != nullptr) zyl_hash_table_clean_up(&ruleset->parameters);
  // Destroyed after rules and parameters, whose cursors were read from this tree.
  zyl_json_value_destroy(ruleset->json_root);
  zyl_mem_release(ruleset->allocator, ruleset);
}

// Fills the rule set in place and does not undo its work on failure; the caller destroys the whole
// object. Version, parameters and rules are required, serviceId is optional.
int ParseDocument(zyl_endpoints_ruleset* ruleset, zyl_byte_cursor text) {
  zyl_allocator* allocator = ruleset->allocator;
  ruleset->json_root = zyl_json_value_new_from_string(allocator, text);
  if (ruleset->json_root == nullptr) {
    PARSE_LOG("Failed to parse provided string as json.");
    return ParseFailed();
  }
  const zyl_json_value* root = ruleset->json_root;
  const zyl_json_value* version = Member(root, "version");
  if (version == nullptr || zyl_json_value_get_string(version, &ruleset->version) != 0) {
    PARSE_LOG("Failed to extract version.");
    // A missing or non-string version has its own error code, so callers can tell it from the
    // general parse error raised by the other steps.
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_UNSUPPORTED_RULESET);
  }
  if (!OptionalString(root, "serviceId", &ruleset->service_id)) {
    PARSE_LOG("Failed to extract serviceId.");
    return ParseFailed();
  }
  zyl_hash_table_init(&ruleset->parameters, allocator, 20, zyl_hash_byte_cursor_ptr,
                      zyl_endpoints_byte_cursor_eq, nullptr, ParameterDestroy);
  const zyl_json_value* parameters = Member(root, "parameters");
  if (parameters == nullptr || ParseParameters(allocator, parameters, &ruleset->parameters) != 0) {
    PARSE_LOG("Failed to extract parameters.");
    return ParseFailed();
  }
  const zyl_json_value* rules = Member(root, "rules");
  if (rules == nullptr || !zyl_json_value_is_array(rules)) {
    PARSE_LOG("Unexpected type for rules node.");
    return ParseFailed();
  }
  if (ParseRuleList(allocator, rules, &ruleset->rules, 1) != 0) {
    PARSE_LOG("Failed to extract rules.");
    return ParseFailed();
  }
  return 0;
}

}  // namespace

extern "C" {

// Returns a rule set the caller must give back with the release function, or null with the error
// raised.
zyl_endpoints_ruleset* zyl_endpoints_ruleset_new_from_string(zyl_allocator* allocator,
                                                             zyl_byte_cursor ruleset_json) {
  auto* ruleset = static_cast<zyl_endpoints_ruleset*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_ruleset)));
  ruleset->allocator = allocator;
  zyl_ref_count_init(&ruleset->ref_count, ruleset, RulesetDestroy);
  if (ParseDocument(ruleset, ruleset_json) != 0) {
    // The error is saved first and raised again afterwards, so nothing done during destruction can
    // replace the reason the caller sees.
    const int error = zyl_last_error();
    RulesetDestroy(ruleset);
    zyl_raise_error(error);
    return nullptr;
  }
  return ruleset;
}

// Returns its argument, so taking a reference and storing the pointer fit in one assignment. Null
// is passed through.
zyl_endpoints_ruleset* zyl_endpoints_ruleset_acquire(zyl_endpoints_ruleset* ruleset) {
  if (ruleset != nullptr) zyl_ref_count_acquire(&ruleset->ref_count);
  return ruleset;
}

// The result is always null, so a caller can write ruleset = release(ruleset) and keep no stale
// pointer.
zyl_endpoints_ruleset* zyl_endpoints_ruleset_release(zyl_endpoints_ruleset* ruleset) {
  if (ruleset != nullptr) zyl_ref_count_release(&ruleset->ref_count);
  return nullptr;
}

// The cursor was read from the JSON tree that RulesetDestroy frees, so hold a reference for as
// long as it is used.
zyl_byte_cursor zyl_endpoints_ruleset_get_version(const zyl_endpoints_ruleset* ruleset) {
  return ruleset->version;
}

zyl_byte_cursor zyl_endpoints_ruleset_get_service_id(const zyl_endpoints_ruleset* ruleset) {
  return ruleset->service_id;
}

// The result belongs to the table and must not be freed by the caller; it is valid only while the
// rule set lives.
const zyl_endpoints_parameter* zyl_endpoints_ruleset_get_parameter(
    const zyl_endpoints_ruleset* ruleset, zyl_byte_cursor name) {
  zyl_hash_element* element = nullptr;
  // Keys are cursor pointers, hence the address of name. The element stays null when nothing
  // matches, and that alone decides the result.
  zyl_hash_table_find(&ruleset->parameters, &name, &element);
  return element == nullptr ? nullptr : static_cast<zyl_endpoints_parameter*>(element->value);
}

zyl_endpoints_parameter_type zyl_endpoints_parameter_get_type(
    const zyl_endpoints_parameter* parameter) {
  return parameter->type;
}

// Empty when the parameter has no "builtIn" member.
zyl_byte_cursor zyl_endpoints_parameter_get_built_in(const zyl_endpoints_parameter* parameter) {
  return parameter->built_in;
}

bool zyl_endpoints_parameter_get_is_required(const zyl_endpoints_parameter* parameter) {
  return parameter->is_required;
}

bool zyl_endpoints_parameter_has_default(const zyl_endpoints_parameter* parameter) {
  return parameter->has_default_value;
}

// Raises an invalid-argument error and leaves out_value untouched when there is no default or the
// parameter is a boolean. The type check keeps a boolean default from being read as a cursor.
int zyl_endpoints_parameter_get_default_string(const zyl_endpoints_parameter* parameter,
                                               zyl_byte_cursor* out_value) {
  if (!parameter->has_default_value || parameter->type != ZYL_ENDPOINTS_PARAMETER_STRING) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_value = parameter->default_value.string;
  return 0;
}

// Counterpart for boolean parameters. The returned int reports success, not the default: a default
// of false gives 0 with out_value set to false.
int zyl_endpoints_parameter_get_default_boolean(const zyl_endpoints_parameter* parameter,
                                                bool* out_value) {
  if (!parameter->has_default_value || parameter->type != ZYL_ENDPOINTS_PARAMETER_BOOLEAN) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_value = parameter->default_value.boolean;
  return 0;
}

}  // extern "C"
