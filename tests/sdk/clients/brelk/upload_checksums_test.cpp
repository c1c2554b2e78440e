// On the wire to a loopback server: which body checksum an upload carries (the MD5 digest by
// default, CRC-32 on a directory bucket, the chosen algorithm otherwise), computed here from the
// bytes, always as a header of a body sent whole.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include "brelk_client_test_support.h"
#include "sdk/clients/brelk/model/put_object_request.h"
#include "sdk/clients/brelk/model/upload_part_request.h"
#include "support/http_test_server.h"

namespace {

using Zyl::Brelk::Model::ChecksumAlgorithm;
using Zyl::Brelk::Model::PutObjectRequest;

// Sizes the buffer for the padded text plus the terminating NUL that EVP_EncodeBlock writes. A
// 16-byte MD5 digest needs 4 * 6 + 1 = 25 bytes, and the resize cuts that to 24 characters.
std::string UploadBase64(const unsigned char* bytes, std::size_t length) {
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(length));
  // The returned count leaves out the NUL, so this drops it from the string.
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Encodes the raw digest bytes, not their hex form. The buffer has room for the largest digest
// OpenSSL offers, and length tells how much of it was filled.
std::string UploadDigest(const EVP_MD* kind, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, kind, nullptr);
  return UploadBase64(digest, length);
}

// CRC-32 (reflected, polynomial 0xEDB88320), big-endian bytes.
std::string UploadCrc32(const std::string& text) {
  // Starts from all ones and is inverted at the end, so an empty text gives 0, which encodes as
  // "AAAAAA==".
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : text) {
    // Without the cast, a byte above 0x7F could be sign-extended where char is signed, and would
    // then flip the upper 24 bits too.
    crc ^= static_cast<unsigned char>(c);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out is one.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // Split by shifts, so the result does not depend on the host's byte order: 0x12345678 becomes 12
  // 34 56 78.
  const unsigned char bytes[4] = {static_cast<unsigned char>(crc >> 24), static_cast<unsigned char>(crc >> 16),
                                  static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)};
  return UploadBase64(bytes, 4);
}

// Reads once: no seeking back.
class ForwardOnlyBuf : public std::streambuf {
 public:
  // The read pointers refer to text_ itself, so the buffer must stay in place while a stream uses
  // it. No seek function is overridden, and the base class versions report failure.
  explicit ForwardOnlyBuf(std::string text) : text_(std::move(text)) {
    setg(&text_[0], &text_[0], &text_[0] + text_.size());
  }

 private:
  std::string text_;
};

// Answers the session request that precedes an upload to a directory bucket. It gives the client
// the credentials and the token it then signs and sends.
constexpr char kUploadSession[] =
    "<CreateSessionResult><Credentials><AccessKeyId>SESSIONKEY</AccessKeyId><SecretAccessKey>session-secret"
    "</SecretAccessKey><SessionToken>session-token</SessionToken></Credentials></CreateSessionResult>";

class BrelkUploadChecksums : public quarlo::testing::BrelkSdkTest {};

