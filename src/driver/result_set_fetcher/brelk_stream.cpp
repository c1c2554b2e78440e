#include "driver/result_set_fetcher/brelk_stream.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

BrelkInputStream::BrelkInputStream(BrelkFileInfo info, const ConnectionSettings& settings,
                                   BrelkReaderMaker makeReader)
    : info_(std::move(info)), settings_(settings), makeReader_(std::move(makeReader)) {
  LOG_MSG("Log enter.");
  multiple_ = settings_.GetValue("UseMultipleBrelkThreads") == "1";
  reader_ = makeReader_(settings_);
  info_.position = 0;
  info_.fileLength = reader_->FetchBrelkFileLength(info_);
  info_.endFlag = info_.fileLength == 0;
  setg(nullptr, nullptr, nullptr);
  // An empty object has no range to ask for.
  if (info_.endFlag) return;
  roomSize_ = std::min(BrelkRangeBytes(info_), info_.fileLength);
  current_ = BrelkBlockBuffer(static_cast<size_t>(roomSize_));
  const uint64_t received = FetchBlock(current_, info_);
  if (received == 0) THROW_SQL_EXCEPTION("The result object ended before its length.", "HY000");
  char* begin = reinterpret_cast<char*>(current_.Data());
  setg(begin, begin, begin + received);
  info_.position = received;
  info_.endFlag = info_.position >= info_.fileLength;
  if (!info_.endFlag) StartNextBlock();
}

BrelkInputStream::~BrelkInputStream() {
  LOG_MSG("Log enter.");
  StopTransfer();
}

void BrelkInputStream::StopTransfer() {
  if (!inFlight_.valid()) return;
  stop_.Stop();
  inFlight_.wait();
  inFlight_ = {};
}

void BrelkInputStream::ReturnTo(uint64_t offset) {
  const uint64_t start = info_.position - static_cast<uint64_t>(egptr() - eback());
  if (offset >= start && offset <= info_.position) {
    setg(eback(), eback() + (offset - start), egptr());
    return;
  }
  // The block of `offset` was given up: the download ahead is of a later one.
  StopTransfer();
  stop_.Clear();
  setg(nullptr, nullptr, nullptr);
  info_.position = offset;
  info_.endFlag = info_.position >= info_.fileLength;
}

uint64_t BrelkInputStream::FetchBlock(BrelkBlockBuffer& block, const BrelkFileInfo& at) {
  LOG_MSG("Log enter.");
  const uint64_t rest = at.fileLength - at.position;
  const uint64_t room = std::min(BrelkRangeBytes(at), rest);
  block.MakeResident(static_cast<size_t>(room));
  // Four parts cover four quarters of the block size (without the single read's extra byte); the
  // 0 to 3 bytes they leave begin the next block.
  const uint64_t n = std::min(at.blockSize, rest);
  if (multiple_ && n >= gBrelkMultipartThreshold.load(std::memory_order_relaxed)) {
    return FetchBlockWithMultipleParts(block.Data(), at, n / 4);
  }
  return reader_->FetchBrelkResultBlock(at, block.Data(), room, stop_.Flag());
}

uint64_t BrelkInputStream::FetchBlockWithMultipleParts(unsigned char* block,
                                                       const BrelkFileInfo& at, uint64_t partSize) {
  LOG_MSG("Log enter.");
  std::array<std::future<uint64_t>, 4> parts;
  // The parts' requests stop as this thread's do.
  Zyl::Http::StopSignal* const callerStop = Zyl::Http::CurrentRequestStop();
  for (size_t i = 0; i < parts.size(); ++i) {
    parts[i] = std::async(std::launch::async, [this, block, at, partSize, i, callerStop] {
      const Zyl::Http::ScopedRequestStop stop(callerStop);
      if (!partReaders_[i]) partReaders_[i] = makeReader_(settings_);
      BrelkFileInfo part = at;
      part.position = at.position + i * partSize;
      // A range of exactly partSize bytes.
      part.blockSize = partSize - 1;
      return partReaders_[i]->FetchBrelkResultBlock(part, block + i * partSize, partSize,
                                                    stop_.Flag());
    });
  }
  // Every part is waited for; the lowest failing one is reported.
  uint64_t received = 0;
  std::exception_ptr failure;
  for (std::future<uint64_t>& part : parts) {
    try {
      received += part.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return received;
}

void BrelkInputStream::StartNextBlock() {
  // The second buffer is made (and its pages made resident) by the download, off the reader.
  inFlight_ = std::async(std::launch::async, [this, at = info_] {
    const Zyl::Http::ScopedRequestStop stop(&stop_);
    if (!next_) next_ = BrelkBlockBuffer(static_cast<size_t>(roomSize_));
    return FetchBlock(next_, at);
  });
}

void BrelkInputStream::TakeNextBlock() {
  uint64_t received = 0;
  {
    // The call waiting here is cancelled: the download ends with it, and the call fails; the
    // next read asks for the block again.
    Zyl::Http::StopSignal* const callerStop = Zyl::Http::CurrentRequestStop();
    const Zyl::Http::StopSignal::Waiter relay(callerStop, [this] { stop_.Stop(); });
    if (callerStop != nullptr && callerStop->IsStopped()) stop_.Stop();
    ReachBrelkBlockWaitTestPoint();
    received = inFlight_.get();
  }
  // The block was whole before a cancel could stop it: that cancel stops no later download.
  stop_.Clear();
  if (received == 0) THROW_SQL_EXCEPTION("The result object ended before its length.", "HY000");
  std::swap(current_, next_);
  char* begin = reinterpret_cast<char*>(current_.Data());
  setg(begin, begin, begin + received);
  info_.position += received;
  info_.endFlag = info_.position >= info_.fileLength;
  if (!info_.endFlag) StartNextBlock();
}

BrelkInputStream::int_type BrelkInputStream::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (info_.endFlag) return traits_type::eof();
  if (!inFlight_.valid()) {
    // The download of this block failed or was given up: it is asked for again, as a stop
    // given to the one before does not stop it.
    stop_.Clear();
    StartNextBlock();
  }
  TakeNextBlock();
  return traits_type::to_int_type(*gptr());
}

bool BrelkInputStream::AppendNextLine(std::string& line) {
  bool found = false;
  while (true) {
    if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) {
      return found;
    }
    char* start = gptr();
    const auto available = static_cast<size_t>(egptr() - start);
    auto* end = static_cast<char*>(std::memchr(start, '\n', available));
    if (end != nullptr) {
      line.append(start, static_cast<size_t>(end - start));
      setg(eback(), end + 1, egptr());
      return true;
    }
    // The line goes on in the next block.
    line.append(start, available);
    setg(eback(), egptr(), egptr());
    found = true;
  }
}

bool BrelkInputStream::NextLine(std::string_view& line) {
  if (gptr() == egptr() && traits_type::eq_int_type(underflow(), traits_type::eof())) {
    return false;
  }
  char* start = gptr();
  const auto available = static_cast<size_t>(egptr() - start);
  auto* end = static_cast<char*>(std::memchr(start, '\n', available));
  if (end != nullptr) {
    line = std::string_view(start, static_cast<size_t>(end - start));
    setg(eback(), end + 1, egptr());
    return true;
  }
  spanning_.clear();
  const bool found = AppendNextLine(spanning_);
  line = spanning_;
  return found;
}

bool BrelkInputStream::ReadLine(std::string& line) {
  line.clear();
  return AppendNextLine(line);
}
