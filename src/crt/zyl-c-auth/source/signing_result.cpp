/*
 * Stores what signing produces and writes it onto an HTTP request. A result holds two hash tables
 * keyed by string: one for single properties and one for lists of name and value pairs, where a
 * list is created when its first pair is appended. The tables own their contents and free them
 * through the destroy callbacks given at init. Applying a result uses only the lists, adding the
 * query parameters to the path and the headers to the request. A result must be initialised before
 * use and cleaned up once afterwards.
 */
#include <zyl/auth/signable.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>

#include <string>

namespace {

constexpr size_t kInitialTableSize = 10;
constexpr size_t kInitialListRoom = 10;

// Results carry session tokens: their strings are wiped when they go.
void DestroyResultString(void* value) { zyl_string_destroy_secure(static_cast<zyl_string*>(value)); }

// Called by the table when a list goes away. The allocator is read from the list first, because it
// is still needed after the list has been cleaned up. Only the values are wiped, as the names are
// not secret.
void DestroyList(void* value) {
  auto* list = static_cast<zyl_array_list*>(value);
  zyl_allocator* allocator = list->alloc;
  for (size_t i = 0; i < zyl_array_list_length(list); ++i) {
    zyl_signing_result_property property;
    zyl_array_list_get_at(list, &property, i);
    zyl_string_destroy(property.name);
    zyl_string_destroy_secure(property.value);
  }
  zyl_array_list_clean_up(list);
  zyl_mem_release(allocator, list);
}

// Gives null for an unknown list name. The list stays owned by the table, so callers must not free
// it.
zyl_array_list* FindList(const zyl_signing_result* result, const zyl_string* list_name) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&result->property_lists, list_name, &element);
  return element != nullptr ? static_cast<zyl_array_list*>(element->value) : nullptr;
}

int ApplyParams(zyl_http_message* request, const zyl_array_list* params) {
  zyl_byte_cursor path;
  if (zyl_http_message_get_request_path(request, &path) != 0) return -1;
  std::string text(reinterpret_cast<const char*>(path.ptr), path.len);
  // Only the first parameter may need a '?'. With X=1 and Y=2, the path "/a" becomes "/a?X=1&Y=2",
  // while "/a?b=3" becomes "/a?b=3&X=1&Y=2".
  char separator = text.find('?') == std::string::npos ? '?' : '&';
  for (size_t i = 0; i < zyl_array_list_length(params); ++i) {
    zyl_signing_result_property pair;
    zyl_array_list_get_at(params, &pair, i);
    // The signer has percent-encoded the values already.
    text += separator;
    text.append(zyl_string_c_str(pair.name), pair.name->len);
    text += '=';
    text.append(zyl_string_c_str(pair.value), pair.value->len);
    separator = '&';
  }
  return zyl_http_message_set_request_path(request, zyl_byte_cursor_from_array(text.data(), text.size()));
}

}  // namespace

extern "C" {

int zyl_signing_result_init(zyl_signing_result* result, zyl_allocator* allocator) {
  *result = zyl_signing_result{};
  result->allocator = allocator;
  if (zyl_hash_table_init(&result->properties, allocator, kInitialTableSize, zyl_hash_string,
                          zyl_hash_callback_string_eq, zyl_hash_callback_string_destroy,
                          DestroyResultString) != 0) {
    return -1;
  }
  if (zyl_hash_table_init(&result->property_lists, allocator, kInitialTableSize, zyl_hash_string,
                          zyl_hash_callback_string_eq, zyl_hash_callback_string_destroy,
                          DestroyList) != 0) {
    // The first table already exists at this point and would leak if only the second failure were
    // reported.
    zyl_hash_table_clean_up(&result->properties);
    return -1;
  }
  return 0;
}

void zyl_signing_result_clean_up(zyl_signing_result* result) {
  zyl_hash_table_clean_up(&result->properties);
  zyl_hash_table_clean_up(&result->property_lists);
}

// Copies both name and value, so the caller keeps its own. Once the put succeeds the table owns
// the copies; if any step fails they are destroyed here.
int zyl_signing_result_set_property(zyl_signing_result* result, const zyl_string* property_name,
                                    const zyl_byte_cursor* property_value) {
  zyl_string* name = zyl_string_new_from_string(result->allocator, property_name);
  zyl_string* value = zyl_string_new_from_cursor(result->allocator, property_value);
  if (name == nullptr || value == nullptr ||
      zyl_hash_table_put(&result->properties, name, value, nullptr) != 0) {
    zyl_string_destroy(name);
    zyl_string_destroy(value);
    return -1;
  }
  return 0;
}

// A missing property is not an error: the return value is still 0 and the output is null, so
// callers have to test the output. The string remains the result's and lasts no longer than it.
int zyl_signing_result_get_property(const zyl_signing_result* result,
                                    const zyl_string* property_name,
                                    zyl_string** out_property_value) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&result->properties, property_name, &element);
  *out_property_value = element != nullptr ? static_cast<zyl_string*>(element->value) : nullptr;
  return 0;
}

