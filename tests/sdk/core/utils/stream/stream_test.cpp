#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"
#include "sdk/core/utils/stream/default_response_stream.h"
#include "sdk/core/utils/stream/default_underlying_stream.h"
#include "sdk/core/utils/stream/preallocated_stream_buf.h"
#include "sdk/core/utils/stream/response_stream.h"

namespace Zyl::Utils::Stream {
namespace {

// A stream that counts its destructions.
class CountedStream : public DefaultUnderlyingStream {
 public:
  explicit CountedStream(int& destroyed) : destroyed_(destroyed) {}
  ~CountedStream() override { ++destroyed_; }

 private:
  int& destroyed_;
};

ResponseStream::StreamFactory CountedFactory(int& destroyed, std::iostream** made = nullptr) {
  return [&destroyed, made]() -> std::iostream* {
    std::iostream* stream = New<CountedStream>("test", destroyed);
    if (made != nullptr) *made = stream;
    return stream;
  };
}

TEST(ResponseStreamTest, EachStreamIsDeletedExactlyOnce) {
  int destroyed = 0;
  {
    ResponseStream holder(CountedFactory(destroyed));
    holder.GetUnderlyingStream() << "body";
    ResponseStream moved(std::move(holder));
    std::string body;
    moved.GetUnderlyingStream() >> body;
    EXPECT_EQ(body, "body");
    auto& sameStream = moved;
    moved = std::move(sameStream);  // self-move changes nothing
    ResponseStream other(CountedFactory(destroyed));
    other = std::move(moved);  // other's first stream goes, moved's stream moves over
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);

  // A stream deleted by someone else empties its holder instead of being deleted again.
  std::iostream* made = nullptr;
  ResponseStream holder(CountedFactory(destroyed, &made));
  ResponseStream mover(std::move(holder));
  Delete(made);
  EXPECT_EQ(destroyed, 3);
  testing::ScopedCapturingLog log;
  mover.GetUnderlyingStream() << "x";  // the holder's own fallback, not the deleted stream
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("[FATAL] "), std::string::npos);
  EXPECT_NE(log.Lines()[0].find("Unexpected nullptr m_underlyingStream"), std::string::npos);
}

TEST(ResponseStreamTest, DefaultResponseStreamsAreSeparateAndReadBackWhatWasWritten) {
  std::iostream* first = MakeDefaultResponseStream();
  std::iostream* second = MakeDefaultResponseStream();
  ASSERT_NE(first, second);
  *first << "body \r\n of the first";
  std::string read;
  std::getline(*second, read);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*first), {}), "body \r\n of the first");
  Delete(first);
  Delete(second);
}

TEST(ResponseStreamTest, EmptyHoldersShareNoStream) {
  ResponseStream first;
  ResponseStream second;
  std::iostream& a = first.GetUnderlyingStream();
  std::iostream& b = second.GetUnderlyingStream();
  EXPECT_NE(&a, &b);
  a << "first";
  std::string read;
  b >> read;
  EXPECT_EQ(read, "");
  EXPECT_EQ(&first.GetUnderlyingStream(), &a);
  EXPECT_THROW(ResponseStream(ResponseStream::StreamFactory{}), std::bad_function_call);
}

