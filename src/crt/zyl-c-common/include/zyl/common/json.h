#pragma once
// JSON values over the cJSON library. A value is an opaque cJSON node; while the common library is
// initialised, cJSON allocates through the allocator it was given. Member keys are matched
// ignoring ASCII case, the first match in document order winning.

#include <stdbool.h>
#include <stddef.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_json_value;

typedef int(zyl_json_on_member_encountered_const_fn)(const struct zyl_byte_cursor* key,
                                                     const struct zyl_json_value* value,
                                                     bool* out_should_continue, void* user_data);
typedef int(zyl_json_on_value_encountered_const_fn)(size_t index,
                                                    const struct zyl_json_value* value,
                                                    bool* out_should_continue, void* user_data);

ZYL_EXTERN_C_BEGIN

// The allocator serves only the temporary copy of the text; the nodes come from the module's.
// The whole text is written, a NUL as \u0000; a text holding a NUL is written only, it reads as
// no string.
struct zyl_json_value* zyl_json_value_new_string(struct zyl_allocator* allocator,
                                                 struct zyl_byte_cursor string);
struct zyl_json_value* zyl_json_value_new_boolean(struct zyl_allocator* allocator, bool boolean);
struct zyl_json_value* zyl_json_value_new_array(struct zyl_allocator* allocator);
struct zyl_json_value* zyl_json_value_new_object(struct zyl_allocator* allocator);
// Null on a syntax error, without raising; text after the first value is not read.
struct zyl_json_value* zyl_json_value_new_from_string(struct zyl_allocator* allocator,
                                                      struct zyl_byte_cursor string);
struct zyl_json_value* zyl_json_value_duplicate(const struct zyl_json_value* value);

// Each raises ZYL_ERROR_INVALID_ARGUMENT for a value of another type.
int zyl_json_value_get_string(const struct zyl_json_value* value, struct zyl_byte_cursor* output);
int zyl_json_value_get_number(const struct zyl_json_value* value, double* output);
int zyl_json_value_get_boolean(const struct zyl_json_value* value, bool* output);
// A missing key gives null without raising.
struct zyl_json_value* zyl_json_value_get_from_object(const struct zyl_json_value* object,
                                                      struct zyl_byte_cursor key);
bool zyl_json_value_has_key(const struct zyl_json_value* object, struct zyl_byte_cursor key);
size_t zyl_json_get_array_size(const struct zyl_json_value* array);
struct zyl_json_value* zyl_json_get_array_element(const struct zyl_json_value* array, size_t index);

bool zyl_json_value_is_string(const struct zyl_json_value* value);
bool zyl_json_value_is_number(const struct zyl_json_value* value);
bool zyl_json_value_is_boolean(const struct zyl_json_value* value);
bool zyl_json_value_is_array(const struct zyl_json_value* value);
bool zyl_json_value_is_object(const struct zyl_json_value* value);

// A non-zero callback result ends the walk with -1; a cleared flag ends it with 0.
int zyl_json_const_iterate_array(const struct zyl_json_value* array,
                                 zyl_json_on_value_encountered_const_fn* on_value, void* user_data);
int zyl_json_const_iterate_object(const struct zyl_json_value* object,
                                  zyl_json_on_member_encountered_const_fn* on_member,
                                  void* user_data);

// On success the container owns the value. A key already present (ignoring case) gives -1
// without raising.
int zyl_json_value_add_to_object(struct zyl_json_value* object, struct zyl_byte_cursor key,
                                 struct zyl_json_value* value);
int zyl_json_value_add_array_element(struct zyl_json_value* array,
                                     const struct zyl_json_value* value);
int zyl_json_value_remove_from_object(struct zyl_json_value* object, struct zyl_byte_cursor key);

// Appends the compact text (no white space between tokens), growing the buffer.
int zyl_byte_buf_append_json_string(const struct zyl_json_value* value,
                                    struct zyl_byte_buf* output);
// For text that holds secrets: the compact text written straight into the room the buffer already
// has (which must also hold a NUL after it, not counted), so no copy is made anywhere else.
// ZYL_ERROR_SHORT_BUFFER when it does not fit: nothing appended and the room wiped.
int zyl_byte_buf_append_json_string_in_place(const struct zyl_json_value* value,
                                             struct zyl_byte_buf* output);
void zyl_json_value_destroy(struct zyl_json_value* value);
// Zeroes every key and text of the tree before its nodes go back.
void zyl_json_value_destroy_secure(struct zyl_json_value* value);

// Run by the common library's start-up and clean-up.
void zyl_json_module_init(struct zyl_allocator* allocator);
void zyl_json_module_clean_up(void);

ZYL_EXTERN_C_END
