/*
 * Pins down how Array and ByteBuffer own their elements: destruction order, deep copies, emptied
 * move sources and a null data pointer at length zero.
 */
#include "sdk/core/utils/array.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Zyl::Utils {
namespace {

struct Recorded {
  static inline std::vector<int> destroyed;
  int id = 0;
  ~Recorded() { destroyed.push_back(id); }
};

TEST(ArrayTest, ElementsAreBuiltAndDestroyedLastToFirst) {
  // The list is static and outlives the test, so earlier entries must go first.
  Recorded::destroyed.clear();
  {
    Array<Recorded> items(3);
    ASSERT_EQ(items.GetLength(), 3u);
    // Ids 1, 2, 3 follow the index, so the list 3, 2, 1 below means the last element died first.
    for (size_t i = 0; i < 3; ++i) items[i].id = static_cast<int>(i) + 1;
  }
  EXPECT_EQ(Recorded::destroyed, (std::vector<int>{3, 2, 1}));

  Array<std::string> texts(2);
  EXPECT_EQ(texts[0], "");
  EXPECT_EQ(Array<std::string>(0).GetUnderlyingData(), nullptr);
}

TEST(ArrayTest, CopiesAreDeepAndMovesLeaveTheSourceEmpty) {
  const unsigned char bytes[] = {1, 2, 3};
  ByteBuffer original(bytes, 3);
  ByteBuffer copy(original);
  copy[0] = 9;
  EXPECT_EQ(original[0], 1);
  EXPECT_NE(copy.GetUnderlyingData(), original.GetUnderlyingData());

  ByteBuffer moved(std::move(copy));
  EXPECT_EQ(copy.GetLength(), 0u);
  EXPECT_EQ(copy.GetUnderlyingData(), nullptr);
  EXPECT_EQ(moved[0], 9);

  // The block held before a move assignment is freed (the leak checker sees it otherwise).
  original = std::move(moved);
  EXPECT_EQ(original[0], 9);
  EXPECT_EQ(moved.GetUnderlyingData(), nullptr);

  Array<std::string> texts(2);
  texts[1] = "kept";
  Array<std::string> textCopy(1);
  textCopy = texts;
  texts[1] = "changed";
  ASSERT_EQ(textCopy.GetLength(), 2u);
  EXPECT_EQ(textCopy[1], "kept");
  // The reference names textCopy itself, making this a self-assignment; freeing the old block
  // before copying would lose "kept".
  auto& sameArray = textCopy;
  textCopy = sameArray;
  EXPECT_EQ(textCopy[1], "kept");
}

TEST(ArrayTest, ByteArraysFromNoSourceOrNoLength) {
  ByteBuffer none(nullptr, 0);
  EXPECT_EQ(none.GetLength(), 0u);
  EXPECT_EQ(none.GetUnderlyingData(), nullptr);
  const unsigned char byte = 7;
  // A valid pointer with length 0 still gives null data, so null does not imply a null source.
  ByteBuffer empty(&byte, 0);
  EXPECT_EQ(empty.GetUnderlyingData(), nullptr);
  ByteBuffer emptyCopy(empty);
  EXPECT_EQ(emptyCopy.GetUnderlyingData(), nullptr);
}

}  // namespace
}  // namespace Zyl::Utils
