/*
 * Evaluates the expressions of a rule set against the values of one resolution scope. Control
 * centres on zyl_endpoints_resolve_expr: literals are copied out, references are looked up in the
 * scope, calls go to the function dispatcher, and template strings call back into
 * zyl_endpoints_resolve_template_value for their placeholders. A placeholder with a path continues
 * into an object, whose text is parsed as JSON for the walk, or into an array, whose chosen
 * element is an expression and so re-enters zyl_endpoints_resolve_expr. An unknown reference or an
 * index past the end is a success of type NONE, while other failures surface as
 * ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/json.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/sdkutils.h>

#include "endpoints_types_impl.h"

#include <cstring>

#define RESOLVE_LOG(...) ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, __VA_ARGS__)

namespace {

int ResolveFailed() { return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED); }

// Ties the parsed tree to the block that parsed it, so the early returns need no clean-up of their
// own. Whatever is to outlive that block has to be copied out of the tree first.
struct JsonHolder {
  zyl_json_value* value;
  ~JsonHolder() { zyl_json_value_destroy(value); }
};

// A value of the node reached by a path: texts are copied, since the parsed tree goes away.
int ValueFromJsonNode(zyl_allocator* allocator, const zyl_json_value* node,
                      zyl_endpoints_value* out) {
  if (zyl_json_value_is_string(node)) {
    zyl_byte_cursor text{};
    if (zyl_json_value_get_string(node, &text) != 0) {
      RESOLVE_LOG("Could not parse string from node.");
      return ResolveFailed();
    }
    out->type = ZYL_ENDPOINTS_VALUE_STRING;
    out->v.owning_cursor_string = zyl_endpoints_owning_cursor_from_string(allocator, text);
  } else if (zyl_json_value_is_object(node) || zyl_json_value_is_array(node)) {
    // Objects and arrays travel on as JSON text under the OBJECT type, and a later path over them
    // parses that text again. A JSON array is therefore not given the ARRAY type, which stands for
    // a list of unevaluated expressions.
    zyl_string* text = zyl_endpoints_json_to_string(allocator, node);
    if (text == nullptr) {
      RESOLVE_LOG("Failed to extract properties.");
      return ResolveFailed();
    }
    out->type = ZYL_ENDPOINTS_VALUE_OBJECT;
    out->v.owning_cursor_object = zyl_endpoints_owning_cursor_create(text);
  } else if (zyl_json_value_is_boolean(node)) {
    out->type = ZYL_ENDPOINTS_VALUE_BOOLEAN;
    if (zyl_json_value_get_boolean(node, &out->v.boolean) != 0) {
      RESOLVE_LOG("Could not parse boolean from node.");
      return ResolveFailed();
    }
  } else if (zyl_json_value_is_number(node)) {
    out->type = ZYL_ENDPOINTS_VALUE_NUMBER;
    if (zyl_json_value_get_number(node, &out->v.number) != 0) {
      RESOLVE_LOG("Could not parse number from node.");
      return ResolveFailed();
    }
  } else {
    out->type = ZYL_ENDPOINTS_VALUE_ANY;  // JSON null
  }
  return 0;
}

// One "name[index]" element of a path; false when it cannot be read.
bool SplitPathElement(zyl_byte_cursor element, zyl_byte_cursor* name, zyl_byte_cursor* index,
                      bool* has_index) {
  *name = element;
  *index = zyl_byte_cursor{};
  *has_index = false;
  // The length test comes first because an empty element may have a null pointer, which memchr
  // does not accept even for a length of zero.
  const void* bracket = element.len == 0 ? nullptr : std::memchr(element.ptr, '[', element.len);
  if (bracket == nullptr) return true;
  // For "items[2]" the bracket is at offset 5, so the name is "items" and the index text starts as
  // the remaining 8 - 5 - 1 = 2 characters, "2]". Dropping the last character below leaves "2".
  name->len = static_cast<size_t>(static_cast<const uint8_t*>(bracket) - element.ptr);
  *has_index = true;
  *index = zyl_byte_cursor_from_array(element.ptr + name->len + 1, element.len - name->len - 1);
  // Text such as "items[" or "items[2]x" ends here. The has_index flag is already set by then, and
  // WalkJsonPath needs that to report the element instead of treating it as a plain name.
  if (index->len == 0 || index->ptr[index->len - 1] != ']') return false;
  --index->len;
  return true;
}

// Follows the path from the root, one "."-separated element at a time, moving `node` down first by
// name and then by index. For "a.b[1]" it enters member "a", then member "b", then takes the
// second element of that array. The two kinds of miss differ: an absent member is an error, an
// absent array element is a successful NONE.
int WalkJsonPath(zyl_allocator* allocator, const zyl_json_value* root, zyl_byte_cursor path,
                 zyl_endpoints_value* out) {
  const zyl_json_value* node = root;
  zyl_byte_cursor element{};
  while (zyl_byte_cursor_next_split(&path, '.', &element)) {
    zyl_byte_cursor name{};
    zyl_byte_cursor index_text{};
    bool has_index = false;
    const bool readable = SplitPathElement(element, &name, &index_text, &has_index);
    // An element may lack a name, as in "[0]"; the index then applies to the node reached so far.
    // A name asked of something that is not an object counts as absent.
    if (name.len > 0) {
      node = zyl_json_value_is_object(node) ? zyl_json_value_get_from_object(node, name) : nullptr;
      if (node == nullptr) {
        RESOLVE_LOG("Invalid path. %.*s.", static_cast<int>(name.len),
                    reinterpret_cast<const char*>(name.ptr));
        return ResolveFailed();
      }
    }
    if (!has_index) continue;
    uint64_t index = 0;
    if (!readable || zyl_byte_cursor_parse_u64(index_text, &index) != 0) {
      RESOLVE_LOG("Failed to parse index: %.*s", static_cast<int>(element.len),
                  reinterpret_cast<const char*>(element.ptr));
      return ResolveFailed();
    }
    // A node that is not an array is treated like an index past the end. The rest of the path is
    // not looked at, since there is nothing to continue from.
    if (!zyl_json_value_is_array(node) || index >= zyl_json_get_array_size(node)) {
      out->type = ZYL_ENDPOINTS_VALUE_NONE;  // past the end: nothing there
      return 0;
    }
    node = zyl_json_get_array_element(node, static_cast<size_t>(index));
  }
  return ValueFromJsonNode(allocator, node, out);
}

// "[n]" exactly.
bool ParseArrayIndex(zyl_byte_cursor path, uint64_t* index) {
  // The shortest text accepted has one character between the brackets, hence the minimum of 3.
  // From "[12]" the parser gets the 2 characters starting at offset 1.
  if (path.len < 3 || path.ptr[0] != '[' || path.ptr[path.len - 1] != ']') return false;
  return zyl_byte_cursor_parse_u64(zyl_byte_cursor_from_array(path.ptr + 1, path.len - 2), index) ==
         0;
}

// Turns the inside of one placeholder into text. Everything before the first "#" names a scope
// value and everything after it is a path into that value: "url#authority" has 13 characters and
// splits into a name of 3 and a path of 9. Unlike a reference expression, an unknown name fails
// here, because a template needs text to put in its place.
int TemplateValueOf(zyl_endpoints_resolution_scope* scope, zyl_byte_cursor placeholder,
                    zyl_owning_cursor* out) {
  zyl_byte_cursor name = placeholder;
  zyl_byte_cursor path{};
  bool has_path = false;
  if (const void* hash = placeholder.len == 0 ? nullptr
                                              : std::memchr(placeholder.ptr, '#', placeholder.len)) {
    name.len = static_cast<size_t>(static_cast<const uint8_t*>(hash) - placeholder.ptr);
    path = zyl_byte_cursor_from_array(name.ptr + name.len + 1, placeholder.len - name.len - 1);
    has_path = true;
  }
  if (name.len == 0) {
    RESOLVE_LOG("Invalid value in template string.");
    return ResolveFailed();
  }
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&scope->values, &name, &element);
  if (element == nullptr) {
    RESOLVE_LOG("Templated value does not exist: %.*s", static_cast<int>(name.len),
                reinterpret_cast<const char*>(name.ptr));
    return ResolveFailed();
  }
  const zyl_endpoints_value* value = &static_cast<zyl_endpoints_scope_value*>(element->value)->value;
  if (!has_path) {
    // Without a path there is no conversion to text: a boolean or an object named directly in a
    // template is refused.
    if (value->type != ZYL_ENDPOINTS_VALUE_STRING) {
      RESOLVE_LOG("Unexpected type: must be string if pathing is not provided");
      return ResolveFailed();
    }
    *out = zyl_endpoints_owning_cursor_from_cursor(value->v.owning_cursor_string.cur);
    return 0;
  }
  zyl_endpoints_value reached{};
  // The type of the value decides the path syntax: member names and indexes for an object's JSON
  // text, a single "[n]" for an array of expressions.
  if (value->type == ZYL_ENDPOINTS_VALUE_OBJECT) {
    if (zyl_endpoints_path_through_json(scope->allocator, value, path, &reached) != 0) {
      RESOLVE_LOG("Failed to path through object.");
      return ResolveFailed();
    }
  } else if (value->type == ZYL_ENDPOINTS_VALUE_ARRAY) {
    if (zyl_endpoints_path_through_array(scope->allocator, scope, value, path, &reached) != 0) {
      RESOLVE_LOG("Failed to path through array.");
      return ResolveFailed();
    }
  } else {
    RESOLVE_LOG("Invalid value type for pathing through.");
    return ResolveFailed();
  }
  // This also catches a NONE from an index past the end, so a template fails where a condition
  // would merely be false. The reached value may own a text of another type and has to be cleaned
  // up before leaving.
  if (reached.type != ZYL_ENDPOINTS_VALUE_STRING) {
    zyl_endpoints_value_clean_up(&reached);
    RESOLVE_LOG("Templated string didn't resolve to string");
    return ResolveFailed();
  }
  *out = reached.v.owning_cursor_string;  // ownership moves to the caller
  return 0;
}

}  // namespace

extern "C" {

// The callback given to the template resolver, which knows the scope only as an untyped pointer.
// It must therefore be passed together with a zyl_endpoints_resolution_scope and nothing else.
int zyl_endpoints_resolve_template_value(zyl_byte_cursor placeholder, void* scope,
                                         zyl_owning_cursor* out) {
  if (TemplateValueOf(static_cast<zyl_endpoints_resolution_scope*>(scope), placeholder, out) != 0) {
    RESOLVE_LOG("Failed to resolve template value.");
    return ResolveFailed();
  }
  return 0;
}

// Returns a new string that the caller owns, or null with the error raised. The text is built in a
// temporary buffer, which is released on both outcomes once it has been initialised.
zyl_string* zyl_endpoints_json_to_string(zyl_allocator* allocator, const zyl_json_value* value) {
  zyl_byte_buf buffer;
  if (zyl_byte_buf_init(&buffer, allocator, 64) != 0) {
    RESOLVE_LOG("Failed to init buffer for json conversion.");
    ResolveFailed();
    return nullptr;
  }
  zyl_string* text = nullptr;
  if (zyl_byte_buf_append_json_string(value, &buffer) != 0) {
    RESOLVE_LOG("Failed to convert json to string.");
    ResolveFailed();
  } else {
    text = zyl_string_new_from_array(allocator, buffer.buffer, buffer.len);
  }
  zyl_byte_buf_clean_up(&buffer);
  return text;
}

int zyl_endpoints_path_through_json(zyl_allocator* allocator, const zyl_endpoints_value* value,
                                    zyl_byte_cursor path, zyl_endpoints_value* out_value) {
  *out_value = zyl_endpoints_value{};
  // Object values are kept as text, so each path costs one parse of the whole document.
  JsonHolder root{zyl_json_value_new_from_string(allocator, value->v.owning_cursor_object.cur)};
  if (root.value == nullptr || WalkJsonPath(allocator, root.value, path, out_value) != 0) {
    // The output can already carry a type when reading the final node fails, so it is cleaned up
    // rather than left half set.
    zyl_endpoints_value_clean_up(out_value);
    RESOLVE_LOG("Failed to path through json.");
    return ResolveFailed();
  }
  return 0;
}

// Evaluates only the element that the index selects, and does so in the current scope, so its
// templates and references see the variables assigned up to now. With two elements, "[1]"
// evaluates the second and "[2]" gives NONE.
int zyl_endpoints_path_through_array(zyl_allocator* allocator,
                                     zyl_endpoints_resolution_scope* scope,
                                     const zyl_endpoints_value* value, zyl_byte_cursor path,
                                     zyl_endpoints_value* out_value) {
  *out_value = zyl_endpoints_value{};
  uint64_t index = 0;
  if (!ParseArrayIndex(path, &index)) {
    RESOLVE_LOG("Could not parse index from template string.");
    return ResolveFailed();
  }
  if (index >= zyl_array_list_length(value->v.array)) {
    out_value->type = ZYL_ENDPOINTS_VALUE_NONE;
    return 0;
  }
  void* expr = nullptr;
  zyl_array_list_get_at_ptr(value->v.array, &expr, static_cast<size_t>(index));
  if (zyl_endpoints_resolve_expr(allocator, static_cast<const zyl_endpoints_expr*>(expr), scope,
                                 out_value) != 0) {
    RESOLVE_LOG("Failed to resolve val.");
    return ResolveFailed();
  }
  return 0;
}

// Evaluates argument `idx` of a call and checks its type. On success the caller owns the value and
// must clean it up; on failure nothing is left to clean. A missing argument is an error, not a
// NONE.
int zyl_endpoints_argv_expect(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                              const zyl_array_list* argv, size_t idx,
                              zyl_endpoints_value_type expected, zyl_endpoints_value* out_value) {
  *out_value = zyl_endpoints_value{};
  void* expr = nullptr;
  if (idx >= zyl_array_list_length(argv) || zyl_array_list_get_at_ptr(argv, &expr, idx) != 0) {
    zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
    RESOLVE_LOG("Failed to parse argv");
    return ResolveFailed();
  }
  if (zyl_endpoints_resolve_expr(allocator, static_cast<const zyl_endpoints_expr*>(expr), scope,
                                 out_value) != 0) {
    RESOLVE_LOG("Failed to resolve argv.");
    return ResolveFailed();
  }
  // Passing ZYL_ENDPOINTS_VALUE_ANY as the expected type switches the check off, which also lets
  // NONE through.
  if (expected != ZYL_ENDPOINTS_VALUE_ANY && out_value->type != expected) {
    RESOLVE_LOG("Unexpected arg type actual: %u expected %u.",
                static_cast<unsigned>(out_value->type), static_cast<unsigned>(expected));
    zyl_endpoints_value_clean_up(out_value);
    return ResolveFailed();
  }
  return 0;
}

// The output is reset before anything can fail, so a caller may clean it up after an error too, as
// the header code of the rule engine does. On success the caller has to clean it up.
int zyl_endpoints_resolve_expr(zyl_allocator* allocator, const zyl_endpoints_expr* expr,
                               zyl_endpoints_resolution_scope* scope,
                               zyl_endpoints_value* out_value) {
  *out_value = zyl_endpoints_value{};
  switch (expr->type) {
    case ZYL_ENDPOINTS_EXPR_STRING: {
      zyl_byte_buf buffer;
      if (zyl_byte_buf_init_from_resolved_templated_string(allocator, &buffer,
                                                           expr->e.template_string,
                                                           zyl_endpoints_resolve_template_value,
                                                           scope, false) != 0) {
        RESOLVE_LOG("Failed to resolve templated string.");
        return ResolveFailed();
      }
      out_value->type = ZYL_ENDPOINTS_VALUE_STRING;
      // The value gets its own string, since the buffer filled by the template resolver is
      // released right after.
      out_value->v.owning_cursor_string = zyl_endpoints_owning_cursor_create(
          zyl_string_new_from_array(allocator, buffer.buffer, buffer.len));
      zyl_byte_buf_clean_up(&buffer);
      return 0;
    }
    case ZYL_ENDPOINTS_EXPR_NUMBER:
      out_value->type = ZYL_ENDPOINTS_VALUE_NUMBER;
      out_value->v.number = expr->e.number;
      return 0;
    case ZYL_ENDPOINTS_EXPR_BOOLEAN:
      out_value->type = ZYL_ENDPOINTS_VALUE_BOOLEAN;
      out_value->v.boolean = expr->e.boolean;
      return 0;
    case ZYL_ENDPOINTS_EXPR_ARRAY:
      out_value->type = ZYL_ENDPOINTS_VALUE_ARRAY;
      // The list is lent, not copied: the pointer leads into the expression, which must outlive
      // the value. The elements stay unevaluated until a path picks one.
      out_value->v.array = &expr->e.array;
      return 0;
    case ZYL_ENDPOINTS_EXPR_REFERENCE: {
      zyl_hash_element* element = nullptr;
      if (zyl_hash_table_find(&scope->values, &expr->e.reference, &element) != 0) {
        RESOLVE_LOG("Failed to deref.");
        return ResolveFailed();
      }
      // An unset name is an ordinary result, so a condition that consists of a bare reference to
      // it is simply false.
      if (element == nullptr) {
        out_value->type = ZYL_ENDPOINTS_VALUE_NONE;
        return 0;
      }
      // A view of the scope's value: its texts stay owned by the scope.
      const zyl_endpoints_value* held =
          &static_cast<const zyl_endpoints_scope_value*>(element->value)->value;
      *out_value = *held;
      // Clearing the owning pointer keeps the text readable through the cursor but leaves nothing
      // for the receiver's clean-up to free. Without this the scope's text would be freed while
      // the scope still holds it.
      if (held->type == ZYL_ENDPOINTS_VALUE_STRING) {
        out_value->v.owning_cursor_string.string = nullptr;
      } else if (held->type == ZYL_ENDPOINTS_VALUE_OBJECT) {
        out_value->v.owning_cursor_object.string = nullptr;
      }
      return 0;
    }
    case ZYL_ENDPOINTS_EXPR_FUNCTION:
      // The argument expressions are handed over unevaluated; zyl_endpoints_argv_expect evaluates
      // them one at a time on request.
      if (zyl_endpoints_dispatch_standard_fn(allocator, &expr->e.function, scope, out_value) != 0) {
        return ResolveFailed();
      }
      return 0;
  }
  // Reached only when the type is none of the enumerators handled above.
  return ResolveFailed();
}

}  // extern "C"
