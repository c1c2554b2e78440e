#include "sdk/core/utils/memory/zyl_memory.h"

#include <string>

#include <gtest/gtest.h>

namespace Zyl {
namespace {

struct Counted {
  explicit Counted(int& destroyed) : destroyed_(destroyed) {}
  virtual ~Counted() { ++destroyed_; }
  int& destroyed_;
};
struct Padding {
  virtual ~Padding() = default;
  std::string text = "padding";
};
// The second base sits at an offset, so a pointer to it is not the block's address.
struct Derived : Padding, Counted {
  explicit Derived(int& destroyed) : Counted(destroyed) {}
};

TEST(ZylMemoryTest, DeleteThroughASecondBaseReturnsTheWholeBlock) {
  int destroyed = 0;
  Counted* object = New<Derived>("test", destroyed);
  ASSERT_NE(static_cast<void*>(object), dynamic_cast<void*>(object));
  Delete(object);  // ASan reports a bad free if the most-derived address was not used
  EXPECT_EQ(destroyed, 1);

  {
    UniquePtr<Counted> owned = MakeUnique<Derived>("test", destroyed);
    ASSERT_NE(owned, nullptr);
  }
  EXPECT_EQ(destroyed, 2);
  Delete(static_cast<Counted*>(nullptr));
}

TEST(ZylMemoryTest, ArraysAndNullBlocks) {
  EXPECT_EQ(NewArray<char>(0, "test"), nullptr);
  EXPECT_EQ(NewArray<uint64_t>(static_cast<size_t>(-1) / 4, "test"), nullptr);  // size overflows
  char* block = NewArray<char>(16, "test");
  ASSERT_NE(block, nullptr);
  block[15] = 'x';
  Free(block);
  Free(nullptr);
}

}  // namespace
}  // namespace Zyl
