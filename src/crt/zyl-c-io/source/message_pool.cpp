/*
 * Hands out channel messages from two pools of reusable segments, one for small requests and one
 * for larger ones. Acquire takes a segment, fills its header with a message and an allocator
 * record, and points the message at the data area behind them. Releasing through that record leads
 * back here, where the data is wiped and the segment returns to its pool or the heap. No lock is
 * taken, so calls on one pool must not overlap across threads.
 */
#include "message_pool.h"

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>

#include <cstddef>
#include <cstring>

namespace {

// A request of 128 bytes uses the small pool, one of 129 the larger. Release applies the same
// limit to the message's capacity, so a holder must leave capacity unchanged.
constexpr size_t kSmallBlockDataSize = 128;

struct message_wrapper {
  zyl_io_message message;
  zyl_allocator msg_allocator;
  zyl_message_pool* msg_pool;
  size_t data_size;  // of this segment's data area
  alignas(16) uint8_t buffer_start[1];
};

// An offset and not sizeof, which would also count the one-byte placeholder array and its padding.
constexpr size_t kSegmentHeader = offsetof(message_wrapper, buffer_start);

int MemoryPoolInit(zyl_memory_pool* pool, zyl_allocator* alloc, uint16_t ideal_count,
                   size_t segment_size) {
  pool->alloc = alloc;
  pool->ideal_segment_count = ideal_count;
  pool->segment_size = segment_size;
  if (zyl_array_list_init_dynamic(&pool->stack, alloc, ideal_count, sizeof(void*)) != 0) return -1;
  for (uint16_t i = 0; i < ideal_count; ++i) {
    void* segment = zyl_mem_acquire(alloc, segment_size);
    zyl_array_list_push_back(&pool->stack, &segment);
  }
  return 0;
}

// Frees just the segments on the stack. Messages still held must be released beforehand, because
// their release goes back through the pool.
void MemoryPoolCleanUp(zyl_memory_pool* pool) {
  void* segment = nullptr;
  for (size_t i = 0; i < zyl_array_list_length(&pool->stack); ++i) {
    zyl_array_list_get_at(&pool->stack, &segment, i);
    zyl_mem_release(pool->alloc, segment);
  }
  zyl_array_list_clean_up(&pool->stack);
}

void* MemoryPoolAcquire(zyl_memory_pool* pool) {
  const size_t held = zyl_array_list_length(&pool->stack);
  if (held == 0) return zyl_mem_acquire(pool->alloc, pool->segment_size);
  void* segment = nullptr;
  zyl_array_list_get_at(&pool->stack, &segment, held - 1);
  zyl_array_list_pop_back(&pool->stack);
  return segment;
}

// Keeps at most ideal_segment_count free segments: with a limit of 4 and 6 returning to an empty
// stack, 4 stay and 2 go to the heap.
void MemoryPoolRelease(zyl_memory_pool* pool, void* segment) {
  if (zyl_array_list_length(&pool->stack) < pool->ideal_segment_count &&
      zyl_array_list_push_back(&pool->stack, &segment) == 0) {
    return;
  }
  zyl_mem_release(pool->alloc, segment);
}

// The record inside a message serves release alone, so allocating through it yields null.
void* NoAcquire(zyl_allocator*, size_t) { return nullptr; }

void ReleaseMessage(zyl_allocator* allocator, void* block) {
  auto* wrapper = static_cast<message_wrapper*>(allocator->impl);
  (void)block;
  zyl_io_message* message = &wrapper->message;
  // The bytes in use are wiped: a segment is shared by every channel of the loop.
  if (message->message_data.len > 0 && message->message_data.len <= wrapper->data_size) {
    std::memset(wrapper->buffer_start, 0, message->message_data.len);
  }
  message->allocator = nullptr;
  zyl_message_pool* pool = wrapper->msg_pool;
  if (message->message_type != ZYL_IO_MESSAGE_APPLICATION_DATA) {
    // Not a pool's message any more: its segment goes back to the heap, not to a pool.
    zyl_raise_error(ZYL_IO_CHANNEL_UNKNOWN_MESSAGE_TYPE);
    // Works for a segment of either pool, since both were given this same allocator at init.
    zyl_mem_release(pool->alloc, wrapper);
    return;
  }
  MemoryPoolRelease(message->message_data.capacity > kSmallBlockDataSize ? &pool->application_data_pool
                                                                         : &pool->small_block_pool,
                    wrapper);
}

}  // namespace

int zyl_message_pool_init(zyl_message_pool* msg_pool, zyl_allocator* alloc,
                          const zyl_message_pool_creation_args* args) {
  msg_pool->alloc = alloc;
  if (MemoryPoolInit(&msg_pool->application_data_pool, alloc, args->application_data_msg_count,
                     kSegmentHeader + args->application_data_msg_data_size) != 0) {
    return -1;
  }
  if (MemoryPoolInit(&msg_pool->small_block_pool, alloc, args->small_block_msg_count,
                     kSegmentHeader + args->small_block_msg_data_size) != 0) {
    // Undoes the first pool, so a failed init leaves no segments behind.
    MemoryPoolCleanUp(&msg_pool->application_data_pool);
    return -1;
  }
  return 0;
}

void zyl_message_pool_clean_up(zyl_message_pool* msg_pool) {
  MemoryPoolCleanUp(&msg_pool->application_data_pool);
  MemoryPoolCleanUp(&msg_pool->small_block_pool);
}

zyl_io_message* zyl_message_pool_acquire(zyl_message_pool* msg_pool, zyl_io_message_type message_type,
                                         size_t size_hint) {
  if (message_type != ZYL_IO_MESSAGE_APPLICATION_DATA) {
    zyl_raise_error(ZYL_IO_CHANNEL_UNKNOWN_MESSAGE_TYPE);
    return nullptr;
  }
  zyl_memory_pool* pool = size_hint > kSmallBlockDataSize ? &msg_pool->application_data_pool
                                                          : &msg_pool->small_block_pool;
  auto* wrapper = static_cast<message_wrapper*>(MemoryPoolAcquire(pool));
  const size_t data_size = pool->segment_size - kSegmentHeader;
  // Drops what an earlier message left in the header, and so must precede the assignments below.
  // The data area is not cleared here.
  std::memset(static_cast<void*>(wrapper), 0, kSegmentHeader);
  wrapper->msg_pool = msg_pool;
  wrapper->data_size = data_size;
  wrapper->msg_allocator.mem_acquire = NoAcquire;
  wrapper->msg_allocator.mem_release = ReleaseMessage;
  wrapper->msg_allocator.impl = wrapper;
  wrapper->message.allocator = &wrapper->msg_allocator;
  wrapper->message.message_type = message_type;
  wrapper->message.message_data.buffer = wrapper->buffer_start;
  // With 1024 data bytes, a hint of 300 gives a capacity of 300 and a hint of 5000 gives 1024, so
  // callers must check capacity before writing.
  wrapper->message.message_data.capacity = size_hint < data_size ? size_hint : data_size;
  wrapper->message.message_data.len = 0;
  return &wrapper->message;
}