// Each case is a bucket, an algorithm and the single checksum header they must lead to. The
// algorithm chosen wins over the bucket's default in both kinds of bucket.
TEST_F(BrelkUploadChecksums, TheBodyCarriesTheChecksumItsBucketAndAlgorithmCall) {
  const std::string body = "id,name\n1,one\n2,two\n";
  const struct {
    const char* bucket;
    ChecksumAlgorithm algorithm;
    const char* header;
    std::string value;
  } cases[] = {
      {"plain-bucket", ChecksumAlgorithm::NOT_SET, "content-md5", UploadDigest(EVP_md5(), body)},
      {"plain-bucket", ChecksumAlgorithm::SHA256, "x-qor-checksum-sha256", UploadDigest(EVP_sha256(), body)},
      {"dir--use1-az1--x-brelk", ChecksumAlgorithm::NOT_SET, "x-qor-checksum-crc32", UploadCrc32(body)},
      {"dir--use1-az1--x-brelk", ChecksumAlgorithm::SHA1, "x-qor-checksum-sha1", UploadDigest(EVP_sha1(), body)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bucket) + " " + c.header);
    quarlo::testing::HttpTestServer server;
    // Directory buckets are told apart by the suffix in their name, the test's own way of knowing
    // how many requests to expect.
    const bool directory = std::string(c.bucket).find("--x-brelk") != std::string::npos;
    // Replies are handed out in the order queued, so the session's must come before the upload's.
    if (directory) server.Enqueue({200, {{"Content-Type", "application/xml"}}, kUploadSession});
    server.Enqueue({200, {{"ETag", "\"uploaded\""}}, ""});
    // Server and client are made anew in each round: a session kept from an earlier case would
    // break the count of two requests below.
    auto& client = MakeClient(DriverConfiguration(BaseConfiguration(server.Url(""))));
    PutObjectRequest request;
    request.SetBucket(c.bucket);
    request.SetKey("up/load.csv");
    // Skipped for NOT_SET because calling the setter marks the field as set, whatever the value,
    // and the request would then send an algorithm header with an empty value.
    if (c.algorithm != ChecksumAlgorithm::NOT_SET) request.SetChecksumAlgorithm(c.algorithm);
    request.SetBody(std::make_shared<std::stringstream>(body));
    const auto put = client.PutObject(request);
    ASSERT_TRUE(put.IsSuccess()) << put.GetError().GetMessage();
    EXPECT_EQ(put.GetResult().GetETag(), "\"uploaded\"");

    const auto requests = server.Requests();
    // A directory bucket costs one request for the session and one for the upload; the upload is
    // the last in either case.
    ASSERT_EQ(requests.size(), directory ? 2u : 1u);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_EQ(sent.body, body);
    EXPECT_EQ(sent.Header(c.header), c.value);
    EXPECT_FALSE(sent.HasHeader("transfer-encoding"));
    // The other three headers must be missing, so a default digest sent next to a chosen one fails
    // here.
    for (const char* other : {"content-md5", "x-qor-checksum-crc32", "x-qor-checksum-sha1", "x-qor-checksum-sha256"}) {
      if (std::string(other) != c.header) {
        EXPECT_FALSE(sent.HasHeader(other)) << other;
      }
    }
    EXPECT_EQ(sent.HasHeader("x-qor-brelksession-token"), directory);
  }
}

// A part bound for a directory bucket carries no request checksum at all unless one is chosen.
TEST_F(BrelkUploadChecksums, APartCarriesTheDigestOnAPlainBucketAndNothingOnADirectoryBucket) {
  const std::string body = "part-bytes\n";
  // A null header marks the case that expects no checksum; its value is never compared.
  const struct {
    const char* bucket;
    ChecksumAlgorithm algorithm;
    const char* header;  // null: no checksum header
    std::string value;
  } cases[] = {
      {"plain-bucket", ChecksumAlgorithm::NOT_SET, "content-md5", UploadDigest(EVP_md5(), body)},
      {"dir--use1-az1--x-brelk", ChecksumAlgorithm::NOT_SET, nullptr, ""},
      {"dir--use1-az1--x-brelk", ChecksumAlgorithm::SHA256, "x-qor-checksum-sha256", UploadDigest(EVP_sha256(), body)},
  };
  for (const auto& c : cases) {
    // The null header has to be replaced before it is joined to the string, since a null char
    // pointer is no valid text.
    SCOPED_TRACE(std::string(c.bucket) + " " + (c.header ? c.header : "none"));
    quarlo::testing::HttpTestServer server;
    const bool directory = std::string(c.bucket).find("--x-brelk") != std::string::npos;
    if (directory) server.Enqueue({200, {{"Content-Type", "application/xml"}}, kUploadSession});
    server.Enqueue({200, {{"ETag", "\"part\""}}, ""});
    auto& client = MakeClient(DriverConfiguration(BaseConfiguration(server.Url(""))));
    Zyl::Brelk::Model::UploadPartRequest request;
    request.SetBucket(c.bucket);
    request.SetKey("up/load.csv");
    request.SetPartNumber(2);
    request.SetUploadId("up-1");
    if (c.algorithm != ChecksumAlgorithm::NOT_SET) request.SetChecksumAlgorithm(c.algorithm);
    request.SetBody(std::make_shared<std::stringstream>(body));
    const auto part = client.UploadPart(request);
    ASSERT_TRUE(part.IsSuccess()) << part.GetError().GetMessage();
    EXPECT_EQ(part.GetResult().GetETag(), "\"part\"");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), directory ? 2u : 1u);
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, "PUT");
    // Only the part from the question mark on is compared, so the path plays no role here.
    EXPECT_EQ(sent.target.substr(sent.target.find('?')), "?partNumber=2&uploadId=up-1");
    EXPECT_EQ(sent.body, body);
    for (const char* header : {"content-md5", "x-qor-checksum-crc32", "x-qor-checksum-sha1", "x-qor-checksum-sha256"}) {
      // The null test comes first, as comparing a string with a null pointer is undefined. For the
      // case without a header this is false for all four names, so none of them may be sent.
      const bool expected = c.header != nullptr && std::string(header) == c.header;
      EXPECT_EQ(sent.HasHeader(header), expected) << header;
      if (expected) {
        EXPECT_EQ(sent.Header(header), c.value);
      }
    }
    EXPECT_EQ(sent.HasHeader("x-qor-brelksession-token"), directory);
  }
}