// Appending never replaces: a name given twice appears twice in the list, in the order of the
// calls.
int zyl_signing_result_append_property_list(zyl_signing_result* result,
                                            const zyl_string* list_name,
                                            const zyl_byte_cursor* property_name,
                                            const zyl_byte_cursor* property_value) {
  zyl_array_list* list = FindList(result, list_name);
  if (list == nullptr) {
    list = static_cast<zyl_array_list*>(zyl_mem_acquire(result->allocator, sizeof(zyl_array_list)));
    zyl_string* key = zyl_string_new_from_string(result->allocator, list_name);
    if (list == nullptr || key == nullptr ||
        zyl_array_list_init_dynamic(list, result->allocator, kInitialListRoom,
                                    sizeof(zyl_signing_result_property)) != 0) {
      // The list itself was not set up, so only its raw memory is released. After a failed put,
      // below, it is a complete list and DestroyList takes it apart.
      zyl_string_destroy(key);
      zyl_mem_release(result->allocator, list);
      return -1;
    }
    if (zyl_hash_table_put(&result->property_lists, key, list, nullptr) != 0) {
      zyl_string_destroy(key);
      DestroyList(list);
      return -1;
    }
  }
  zyl_signing_result_property property = {
      zyl_string_new_from_cursor(result->allocator, property_name),
      zyl_string_new_from_cursor(result->allocator, property_value)};
  // The list stores the pair of pointers, so a successful push hands both strings over to it. On
  // failure they are still owned here, and a list created by this call stays in the table without
  // the pair.
  if (property.name == nullptr || property.value == nullptr ||
      zyl_array_list_push_back(list, &property) != 0) {
    zyl_string_destroy(property.name);
    zyl_string_destroy_secure(property.value);
    return -1;
  }
  return 0;
}

void zyl_signing_result_get_property_list(const zyl_signing_result* result,
                                          const zyl_string* list_name, zyl_array_list** out_list) {
  *out_list = FindList(result, list_name);
}

// A missing list means there is nothing of that kind to apply, so an empty result, as for
// anonymous credentials, leaves the request unchanged and returns 0. Query parameters go first, so
// a failure there returns before any header is added.
int zyl_apply_signing_result_to_http_request(zyl_http_message* request, zyl_allocator* allocator,
                                             const zyl_signing_result* result) {
  (void)allocator;  // the request copies what it keeps with its own allocator
  zyl_array_list* params = FindList(result, g_zyl_http_query_params_property_list_name);
  if (params != nullptr && zyl_array_list_length(params) > 0 && ApplyParams(request, params) != 0) {
    return -1;
  }
  zyl_array_list* headers = FindList(result, g_zyl_http_headers_property_list_name);
  if (headers == nullptr) return 0;
  for (size_t i = 0; i < zyl_array_list_length(headers); ++i) {
    zyl_signing_result_property pair;
    zyl_array_list_get_at(headers, &pair, i);
    if (pair.name == nullptr || pair.value == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    // The header only points at the result's strings, which therefore have to stay alive during
    // the call that adds it.
    const zyl_http_header header = {zyl_byte_cursor_from_string(pair.name),
                                    zyl_byte_cursor_from_string(pair.value),
                                    ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
    if (zyl_http_message_add_header(request, header) != 0) return -1;
  }
  return 0;
}

}  // extern "C"
