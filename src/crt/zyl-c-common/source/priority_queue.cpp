/*
 * Keeps items in a binary heap laid out in an array list, with the item that compares lowest at
 * index 0 and the children of i at 2i + 1 and 2i + 2. A push appends and sifts up; pop and remove
 * share one routine that fills the gap with the last item and restores the order. Items pushed
 * with a node can be removed from the middle, because a second array runs parallel to the items
 * and each swap updates the positions stored in the nodes. That array is created only when the
 * first node arrives, and from then on both must have the same length.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/fatal_assert.h>
#include <zyl/common/priority_queue.h>

#include <cstring>

namespace {

using Node = zyl_priority_queue_node;

bool NodeSlotsInUse(const zyl_priority_queue* queue) { return queue->node_slots.data != nullptr; }

void* ItemAt(const zyl_priority_queue* queue, size_t index) {
  return static_cast<uint8_t*>(queue->items.data) + index * queue->items.item_size;
}

Node*& SlotAt(const zyl_priority_queue* queue, size_t index) {
  return static_cast<Node**>(queue->node_slots.data)[index];
}

// Moves the node slots in step with the items and then rewrites the positions. A null slot belongs
// to an item pushed without a node.
void Swap(zyl_priority_queue* queue, size_t a, size_t b) {
  zyl_array_list_swap(&queue->items, a, b);
  if (!NodeSlotsInUse(queue)) return;
  zyl_array_list_swap(&queue->node_slots, a, b);
  if (SlotAt(queue, a) != nullptr) SlotAt(queue, a)->position = a;
  if (SlotAt(queue, b) != nullptr) SlotAt(queue, b)->position = b;
}

bool SiftUp(zyl_priority_queue* queue, size_t i) {
  bool moved = false;
  while (i > 0) {
    const size_t parent = (i - 1) / 2;
    // Stopping on equality avoids needless swaps, so equal items have no guaranteed order.
    if (queue->compare(ItemAt(queue, parent), ItemAt(queue, i)) <= 0) break;
    Swap(queue, parent, i);
    i = parent;
    moved = true;
  }
  return moved;
}

void SiftDown(zyl_priority_queue* queue, size_t i) {
  const size_t count = queue->items.length;
  while (2 * i + 1 < count) {
    size_t m = i;
    const size_t left = 2 * i + 1;
    const size_t right = 2 * i + 2;
    if (queue->compare(ItemAt(queue, i), ItemAt(queue, left)) > 0) m = left;
    // Compares with the winner so far, so m ends at the smallest of the three: for 5 over 3 and 2,
    // m goes left, then right, and 2 moves up.
    if (right < count && queue->compare(ItemAt(queue, m), ItemAt(queue, right)) > 0) m = right;
    if (m == i) break;
    Swap(queue, m, i);
    i = m;
  }
}

// Copies the item out first, so a bad index fails before the heap changes.
int RemoveAt(zyl_priority_queue* queue, void* item, size_t index) {
  if (zyl_array_list_get_at(&queue->items, item, index) != 0) return -1;
  const size_t last = queue->items.length - 1;
  if (index != last) Swap(queue, index, last);
  zyl_array_list_pop_back(&queue->items);
  if (NodeSlotsInUse(queue)) {
    // The swap has brought the removed item's slot to the end; its node must be read before the
    // slot is popped.
    Node* removed = SlotAt(queue, last);
    if (removed != nullptr) removed->position = ZYL_PRIORITY_QUEUE_NOT_QUEUED;
    zyl_array_list_pop_back(&queue->node_slots);
  }
  // The item moved in comes from another branch and may belong higher or lower. In 1, 10, 2, 11,
  // 12, 3, removing 11 at index 3 puts 3 below 10, so it must rise. Sifting down is needed only if
  // it did not move up.
  if (index != last && (index == 0 || !SiftUp(queue, index))) SiftDown(queue, index);
  return 0;
}

}  // namespace

extern "C" {

int zyl_priority_queue_init_dynamic(zyl_priority_queue* queue, zyl_allocator* alloc,
                                    size_t initial_item_count, size_t item_size,
                                    zyl_priority_queue_compare_fn* compare) {
  ZYL_FATAL_ASSERT_NOT_NULL(queue);
  ZYL_FATAL_ASSERT_NOT_NULL(alloc);
  ZYL_FATAL_ASSERT(item_size > 0);
  queue->compare = compare;
  queue->node_slots = zyl_array_list{};
  return zyl_array_list_init_dynamic(&queue->items, alloc, initial_item_count, item_size);
}

void zyl_priority_queue_init_static(zyl_priority_queue* queue, void* raw_array, size_t item_count,
                                    size_t item_size, zyl_priority_queue_compare_fn* compare) {
  ZYL_FATAL_ASSERT_NOT_NULL(queue);
  queue->compare = compare;
  queue->node_slots = zyl_array_list{};
  zyl_array_list_init_static(&queue->items, raw_array, item_count, item_size);
}

void zyl_priority_queue_clean_up(zyl_priority_queue* queue) {
  zyl_array_list_clean_up(&queue->items);
  if (NodeSlotsInUse(queue)) zyl_array_list_clean_up(&queue->node_slots);
  queue->node_slots = zyl_array_list{};
}

bool zyl_priority_queue_is_valid(const zyl_priority_queue* queue) {
  if (queue == nullptr || queue->compare == nullptr) return false;
  const zyl_array_list& items = queue->items;
  if (items.item_size == 0 || (items.length != 0 && items.data == nullptr) ||
      items.length * items.item_size > items.current_size) {
    return false;
  }
  const zyl_array_list& slots = queue->node_slots;
  // Without a slot array its fields must all be zero, as both init functions leave them.
  if (!NodeSlotsInUse(queue)) {
    return slots.alloc == nullptr && slots.current_size == 0 && slots.length == 0 &&
           slots.item_size == 0;
  }
  return slots.item_size == sizeof(Node*) && slots.length == items.length &&
         slots.alloc == items.alloc;
}

int zyl_priority_queue_push(zyl_priority_queue* queue, const void* item) {
  return zyl_priority_queue_push_ref(queue, item, nullptr);
}

int zyl_priority_queue_push_ref(zyl_priority_queue* queue, const void* item, Node* node) {
  if (zyl_array_list_push_back(&queue->items, item) != 0) return -1;
  const size_t n = queue->items.length;

  if (node != nullptr && !NodeSlotsInUse(queue)) {
    // The slot array needs an allocator, so a queue without one refuses nodes, and the item just
    // appended is taken back.
    if (queue->items.alloc == nullptr) {
      zyl_array_list_pop_back(&queue->items);
      return zyl_raise_error(ZYL_ERROR_UNSUPPORTED_OPERATION);
    }
    if (zyl_array_list_init_dynamic(&queue->node_slots, queue->items.alloc, n, sizeof(Node*)) !=
        0) {
      zyl_array_list_pop_back(&queue->items);
      return -1;
    }
    std::memset(queue->node_slots.data, 0, queue->node_slots.current_size);
    // If the third push is the first with a node, n is 3: two null slots stand for the earlier
    // items and the write at index 2 adds the new one.
    queue->node_slots.length = n - 1;  // earlier items were pushed without a node
  }
  if (NodeSlotsInUse(queue)) {
    Node* slot = node;
    if (zyl_array_list_set_at(&queue->node_slots, &slot, n - 1) != 0) {
      zyl_array_list_pop_back(&queue->items);
      return -1;
    }
  }
  // Set before sifting, because Swap corrects positions only for items that move.
  if (node != nullptr) node->position = n - 1;
  SiftUp(queue, n - 1);
  return 0;
}

int zyl_priority_queue_pop(zyl_priority_queue* queue, void* item) {
  if (queue->items.length == 0) return zyl_raise_error(ZYL_ERROR_PRIORITY_QUEUE_EMPTY);
  return RemoveAt(queue, item, 0);
}

int zyl_priority_queue_remove(zyl_priority_queue* queue, void* item, const Node* node) {
  // The range check comes first so that the slot lookup stays within the array. Comparing the slot
  // with the node rejects one that belongs to another queue.
  if (node->position >= queue->items.length || !NodeSlotsInUse(queue) ||
      SlotAt(queue, node->position) != node) {
    return zyl_raise_error(ZYL_ERROR_PRIORITY_QUEUE_BAD_NODE);
  }
  return RemoveAt(queue, item, node->position);
}

// Hands out a pointer into the queue's storage, so a later push or removal can change or
// invalidate what it refers to.
int zyl_priority_queue_top(const zyl_priority_queue* queue, void** item) {
  if (queue->items.length == 0) return zyl_raise_error(ZYL_ERROR_PRIORITY_QUEUE_EMPTY);
  *item = ItemAt(queue, 0);
  return 0;
}

size_t zyl_priority_queue_size(const zyl_priority_queue* queue) { return queue->items.length; }

void zyl_priority_queue_node_init(Node* node) { node->position = ZYL_PRIORITY_QUEUE_NOT_QUEUED; }

}  // extern "C"
