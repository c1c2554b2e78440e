#pragma once
// Inside the library: the 9-byte frame header every outgoing frame starts with.

#include <stddef.h>
#include <stdint.h>

#include <zyl/http/h2_frames.h>

extern "C" void zyl_h2_write_frame_header(struct zyl_byte_buf* output, size_t payload_length,
                                          enum zyl_h2_frame_type type, uint8_t flags,
                                          uint32_t stream_id);