class PreallocatedStreamBufTest : public ::testing::Test {
 protected:
  unsigned char bytes_[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
  PreallocatedStreamBuf buffer_{bytes_, sizeof bytes_};
};

TEST_F(PreallocatedStreamBufTest, SeeksFollowTheStreambufContract) {
  using std::ios_base;
  const auto in = ios_base::in;
  const auto out = ios_base::out;
  struct Case {
    std::streamoff offset;
    ios_base::seekdir dir;
    ios_base::openmode which;
    std::streamoff expected;
  };
  const Case cases[] = {
      {0, ios_base::end, in, 10},       {-3, ios_base::end, in, 7},   {1, ios_base::end, in, -1},
      {-11, ios_base::end, in, -1},     {4, ios_base::beg, in, 4},    {11, ios_base::beg, out, -1},
      {-1, ios_base::beg, in, -1},      {10, ios_base::beg, out, 10}, {2, ios_base::cur, in, 2},
      {2, ios_base::cur, in | out, -1},
  };
  for (const Case& c : cases) {
    PreallocatedStreamBuf fresh(bytes_, sizeof bytes_);
    EXPECT_EQ(static_cast<std::streamoff>(fresh.pubseekoff(c.offset, c.dir, c.which)), c.expected)
        << c.offset << " " << c.dir << " " << c.which;
  }

  std::istream reader(&buffer_);
  reader.seekg(-3, ios_base::end);
  std::string tail;
  reader >> tail;
  EXPECT_EQ(tail, "789");
}

TEST_F(PreallocatedStreamBufTest, BothAreasMoveTogetherAndWritesStayInside) {
  EXPECT_EQ(static_cast<std::streamoff>(buffer_.pubseekpos(4)), 4);
  EXPECT_EQ(buffer_.sgetc(), '4');
  EXPECT_EQ(buffer_.sputc('x'), 'x');
  EXPECT_EQ(bytes_[4], 'x');
  // A failed seek changes nothing.
  EXPECT_EQ(static_cast<std::streamoff>(buffer_.pubseekpos(11, std::ios_base::out)), -1);
  EXPECT_EQ(buffer_.sputc('y'), 'y');
  EXPECT_EQ(bytes_[5], 'y');

  buffer_.pubseekpos(10, std::ios_base::out);
  EXPECT_EQ(buffer_.sputc('z'), std::char_traits<char>::eof());  // full: never past the end
  std::ostream writer(&buffer_);
  writer.seekp(8);
  writer << "abc";
  EXPECT_TRUE(writer.bad());
  EXPECT_EQ(bytes_[8], 'a');
  EXPECT_EQ(bytes_[9], 'b');
}

}  // namespace
// A body written in pieces reads back whole, from the start, while it is still being written;
// the block is handed out without a copy and the put position is only ever the end.
TEST(BodyBufferStreamTest, WritesAppendReadsFollowAndTheBlockIsHandedOn) {
  BodyBufferStream body;
  body.Buffer().Reserve(4);
  body << "ab";
  EXPECT_EQ(body.tellp(), std::streampos(2));
  char first = 0;
  body.get(first);
  EXPECT_EQ(first, 'a');
  // Growth past the reserved size keeps the read position.
  body.write("cdefghijklmnopqrstuvwxyz0123456789", 34);
  std::string rest;
  body >> rest;
  EXPECT_EQ(rest, "bcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_TRUE(body.eof());
  body.clear();
  EXPECT_EQ(body.tellg(), std::streampos(36));
  body.seekg(0);
  EXPECT_EQ(body.tellg(), std::streampos(0));
  body.seekg(37);
  EXPECT_TRUE(body.fail());
  body.clear();
  body.seekp(1);
  EXPECT_TRUE(body.fail());
  body.clear();
  const char* block = body.Buffer().Bytes().data();
  const std::string taken = body.Buffer().TakeBytes();
  EXPECT_EQ(taken.data(), block);
  EXPECT_EQ(taken.size(), 36u);
  EXPECT_EQ(body.Buffer().Bytes(), "");
  EXPECT_EQ(body.get(), std::char_traits<char>::eof());
}

// A body written into the room of a used block: none of the old bytes shows, and the block stays
// the same allocation while the body fits.
TEST(BodyBufferStreamTest, ABodyTakesTheRoomOfAUsedBlock) {
  std::string spare(64, 'x');
  const char* room = spare.data();
  std::iostream* stream = MakeBodyBufferStreamReusing(&spare);
  auto* buffer = dynamic_cast<BodyBufferStreamBuf*>(stream->rdbuf());
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->Bytes(), "");
  EXPECT_EQ(stream->get(), std::char_traits<char>::eof());
  stream->clear();
  buffer->Reserve(10);
  *stream << "new body";
  std::string word;
  *stream >> word;
  EXPECT_EQ(word, "new");
  const std::string taken = buffer->TakeBytes();
  EXPECT_EQ(taken, "new body");
  EXPECT_EQ(taken.data(), room);
  Zyl::Delete(stream);
  // Without a block a new one is taken.
  stream = MakeBodyBufferStreamReusing(nullptr);
  *stream << "x";
  EXPECT_EQ(dynamic_cast<BodyBufferStreamBuf*>(stream->rdbuf())->Bytes(), "x");
  Zyl::Delete(stream);
}

}  // namespace Zyl::Utils::Stream
