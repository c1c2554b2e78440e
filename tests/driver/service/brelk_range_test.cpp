// The Range header of one block read and the check of the answer's Content-Range: a read asks
// for position to position + block size, both ends included (RFC 7233), so block size + 1 bytes.
#include "driver/service/brelk_range.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "driver/sql_exception.h"

namespace {

BrelkFileInfo RangeAt(uint64_t position, uint64_t blockSize, uint64_t fileLength) {
  BrelkFileInfo info;
  info.bucket = "bucket";
  info.file = "q.csv";
  info.position = position;
  info.blockSize = blockSize;
  info.fileLength = fileLength;
  return info;
}

TEST(BrelkRangeTest, EachRangeEndsBlockSizeBytesAfterItsStart) {
  const struct {
    uint64_t position;
    uint64_t blockSize;
    const char* text;
  } cases[] = {
      {0, 67108864, "bytes=0-67108864"},
      {100, 9, "bytes=100-109"},
      {10485761, 10485760, "bytes=10485761-20971521"},
      // A quarter of a four-part block: q bytes, so the block size q - 1.
      {100000000, 24999999, "bytes=100000000-124999999"},
      {7, 0, "bytes=7-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BrelkRangeText(RangeAt(c.position, c.blockSize, 1ULL << 40)), c.text);
  }
}

TEST(BrelkRangeTest, TheAnswerHoldsTheRangeAndNotAByteMore) {
  constexpr uint64_t kBlock = 10485760;
  constexpr uint64_t kLength = 3 * kBlock;
  const auto accepted = [&](uint64_t position, const std::string& contentRange, uint64_t written) {
    try {
      CheckBrelkRangeReply(RangeAt(position, kBlock, kLength), contentRange, written);
      return true;
    } catch (const SqlException& refused) {
      EXPECT_EQ(refused.GetSqlState(), "HY000");
      return false;
    }
  };
  EXPECT_TRUE(accepted(0, "bytes 0-10485760/31457280", kBlock + 1));
  EXPECT_TRUE(accepted(kBlock + 1, "bytes 10485761-20971521/31457280", kBlock + 1));
  // One byte short of the range, or one past it, is another range.
  EXPECT_FALSE(accepted(0, "bytes 0-10485759/31457280", kBlock));
  EXPECT_FALSE(accepted(0, "bytes 0-10485761/31457280", kBlock + 2));
  // The last block is cut at the object's end.
  EXPECT_TRUE(accepted(2 * kBlock + 10, "bytes 20971530-31457279/31457280", kBlock - 10));
  // A whole-object answer fits only a range that covers the object.
  EXPECT_FALSE(accepted(0, "", kLength));
  CheckBrelkRangeReply(RangeAt(0, kBlock, 100), "", 100);
}

}  // namespace
