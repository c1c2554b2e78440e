/*
 * Checks the hash table, the hash functions, the insertion-ordered table and the two caches built
 * around the same callbacks. Keys and values are passed as pointers to locals, so those must
 * outlive the table and keep their addresses. Ownership is followed through CountDestroy, which
 * records destroyed pointers in one global map that the tests using it clear first. Weak hash
 * functions force collisions on purpose, so that growth, removal and iteration have to deal with
 * long runs of occupied slots.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/cache.h>
#include <zyl/common/error.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/linked_hash_table.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// The fields must keep the order and sizes of the table's own block, because View reinterprets
// that memory without a check.
struct SlotStateView {  // the start of the table's block, enough to read sizes
  void* fns[4];
  void* alloc;
  size_t size;
  size_t entry_count;
  size_t max_load;
};

// The pointer leads into the table's current block, so take a new view after an insertion or
// clean-up instead of keeping an old one.
const SlotStateView* View(const zyl_hash_table& table) {
  return reinterpret_cast<const SlotStateView*>(table.p_impl);
}

// Gives all keys the same hash, so the whole table becomes a single run.
uint64_t AlwaysZero(const void*) { return 0; }
// Seven possible hashes for non-negative keys. Like IntEq it dereferences its argument, so a null
// key works only if the table handles it without calling either function.
uint64_t IntHash(const void* key) { return *static_cast<const int*>(key) % 7; }
bool IntEq(const void* a, const void* b) {
  return *static_cast<const int*>(a) == *static_cast<const int*>(b);
}

// Counts what the table destroys, by pointer.
std::map<const void*, int> destroyed;
// The callback receives nothing but the item, hence the global map. Counting by address makes a
// double destroy show up as 2.
void CountDestroy(void* item) { ++destroyed[item]; }

TEST(HashTableTest, SizingFollowsPowersOfTwoAndTheLoadFactor) {
  struct Case {
    // The limit stays below the slot count, so a free slot remains to end a search: 2 slots take 1
    // entry, 32 take 30 and 64 take 60. A request of 33 is rounded up to 64.
    size_t requested, slots, grow_at;
  } const cases[] = {{0, 2, 1}, {1, 2, 1}, {2, 2, 1}, {32, 32, 30}, {33, 64, 60}};
  for (const Case& c : cases) {
    zyl_hash_table table;
    ASSERT_EQ(zyl_hash_table_init(&table, zyl_default_allocator(), c.requested, zyl_hash_ptr,
                                  zyl_ptr_eq, nullptr, nullptr),
              0);
    EXPECT_EQ(View(table)->size, c.slots) << c.requested;
    EXPECT_EQ(View(table)->max_load, c.grow_at) << c.requested;
    zyl_hash_table_clean_up(&table);
    EXPECT_EQ(table.p_impl, nullptr);
  }
}

TEST(HashTableTest, CollidingKeysSurviveGrowthAndRemovalInsideARun) {
  zyl_hash_table table;
  ASSERT_EQ(
      zyl_hash_table_init(&table, zyl_default_allocator(), 0, AlwaysZero, IntEq, nullptr, nullptr),
      0);
  // Sized up front, because the table holds pointers to the elements and a reallocation would
  // leave them dangling.
  std::vector<int> keys(100);
  for (int i = 0; i < 100; ++i) {
    keys[i] = i;
    int created = 0;
    ASSERT_EQ(zyl_hash_table_put(&table, &keys[i], &keys[i], &created), 0);
    EXPECT_EQ(created, 1);
  }
  EXPECT_EQ(zyl_hash_table_get_entry_count(&table), 100u);
  // 64 slots take 60 entries at most, so 100 entries need at least 128.
  EXPECT_GE(View(table)->size, 128u);
  // Remove from the middle of the one long run; everything else must stay reachable.
  for (int i = 10; i < 100; i += 10) {
    int present = 0;
    EXPECT_EQ(zyl_hash_table_remove(&table, &keys[i], nullptr, &present), 0);
    EXPECT_EQ(present, 1);
  }
  for (int i = 0; i < 100; ++i) {
    zyl_hash_element* element = nullptr;
    // Found only through IntEq, as the address differs from that of the stored key.
    int probe = i;  // an equal key at another address
    zyl_hash_table_find(&table, &probe, &element);
    // The removal loop began at 10, so key 0 is still present.
    if (i % 10 == 0 && i != 0) {
      EXPECT_EQ(element, nullptr) << i;
    } else {
      ASSERT_NE(element, nullptr) << i;
      EXPECT_EQ(element->value, &keys[i]);
    }
  }
  zyl_hash_table_clean_up(&table);
}

TEST(HashTableTest, NullKeyIsFoundAgain) {
  zyl_hash_table table;
  ASSERT_EQ(
      zyl_hash_table_init(&table, zyl_default_allocator(), 4, IntHash, IntEq, nullptr, nullptr), 0);
  int value = 5;
  // IntHash would read through the null pointer, so this entry has to be hashed and compared
  // without the callbacks.
  ASSERT_EQ(zyl_hash_table_put(&table, nullptr, &value, nullptr), 0);
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&table, nullptr, &element);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->value, &value);
  zyl_hash_table_clean_up(&table);
}

TEST(HashTableTest, PutOverAPresentKeyDestroysOnlyWhatIsReplaced) {
  destroyed.clear();
  zyl_hash_table table;
  ASSERT_EQ(zyl_hash_table_init(&table, zyl_default_allocator(), 4, IntHash, IntEq, CountDestroy,
                                CountDestroy),
            0);
  int key = 1, equal_key = 1, value = 10, other_value = 11;
  ASSERT_EQ(zyl_hash_table_put(&table, &key, &value, nullptr), 0);
  // Starts at -1 so that the 0 expected below must have been written by the call.
  int created = -1;
  // The same pair again: nothing may be destroyed (it is still held).
  ASSERT_EQ(zyl_hash_table_put(&table, &key, &value, &created), 0);
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(destroyed.empty());
  // The same key pointer, a new value: only the old value goes.
  ASSERT_EQ(zyl_hash_table_put(&table, &key, &other_value, nullptr), 0);
  EXPECT_EQ(destroyed, (std::map<const void*, int>{{&value, 1}}));
  // An equal key at another address: the old key goes too.
  ASSERT_EQ(zyl_hash_table_put(&table, &equal_key, &value, nullptr), 0);
  // The first value is held again although its count is 1, which is harmless because CountDestroy
  // frees nothing. Its count must not rise with this put.
  EXPECT_EQ(destroyed, (std::map<const void*, int>{{&value, 1}, {&key, 1}, {&other_value, 1}}));
  // Removal with a receiving element hands the pair over untouched.
  zyl_hash_element old{};
  destroyed.clear();
  zyl_hash_table_remove(&table, &key, &old, nullptr);
  // The lookup used &key, but the pair handed over carries &equal_key, the pointer stored by the
  // last put.
  EXPECT_EQ(old.key, &equal_key);
  EXPECT_TRUE(destroyed.empty());
  zyl_hash_table_clean_up(&table);
}

TEST(HashTableTest, DeletingEveryElementWhileIteratingVisitsEachOnce) {
  // A weak hash keeps the runs long, so shifts wrap around the end of the slots.
  for (size_t count : {1u, 7u, 30u, 61u}) {
    zyl_hash_table table;
    ASSERT_EQ(
        zyl_hash_table_init(&table, zyl_default_allocator(), 8, IntHash, IntEq, nullptr, nullptr),
        0);
    std::vector<int> keys(count);
    for (size_t i = 0; i < count; ++i) {
      // Modulo 7 these keys give 6, 5, 4, 3, 2, 1, 0 and then 6 again, so the collisions are
      // spread evenly over seven runs that merge into each other.
      keys[i] = static_cast<int>(i * 13 + 6);
      zyl_hash_table_put(&table, &keys[i], nullptr, nullptr);
    }
    // A multiset, because a plain set would hide an element that is visited twice.
    std::multiset<int> visited;
    for (zyl_hash_iter it = zyl_hash_table_iter_begin(&table); !zyl_hash_table_iter_done(&it);
         zyl_hash_table_iter_next(&it)) {
      visited.insert(*static_cast<const int*>(it.element.key));
      // Removing an element can move a later one into the freed slot. The iter_next that follows
      // must neither skip that one nor return another twice.
      zyl_hash_table_iter_delete(&it, false);
    }
    EXPECT_EQ(visited, std::multiset<int>(keys.begin(), keys.end())) << count;
    EXPECT_EQ(zyl_hash_table_get_entry_count(&table), 0u);
    zyl_hash_table_clean_up(&table);
  }
}

TEST(HashTableTest, ForeachDeletesAndReportsErrors) {
  zyl_hash_table table;
  ASSERT_EQ(
      zyl_hash_table_init(&table, zyl_default_allocator(), 8, IntHash, IntEq, nullptr, nullptr), 0);
  int keys[20];
  for (int i = 0; i < 20; ++i) {
    keys[i] = i;
    zyl_hash_table_put(&table, &keys[i], nullptr, nullptr);
  }
  // Both results contain the continue flag, so the walk goes on past deleted and kept elements
  // alike. Of the keys 0 to 19 the ten odd ones go.
  auto delete_odd = [](void*, zyl_hash_element* element) {
    const bool odd = *static_cast<const int*>(element->key) % 2 == 1;
    return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE | (odd ? ZYL_COMMON_HASH_TABLE_ITER_DELETE : 0);
  };
  EXPECT_EQ(zyl_hash_table_foreach(&table, delete_odd, nullptr), 0);
  EXPECT_EQ(zyl_hash_table_get_entry_count(&table), 10u);
  auto fail = [](void*, zyl_hash_element*) { return int{ZYL_COMMON_HASH_TABLE_ITER_ERROR}; };
  // Cleared first so that the code read below comes from this walk. The callback raises nothing
  // itself, and the table then reports the unknown error.
  zyl_reset_error();
  EXPECT_EQ(zyl_hash_table_foreach(&table, fail, nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_UNKNOWN);
  zyl_hash_table_clean_up(&table);
}

TEST(HashFunctionTest, Lookup3MatchesItsPublishedSelfTest) {
  // The empty rows can be followed by hand: b is 0xdeadbeef + c_in and c is b + b_in, both modulo
  // 2^32. In the third row b is 0xdeadbeef + 0xdeadbeef = 0xbd5b7dde, and adding 0xdeadbeef once
  // more gives c = 0x9c093ccd.
  struct Case {
    const char* text;
    uint32_t c_in, b_in, c_out, b_out;
  } const cases[] = {
      {"", 0, 0, 0xdeadbeef, 0xdeadbeef},
      {"", 0, 0xdeadbeef, 0xbd5b7dde, 0xdeadbeef},
      {"", 0xdeadbeef, 0xdeadbeef, 0x9c093ccd, 0xbd5b7dde},
      {"Four score and seven years ago", 0, 0, 0x17770551, 0xce7226e6},
      {"Four score and seven years ago", 0, 1, 0xe3607cae, 0xbd371de4},
      {"Four score and seven years ago", 1, 0, 0xcd628161, 0x6cbea4b3},
  };
  for (const Case& c : cases) {
    // The function reads its two seeds from these variables and overwrites them with the results,
    // so it gets copies.
    uint32_t pc = c.c_in, pb = c.b_in;
    zyl_lookup3_hashlittle2(c.text, std::strlen(c.text), &pc, &pb);
    EXPECT_EQ(pc, c.c_out) << c.text << " " << c.c_in << " " << c.b_in;
    EXPECT_EQ(pb, c.b_out) << c.text << " " << c.c_in << " " << c.b_in;
  }
}

TEST(HashFunctionTest, CursorHashesAgreeWithTheirTextForms) {
  zyl_byte_cursor host = zyl_byte_cursor_from_c_str("Host");
  zyl_byte_cursor upper = zyl_byte_cursor_from_c_str("HOST");
  EXPECT_EQ(zyl_hash_byte_cursor_ptr_ignore_case(&host),
            zyl_hash_byte_cursor_ptr_ignore_case(&upper));
  EXPECT_NE(zyl_hash_byte_cursor_ptr(&host), zyl_hash_byte_cursor_ptr(&upper));
  // Equal hashes for both forms let a cursor and a C string with the same text address the same
  // slot.
  EXPECT_EQ(zyl_hash_byte_cursor_ptr(&host), zyl_hash_c_string("Host"));
  zyl_byte_cursor empty{};
  // With no bytes to mix in, the result is the FNV-1a offset basis itself.
  EXPECT_EQ(zyl_hash_byte_cursor_ptr_ignore_case(&empty), 0xcbf29ce484222325ULL);
  // FNV-1a of "a": one step from the offset basis.
  zyl_byte_cursor a = zyl_byte_cursor_from_c_str("A");
  // The letter is folded to lower case before hashing, so "A" yields the value for "a".
  EXPECT_EQ(zyl_hash_byte_cursor_ptr_ignore_case(&a), 0xaf63dc4c8601ec8cULL);
}

TEST(LinkedHashTableTest, RePuttingMovesTheEntryToTheBackAndKeepsTheSameValue) {
  destroyed.clear();
  zyl_linked_hash_table table;
  ASSERT_EQ(zyl_linked_hash_table_init(&table, zyl_default_allocator(), IntHash, IntEq, nullptr,
                                       CountDestroy, 4),
            0);
  int keys[3] = {1, 2, 3};
  int values[3] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) zyl_linked_hash_table_put(&table, &keys[i], &values[i]);
  // The order 1, 2, 3 becomes 2, 3, 1.
  ASSERT_EQ(zyl_linked_hash_table_put(&table, &keys[0], &values[0]), 0);
  EXPECT_TRUE(destroyed.empty());  // the value is still the entry's
  EXPECT_EQ(zyl_linked_hash_table_front(&table)->key, &keys[1]);
  EXPECT_EQ(zyl_linked_hash_table_back(&table)->key, &keys[0]);
  void* found = nullptr;
  zyl_linked_hash_table_find(&table, &keys[0], &found);
  EXPECT_EQ(found, &values[0]);
  zyl_linked_hash_table_clean_up(&table);
  // Clean-up destroys the three values, including the one that was put twice.
  EXPECT_EQ(destroyed.size(), 3u);
}

// One row per eviction policy, so the same sequence of calls can run against both constructors.
struct CacheCase {
  const char* name;
  zyl_cache* (*make)(zyl_allocator*, zyl_hash_fn*, zyl_hash_callback_eq_fn*,
                     zyl_hash_callback_destroy_fn*, zyl_hash_callback_destroy_fn*, size_t);
  int evicted;  // index among a, b
};

TEST(CacheTest, LruEvictsTheLeastRecentlyUsedAndFifoTheOldest) {
  const CacheCase cases[] = {{"lru", zyl_cache_new_lru, 1}, {"fifo", zyl_cache_new_fifo, 0}};
  for (const CacheCase& c : cases) {
    destroyed.clear();
    zyl_cache* cache = c.make(zyl_default_allocator(), IntHash, IntEq, nullptr, CountDestroy, 2);
    ASSERT_NE(cache, nullptr);
    int keys[3] = {1, 2, 3};
    int values[3] = {10, 20, 30};
    zyl_cache_put(cache, &keys[0], &values[0]);
    zyl_cache_put(cache, &keys[1], &values[1]);
    void* found = nullptr;
    // This lookup is what separates the policies. It makes key 1 the most recently used, so the
    // LRU cache drops key 2 on the next put, while the FIFO cache ignores the lookup and drops key
    // 1.
    zyl_cache_find(cache, &keys[0], &found);
    EXPECT_EQ(found, &values[0]) << c.name;
    zyl_cache_put(cache, &keys[2], &values[2]);
    EXPECT_EQ(zyl_cache_get_element_count(cache), 2u) << c.name;
    zyl_cache_find(cache, &keys[c.evicted], &found);
    // found still held the first value from the lookup above, so a miss has to write null.
    EXPECT_EQ(found, nullptr) << c.name;
    // Compared before the cache is destroyed, since that would add the two remaining values.
    EXPECT_EQ(destroyed, (std::map<const void*, int>{{&values[c.evicted], 1}})) << c.name;
    zyl_cache_destroy(cache);
  }
}

TEST(CacheTest, LruExtrasRotateAndPeek) {
  zyl_cache* cache =
      zyl_cache_new_lru(zyl_default_allocator(), IntHash, IntEq, nullptr, nullptr, 5);
  EXPECT_EQ(zyl_lru_cache_get_mru_element(cache), nullptr);
  EXPECT_EQ(zyl_lru_cache_use_lru_element(cache), nullptr);
  int keys[3] = {1, 2, 3};
  int values[3] = {10, 20, 30};
  for (int i = 0; i < 3; ++i) zyl_cache_put(cache, &keys[i], &values[i]);
  EXPECT_EQ(zyl_lru_cache_get_mru_element(cache), &values[2]);
  // Asked twice to show that peeking does not change the order.
  EXPECT_EQ(zyl_lru_cache_get_mru_element(cache), &values[2]);
  const void* expected[] = {&values[0], &values[1], &values[2], &values[0]};
  // Using the oldest element also makes it the newest, so three calls go once round the entries
  // and the fourth returns the first value again.
  for (const void* value : expected) EXPECT_EQ(zyl_lru_cache_use_lru_element(cache), value);
  zyl_cache_destroy(cache);
}

TEST(CacheTest, ZeroCapacityDropsWhatWasJustPut) {
  destroyed.clear();
  zyl_cache* cache =
      zyl_cache_new_fifo(zyl_default_allocator(), IntHash, IntEq, CountDestroy, CountDestroy, 0);
  int key = 1, value = 10;
  // The put succeeds, yet key and value are already destroyed when it returns. A caller must not
  // touch them afterwards, even on success.
  EXPECT_EQ(zyl_cache_put(cache, &key, &value), 0);
  EXPECT_EQ(zyl_cache_get_element_count(cache), 0u);
  EXPECT_EQ(destroyed, (std::map<const void*, int>{{&key, 1}, {&value, 1}}));
  zyl_cache_destroy(cache);
}

}  // namespace
