#pragma once
// The last stage of a runtime logger: writes finished lines to a file. A record whose first member
// is its operation table, so other writers can stand in.

#include <stdbool.h>
#include <stdio.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_string;
struct zyl_log_writer;

struct zyl_log_writer_vtable {
  // Writes the line's bytes; the caller keeps the line.
  int (*write)(struct zyl_log_writer* writer, const struct zyl_string* line);
  void (*clean_up)(struct zyl_log_writer* writer);
};

struct zyl_log_writer {
  struct zyl_log_writer_vtable* vtable;
  struct zyl_allocator* allocator;
  void* impl;
};

// A file named by path (created owner-only, appended to, never opened through a symbolic link and
// closed at clean-up), or an open file such as stdout or stderr that the caller keeps.
struct zyl_log_writer_file_options {
  const char* filename;
  FILE* file;  // used when filename is null
};

ZYL_EXTERN_C_BEGIN

// ZYL_ERROR_INVALID_ARGUMENT when neither a name nor a file is given; a file that cannot be opened
// raises the code of its errno (ZYL_ERROR_FILE_OPEN_FAILURE when it has none).
int zyl_log_writer_init_file(struct zyl_log_writer* writer, struct zyl_allocator* allocator,
                             const struct zyl_log_writer_file_options* options);

ZYL_EXTERN_C_END
