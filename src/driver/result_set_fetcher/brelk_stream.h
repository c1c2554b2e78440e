#pragma once
// The result object in object storage as a character stream: the get area is one block of the
// object in memory. Block k + 1 is downloaded (one ranged read, or four concurrent part reads for
// large blocks when UseMultipleBrelkThreads is "1") while block k is read, into a second buffer,
// so memory stays at two blocks whatever the object's length. The two buffers live as long as the
// stream and take turns; the transfer writes straight into the one it fills. Destroying the stream
// stops a download in flight and waits for it before its buffer is freed; a cancel of the call
// that waits for a download stops that download too.

#include <array>
#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "driver/connection_settings.h"
#include "driver/result_set_fetcher/brelk_block_buffer.h"
#include "driver/result_set_fetcher/csv_parser.h"
#include "driver/service/brelk_client.h"
#include "sdk/core/http/request_stop.h"

// Blocks at least this long are read in four parts when the connection asks for it.
inline constexpr uint64_t kBrelkMultipartThreshold = 100000000;
// The threshold in force: tests lower it, to read small objects in four parts.
inline std::atomic<uint64_t> gBrelkMultipartThreshold{kBrelkMultipartThreshold};

// Where a test holds a read that waits for the block being downloaded, with a cancel of the
// waiting call already relayed to the download, to land a cancel there. The driver sets no hook:
// the point costs one atomic load per block.
using BrelkBlockWaitHook = void (*)();
inline std::atomic<BrelkBlockWaitHook> gBrelkBlockWaitHook{nullptr};
inline void ReachBrelkBlockWaitTestPoint() {
  const BrelkBlockWaitHook hook = gBrelkBlockWaitHook.load(std::memory_order_acquire);
  if (__builtin_expect(hook != nullptr, 0)) hook();
}

class BrelkInputStream : public std::streambuf, public ResultLineSource {
 public:
  // `info` names the object and the block size (position 0). Learns the object's length and
  // reads the first block (none for an empty object) before it returns, then starts the download
  // of the second; the readers come from `makeReader` over the stream's own copy of `settings`.
  // Failures of either request leave here (BrelkAccessDenied, SqlException).
  BrelkInputStream(BrelkFileInfo info, const ConnectionSettings& settings,
                   BrelkReaderMaker makeReader);
  ~BrelkInputStream() override;
  BrelkInputStream(const BrelkInputStream&) = delete;
  BrelkInputStream& operator=(const BrelkInputStream&) = delete;

  // The next line without its line feed, replacing `line`; false at the end of the object. A
  // failed block read is thrown; the next read asks for that block again.
  bool ReadLine(std::string& line);
  // The same as a view, valid until the next read: into the block where the line lies in one,
  // else into a copy that the stream keeps.
  bool NextLine(std::string_view& line);
  bool AppendNextLine(std::string& line) override;

  // Bucket, file, the position after the get area, the object's length and the end flag.
  const BrelkFileInfo& FileInfo() const { return info_; }
  // Where in the object the next read starts.
  uint64_t Offset() const { return info_.position - static_cast<uint64_t>(egptr() - gptr()); }
  // Every byte of the object was read.
  bool AtEnd() const { return gptr() == egptr() && info_.endFlag; }
  // The next read starts at `offset` again (an earlier offset): at once where the block in hand
  // holds it, else by a read of the block from there, which the next read asks for.
  void ReturnTo(uint64_t offset);

 protected:
  int_type underflow() override;

 private:
  // Reads the block at `at` into `block`: the bytes received.
  uint64_t FetchBlock(BrelkBlockBuffer& block, const BrelkFileInfo& at);
  uint64_t FetchBlockWithMultipleParts(unsigned char* block, const BrelkFileInfo& at,
                                       uint64_t partSize);
  void StartNextBlock();
  // Makes the downloaded block the get area.
  void TakeNextBlock();
  void StopTransfer();

  BrelkFileInfo info_;
  const ConnectionSettings settings_;
  BrelkReaderMaker makeReader_;
  std::unique_ptr<BrelkObjectReader> reader_;
  // Made on first use, by the download, and kept for the stream's life.
  std::array<std::unique_ptr<BrelkObjectReader>, 4> partReaders_;
  bool multiple_ = false;
  uint64_t roomSize_ = 0;
  BrelkBlockBuffer current_;
  BrelkBlockBuffer next_;
  std::future<uint64_t> inFlight_;
  // Ends the download in flight: given when the stream goes, and when the call waiting for the
  // download is cancelled (taken back when the block had arrived whole all the same).
  Zyl::Http::StopSignal stop_;
  // A line that runs from one block into the next.
  std::string spanning_;
};
