// Request bodies on the wire: "zyl-chunked" framing with its checksum trailer, and event-stream
// bodies that arrive while the transfer runs.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>

#include "sdk/core/http/curl/curl_http_client.h"
#include "sdk/core/http/curl/curl_test_support.h"
#include "sdk/core/http/curl/curl_transfer_callbacks.h"
#include "sdk/core/utils/crypto/factories.h"
#include "support/raw_http_test_server.h"

namespace {

using quarlo::testing::RawHttpTestServer;
using Zyl::Http::CurlHttpClient;
using Zyl::Http::HttpMethod;

class CurlUpload : public Zyl::testing::CurlClientTest {};

TEST_F(CurlUpload, ZylChunkedBodyCarriesItsChecksumTrailerByteForByte) {
  // CRC32 of "hello" is 0x3610a686.
  const std::string framed = "5\r\nhello\r\n0\r\nx-qor-checksum-crc32:NhCmhg==\r\n\r\n";
  RawHttpTestServer server;
  CurlHttpClient client(Config());
  auto request = Request(server.Url("/upload"), HttpMethod::HTTP_PUT);
  request->AddContentBody(std::make_shared<std::stringstream>("hello"));
  request->SetHeaderValue("content-encoding", "zyl-chunked");
  request->SetHeaderValue("content-length", std::to_string(framed.size()));
  request->SetRequestHash({"crc32", Zyl::Utils::Crypto::CreateCRC32Implementation()});
  long long sent = 0;
  request->SetDataSentEventHandler([&](const Zyl::Http::HttpRequest*, long long n) { sent += n; });

  auto response = client.MakeRequest(request);

  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].body, framed);
  EXPECT_EQ(sent, static_cast<long long>(framed.size()));
}

TEST(ZylChunkedFraming, ChunksNeverPassTheBufferLibcurlOffers) {
  Zyl::Http::Standard::StandardHttpRequest request(Zyl::Http::URI("http://host/"),
                                                   HttpMethod::HTTP_PUT);
  request.SetHeaderValue("content-encoding", "zyl-chunked");
  request.AddContentBody(std::make_shared<std::stringstream>(std::string(40, 'a')));
  CurlHttpClient client(Zyl::Client::ClientConfiguration(true, "legacy", true));
  Zyl::Http::CurlReadContext context;
  context.client = &client;
  context.request = &request;

  // 16 bytes keep room for a 2-digit length: "A\r\n", 10 data bytes and "\r\n" are written,
  // nothing past them.
  char buffer[17];
  std::memset(buffer, '#', sizeof(buffer));
  size_t amount = Zyl::Http::ReadRequestBody(buffer, 1, 16, &context);
  EXPECT_EQ(std::string(buffer, amount), "A\r\n" + std::string(10, 'a') + "\r\n");
  EXPECT_EQ(std::string(buffer + 15, 2), "##");
  // A buffer too small for any chunk gives nothing and stops the upload.
  EXPECT_EQ(Zyl::Http::ReadRequestBody(buffer, 1, 4, &context), size_t{CURL_READFUNC_ABORT});
  // Then the remaining bytes, and the final chunk in a buffer it just fits.
  char large[64];
  amount = Zyl::Http::ReadRequestBody(large, 1, sizeof(large), &context);
  EXPECT_EQ(std::string(large, amount), "1E\r\n" + std::string(30, 'a') + "\r\n");
  amount = Zyl::Http::ReadRequestBody(large, 1, 6, &context);
  EXPECT_EQ(std::string(large, amount), "0\r\n\r\n");
  EXPECT_EQ(Zyl::Http::ReadRequestBody(large, 1, 6, &context), 0u);
}

