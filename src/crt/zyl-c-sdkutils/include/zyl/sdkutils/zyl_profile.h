#pragma once
// The runtime's reader of the shared configuration and credentials files: sections in brackets,
// "name = value" properties, indented continuation lines and, under a property with an empty
// value, indented "name = value" sub-properties. The result is an immutable, reference-counted
// collection; a configuration and a credentials collection merge into one where credentials win.
// Every log line goes to the ZYLProfile subject and names line numbers, sections and property
// names, never a value.

#include <stddef.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_byte_buf;
struct zyl_string;
struct zyl_profile;
struct zyl_profile_property;
struct zyl_profile_collection;

enum zyl_profile_source_type {
  ZYL_PROFILE_SOURCE_NONE = 0,
  ZYL_PROFILE_SOURCE_CONFIG = 1,
  ZYL_PROFILE_SOURCE_CREDENTIALS = 2,
};

enum zyl_profile_section_type {
  ZYL_PROFILE_SECTION_TYPE_PROFILE = 0,
  ZYL_PROFILE_SECTION_TYPE_SSO_SESSION = 1,

  ZYL_PROFILE_SECTION_TYPE_COUNT
};

ZYL_EXTERN_C_BEGIN

// Null when the file cannot be read or the text has a fatal error.
struct zyl_profile_collection* zyl_profile_collection_new_from_file(
    struct zyl_allocator* allocator, const struct zyl_string* file_path,
    enum zyl_profile_source_type source);
// `source_file_path` only names the text in log lines and may be null.
struct zyl_profile_collection* zyl_profile_collection_new_from_buffer(
    struct zyl_allocator* allocator, const struct zyl_byte_buf* buffer,
    enum zyl_profile_source_type source, const char* source_file_path);
// Either input may be null. Sections and properties of both; where both define a property, the
// credentials value is kept.
struct zyl_profile_collection* zyl_profile_collection_new_from_merge(
    struct zyl_allocator* allocator, const struct zyl_profile_collection* config_profiles,
    const struct zyl_profile_collection* credentials_profiles);

struct zyl_profile_collection* zyl_profile_collection_acquire(
    struct zyl_profile_collection* collection);
// Null is ignored; the last release frees everything. Always returns null.
struct zyl_profile_collection* zyl_profile_collection_release(
    struct zyl_profile_collection* collection);

// A "profile" section by name, or null.
const struct zyl_profile* zyl_profile_collection_get_profile(
    const struct zyl_profile_collection* collection, const struct zyl_string* profile_name);
const struct zyl_profile* zyl_profile_collection_get_section(
    const struct zyl_profile_collection* collection, enum zyl_profile_section_type section_type,
    const struct zyl_string* section_name);
size_t zyl_profile_collection_get_section_count(const struct zyl_profile_collection* collection,
                                                enum zyl_profile_section_type section_type);

const struct zyl_string* zyl_profile_get_name(const struct zyl_profile* profile);
const struct zyl_profile_property* zyl_profile_get_property(const struct zyl_profile* profile,
                                                            const struct zyl_string* property_name);
size_t zyl_profile_get_property_count(const struct zyl_profile* profile);

// Continuation lines are joined to the first value with line feeds.
const struct zyl_string* zyl_profile_property_get_value(const struct zyl_profile_property* property);
const struct zyl_string* zyl_profile_property_get_sub_property(
    const struct zyl_profile_property* property, const struct zyl_string* sub_property_name);
size_t zyl_profile_property_get_sub_property_count(const struct zyl_profile_property* property);

ZYL_EXTERN_C_END
