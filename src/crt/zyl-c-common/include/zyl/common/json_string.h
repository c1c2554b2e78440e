#pragma once
// JSON strings of any bytes over cJSON, whose own strings end at their first NUL. A text without
// NUL is cJSON's string node, printed exactly as cJSON prints it. A text with one becomes a raw
// node holding the whole quoted literal: each NUL is written as \u0000, everything else as cJSON
// writes it, so a document prints the same bytes either way for the texts cJSON can hold.

#include <stdbool.h>
#include <stddef.h>

#include <zyl/common/c_linkage.h>

struct cJSON;

ZYL_EXTERN_C_BEGIN

// `text[length]` must be NUL. Null when memory runs out.
struct cJSON* zyl_json_create_string(const char* text, size_t length);

// A raw node made by zyl_json_create_string (a raw number is not one).
bool zyl_json_is_string_literal(const struct cJSON* node);

// The text of such a literal into `output`, which holds at least strlen(node->valuestring)
// bytes (the text is never longer than its literal); returns its length. No NUL is appended.
size_t zyl_json_string_literal_text(const struct cJSON* node, char* output);

ZYL_EXTERN_C_END