// The digest travels in a header ahead of the body, so the body is read once to compute it and
// again to send it. A stream that cannot be rewound must be refused before the first byte goes
// out.
TEST_F(BrelkUploadChecksums, ABodyThatCannotBeReadTwiceFailsBeforeAnythingIsSent) {
  quarlo::testing::HttpTestServer server;
  auto& client = MakeClient(DriverConfiguration(BaseConfiguration(server.Url(""))));
  // Declared before the request because std::iostream does not own its buffer: the request's
  // stream must be gone before the buffer is.
  ForwardOnlyBuf once("bytes");
  PutObjectRequest request;
  request.SetBucket("plain-bucket");
  request.SetKey("k");
  request.SetBody(std::make_shared<std::iostream>(&once));
  const auto put = client.PutObject(request);
  ASSERT_FALSE(put.IsSuccess());
  EXPECT_EQ(static_cast<int>(put.GetError().GetErrorType()),
            static_cast<int>(Zyl::Client::CoreErrors::INVALID_PARAMETER_VALUE));
  // No reply was queued either; the count shows that the failure arose in the client and not from
  // the server.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// With session signing off, a directory-bucket endpoint is signed as any other, but its backend
// still makes the rule: CRC-32 for an object, nothing for a part, and no session asked for.
TEST_F(BrelkUploadChecksums, TheDirectoryRuleFollowsTheBackendWhenSessionSigningIsOff) {
  const std::string body = "no-session\n";
  quarlo::testing::HttpTestServer server;
  // No session or upload reply is scripted, so both rounds rely on the server's answer to a
  // request it has no reply for.
  auto configuration = DriverConfiguration(BaseConfiguration(server.Url("")));
  configuration.disableBrelkExpressAuth = true;
  auto& client = MakeClient(configuration);
  for (const bool part : {false, true}) {
    SCOPED_TRACE(part ? "UploadPart" : "PutObject");
    // Server and client are shared by both rounds, so the count is taken relative to this. Exactly
    // one more request means that no session was asked for.
    const size_t before = server.RequestCount();
    // The branches use different request and outcome types, so only the success flag leaves them.
    bool sent = false;
    if (part) {
      Zyl::Brelk::Model::UploadPartRequest request;
      request.SetBucket("dir--use1-az1--x-brelk");
      request.SetKey("k");
      request.SetPartNumber(1);
      request.SetUploadId("up-1");
      request.SetBody(std::make_shared<std::stringstream>(body));
      sent = client.UploadPart(request).IsSuccess();
    } else {
      PutObjectRequest request;
      request.SetBucket("dir--use1-az1--x-brelk");
      request.SetKey("k");
      request.SetBody(std::make_shared<std::stringstream>(body));
      sent = client.PutObject(request).IsSuccess();
    }
    ASSERT_TRUE(sent);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.body, body);
    EXPECT_FALSE(request.HasHeader("x-qor-brelksession-token"));
    // The plain signer, under the directory buckets' signing name.
    EXPECT_NE(request.Header("authorization").find("/us-east-1/brelkexpress/zyl4_request"), std::string::npos)
        << request.Header("authorization");
    // MD5 is ruled out for both kinds of upload: the object carries CRC-32 in its place, and the
    // part carries neither.
    EXPECT_FALSE(request.HasHeader("content-md5"));
    if (part) {
      EXPECT_FALSE(request.HasHeader("x-qor-checksum-crc32"));
    } else {
      EXPECT_EQ(request.Header("x-qor-checksum-crc32"), UploadCrc32(body));
    }
  }
}

}  // namespace
