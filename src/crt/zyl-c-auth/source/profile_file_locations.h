#pragma once
// Which profile of which files the profile-based providers read: an override when given, else
// the environment (a variable set to the empty text counts as unset), else the files of the
// user's ".zyl" folder and the profile "default".

#include <zyl/common/byte_buf.h>

struct zyl_allocator;
struct zyl_string;

// The variable's value when it is set and not empty, else null.
struct zyl_string* zyl_auth_non_empty_environment_value(struct zyl_allocator* allocator,
                                                        const struct zyl_string* name);
// New strings, or null when memory runs out (or, for the files, no home folder is known).
struct zyl_string* zyl_auth_profile_name(struct zyl_allocator* allocator,
                                         struct zyl_byte_cursor name_override);
struct zyl_string* zyl_auth_config_file_path(struct zyl_allocator* allocator,
                                             struct zyl_byte_cursor path_override);
struct zyl_string* zyl_auth_credentials_file_path(struct zyl_allocator* allocator,
                                                  struct zyl_byte_cursor path_override);
