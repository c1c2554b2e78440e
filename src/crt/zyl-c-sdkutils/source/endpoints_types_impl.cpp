/*
 * Holds the helpers behind rule engine values: the mapping from function names to function
 * numbers, strings that are either owned or lent, and the copying and cleanup of values and scope
 * entries. An owning cursor pairs a view of text with the string that backs it; a null string
 * means the text belongs to someone else. Value cleanup, deep copy and scope entries build on that
 * rule. Name lookup needs zyl_endpoints_compute_function_name_hashes to have run first.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/string.h>

#include "endpoints_types_impl.h"

#include <cstring>

namespace {

const char* const kFunctionNames[ZYL_ENDPOINTS_FN_LAST] = {
    "isSet",
    "not",
    "getAttr",
    "substring",
    "stringEquals",
    "booleanEquals",
    "uriEncode",
    "parseURL",
    "isValidHostLabel",
    "zyl.partition",
    "zyl.parseNuv",
    "zyl.isVirtualHostableBrelkBucket",
};

// Filled at library start, on the start-up thread.
uint64_t function_name_hashes[ZYL_ENDPOINTS_FN_LAST];

}  // namespace

extern "C" {

bool zyl_endpoints_byte_cursor_eq(const void* a, const void* b) {
  return zyl_byte_cursor_eq(static_cast<const zyl_byte_cursor*>(a),
                            static_cast<const zyl_byte_cursor*>(b));
}

void zyl_endpoints_compute_function_name_hashes(void) {
  for (size_t i = 0; i < ZYL_ENDPOINTS_FN_LAST; ++i) {
    const zyl_byte_cursor name = zyl_byte_cursor_from_c_str(kFunctionNames[i]);
    function_name_hashes[i] = zyl_hash_byte_cursor_ptr(&name);
  }
}

zyl_endpoints_fn_type zyl_endpoints_function_type_from_name(zyl_byte_cursor name) {
  const uint64_t hash = zyl_hash_byte_cursor_ptr(&name);
  for (size_t i = 0; i < ZYL_ENDPOINTS_FN_LAST; ++i) {
    // The hash finds the candidate; the text confirms it.
    if (function_name_hashes[i] == hash && zyl_byte_cursor_eq_c_str(&name, kFunctionNames[i])) {
      return static_cast<zyl_endpoints_fn_type>(i);
    }
  }
  // No match gives the value one past the last function, which the dispatcher refuses.
  return ZYL_ENDPOINTS_FN_LAST;
}

zyl_owning_cursor zyl_endpoints_owning_cursor_create(zyl_string* string) {
  return zyl_owning_cursor{zyl_byte_cursor_from_string(string), string};
}

// Lends the text without copying it, so the bytes must outlive each value that holds the cursor.
zyl_owning_cursor zyl_endpoints_owning_cursor_from_cursor(zyl_byte_cursor cursor) {
  return zyl_owning_cursor{cursor, nullptr};
}

zyl_owning_cursor zyl_endpoints_owning_cursor_from_string(zyl_allocator* allocator,
                                                          zyl_byte_cursor cursor) {
  return zyl_endpoints_owning_cursor_create(zyl_string_new_from_cursor(allocator, &cursor));
}

// For lent text the string is null and no text is freed. The reset means a second cleanup finds no
// string to free again.
void zyl_endpoints_owning_cursor_clean_up(zyl_owning_cursor* cursor) {
  zyl_string_destroy(cursor->string);
  *cursor = zyl_owning_cursor{};
}

void zyl_endpoints_value_clean_up(zyl_endpoints_value* value) {
  // The type tells which union member is live, so it must agree with what was stored before
  // cleanup runs.
  if (value->type == ZYL_ENDPOINTS_VALUE_STRING) {
    zyl_endpoints_owning_cursor_clean_up(&value->v.owning_cursor_string);
  } else if (value->type == ZYL_ENDPOINTS_VALUE_OBJECT) {
    zyl_endpoints_owning_cursor_clean_up(&value->v.owning_cursor_object);
  }
  std::memset(static_cast<void*>(value), 0, sizeof(*value));
}

int zyl_endpoints_deep_copy_value(zyl_allocator* allocator, const zyl_endpoints_value* from,
                                  zyl_endpoints_value* to) {
  *to = *from;
  // The assignment above makes both values point at the same string, and cleaning up both would
  // free it twice. Strings and objects therefore get their own copy, even where the source text
  // was only lent.
  if (from->type == ZYL_ENDPOINTS_VALUE_STRING) {
    to->v.owning_cursor_string =
        zyl_endpoints_owning_cursor_from_string(allocator, from->v.owning_cursor_string.cur);
  } else if (from->type == ZYL_ENDPOINTS_VALUE_OBJECT) {
    to->v.owning_cursor_object =
        zyl_endpoints_owning_cursor_from_string(allocator, from->v.owning_cursor_object.cur);
  }
  return 0;
}

zyl_endpoints_scope_value* zyl_endpoints_scope_value_new(zyl_allocator* allocator,
                                                         zyl_byte_cursor name) {
  auto* value = static_cast<zyl_endpoints_scope_value*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_endpoints_scope_value)));
  // Kept because zyl_endpoints_scope_value_destroy receives nothing but the pointer and needs the
  // allocator to release it.
  value->allocator = allocator;
  value->name = zyl_endpoints_owning_cursor_from_string(allocator, name);
  value->value.type = ZYL_ENDPOINTS_VALUE_NONE;
  return value;
}

void zyl_endpoints_scope_value_destroy(void* scope_value) {
  auto* value = static_cast<zyl_endpoints_scope_value*>(scope_value);
  if (value == nullptr) return;
  zyl_endpoints_owning_cursor_clean_up(&value->name);
  zyl_endpoints_value_clean_up(&value->value);
  zyl_mem_release(value->allocator, value);
}

}  // extern "C"
