/*
 * Resolves a request to an endpoint, or to an error text that a rule defines, by trying the rules
 * of a rule set in order. A request context collects named strings and booleans;
 * zyl_endpoints_rule_engine_resolve copies them into a fresh scope, adds the defaults of required
 * parameters and passes the scope to ResolveRules. There the conditions of a rule are tested and
 * may assign variables into the scope, and a rule that holds either narrows the search to its own
 * subtree or produces the result. The scope lasts for one call, while engine, context and result
 * are reference counted.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/endpoints_rule_engine.h>
#include <zyl/sdkutils/partitions.h>
#include <zyl/sdkutils/sdkutils.h>

#include "endpoints_types_impl.h"

#include <cstring>

#define RESOLVE_LOG(...) ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, __VA_ARGS__)

namespace {

// Two codes tell the stages apart: RuleResolveFailed is for evaluating rules, InitFailed for
// filling the context or preparing the scope before any rule has run.
int RuleResolveFailed() { return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED); }
int InitFailed() { return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_INIT_FAILED); }

// Used for both the request context and the scope, so the two hold entries of the same form. No
// key destructor is given because a key is the name inside the stored value and goes away with it.
int InitValueTable(zyl_hash_table* table, zyl_allocator* allocator, size_t size) {
  return zyl_hash_table_init(table, allocator, size, zyl_hash_byte_cursor_ptr,
                             zyl_endpoints_byte_cursor_eq, nullptr,
                             zyl_endpoints_scope_value_destroy);
}

// Stores the value under its own name, replacing (and freeing) an earlier value of that name.
int PutScopeValue(zyl_hash_table* table, zyl_endpoints_scope_value* value) {
  // The key points into the value itself, so the two must enter and leave the table together. The
  // function takes ownership in either case: on failure the value is destroyed here and callers
  // must not touch it again.
  if (zyl_hash_table_put(table, &value->name.cur, value, nullptr) != 0) {
    zyl_endpoints_scope_value_destroy(value);
    return -1;
  }
  return 0;
}

// ---- resolved endpoints ---------------------------------------------------------------------

void HeaderValuesDestroy(void* value) {
  // Destructor for the values of the resolved header table: frees the strings, then the list's
  // storage, then the separately allocated list structure. It also copes with a list that was
  // filled only in part, since it goes by the current length.
  auto* list = static_cast<zyl_array_list*>(value);
  for (size_t i = 0; i < zyl_array_list_length(list); ++i) {
    zyl_string* text = nullptr;
    zyl_array_list_get_at(list, &text, i);
    zyl_string_destroy(text);
  }
  // Read before the clean-up, because the list's fields are not to be relied on afterwards and the
  // structure itself still has to be released.
  zyl_allocator* allocator = list->alloc;
  zyl_array_list_clean_up(list);
  zyl_mem_release(allocator, list);
}

// Runs when the last reference is released. A result uses either the error text or the URL,
// properties and headers; the unused members are still zero from the allocation, and the header
// table is cleaned up only if it was initialised.
void ResolvedEndpointDestroy(void* object) {
  auto* resolved = static_cast<zyl_endpoints_resolved_endpoint*>(object);
  zyl_byte_buf_clean_up(&resolved->url);
  zyl_byte_buf_clean_up(&resolved->properties);
  zyl_byte_buf_clean_up(&resolved->error);
  if (resolved->headers.p_impl != nullptr) zyl_hash_table_clean_up(&resolved->headers);
  zyl_mem_release(resolved->allocator, resolved);
}

// The zeroed allocation matters: a result is released through the normal path even when resolving
// fails half-way, and the destructor must then find the unfilled members empty. The caller
// receives the first reference.
zyl_endpoints_resolved_endpoint* ResolvedEndpointNew(zyl_allocator* allocator,
                                                     zyl_endpoints_resolved_endpoint_type type) {
  auto* resolved = static_cast<zyl_endpoints_resolved_endpoint*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_resolved_endpoint)));
  resolved->allocator = allocator;
  resolved->type = type;
  zyl_ref_count_init(&resolved->ref_count, resolved, ResolvedEndpointDestroy);
  return resolved;
}

// ---- the scope ------------------------------------------------------------------------------

void ScopeCleanUp(zyl_endpoints_resolution_scope* scope) {
  // Must also work after ScopeInit has failed early, when the table or the key list may still be
  // all zero. ScopeInit clears the whole structure first for that reason.
  if (scope->values.p_impl != nullptr) zyl_hash_table_clean_up(&scope->values);
  zyl_array_list_clean_up(&scope->added_keys);
}

// Gives a required parameter its default unless the request context has already supplied a value.
// A required parameter with neither stops the resolution before any rule is looked at.
int AddRequiredDefault(zyl_endpoints_resolution_scope* scope,
                       const zyl_endpoints_parameter* parameter) {
  zyl_hash_element* existing = nullptr;
  zyl_hash_table_find(&scope->values, &parameter->name, &existing);
  if (existing != nullptr) return 0;
  if (!parameter->has_default_value) {
    RESOLVE_LOG("No value or default for required parameter.");
    return InitFailed();
  }
  zyl_endpoints_scope_value* value = zyl_endpoints_scope_value_new(scope->allocator, parameter->name);
  switch (parameter->type) {
    case ZYL_ENDPOINTS_PARAMETER_STRING:
      value->value.type = ZYL_ENDPOINTS_VALUE_STRING;
      value->value.v.owning_cursor_string =
          zyl_endpoints_owning_cursor_from_cursor(parameter->default_value.string);
      break;
    case ZYL_ENDPOINTS_PARAMETER_BOOLEAN:
      value->value.type = ZYL_ENDPOINTS_VALUE_BOOLEAN;
      value->value.v.boolean = parameter->default_value.boolean;
      break;
    default:
      // The value has not reached the table yet, so no destructor there would free it.
      zyl_endpoints_scope_value_destroy(value);
      RESOLVE_LOG("Unexpected parameter type.");
      return InitFailed();
  }
  if (PutScopeValue(&scope->values, value) != 0) {
    RESOLVE_LOG("Failed to add value to top level scope.");
    return InitFailed();
  }
  return 0;
}

// Builds the scope in a fixed order: clear it, copy the context's values, then add defaults for
// names still unset. The copy must precede the defaults, since AddRequiredDefault recognises a
// supplied parameter by its presence in the table. On failure the scope may be partly filled, and
// the caller is expected to run ScopeCleanUp either way.
int ScopeInit(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
              const zyl_endpoints_request_context* context,
              const zyl_endpoints_rule_engine* engine) {
  std::memset(static_cast<void*>(scope), 0, sizeof(*scope));
  scope->allocator = allocator;
  scope->rules = &engine->ruleset->rules;
  scope->partitions = engine->partitions;
  const zyl_hash_table* parameters = &engine->ruleset->parameters;
  // The size covers both sources plus 10 more entries: 3 context values and 5 declared parameters
  // ask for 18.
  if (InitValueTable(&scope->values, allocator,
                     zyl_hash_table_get_entry_count(&context->values) +
                         zyl_hash_table_get_entry_count(parameters) + 10) != 0) {
    RESOLVE_LOG("Failed to init request context values.");
    return InitFailed();
  }
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(&context->values);
       !zyl_hash_table_iter_done(&iter); zyl_hash_table_iter_next(&iter)) {
    const auto* from = static_cast<const zyl_endpoints_scope_value*>(iter.element.value);
    // A context is filled with strings and booleans only, by the two add functions below; other
    // types are refused here rather than copied.
    if (from->value.type != ZYL_ENDPOINTS_VALUE_STRING &&
        from->value.type != ZYL_ENDPOINTS_VALUE_BOOLEAN) {
      RESOLVE_LOG("Unexpected value type.");
      zyl_raise_error(ZYL_ERROR_INVALID_STATE);
      RESOLVE_LOG("Failed to deep copy value.");
      return InitFailed();
    }
    // The scope gets copies because rules add and remove entries in its table, while the context
    // is const here and can be used for further resolutions.
    zyl_endpoints_scope_value* copy = zyl_endpoints_scope_value_new(allocator, from->name.cur);
    zyl_endpoints_deep_copy_value(allocator, &from->value, &copy->value);
    if (PutScopeValue(&scope->values, copy) != 0) {
      RESOLVE_LOG("Failed to add deep copy to scope.");
      return InitFailed();
    }
  }
  if (zyl_array_list_init_dynamic(&scope->added_keys, allocator, 10, sizeof(zyl_byte_cursor)) != 0) {
    RESOLVE_LOG("Failed to init added keys.");
    return InitFailed();
  }
  // Only required parameters get their defaults; the others stay unset.
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(parameters); !zyl_hash_table_iter_done(&iter);
       zyl_hash_table_iter_next(&iter)) {
    const auto* parameter = static_cast<const zyl_endpoints_parameter*>(iter.element.value);
    // The helper has already logged and raised the reason, so the failure is just passed on.
    if (parameter->is_required && AddRequiredDefault(scope, parameter) != 0) return -1;
  }
  return 0;
}

void ForgetAddedKeys(zyl_endpoints_resolution_scope* scope) {
  while (zyl_array_list_length(&scope->added_keys) > 0) zyl_array_list_pop_back(&scope->added_keys);
}

// Drops the values that the current rule's conditions assigned.
void RemoveAddedKeys(zyl_endpoints_resolution_scope* scope) {
  for (size_t i = 0; i < zyl_array_list_length(&scope->added_keys); ++i) {
    zyl_byte_cursor name{};
    if (zyl_array_list_get_at(&scope->added_keys, &name, i) != 0) {
      RESOLVE_LOG("Failed to retrieve value.");
      continue;
    }
    // Removal goes by the name recorded in AssignVariable. That name belongs to the condition, not
    // to the stored value, so it stays valid while the value is destroyed.
    zyl_hash_table_remove(&scope->values, &name, nullptr, nullptr);
  }
  // The list must be empty again before the next rule is tried, or that rule's failure would
  // remove names it did not assign.
  ForgetAddedKeys(scope);
}

// ---- conditions -----------------------------------------------------------------------------

bool IsTruthy(const zyl_endpoints_value* value) {
  // Decides whether a condition's result counts as true. Strings, objects and arrays do so by
  // merely existing, even when empty, whereas the number 0 does not. The default branch covers
  // NONE from an unset reference and ANY from a JSON null.
  switch (value->type) {
    case ZYL_ENDPOINTS_VALUE_BOOLEAN:
      return value->v.boolean;
    case ZYL_ENDPOINTS_VALUE_NUMBER:
      return value->v.number != 0.0;  // NaN is true
    case ZYL_ENDPOINTS_VALUE_STRING:
    case ZYL_ENDPOINTS_VALUE_OBJECT:
    case ZYL_ENDPOINTS_VALUE_ARRAY:
      return true;
    default:
      return false;
  }
}

// Adds a condition's result to the scope under a name that must still be free; parameters and
// variables of enclosing trees count as taken. A clash fails the whole resolution, not just the
// rule. Two sibling rules may both assign "p", because the first one's "p" is removed before the
// second is tried.
int AssignVariable(zyl_endpoints_resolution_scope* scope, zyl_byte_cursor name,
                   const zyl_endpoints_value* value) {
  zyl_hash_element* existing = nullptr;
  zyl_hash_table_find(&scope->values, &name, &existing);
  if (existing != nullptr) {
    RESOLVE_LOG("Assigned variable shadows existing one.");
    return RuleResolveFailed();
  }
  // Records the name so that RemoveAddedKeys can undo the assignment if a later condition of the
  // same rule is false.
  if (zyl_array_list_push_back(&scope->added_keys, &name) != 0) {
    RESOLVE_LOG("Failed to update key at given scope.");
    return RuleResolveFailed();
  }
  // The stored value owns its texts, whatever the expression borrowed from.
  zyl_endpoints_scope_value* stored = zyl_endpoints_scope_value_new(scope->allocator, name);
  zyl_endpoints_deep_copy_value(scope->allocator, value, &stored->value);
  if (PutScopeValue(&scope->values, stored) != 0) {
    RESOLVE_LOG("Failed to set assigned variable.");
    return RuleResolveFailed();
  }
  return 0;
}

// Evaluates one condition. The return value reports whether evaluation worked and `out_holds`
// whether the condition is true, so a false condition still returns 0.
int ResolveCondition(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                     const zyl_endpoints_condition* condition, bool* out_holds) {
  *out_holds = false;
  zyl_endpoints_value value{};
  if (zyl_endpoints_resolve_expr(allocator, &condition->expr, scope, &value) != 0) {
    RESOLVE_LOG("Failed to resolve expr.");
    return RuleResolveFailed();
  }
  bool holds = IsTruthy(&value);
  int result = 0;
  // Only a result that counts as true is assigned. A variable set by a condition therefore never
  // holds false, 0 or NONE.
  if (holds && condition->assign.len > 0) {
    result = AssignVariable(scope, condition->assign, &value);
    if (result != 0) holds = false;
  }
  // Fine after an assignment too, since AssignVariable stored a deep copy.
  zyl_endpoints_value_clean_up(&value);
  *out_holds = holds;
  return result;
}

int ResolveConditions(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                      const zyl_array_list* conditions, bool* out_hold) {
  *out_hold = true;
  // The conditions are joined by "and", evaluated in order and stopped at the first false one.
  // Later conditions can thus use variables assigned by earlier ones, and expressions after a
  // false condition are not evaluated. An empty list holds.
  for (size_t i = 0; i < zyl_array_list_length(conditions) && *out_hold; ++i) {
    void* condition = nullptr;
    zyl_array_list_get_at_ptr(conditions, &condition, i);
    if (ResolveCondition(allocator, scope, static_cast<const zyl_endpoints_condition*>(condition),
                         out_hold) != 0) {
      RESOLVE_LOG("Failed to resolve condition.");
      RuleResolveFailed();
      RESOLVE_LOG("Failed to resolve conditions.");
      return -1;
    }
  }
  return 0;
}

// ---- rule results ---------------------------------------------------------------------------

// Evaluates an expression that must give text and copies that text into the buffer.
int ResolveToText(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                  const zyl_endpoints_expr* expr, zyl_byte_buf* out) {
  zyl_endpoints_value value{};
  // The output buffer is untouched when evaluation fails or gives something other than a string,
  // so the result's destructor finds it still zeroed.
  if (zyl_endpoints_resolve_expr(allocator, expr, scope, &value) != 0) return -1;
  int result = -1;
  if (value.type == ZYL_ENDPOINTS_VALUE_STRING) {
    result = zyl_byte_buf_init_copy_from_cursor(out, allocator, value.v.owning_cursor_string.cur);
  } else {
    RuleResolveFailed();
  }
  zyl_endpoints_value_clean_up(&value);
  return result;
}

// Evaluates each header's expressions in list order into a list of strings stored under the header
// name. Every expression must give a string; a single one that does not, NONE included, fails the
// whole rule.
int ResolveHeaders(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                   const zyl_hash_table* rule_headers, zyl_hash_table* out) {
  const size_t count =
      rule_headers->p_impl == nullptr ? 0 : zyl_hash_table_get_entry_count(rule_headers);
  // The table is set up even when the rule has no headers, so that readers of a resolved endpoint
  // get an empty table and not an uninitialised one.
  if (zyl_hash_table_init(out, allocator, count, zyl_hash_string, zyl_hash_callback_string_eq,
                          zyl_hash_callback_string_destroy, HeaderValuesDestroy) != 0) {
    RESOLVE_LOG("Failed to init table for resolved headers");
    return RuleResolveFailed();
  }
  if (count == 0) return 0;
  for (zyl_hash_iter iter = zyl_hash_table_iter_begin(rule_headers);
       !zyl_hash_table_iter_done(&iter); zyl_hash_table_iter_next(&iter)) {
    const auto* name = static_cast<const zyl_byte_cursor*>(iter.element.key);
    const auto* entry = static_cast<const zyl_endpoints_header*>(iter.element.value);
    auto* values = static_cast<zyl_array_list*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_array_list)));
    zyl_array_list_init_dynamic(values, allocator, zyl_array_list_length(&entry->exprs),
                                sizeof(zyl_string*));
    zyl_string* key = zyl_string_new_from_cursor(allocator, name);
    // The list goes into the table before it is filled. From here on the table owns it, and a
    // failure in the loop below needs no separate clean-up of the strings gathered so far.
    if (zyl_hash_table_put(out, key, values, nullptr) != 0) {
      zyl_string_destroy(key);
      HeaderValuesDestroy(values);
      RESOLVE_LOG("Failed to add resolved header to result.");
      return RuleResolveFailed();
    }
    for (size_t i = 0; i < zyl_array_list_length(&entry->exprs); ++i) {
      void* expr = nullptr;
      zyl_array_list_get_at_ptr(&entry->exprs, &expr, i);
      zyl_endpoints_value value{};
      if (zyl_endpoints_resolve_expr(allocator, static_cast<const zyl_endpoints_expr*>(expr),
                                     scope, &value) != 0 ||
          value.type != ZYL_ENDPOINTS_VALUE_STRING) {
        zyl_endpoints_value_clean_up(&value);
        RESOLVE_LOG("Failed to resolve header expr.");
        return RuleResolveFailed();
      }
      // The header keeps its own copy, because the evaluated value is cleaned up next and may only
      // have been a view of the scope.
      zyl_string* text = zyl_string_new_from_cursor(allocator, &value.v.owning_cursor_string.cur);
      zyl_endpoints_value_clean_up(&value);
      zyl_array_list_push_back(values, &text);
    }
  }
  return 0;
}

// Fills the result in three steps: URL, properties, headers. When a step fails, the members
// already filled stay in the result, and ResolveRules releases it as a whole.
int ResolveEndpointRule(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                        const zyl_endpoints_rule_data_endpoint* data,
                        zyl_endpoints_resolved_endpoint* resolved) {
  if (ResolveToText(allocator, scope, &data->url, &resolved->url) != 0) {
    RESOLVE_LOG("Failed to resolve templated url.");
    return RuleResolveFailed();
  }
  // Properties are optional. Without them the buffer stays empty and
  // zyl_endpoints_resolved_endpoint_get_properties gives an empty cursor.
  if (data->properties.len > 0 &&
      zyl_byte_buf_init_from_resolved_templated_string(
          allocator, &resolved->properties, zyl_byte_cursor_from_buf(&data->properties),
          zyl_endpoints_resolve_template_value, scope, true) != 0) {
    RESOLVE_LOG("Failed to resolve templated properties.");
    return RuleResolveFailed();
  }
  if (ResolveHeaders(allocator, scope, &data->headers, &resolved->headers) != 0) {
    if (resolved->headers.p_impl != nullptr) zyl_hash_table_clean_up(&resolved->headers);
    RESOLVE_LOG("Failed to resolve templated headers.");
    return RuleResolveFailed();
  }
  return 0;
}

// Walks the rule tree with a loop instead of recursion: `rules` and `rule_idx` in the scope are
// the only position kept. The first endpoint or error rule whose conditions hold decides the
// result. `out_resolved` is written only on success.
int ResolveRules(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                 zyl_endpoints_resolved_endpoint** out_resolved) {
  for (;;) {
    // Ends the search in the current list, not in the whole set. If a tree at index 0 holds but
    // none of its own rules does, the rule at index 1 beside that tree is not tried and this error
    // is returned.
    if (scope->rule_idx >= zyl_array_list_length(scope->rules)) {
      RESOLVE_LOG("All rules have been exhausted.");
      return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RULESET_EXHAUSTED);
    }
    void* item = nullptr;
    if (zyl_array_list_get_at_ptr(scope->rules, &item, scope->rule_idx) != 0) {
      RESOLVE_LOG("Failed to get rule.");
      return zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
    }
    const auto* rule = static_cast<const zyl_endpoints_rule*>(item);
    bool holds = false;
    if (ResolveConditions(allocator, scope, &rule->conditions, &holds) != 0) return -1;
    // The earlier conditions of this rule may have assigned variables before a later one was
    // false. If the first assigned "x" and the second failed, "x" is removed here and the next
    // rule starts from the same scope as this one did.
    if (!holds) {
      RemoveAddedKeys(scope);
      ++scope->rule_idx;
      continue;
    }
    switch (rule->type) {
      case ZYL_ENDPOINTS_RULE_TREE:
        // The tree's assignments stay visible to its rules; there is no way back out of it.
        ForgetAddedKeys(scope);
        // Moves down one level. Only the position changes; the values table carries over to the
        // subtree's rules.
        scope->rules = &rule->rule_data.tree.rules;
        scope->rule_idx = 0;
        continue;
      case ZYL_ENDPOINTS_RULE_ENDPOINT: {
        zyl_endpoints_resolved_endpoint* resolved =
            ResolvedEndpointNew(allocator, ZYL_ENDPOINTS_RESOLVED_ENDPOINT);
        if (ResolveEndpointRule(allocator, scope, &rule->rule_data.endpoint, resolved) != 0) {
          zyl_endpoints_resolved_endpoint_release(resolved);
          return -1;
        }
        *out_resolved = resolved;
        return 0;
      }
      // A matching error rule is a successful resolution: the function returns 0 and the caller
      // has to look at the result's type to tell it from an endpoint. A failure code means that
      // the rules could not be evaluated.
      case ZYL_ENDPOINTS_RULE_ERROR: {
        zyl_endpoints_resolved_endpoint* resolved =
            ResolvedEndpointNew(allocator, ZYL_ENDPOINTS_RESOLVED_ERROR);
        if (ResolveToText(allocator, scope, &rule->rule_data.error.error, &resolved->error) != 0) {
          zyl_endpoints_resolved_endpoint_release(resolved);
          RESOLVE_LOG("Failed to resolve templated error.");
          return RuleResolveFailed();
        }
        *out_resolved = resolved;
        return 0;
      }
      default:
        RESOLVE_LOG("Unexpected rule type.");
        return RuleResolveFailed();
    }
  }
}

// ---- engine and request context -------------------------------------------------------------

void RuleEngineDestroy(void* object) {
  // Gives up the two references taken in zyl_endpoints_rule_engine_new. The rule set and the
  // partitions table live on if someone else still holds them.
  auto* engine = static_cast<zyl_endpoints_rule_engine*>(object);
  zyl_endpoints_ruleset_release(engine->ruleset);
  zyl_partitions_config_release(engine->partitions);
  zyl_mem_release(engine->allocator, engine);
}

void RequestContextDestroy(void* object) {
  auto* context = static_cast<zyl_endpoints_request_context*>(object);
  if (context->values.p_impl != nullptr) zyl_hash_table_clean_up(&context->values);
  zyl_mem_release(context->allocator, context);
}

// PutScopeValue has already destroyed the value when it fails, so only the error code is left to
// set.
int AddToContext(zyl_endpoints_request_context* context, zyl_endpoints_scope_value* value) {
  if (PutScopeValue(&context->values, value) != 0) return InitFailed();
  return 0;
}

}  // namespace

extern "C" {

// The engine takes references of its own, so the caller keeps the ones it passed in and still has
// to release them.
zyl_endpoints_rule_engine* zyl_endpoints_rule_engine_new(zyl_allocator* allocator,
                                                         zyl_endpoints_ruleset* ruleset,
                                                         zyl_partitions_config* partitions) {
  auto* engine = static_cast<zyl_endpoints_rule_engine*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_rule_engine)));
  engine->allocator = allocator;
  engine->ruleset = zyl_endpoints_ruleset_acquire(ruleset);
  engine->partitions = zyl_partitions_config_acquire(partitions);
  zyl_ref_count_init(&engine->ref_count, engine, RuleEngineDestroy);
  return engine;
}

zyl_endpoints_rule_engine* zyl_endpoints_rule_engine_acquire(zyl_endpoints_rule_engine* engine) {
  if (engine != nullptr) zyl_ref_count_acquire(&engine->ref_count);
  return engine;
}

// Accepts null and returns null, so a caller can release and clear its pointer in one assignment.
// The engine is destroyed with the last reference.
zyl_endpoints_rule_engine* zyl_endpoints_rule_engine_release(zyl_endpoints_rule_engine* engine) {
  if (engine != nullptr) zyl_ref_count_release(&engine->ref_count);
  return nullptr;
}

// Starts with an empty table, sized for 10 entries, and one reference that belongs to the caller.
// Returns null if the table cannot be set up.
zyl_endpoints_request_context* zyl_endpoints_request_context_new(zyl_allocator* allocator) {
  auto* context = static_cast<zyl_endpoints_request_context*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_request_context)));
  context->allocator = allocator;
  zyl_ref_count_init(&context->ref_count, context, RequestContextDestroy);
  if (InitValueTable(&context->values, allocator, 10) != 0) {
    RESOLVE_LOG("Failed to init request context values.");
    // Nobody else can hold a reference yet, so the destructor is called directly. It skips a table
    // that was not initialised.
    RequestContextDestroy(context);
    return nullptr;
  }
  return context;
}

zyl_endpoints_request_context* zyl_endpoints_request_context_acquire(
    zyl_endpoints_request_context* context) {
  if (context != nullptr) zyl_ref_count_acquire(&context->ref_count);
  return context;
}

zyl_endpoints_request_context* zyl_endpoints_request_context_release(
    zyl_endpoints_request_context* context) {
  if (context != nullptr) zyl_ref_count_release(&context->ref_count);
  return nullptr;
}

// Adding a name a second time replaces the earlier value, even one of the other type. Name and
// value are put into an entry made with the given allocator, which need not be the one the context
// was created with, so it must remain usable as long as the context does.
int zyl_endpoints_request_context_add_string(zyl_allocator* allocator,
                                             zyl_endpoints_request_context* context,
                                             zyl_byte_cursor name, zyl_byte_cursor value) {
  zyl_endpoints_scope_value* scope_value = zyl_endpoints_scope_value_new(allocator, name);
  scope_value->value.type = ZYL_ENDPOINTS_VALUE_STRING;
  scope_value->value.v.owning_cursor_string =
      zyl_endpoints_owning_cursor_from_string(allocator, value);
  return AddToContext(context, scope_value);
}

// The boolean counterpart, with the same rules for repeated names. A stored false is still a
// value: it keeps a required parameter's default from being applied.
int zyl_endpoints_request_context_add_boolean(zyl_allocator* allocator,
                                              zyl_endpoints_request_context* context,
                                              zyl_byte_cursor name, bool value) {
  zyl_endpoints_scope_value* scope_value = zyl_endpoints_scope_value_new(allocator, name);
  scope_value->value.type = ZYL_ENDPOINTS_VALUE_BOOLEAN;
  scope_value->value.v.boolean = value;
  return AddToContext(context, scope_value);
}

// Runs one resolution. Neither the rule set nor the context is changed, since assigned variables
// go into the local scope. The result is allocated with the engine's allocator and comes with one
// reference that the caller must release; on failure `out_resolved` is left as it was.
int zyl_endpoints_rule_engine_resolve(zyl_endpoints_rule_engine* engine,
                                      const zyl_endpoints_request_context* context,
                                      zyl_endpoints_resolved_endpoint** out_resolved) {
  // An empty rule set gets its own code, which sets it apart from one whose rules were all tried
  // without a match. The scope has not been prepared at this point, so returning directly leaks
  // nothing.
  if (zyl_array_list_length(&engine->ruleset->rules) == 0) {
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_EMPTY_RULESET);
  }
  zyl_endpoints_resolution_scope scope;
  int result = ScopeInit(engine->allocator, &scope, context, engine);
  if (result == 0) result = ResolveRules(engine->allocator, &scope, out_resolved);
  // The clean-up must not hide the reason of a failure.
  const int error = zyl_last_error();
  ZYL_LOGF_DEBUG(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Resolved endpoint with status %d", result);
  // Runs after a failed ScopeInit as well. The result does not depend on the scope any more,
  // because its texts were copied out while the rule was evaluated.
  ScopeCleanUp(&scope);
  if (result != 0) zyl_raise_error(error);
  return result;
}

zyl_endpoints_resolved_endpoint* zyl_endpoints_resolved_endpoint_acquire(
    zyl_endpoints_resolved_endpoint* resolved) {
  if (resolved != nullptr) zyl_ref_count_acquire(&resolved->ref_count);
  return resolved;
}

// Dropping the last reference frees the texts and headers, and with them every cursor or table
// pointer obtained from the getters below.
zyl_endpoints_resolved_endpoint* zyl_endpoints_resolved_endpoint_release(
    zyl_endpoints_resolved_endpoint* resolved) {
  if (resolved != nullptr) zyl_ref_count_release(&resolved->ref_count);
  return nullptr;
}

zyl_endpoints_resolved_endpoint_type zyl_endpoints_resolved_endpoint_get_type(
    const zyl_endpoints_resolved_endpoint* resolved) {
  return resolved->type;
}

// Valid only for an endpoint result; for an error result it raises ZYL_ERROR_INVALID_ARGUMENT and
// leaves the output alone. The cursor is a view into the result, so the caller must hold a
// reference while using it.
int zyl_endpoints_resolved_endpoint_get_url(const zyl_endpoints_resolved_endpoint* resolved,
                                            zyl_byte_cursor* out_url) {
  if (resolved->type != ZYL_ENDPOINTS_RESOLVED_ENDPOINT) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_url = zyl_byte_cursor_from_buf(&resolved->url);
  return 0;
}

int zyl_endpoints_resolved_endpoint_get_properties(const zyl_endpoints_resolved_endpoint* resolved,
                                                   zyl_byte_cursor* out_properties) {
  if (resolved->type != ZYL_ENDPOINTS_RESOLVED_ENDPOINT) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_properties = zyl_byte_cursor_from_buf(&resolved->properties);
  return 0;
}

// Lends the result's own table, which the caller must neither change nor clean up. Keys are
// strings and each value is a list of strings, in the order of the rule's expressions.
int zyl_endpoints_resolved_endpoint_get_headers(const zyl_endpoints_resolved_endpoint* resolved,
                                                const zyl_hash_table** out_headers) {
  if (resolved->type != ZYL_ENDPOINTS_RESOLVED_ENDPOINT) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_headers = &resolved->headers;
  return 0;
}

// The reverse of the other getters: it works only when an error rule decided the resolution.
// Checking zyl_endpoints_resolved_endpoint_get_type first shows which getters apply.
int zyl_endpoints_resolved_endpoint_get_error(const zyl_endpoints_resolved_endpoint* resolved,
                                              zyl_byte_cursor* out_error) {
  if (resolved->type != ZYL_ENDPOINTS_RESOLVED_ERROR) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  *out_error = zyl_byte_cursor_from_buf(&resolved->error);
  return 0;
}

}  // extern "C"
