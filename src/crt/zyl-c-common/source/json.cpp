/*
 * Wraps cJSON behind an opaque type: a zyl_json_value pointer is a cJSON node pointer under
 * another name, converted by Node and Value without allocating. Accessors check the kind of node
 * before touching it, and incoming texts and keys pass through a TempText copy. Nodes come from
 * the allocator given to module init, whichever allocator a constructor receives. Init must
 * therefore precede the first value, and values must be destroyed before clean-up puts other hooks
 * in place.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>
#include <zyl/common/json_string.h>
#include <zyl/common/secure_zero.h>
#include <zyl/common/string.h>

#include <cjson/cJSON.h>

#include <climits>
#include <cstring>

struct zyl_json_value {};  // never defined: values are cJSON nodes

namespace {

// Written only by the library's start-up and clean-up, on one thread.
zyl_allocator* module_allocator = nullptr;
bool module_initialized = false;

void* JsonAcquire(size_t size) { return zyl_mem_acquire(module_allocator, size == 0 ? 1 : size); }
void JsonRelease(void* block) { zyl_mem_release(module_allocator, block); }

cJSON* Node(const zyl_json_value* value) {
  return reinterpret_cast<cJSON*>(const_cast<zyl_json_value*>(value));
}
zyl_json_value* Value(cJSON* node) { return reinterpret_cast<zyl_json_value*>(node); }

// The low byte of type holds the kind; the mask drops cJSON's flag bits above it, such as
// cJSON_StringIsConst. Null counts as invalid, so callers need no check of their own.
bool IsValid(const zyl_json_value* value) {
  return value != nullptr && (Node(value)->type & 0xFF) != cJSON_Invalid;
}

// cJSON wants NUL-terminated text: a copy, wiped afterwards since keys and texts may be secret.
class TempText {
 public:
  TempText(zyl_allocator* allocator, zyl_byte_cursor cursor)
      : text_(zyl_string_new_from_cursor(allocator, &cursor)) {}
  ~TempText() { zyl_string_destroy_secure(text_); }
  TempText(const TempText&) = delete;
  TempText& operator=(const TempText&) = delete;
  const char* c_str() const { return text_ == nullptr ? nullptr : zyl_string_c_str(text_); }
  size_t size() const { return text_ == nullptr ? 0 : text_->len; }

 private:
  zyl_string* text_;
};

void WipeJsonText(char* text) {
  if (text != nullptr) zyl_secure_zero(text, std::strlen(text));
}

// The node's key and text, and those of everything below it.
void WipeJsonTree(cJSON* node) {
  WipeJsonText(node->valuestring);
  // cJSON does not own a constant key, which may even lie in read-only memory, so it must not be
  // written to.
  if ((node->type & cJSON_StringIsConst) == 0) WipeJsonText(node->string);
  for (cJSON* child = node->child; child != nullptr; child = child->next) WipeJsonTree(child);
}

cJSON* ObjectOrRaise(const zyl_json_value* object) {
  if (!IsValid(object) || !cJSON_IsObject(Node(object))) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return Node(object);
}

cJSON* ArrayOrRaise(const zyl_json_value* array) {
  if (!IsValid(array) || !cJSON_IsArray(Node(array))) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return Node(array);
}

}  // namespace

extern "C" {

zyl_json_value* zyl_json_value_new_string(zyl_allocator* allocator, zyl_byte_cursor string) {
  TempText text(allocator, string);
  if (text.c_str() == nullptr) return nullptr;
  // The length goes along because NUL bytes inside the text would otherwise cut it short: for the
  // three bytes a, NUL, b, strlen sees 1 while size() gives 3.
  return Value(zyl_json_create_string(text.c_str(), text.size()));
}

zyl_json_value* zyl_json_value_new_boolean(zyl_allocator*, bool boolean) {
  return Value(cJSON_CreateBool(boolean));
}

zyl_json_value* zyl_json_value_new_array(zyl_allocator*) { return Value(cJSON_CreateArray()); }

zyl_json_value* zyl_json_value_new_object(zyl_allocator*) { return Value(cJSON_CreateObject()); }

zyl_json_value* zyl_json_value_new_from_string(zyl_allocator* allocator, zyl_byte_cursor string) {
  TempText text(allocator, string);
  if (text.c_str() == nullptr) return nullptr;
  return Value(cJSON_Parse(text.c_str()));
}

zyl_json_value* zyl_json_value_duplicate(const zyl_json_value* value) {
  // The copy is deep and belongs to no tree, so the caller must destroy it. A copy that fails
  // raises the same error as an invalid value.
  cJSON* copy = IsValid(value) ? cJSON_Duplicate(Node(value), true) : nullptr;
  if (copy == nullptr) zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  return Value(copy);
}

// The cursor points into the node, so it is good only while the value lives. On failure *output is
// left unwritten.
int zyl_json_value_get_string(const zyl_json_value* value, zyl_byte_cursor* output) {
  if (!zyl_json_value_is_string(value)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  *output = zyl_byte_cursor_from_c_str(Node(value)->valuestring);
  return 0;
}

int zyl_json_value_get_number(const zyl_json_value* value, double* output) {
  if (!zyl_json_value_is_number(value)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  *output = Node(value)->valuedouble;
  return 0;
}

int zyl_json_value_get_boolean(const zyl_json_value* value, bool* output) {
  if (!zyl_json_value_is_boolean(value)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  *output = cJSON_IsTrue(Node(value));
  return 0;
}

// The result still belongs to the object and must not be destroyed on its own. An absent key gives
// null without raising an error. cJSON_GetObjectItem ignores letter case, so "ID" finds a member
// named "id".
zyl_json_value* zyl_json_value_get_from_object(const zyl_json_value* object, zyl_byte_cursor key) {
  cJSON* node = ObjectOrRaise(object);
  if (node == nullptr) return nullptr;
  TempText text(module_allocator, key);
  if (text.c_str() == nullptr) return nullptr;
  return Value(cJSON_GetObjectItem(node, text.c_str()));
}

bool zyl_json_value_has_key(const zyl_json_value* object, zyl_byte_cursor key) {
  if (!zyl_json_value_is_object(object)) return false;
  TempText text(module_allocator, key);
  return text.c_str() != nullptr && cJSON_HasObjectItem(Node(object), text.c_str());
}

size_t zyl_json_get_array_size(const zyl_json_value* array) {
  cJSON* node = ArrayOrRaise(array);
  return node == nullptr ? 0 : static_cast<size_t>(cJSON_GetArraySize(node));
}

zyl_json_value* zyl_json_get_array_element(const zyl_json_value* array, size_t index) {
  cJSON* node = ArrayOrRaise(array);
  if (node == nullptr) return nullptr;
  // cJSON counts in int, so passing this check also keeps the cast below in range. Both calls walk
  // the element list; to visit a whole array, zyl_json_const_iterate_array follows the links just
  // once.
  if (index >= static_cast<size_t>(cJSON_GetArraySize(node))) {
    zyl_raise_error(ZYL_ERROR_INVALID_INDEX);
    return nullptr;
  }
  return Value(cJSON_GetArrayItem(node, static_cast<int>(index)));
}

bool zyl_json_value_is_string(const zyl_json_value* value) {
  return IsValid(value) && cJSON_IsString(Node(value)) && Node(value)->valuestring != nullptr;
}
bool zyl_json_value_is_number(const zyl_json_value* value) {
  return IsValid(value) && cJSON_IsNumber(Node(value));
}
bool zyl_json_value_is_boolean(const zyl_json_value* value) {
  return IsValid(value) && cJSON_IsBool(Node(value));
}
bool zyl_json_value_is_array(const zyl_json_value* value) {
  return IsValid(value) && cJSON_IsArray(Node(value));
}
bool zyl_json_value_is_object(const zyl_json_value* value) {
  return IsValid(value) && cJSON_IsObject(Node(value));
}

// A nonzero callback result gives -1, while clearing should_continue ends the walk early with 0.
// The next link is read after the callback returns, so the callback must not remove or destroy the
// element it is given.
int zyl_json_const_iterate_array(const zyl_json_value* array,
                                 zyl_json_on_value_encountered_const_fn* on_value,
                                 void* user_data) {
  cJSON* node = ArrayOrRaise(array);
  if (node == nullptr) return -1;
  size_t index = 0;
  for (cJSON* element = node->child; element != nullptr; element = element->next, ++index) {
    bool should_continue = true;
    if (on_value(index, Value(element), &should_continue, user_data) != 0) return -1;
    if (!should_continue) break;
  }
  return 0;
}

int zyl_json_const_iterate_object(const zyl_json_value* object,
                                  zyl_json_on_member_encountered_const_fn* on_member,
                                  void* user_data) {
  cJSON* node = ObjectOrRaise(object);
  if (node == nullptr) return -1;
  for (cJSON* member = node->child; member != nullptr; member = member->next) {
    bool should_continue = true;
    const zyl_byte_cursor key = zyl_byte_cursor_from_c_str(member->string);
    if (on_member(&key, Value(member), &should_continue, user_data) != 0) return -1;
    if (!should_continue) break;
  }
  return 0;
}

// On success the object owns value and destroys it along with itself; on failure value stays with
// the caller. cJSON copies the key, so the temporary text may go.
int zyl_json_value_add_to_object(zyl_json_value* object, zyl_byte_cursor key,
                                 zyl_json_value* value) {
  cJSON* node = ObjectOrRaise(object);
  if (node == nullptr) return -1;
  if (!IsValid(value)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  TempText text(module_allocator, key);
  if (text.c_str() == nullptr) return -1;
  // A member already present is refused, not replaced, and no error is raised. Letter case is
  // ignored here too: "Name" is refused once "name" exists.
  if (cJSON_HasObjectItem(node, text.c_str())) return -1;
  return cJSON_AddItemToObject(node, text.c_str(), Node(value)) ? 0 : -1;
}

// Despite the const parameter the node itself is linked in, not copied. The array owns it after
// success, so it must not already belong to another tree.
int zyl_json_value_add_array_element(zyl_json_value* array, const zyl_json_value* value) {
  cJSON* node = ArrayOrRaise(array);
  if (node == nullptr) return -1;
  if (!IsValid(value)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  return cJSON_AddItemToArray(node, Node(value)) ? 0 : -1;
}

int zyl_json_value_remove_from_object(zyl_json_value* object, zyl_byte_cursor key) {
  cJSON* node = ObjectOrRaise(object);
  if (node == nullptr) return -1;
  TempText text(module_allocator, key);
  // Tested first because the delete call returns nothing and could not report an absent key.
  // Deleting also frees the member's value, so pointers obtained to it earlier become invalid.
  if (text.c_str() == nullptr || !cJSON_HasObjectItem(node, text.c_str())) return -1;
  cJSON_DeleteItemFromObject(node, text.c_str());
  return 0;
}

int zyl_byte_buf_append_json_string(const zyl_json_value* value, zyl_byte_buf* output) {
  if (!IsValid(value)) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  char* text = cJSON_PrintUnformatted(Node(value));
  if (text == nullptr) return -1;
  const zyl_byte_cursor printed = zyl_byte_cursor_from_c_str(text);
  const int result = zyl_byte_buf_append_dynamic_secure(output, &printed);
  cJSON_free(text);
  return result;
}

int zyl_byte_buf_append_json_string_in_place(const zyl_json_value* value, zyl_byte_buf* output) {
  if (!IsValid(value) || output->buffer == nullptr) {
    return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  }
  char* room = reinterpret_cast<char*>(output->buffer + output->len);
  const size_t room_size = output->capacity - output->len;
  // cJSON takes the size as an int, so a larger room is offered only up to INT_MAX.
  const int length = room_size > INT_MAX ? INT_MAX : static_cast<int>(room_size);
  // cJSON writes its terminating NUL inside the room, so a text that fills it exactly fails too.
  if (length == 0 || !cJSON_PrintPreallocated(Node(value), room, length, false)) {
    // A failed print may leave part of the text behind, so the whole room is wiped; len has not
    // changed yet.
    zyl_secure_zero(room, room_size);
    return zyl_raise_error(ZYL_ERROR_SHORT_BUFFER);
  }
  // Counts the text without its NUL: printing true at len 10 makes len 14, and the NUL at offset
  // 14 is overwritten by the next append.
  output->len += std::strlen(room);
  return 0;
}

void zyl_json_value_destroy(zyl_json_value* value) {
  if (IsValid(value)) cJSON_Delete(Node(value));
}

void zyl_json_value_destroy_secure(zyl_json_value* value) {
  if (!IsValid(value)) return;
  WipeJsonTree(Node(value));
  cJSON_Delete(Node(value));
}

void zyl_json_module_init(zyl_allocator* allocator) {
  // Later calls are ignored, even with another allocator: switching would release live blocks
  // through an allocator they did not come from.
  if (module_initialized) return;
  module_allocator = allocator;
  cJSON_Hooks hooks{JsonAcquire, JsonRelease};
  cJSON_InitHooks(&hooks);
  module_initialized = true;
}

void zyl_json_module_clean_up(void) {
  if (!module_initialized) return;
  // Later cJSON users (the SDK, the host application) must never reach an allocator that is
  // gone: the library's own defaults go back in.
  cJSON_InitHooks(nullptr);
  module_allocator = nullptr;
  module_initialized = false;
}

}  // extern "C"
