#pragma once
// The per-loop pools channel messages come from: segments of a message record, the allocator
// record whose release returns the segment, and the data area behind them.

#include <zyl/common/array_list.h>
#include <zyl/io/channel.h>

struct zyl_memory_pool {
  zyl_allocator* alloc;
  zyl_array_list stack;  // free segments
  uint16_t ideal_segment_count;
  size_t segment_size;
};

struct zyl_message_pool {
  zyl_allocator* alloc;
  zyl_memory_pool application_data_pool;
  zyl_memory_pool small_block_pool;
};

struct zyl_message_pool_creation_args {
  size_t application_data_msg_data_size;
  uint8_t application_data_msg_count;
  size_t small_block_msg_data_size;
  uint8_t small_block_msg_count;
};

int zyl_message_pool_init(zyl_message_pool* msg_pool, zyl_allocator* alloc,
                          const zyl_message_pool_creation_args* args);
void zyl_message_pool_clean_up(zyl_message_pool* msg_pool);
// Null with ZYL_IO_CHANNEL_UNKNOWN_MESSAGE_TYPE for a type other than application data.
zyl_io_message* zyl_message_pool_acquire(zyl_message_pool* msg_pool, zyl_io_message_type message_type,
                                         size_t size_hint);
