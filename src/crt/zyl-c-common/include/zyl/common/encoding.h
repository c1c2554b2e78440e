#pragma once
// Text encodings of binary data: Base64 (standard alphabet, "=" padding, no line breaks) and
// lower-case hexadecimal.

#include <stddef.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>

ZYL_EXTERN_C_BEGIN

// (count + 2) / 3 * 4 + 1: the text and room for its NUL.
int zyl_base64_compute_encoded_len(size_t to_encode_len, size_t* encoded_len);
// 0 for an empty text; ZYL_ERROR_INVALID_BASE64_STR when the length is not a multiple of 4.
int zyl_base64_compute_decoded_len(const struct zyl_byte_cursor* to_decode, size_t* decoded_len);
// Appends the text at `len` and a NUL after it (not counted); never grows the buffer
// (ZYL_ERROR_SHORT_BUFFER).
int zyl_base64_encode(const struct zyl_byte_cursor* to_encode, struct zyl_byte_buf* output);
// Replaces the buffer's contents with the decoded bytes. Anything but canonical Base64 (a byte
// outside the alphabet, "=" anywhere but the end, non-zero bits under the padding) raises
// ZYL_ERROR_INVALID_BASE64_STR and leaves `len` unchanged.
int zyl_base64_decode(const struct zyl_byte_cursor* to_decode, struct zyl_byte_buf* output);

// Appends two lower-case digits per byte, growing the buffer; no terminator.
int zyl_hex_encode_append_dynamic(const struct zyl_byte_cursor* to_encode,
                                  struct zyl_byte_buf* output);

ZYL_EXTERN_C_END
