#pragma once
// The byte range that one read of a result object asks object storage for, and the check of the
// Content-Range that the answer carries.

#include <cstdint>
#include <string>

// The result object and where its reading stands.
struct BrelkFileInfo {
  // The location between "brelk://" and its last "/" (bucket and key prefix), and the rest; for a
  // directory bucket the bucket alone, and the rest as the key.
  std::string bucket;
  std::string file;
  // The first byte of the next range to read.
  uint64_t position = 0;
  // A range covers position to position + blockSize, both included: blockSize + 1 bytes.
  uint64_t blockSize = 0;
  // The length HeadObject reported.
  uint64_t fileLength = 0;
  bool endFlag = false;
};

// The bytes one range asks for: the block size + 1 (a range names its first and its last byte).
inline uint64_t BrelkRangeBytes(const BrelkFileInfo& info) {
  return info.blockSize < UINT64_MAX ? info.blockSize + 1 : UINT64_MAX;
}

// "bytes=<position>-<position + blockSize>".
std::string BrelkRangeText(const BrelkFileInfo& info);

// Checks a ranged reply of `written` bytes whose Content-Range header is `contentRange` (empty
// when the reply had none) against the range that `info` asked for; throws SqlException HY000
// naming the range when it is not exactly that range. A reply without Content-Range passes only
// when it holds the whole object and the range covers it.
void CheckBrelkRangeReply(const BrelkFileInfo& info, const std::string& contentRange,
                          uint64_t written);
