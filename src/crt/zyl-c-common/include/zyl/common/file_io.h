#pragma once
// Files by UTF-8 path: opening, length, 64-bit seeking and reading a whole file into a buffer.

#include <stdint.h>
#include <stdio.h>

#include <zyl/common/c_linkage.h>

struct zyl_allocator;
struct zyl_byte_buf;
struct zyl_string;

ZYL_EXTERN_C_BEGIN

// Null with ZYL_ERROR_FILE_INVALID_PATH / ZYL_ERROR_INVALID_ARGUMENT for an empty path / mode, or
// with the code of errno (fallback ZYL_ERROR_FILE_OPEN_FAILURE); each failure logs an ERROR line.
FILE* zyl_fopen(const struct zyl_string* file_path, const struct zyl_string* mode);

int zyl_file_get_length(FILE* file, int64_t* length);
// `whence` is SEEK_SET, SEEK_CUR or SEEK_END.
int zyl_fseek(FILE* file, int64_t offset, int whence);

// The whole file, with a NUL stored after the data (not counted in `len`). On failure the buffer
// is left zeroed and whatever was read is wiped.
int zyl_byte_buf_init_from_file(struct zyl_byte_buf* out_buf, struct zyl_allocator* alloc,
                                const char* filename);

ZYL_EXTERN_C_END
