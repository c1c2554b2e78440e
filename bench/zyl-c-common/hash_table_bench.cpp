// Header-name and rule-engine look-ups go through the hash table; these measure look-ups near the
// 0.95 load factor, where Robin Hood probing keeps runs short, and a put-then-remove churn.
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/hash_table.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>
#include "support/bench_checks.h"

namespace {

// Owns the key texts and the cursors that point into them. The cursors are taken only after the
// last text is in place, since a string that moves can take its characters with it. For the same
// reason a copied Keys would hold cursors into the original's texts.
struct Keys {
  explicit Keys(size_t count) {
    texts.reserve(count);
    for (size_t i = 0; i < count; ++i) texts.push_back("x-header-name-" + std::to_string(i));
    for (const std::string& text : texts)
      cursors.push_back(zyl_byte_cursor_from_c_str(text.c_str()));
  }
  std::vector<std::string> texts;
  std::vector<zyl_byte_cursor> cursors;
};

// The table hands its keys over as untyped pointers, so each key given to it must be the address
// of a zyl_byte_cursor. Equality is by content, not by address.
bool CursorEq(const void* a, const void* b) {
  return zyl_byte_cursor_eq(static_cast<const zyl_byte_cursor*>(a),
                            static_cast<const zyl_byte_cursor*>(b));
}

void BM_HashTableFindNearFullLoad(benchmark::State& state) {
  const auto count = static_cast<size_t>(state.range(0));
  Keys keys(count);
  zyl_hash_table table;
  if (BenchFailed(state,
                  zyl_hash_table_init(&table, zyl_default_allocator(), count,
                                      zyl_hash_byte_cursor_ptr, CursorEq, nullptr, nullptr) != 0,
                  "the table was not made")) {
    return;
  }
  bool filled = true;
  for (zyl_byte_cursor& key : keys.cursors) {
    // After one failed put the short circuit skips the rest, and the flag stays false.
    filled = filled && zyl_hash_table_put(&table, &key, &key, nullptr) == 0;
  }
  if (BenchFailed(state, !filled, "the table was not filled")) {
    // From here on the table exists, so every way out has to clean it up.
    zyl_hash_table_clean_up(&table);
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    zyl_hash_element* element = nullptr;
    zyl_hash_table_find(&table, &keys.cursors[i], &element);
    // The pointer is reset to null before each look-up, so null here means the key was missed.
    if (BenchFailed(state, element == nullptr, "a key put in was not found")) break;
    benchmark::DoNotOptimize(element);
    // Walks the keys in order and wraps with a comparison, which keeps a division out of the timed
    // loop.
    i = i + 1 == count ? 0 : i + 1;
  }
  zyl_hash_table_clean_up(&table);
}
// The counts lie just under 0.95 of 32, 1024 and 65536, which are 30.4, 972.8 and 62259.2.
BENCHMARK(BM_HashTableFindNearFullLoad)->Arg(30)->Arg(970)->Arg(62000);

void BM_HashTablePutRemoveChurn(benchmark::State& state) {
  Keys keys(1024);
  zyl_hash_table table;
  if (BenchFailed(state,
                  zyl_hash_table_init(&table, zyl_default_allocator(), 1024,
                                      zyl_hash_byte_cursor_ptr, CursorEq, nullptr, nullptr) != 0,
                  "the table was not made")) {
    return;
  }
  bool filled = true;
  for (size_t k = 0; k < 512; ++k) {
    filled = filled && zyl_hash_table_put(&table, &keys.cursors[k], nullptr, nullptr) == 0;
  }
  if (BenchFailed(state, !filled, "the table was not filled")) {
    zyl_hash_table_clean_up(&table);
    return;
  }
  // Keys 0 to 511 are in the table. Each pass puts key i and removes the one 512 places away round
  // the ring: 512 goes in and 0 comes out, then 513 and 1. The table thus returns to 512 entries
  // after each pass, and the key being put is always absent.
  size_t i = 512;
  for (auto _ : state) {
    int removed = 0;
    const bool churned =
        zyl_hash_table_put(&table, &keys.cursors[i], nullptr, nullptr) == 0 &&
        zyl_hash_table_remove(&table, &keys.cursors[(i + 512) % 1024], nullptr, &removed) == 0;
    // The remove must also report that it took an entry out, or the table would be growing
    // unnoticed.
    if (BenchFailed(state, !churned || removed != 1, "the put or remove failed")) break;
    i = (i + 1) % 1024;
  }
  zyl_hash_table_clean_up(&table);
}
BENCHMARK(BM_HashTablePutRemoveChurn);

}  // namespace