TEST(ZylChunkedFraming, RewindSendsTheBodyAgainUnlessItsChecksumWasFed) {
  CurlHttpClient client(Zyl::Client::ClientConfiguration(true, "legacy", true));
  for (bool withChecksum : {false, true}) {
    Zyl::Http::Standard::StandardHttpRequest request(Zyl::Http::URI("http://host/"),
                                                     HttpMethod::HTTP_PUT);
    request.SetHeaderValue("content-encoding", "zyl-chunked");
    request.AddContentBody(std::make_shared<std::stringstream>("hi"));
    if (withChecksum) {
      request.SetRequestHash({"crc32", Zyl::Utils::Crypto::CreateCRC32Implementation()});
    }
    Zyl::Http::CurlReadContext context;
    context.client = &client;
    context.request = &request;
    const auto readAll = [&] {
      std::string sent;
      char buffer[256];
      for (size_t n; (n = Zyl::Http::ReadRequestBody(buffer, 1, sizeof(buffer), &context)) > 0;) {
        sent.append(buffer, n);
      }
      return sent;
    };
    const std::string first = readAll();
    if (withChecksum) {
      // The checksum already holds these bytes: the transfer fails and the attempt is redone.
      EXPECT_EQ(Zyl::Http::SeekRequestBody(&context, 0, SEEK_SET), CURL_SEEKFUNC_CANTSEEK);
    } else {
      EXPECT_EQ(first, "2\r\nhi\r\n0\r\n\r\n");
      ASSERT_EQ(Zyl::Http::SeekRequestBody(&context, 0, SEEK_SET), CURL_SEEKFUNC_OK);
      EXPECT_EQ(readAll(), first);  // final chunk included
    }
    EXPECT_EQ(Zyl::Http::SeekRequestBody(&context, 0, 42), CURL_SEEKFUNC_FAIL);
  }
}

// A body whose bytes arrive while the upload runs; "closed" once the writer is done.
class TrickleBuffer : public std::streambuf {
 public:
  void Add(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ += bytes;
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

 protected:
  std::streamsize showmanyc() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position_ < data_.size()) return static_cast<std::streamsize>(data_.size() - position_);
    return closed_ ? -1 : 0;
  }
  std::streamsize xsgetn(char* out, std::streamsize count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t taken = std::min(static_cast<size_t>(count), data_.size() - position_);
    data_.copy(out, taken, position_);
    position_ += taken;
    return static_cast<std::streamsize>(taken);
  }
  int_type underflow() override { return traits_type::eof(); }
  int_type pbackfail(int_type c) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position_ == 0) return traits_type::eof();
    --position_;
    return traits_type::not_eof(c);
  }

 private:
  std::mutex mutex_;
  std::string data_;
  size_t position_ = 0;
  bool closed_ = false;
};

TEST_F(CurlUpload, EventStreamBodyIsSentAsItArrives) {
  RawHttpTestServer server;
  CurlHttpClient client(Config());
  auto request = Request(server.Url("/events"), HttpMethod::HTTP_PUT);
  request->SetEventStreamRequest(true);
  request->SetHeaderValue("transfer-encoding", "chunked");
  TrickleBuffer trickle;
  auto body = std::make_shared<std::iostream>(&trickle);
  request->AddContentBody(body);
  trickle.Add("abc");
  // The second piece is handed over only once the server has seen the first as a chunk of its
  // own, whatever the machine's speed.
  auto writer = std::async(std::launch::async, [&] {
    const bool firstSeen = server.WaitForReceived("3\r\nabc\r\n", std::chrono::seconds(30));
    trickle.Add("def");
    trickle.Close();
    return firstSeen;
  });

  auto response = client.MakeRequest(request);
  EXPECT_TRUE(writer.get()) << "the first piece never reached the server on its own";

  ASSERT_FALSE(response->HasClientError()) << response->GetClientErrorMessage();
  ASSERT_EQ(server.Requests().size(), 1u);
  // libcurl frames the pieces as they came.
  EXPECT_EQ(server.Requests()[0].body, "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n");
  EXPECT_FALSE(Logged("Input stream failed to perform unget()."));
}

}  // namespace
