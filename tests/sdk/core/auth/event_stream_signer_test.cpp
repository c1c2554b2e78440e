#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/auth/signer/zyl_auth_event_stream_v4_signer.h"
#include "sdk/core/auth/signing_vectors/signing_vectors.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/utils/hashing_utils.h"
#include "signer_test_support.h"

namespace {

namespace V = Zyl::testing::SigningVectors;
using std::chrono::milliseconds;
using Zyl::Auth::ZYLCredentials;
using Zyl::Client::ZYLAuthEventStreamV4Signer;
using Zyl::Http::HttpMethod;
using Zyl::Http::URI;
using Zyl::Http::Standard::StandardHttpRequest;
using Zyl::Utils::HashingUtils;
using Zyl::Utils::Event::EventHeaderValue;
using Zyl::Utils::Event::EventStreamMessage;
using Zyl::testing::FakeClock;
using Zyl::testing::LoggedAfter;
using Zyl::testing::MutableCredentialsProvider;
using Zyl::testing::ScopedCapturingLog;

std::shared_ptr<MutableCredentialsProvider> StreamKeys() {
  return std::make_shared<MutableCredentialsProvider>(ZYLCredentials(V::kKeyId, V::kSecret));
}

StandardHttpRequest OpeningRequest() {
  URI uri(std::string("https://") + V::kHost);
  uri.SetPath("/stream");
  StandardHttpRequest request(uri, HttpMethod::HTTP_POST);
  request.SetHeaderValue("content-type", "application/vnd.qor.eventstream");
  return request;
}

EventStreamMessage Event(const std::string& payload) {
  EventStreamMessage message;
  message.WriteEventPayload(payload);
  return message;
}

std::string SignatureHeaderHex(const EventStreamMessage& message) {
  const auto& headers = message.GetEventHeaders();
  const auto found = headers.find(":chunk-signature");
  if (found == headers.end()) return "";
  EXPECT_EQ(found->second.GetType(), EventHeaderValue::EventHeaderType::BYTE_BUF);
  return HashingUtils::HexEncode(found->second.GetEventHeaderValueAsBytebuf());
}

int64_t DateHeaderMillis(const EventStreamMessage& message) {
  const auto& date = message.GetEventHeaders().at(":date");
  EXPECT_EQ(date.GetType(), EventHeaderValue::EventHeaderType::TIMESTAMP);
  return date.GetEventHeaderValueAsTimestamp();
}

class EventStreamSigner : public ::testing::Test {
 protected:
  FakeClock clock_{Zyl::testing::January5th()};
};

TEST_F(EventStreamSigner, OpeningRequestAndChainedEventsMatchTheIndependentVectors) {
  ScopedCapturingLog log;
  const ZYLAuthEventStreamV4Signer signer(StreamKeys(), V::kService, V::kRegion);
  StandardHttpRequest request = OpeningRequest();
  ASSERT_TRUE(signer.SignRequest(request, false));
  EXPECT_EQ(request.GetHeaderValue("x-qor-content-sha256"), "STREAMING-ZYL4-HMAC-SHA256-EVENTS");
  EXPECT_EQ(request.GetHeaderValue("authorization"), V::EventOpening::kAuthorization);
  EXPECT_EQ(request.GetSigningAccessKey(), V::kKeyId);

  std::string prior = V::EventOpening::kSignature;
  EventStreamMessage first = Event("hello events");
  ASSERT_TRUE(signer.SignEvent(first, prior));
  EXPECT_EQ(prior, V::EventFirst::kSignature);
  EXPECT_EQ(SignatureHeaderHex(first), V::EventFirst::kSignature);
  EXPECT_EQ(DateHeaderMillis(first), V::kMillis);

  // Later in the same second, with no payload: still signed, with a warning.
  clock_.Set(Zyl::testing::January5th() + milliseconds(500));
  EventStreamMessage second;
  ASSERT_TRUE(signer.SignEvent(second, prior));
  EXPECT_EQ(prior, V::EventSecond::kSignature);
  EXPECT_EQ(DateHeaderMillis(second), V::kMillis + 500);
  EXPECT_EQ(LoggedAfter(log.Lines(), "Attempting to sign an empty message"),
            " (no payload and no headers). It is unlikely that this is the intended behavior.");

  // The chained signatures never reach the log: each string to sign shows its prior one masked.
  std::string all;
  for (const std::string& line : log.Lines()) all += line;
  for (const char* signature :
       {V::EventOpening::kSignature, V::EventFirst::kSignature, V::EventSecond::kSignature}) {
    EXPECT_EQ(all.find(signature), std::string::npos) << signature;
  }
  EXPECT_EQ(all.find(V::kSecret), std::string::npos);
}

TEST_F(EventStreamSigner, DateHeaderBlockForAFixedInstant) {
  // 2023-11-14 22:13:20.000 UTC, and the vectors' instant with its milliseconds.
  EXPECT_EQ(HashingUtils::HexEncode(ZYLAuthEventStreamV4Signer::DateHeaderBlock(1700000000000)),
            "053a64617465080000018bcfe56800");
  EXPECT_EQ(HashingUtils::HexEncode(ZYLAuthEventStreamV4Signer::DateHeaderBlock(V::kMillis)),
            V::EventFirst::kHeaderBlock);
}

TEST_F(EventStreamSigner, KeyIsDerivedOnlyForANewSecretOrUtcDay) {
  Zyl::testing::ScopedCountingHmac hmac;
  const auto provider = StreamKeys();
  const ZYLAuthEventStreamV4Signer signer(provider, V::kService, V::kRegion);
  constexpr int kDerivation = 4;  // date, region, service, terminator
  std::string prior = "seed";
  const auto signOnce = [&] {
    EventStreamMessage message = Event("x");
    const int before = hmac->calls;
    EXPECT_TRUE(signer.SignEvent(message, prior));
    return hmac->calls - before - 1;  // HMACs spent on the key
  };

  EXPECT_EQ(signOnce(), kDerivation);
  EXPECT_EQ(signOnce(), 0) << "same secret, same day";
  clock_.Set(Zyl::testing::January5th() + std::chrono::hours(16) + milliseconds(50000));
  EXPECT_EQ(signOnce(), 0) << "still 5 January in UTC";
  clock_.Set(Zyl::testing::January5th() + std::chrono::hours(17));
  EXPECT_EQ(signOnce(), kDerivation) << "a new UTC day";
  provider->Set(ZYLCredentials(V::kKeyId, "another-secret"));
  EXPECT_EQ(signOnce(), kDerivation) << "a new secret";
  EXPECT_EQ(signOnce(), 0);
}

TEST_F(EventStreamSigner, ConcurrentSignersDeriveTheDaysKeyOnce) {
  Zyl::testing::ScopedCountingHmac hmac;
  const ZYLAuthEventStreamV4Signer signer(StreamKeys(), V::kService, V::kRegion);
  constexpr int kThreads = 8;
  constexpr int kEventsEach = 25;
  std::vector<std::thread> threads;
  std::atomic<int> signedEvents{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEventsEach; ++i) {
        EventStreamMessage message = Event("hello events");
        std::string own = V::EventOpening::kSignature;
        if (signer.SignEvent(message, own) && own == V::EventFirst::kSignature) ++signedEvents;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(signedEvents, kThreads * kEventsEach);
  EXPECT_EQ(hmac->calls, 4 + kThreads * kEventsEach);
}

TEST_F(EventStreamSigner, FailedSigningChangesNothingAndIsRetriedLater) {
  Zyl::testing::ScopedCountingHmac hmac;
  const ZYLAuthEventStreamV4Signer signer(StreamKeys(), V::kService, V::kRegion);
  hmac->fail = true;
  std::string prior = V::EventOpening::kSignature;
  EventStreamMessage message = Event("hello events");
  EXPECT_FALSE(signer.SignEvent(message, prior));
  EXPECT_EQ(prior, V::EventOpening::kSignature);
  EXPECT_TRUE(message.GetEventHeaders().empty());

  // The key that could not be made that day is made by the next signing.
  hmac->fail = false;
  ASSERT_TRUE(signer.SignEvent(message, prior));
  EXPECT_EQ(prior, V::EventFirst::kSignature);
}

TEST_F(EventStreamSigner, HeadersAlreadyOnTheMessageKeepTheirValues) {
  const ZYLAuthEventStreamV4Signer signer(StreamKeys(), V::kService, V::kRegion);
  EventStreamMessage message = Event("hello events");
  message.InsertEventHeader(":date", EventHeaderValue::Timestamp(1));
  std::string prior = V::EventOpening::kSignature;
  ASSERT_TRUE(signer.SignEvent(message, prior));
  EXPECT_EQ(DateHeaderMillis(message), 1);
  EXPECT_EQ(SignatureHeaderHex(message), V::EventFirst::kSignature);
}

TEST_F(EventStreamSigner, NeverPresignsAndLeavesAnonymousRequestsAlone) {
  const ZYLAuthEventStreamV4Signer anonymous(
      std::make_shared<MutableCredentialsProvider>(ZYLCredentials()), V::kService, V::kRegion);
  StandardHttpRequest request = OpeningRequest();
  EXPECT_TRUE(anonymous.SignRequest(request));
  EXPECT_EQ(request.GetHeaders().size(), 2u);

  const ZYLAuthEventStreamV4Signer signer(StreamKeys(), V::kService, V::kRegion);
  EXPECT_STREQ(signer.GetSignerName(), "EventStreamSignatureV4");
  EXPECT_FALSE(signer.PresignRequest(request, 900));
  EXPECT_FALSE(signer.PresignRequest(request, V::kRegion, 900));
  EXPECT_FALSE(signer.PresignRequest(request, V::kRegion, V::kService, 900));
  EXPECT_EQ(request.GetHeaders().size(), 2u);
  EXPECT_EQ(request.GetUri().GetQueryString(), "");
}

}  // namespace
