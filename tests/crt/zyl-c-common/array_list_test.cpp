/*
 * Exercises the array list and the priority queue built on top of it. Lists come in two kinds:
 * dynamic ones grow through an allocator, static ones work in the caller's storage and refuse to
 * grow. The queue orders its items by a comparison function and can tie an item to a node whose
 * position it updates as the item moves, so that the item can later be removed from the middle.
 * The tests check contents and positions after each kind of change, along with the error each
 * refusal leaves.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/error.h>
#include <zyl/common/priority_queue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(ArrayListTest, DynamicListDoublesItsStorage) {
  zyl_array_list list;
  ASSERT_EQ(zyl_array_list_init_dynamic(&list, zyl_default_allocator(), 1, 8), 0);
  std::vector<size_t> sizes;
  for (uint64_t value = 1; value <= 3; ++value) {
    ASSERT_EQ(zyl_array_list_push_back(&list, &value), 0);
    sizes.push_back(list.current_size);
  }
  // Room for one 8-byte item at first, then doubled when the second and third items do not fit: 8,
  // 16, 32 bytes.
  EXPECT_EQ(sizes, (std::vector<size_t>{8, 16, 32}));
  uint64_t got = 0;
  ASSERT_EQ(zyl_array_list_get_at(&list, &got, 2), 0);
  EXPECT_EQ(got, 3u);
  // Three items make 2 the last valid index. Reading is checked against the length, although the
  // 32 bytes have room for a fourth item.
  EXPECT_EQ(zyl_array_list_get_at(&list, &got, 3), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);

  zyl_array_list_swap(&list, 0, 2);
  ASSERT_EQ(zyl_array_list_get_at(&list, &got, 0), 0);
  EXPECT_EQ(got, 3u);
  ASSERT_EQ(zyl_array_list_pop_back(&list), 0);
  EXPECT_EQ(zyl_array_list_length(&list), 2u);
  zyl_array_list_clean_up(&list);
  EXPECT_EQ(list.data, nullptr);

  // Half of SIZE_MAX times 4 does not fit in size_t, so the list is refused before storage is
  // requested.
  EXPECT_EQ(zyl_array_list_init_dynamic(&list, zyl_default_allocator(), SIZE_MAX / 2, 4), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);
}

TEST(ArrayListTest, SetPastTheEndZeroFillsTheGap) {
  zyl_array_list list;
  ASSERT_EQ(zyl_array_list_init_dynamic(&list, zyl_default_allocator(), 0, sizeof(uint32_t)), 0);
  // Storage that held other bytes before must not leak into the gap.
  const uint32_t filler = 0xFFFFFFFF;
  for (int i = 0; i < 8; ++i) ASSERT_EQ(zyl_array_list_push_back(&list, &filler), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(zyl_array_list_pop_back(&list), 0);
  // Writes behind the list's back. The length is 0 but the storage remains, so the zeros found
  // below can only come from set_at and not from the pops.
  std::fill_n(static_cast<uint32_t*>(list.data), 8, filler);

  const uint32_t value = 7;
  // Setting index 5 of an empty list makes the length 6, and indexes 0 to 4 become the gap that
  // has to read as zero.
  ASSERT_EQ(zyl_array_list_set_at(&list, &value, 5), 0);
  EXPECT_EQ(zyl_array_list_length(&list), 6u);
  for (size_t i = 0; i < 5; ++i) {
    // Starts at 1 so that a get that wrote nothing would not pass for a zero.
    uint32_t got = 1;
    ASSERT_EQ(zyl_array_list_get_at(&list, &got, i), 0);
    EXPECT_EQ(got, 0u) << i;
  }
  // The new length would be SIZE_MAX + 1, which wraps to 0.
  EXPECT_EQ(zyl_array_list_set_at(&list, &value, SIZE_MAX), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_OVERFLOW_DETECTED);
  zyl_array_list_clean_up(&list);

  ASSERT_EQ(zyl_array_list_init_dynamic(&list, zyl_default_allocator(), 0, 4), 0);
  EXPECT_EQ(zyl_array_list_pop_back(&list), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_LIST_EMPTY);
}

TEST(ArrayListTest, StaticListRefusesGrowth) {
  uint16_t storage[2];
  zyl_array_list list;
  zyl_array_list_init_static(&list, storage, 2, sizeof(uint16_t));
  const uint16_t value = 9;
  EXPECT_EQ(zyl_array_list_push_back(&list, &value), 0);
  EXPECT_EQ(zyl_array_list_push_back(&list, &value), 0);
  EXPECT_EQ(zyl_array_list_push_back(&list, &value), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
  // Index 2 is one past the end. A dynamic list would grow here, while a static one reports a bad
  // index, not the size error that push_back gives.
  EXPECT_EQ(zyl_array_list_set_at(&list, &value, 2), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
  EXPECT_EQ(zyl_array_list_length(&list), 2u);
}

TEST(ArrayListDeathTest, SwapOutOfRangeIsFatal) {
  uint8_t storage[4];
  zyl_array_list list;
  zyl_array_list_init_static(&list, storage, 4, 1);
  // The storage has room for 4 items but the length is still 0, so index 0 is already out of
  // range. Swap has no return value to report this with, hence the fatal check.
  EXPECT_DEATH(zyl_array_list_swap(&list, 0, 1), "a < list->length");
}

// Returns a positive value when a is larger, which puts the smallest item on top. Comparing avoids
// the overflow that x - y could have for values far apart.
int LaterIsBelow(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return x > y ? 1 : (x < y ? -1 : 0);
}

// Empties the queue in pop order. The final failed pop must mean that the queue is empty, so
// another error is not mistaken for the end.
std::vector<int> Drain(zyl_priority_queue* queue) {
  std::vector<int> out;
  int value = 0;
  while (zyl_priority_queue_pop(queue, &value) == 0) out.push_back(value);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_PRIORITY_QUEUE_EMPTY);
  return out;
}

TEST(PriorityQueueTest, PopsInOrder) {
  zyl_priority_queue queue;
  ASSERT_EQ(zyl_priority_queue_init_dynamic(&queue, zyl_default_allocator(), 2, sizeof(int),
                                            LaterIsBelow),
            0);
  for (int value : {5, 1, 4, 2, 3, 9, 0, 7, 6, 8})
    ASSERT_EQ(zyl_priority_queue_push(&queue, &value), 0);
  void* top = nullptr;
  // Gives a pointer to the item inside the queue and removes nothing, so 0 is still the first
  // value drained below.
  ASSERT_EQ(zyl_priority_queue_top(&queue, &top), 0);
  EXPECT_EQ(*static_cast<int*>(top), 0);
  EXPECT_TRUE(zyl_priority_queue_is_valid(&queue));
  EXPECT_EQ(Drain(&queue), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(zyl_priority_queue_top(&queue, &top), -1);
  zyl_priority_queue_clean_up(&queue);
}

TEST(PriorityQueueTest, RemovalThroughNodesKeepsPositionsTrue) {
  zyl_priority_queue queue;
  ASSERT_EQ(zyl_priority_queue_init_dynamic(&queue, zyl_default_allocator(), 1, sizeof(int),
                                            LaterIsBelow),
            0);
  const int plain = 50;
  // This item has no node, so the queue has to cope with a mix of items with and without one when
  // they change places.
  ASSERT_EQ(zyl_priority_queue_push(&queue, &plain), 0);  // before any node exists
  const int values[] = {8, 3, 6, 1, 9, 2, 7};
  // The queue keeps pointers to these nodes and writes to them on later pushes and removals, so
  // they must not move or go away while their items are queued.
  zyl_priority_queue_node nodes[7];
  for (int i = 0; i < 7; ++i) {
    zyl_priority_queue_node_init(&nodes[i]);
    ASSERT_EQ(zyl_priority_queue_push_ref(&queue, &values[i], &nodes[i]), 0);
  }
  EXPECT_TRUE(zyl_priority_queue_is_valid(&queue));
  // Follows each queued node to its slot and expects the value it was pushed with. A failed ASSERT
  // in here leaves only the lambda, not the test.
  auto check_positions = [&] {
    for (int i = 0; i < 7; ++i) {
      if (nodes[i].position == ZYL_PRIORITY_QUEUE_NOT_QUEUED) continue;
      void* item = nullptr;
      ASSERT_EQ(zyl_array_list_get_at_ptr(&queue.items, &item, nodes[i].position), 0);
      EXPECT_EQ(*static_cast<int*>(item), values[i]);
    }
  };
  check_positions();
  // Removing from the middle moves another item into the hole, so the positions of the remaining
  // nodes are checked after each removal.
  for (int i : {1, 4, 0}) {  // 3, 9, 8
    int removed = 0;
    ASSERT_EQ(zyl_priority_queue_remove(&queue, &removed, &nodes[i]), 0);
    EXPECT_EQ(removed, values[i]);
    EXPECT_EQ(nodes[i].position, ZYL_PRIORITY_QUEUE_NOT_QUEUED);
    check_positions();
  }
  int removed = 0;
  // Node 1 was removed in the loop and is marked as not queued, so a second removal is refused.
  EXPECT_EQ(zyl_priority_queue_remove(&queue, &removed, &nodes[1]), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_PRIORITY_QUEUE_BAD_NODE);

  // A node whose position points at another item is refused rather than removing that item.
  zyl_priority_queue_node stranger{0};
  EXPECT_EQ(zyl_priority_queue_remove(&queue, &removed, &stranger), -1);
  EXPECT_EQ(zyl_priority_queue_size(&queue), 5u);

  EXPECT_EQ(Drain(&queue), (std::vector<int>{1, 2, 6, 7, 50}));
  // Plain pops must reset the nodes too, not just removal through a node.
  for (const auto& node : nodes) EXPECT_EQ(node.position, ZYL_PRIORITY_QUEUE_NOT_QUEUED);
  zyl_priority_queue_clean_up(&queue);
}

TEST(PriorityQueueTest, StaticQueueRefusesNodesAndGrowth) {
  int storage[2];
  zyl_priority_queue queue;
  zyl_priority_queue_init_static(&queue, storage, 2, sizeof(int), LaterIsBelow);
  const int value = 4;
  zyl_priority_queue_node node;
  zyl_priority_queue_node_init(&node);
  // Refused before the item is stored: the queue stays empty and the node keeps its unqueued mark.
  // Plain pushes still work until the two slots are full.
  EXPECT_EQ(zyl_priority_queue_push_ref(&queue, &value, &node), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_UNSUPPORTED_OPERATION);
  EXPECT_EQ(zyl_priority_queue_size(&queue), 0u);
  EXPECT_EQ(node.position, ZYL_PRIORITY_QUEUE_NOT_QUEUED);
  EXPECT_EQ(zyl_priority_queue_push(&queue, &value), 0);
  EXPECT_EQ(zyl_priority_queue_push(&queue, &value), 0);
  EXPECT_EQ(zyl_priority_queue_push(&queue, &value), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
}

}  // namespace
