/*
 * Compares the version 4 signer with fixed vectors and with edge cases, in both the header and the
 * presigned query form. A test builds a request, signs it with keys from a changeable provider,
 * then reads back its headers, query, signing fields and the captured log. The fixture freezes the
 * clock, because the date enters both the signature and the derived key. Some tests call the
 * canonical form and redaction helpers directly. Tests that count or fail HMAC calls install their
 * factory before building a signer, since a signer takes its HMAC from it.
 */
#include <gtest/gtest.h>
#include <zyl/auth/auth.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "crt/wrappers/api_allocator.h"
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/auth/signing_vectors/signing_vectors.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/utils/crypto/hash_front_ends.h"
#include "sdk/core/utils/string_utils.h"
#include "signer_test_support.h"

namespace {

namespace V = Zyl::testing::SigningVectors;
using Zyl::Auth::ZYLCredentials;
using Zyl::Client::ZYLAuthV4Signer;
using Zyl::Http::HttpMethod;
using Zyl::Http::URI;
using Zyl::Http::Standard::StandardHttpRequest;
using Zyl::testing::FakeClock;
using Zyl::testing::LoggedAfter;
using Zyl::testing::MutableCredentialsProvider;
using Zyl::testing::ScopedCapturingLog;
using Mode = ZYLAuthV4Signer::PayloadSigningMode;
namespace SigV4 = Zyl::Client::SignatureV4;

constexpr char kCanonicalLine[] = "Canonical Request String: ";
constexpr char kSha256OfAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The query is passed with its leading question mark. Path and query are set apart from the host,
// so a test can give an empty path or one with spaces.
URI Target(const char* scheme, const std::string& path, const std::string& query = "") {
  URI uri(std::string(scheme) + "://" + V::kHost);
  uri.SetPath(path);
  uri.SetQueryString(query);
  return uri;
}

std::shared_ptr<MutableCredentialsProvider> Keys(const std::string& token = "") {
  return std::make_shared<MutableCredentialsProvider>(
      ZYLCredentials(V::kKeyId, V::kSecret, token));
}

std::shared_ptr<std::iostream> Body(const std::string& text) {
  return std::make_shared<std::stringstream>(text);
}

// Replaces the first occurrence only, so it suits expected texts in which the secret stands once.
std::string Redacted(std::string text, const std::string& secret) {
  const size_t at = text.find(secret);
  if (at != std::string::npos) text.replace(at, secret.size(), SigV4::kRedacted);
  return text;
}

class V4Signer : public ::testing::Test {
 protected:
  // Makes a new signer on each call, so no derived key carries over between requests unless the
  // test holds on to the signer.
  ZYLAuthV4Signer Signer(const std::shared_ptr<MutableCredentialsProvider>& provider,
                         Mode mode = Mode::RequestDependent, bool urlEscapePath = true) {
    return ZYLAuthV4Signer(provider, V::kService, V::kRegion, mode, urlEscapePath);
  }
  // Ready before the test body runs: signatures are dated 2024-01-05T07:08:09Z unless a test moves
  // the clock or sets a skew.
  FakeClock clock_{Zyl::testing::January5th()};
};

// One request combines the awkward inputs: an unsorted query, a space in the path, an encoded
// slash, repeated blanks in a header, and two headers that are not signed.
TEST_F(V4Signer, HeaderFormMatchesTheIndependentVector) {
  ScopedCapturingLog log;
  StandardHttpRequest request(Target("https", "/v1/a b/", "?b=2&a=1&c=x%2Fy"),
                              HttpMethod::HTTP_POST);
  request.SetHeaderValue("Content-Type", "application/x-qor-json-1.1");
  request.SetHeaderValue("X-Qor-Target", "Quarlo.StartQueryExecution");
  request.SetHeaderValue("x-spaced", "x   y");
  request.SetHeaderValue("User-Agent", "quarlo-test/1.0");
  request.SetHeaderValue("X-Qorx-Trace-Id", "Root=1-trace");
  // Kept in a variable so that its read position can be examined after signing has consumed it for
  // the hash.
  const auto body = Body(V::kBody);
  request.AddContentBody(body);

  ASSERT_TRUE(Signer(Keys()).SignRequest(request));
  EXPECT_EQ(request.GetHeaderValue("authorization"), V::HeaderForm::kAuthorization);
  EXPECT_EQ(request.GetHeaderValue("x-qor-content-sha256"), V::HeaderForm::kPayloadHash);
  EXPECT_EQ(request.GetHeaderValue("x-qor-date"), V::kDate);
  // The canonical request and the string to sign are intermediate stages of the authorization
  // value. Comparing them separately shows at which stage a mismatch begins.
  EXPECT_EQ(LoggedAfter(log.Lines(), kCanonicalLine), V::HeaderForm::kCanonical);
  EXPECT_EQ(LoggedAfter(log.Lines(), "Final String to sign: "), V::HeaderForm::kStringToSign);
  EXPECT_EQ(request.GetSigningAccessKey(), V::kKeyId);
  EXPECT_EQ(request.GetSigningRegion(), V::kRegion);
  // The body was rewound for the sender, and the query sorted in place.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*body), {}), V::kBody);
  EXPECT_EQ(request.GetUri().GetQueryString(), "?a=1&b=2&c=x%2Fy");
}

TEST_F(V4Signer, SessionTokenRequestMatchesTheVectorAndLogsNoToken) {
  ScopedCapturingLog log;
  const auto provider = Keys(V::kToken);
  const ZYLAuthV4Signer signer = Signer(provider);
  EXPECT_EQ(provider->calls, 1);  // the constructor's warm-up call
  StandardHttpRequest request(Target("https", "/", "?acl"), HttpMethod::HTTP_GET);

  // False asks for the body to be left unsigned; the vector was made for that payload marker.
  ASSERT_TRUE(signer.SignRequest(request, false));
  EXPECT_EQ(request.GetHeaderValue("authorization"), V::SessionToken::kAuthorization);
  EXPECT_EQ(request.GetHeaderValue("x-qor-security-token"), V::kToken);
  // The token is one of the signed headers, so it is part of the canonical text. The log must show
  // that same text with only the token replaced, while the signature covers the real value.
  EXPECT_EQ(LoggedAfter(log.Lines(), kCanonicalLine),
            Redacted(V::SessionToken::kCanonical, V::kToken));
}

// Presigning puts the date, credential, token and signature into the query, so the headers must
// not grow. The same request is signed for two services because each has its own expected query.
TEST_F(V4Signer, PresignedQueryMatchesTheVectorsAndSetsNoHeaders) {
  const struct {
    const char* service;
    const char* query;
  } cases[] = {{V::kService, V::Presign::kQuery}, {"brelk", V::PresignBrelk::kQuery}};
  for (const auto& c : cases) {
    StandardHttpRequest request(Target("https", "/results/q 1.csv", "?x-id=GetObject"),
                                HttpMethod::HTTP_GET);
    ASSERT_TRUE(Signer(Keys(V::kToken)).PresignRequest(request, V::kRegion, c.service, 900));
    EXPECT_EQ(request.GetUri().GetQueryString(), c.query) << c.service;
    EXPECT_EQ(request.GetHeaders().size(), 1u) << "only host";
    EXPECT_EQ(request.GetSigningAccessKey(), V::kKeyId);
  }
}

// One second is the smallest accepted value, and the largest 64-bit number shows that no upper
// limit is applied. The ampersand in the expected text ends the number, so "1" cannot match the
// start of "10".
TEST_F(V4Signer, PresignExpirationIsWrittenUnchangedAndRefusedBelowOneSecond) {
  const struct {
    int64_t seconds;
    bool signs;
    const char* written;
  } cases[] = {
      {1, true, "X-Qor-Expires=1&"},
      {INT64_MAX, true, "X-Qor-Expires=9223372036854775807&"},
      {0, false, nullptr},
      {-900, false, nullptr},
  };
  for (const auto& c : cases) {
    StandardHttpRequest request(Target("https", "/o"), HttpMethod::HTTP_GET);
    EXPECT_EQ(Signer(Keys()).PresignRequest(request, c.seconds), c.signs) << c.seconds;
    const std::string& query = request.GetUri().GetQueryString();
    if (c.signs) {
      EXPECT_NE(query.find(c.written), std::string::npos) << query;
    } else {
      // A refusal comes before the request is touched: neither query parameters nor a signing key
      // id may be left behind.
      EXPECT_EQ(query, "") << c.seconds;
      EXPECT_EQ(request.GetSigningAccessKey(), "");
    }
  }
}

// Each of the two credentials lacks one half of the key pair but has a session token, which shows
// that a token alone does not lead to signing. Both calls report success so that anonymous
// requests can go out.
TEST_F(V4Signer, MissingKeyIdOrSecretLeavesTheRequestUnsignedAndSucceeds) {
  for (const auto& credentials : {ZYLCredentials("", V::kSecret, V::kToken),
                                  ZYLCredentials(V::kKeyId, "", V::kToken)}) {
    const ZYLAuthV4Signer signer =
        Signer(std::make_shared<MutableCredentialsProvider>(credentials));
    StandardHttpRequest request(Target("https", "/", "?b=2&a=1"), HttpMethod::HTTP_POST);
    request.AddContentBody(Body("abc"));
    EXPECT_TRUE(signer.SignRequest(request));
    EXPECT_TRUE(signer.PresignRequest(request, 900));
    EXPECT_EQ(request.GetHeaders().size(), 1u);
    // Signing would have sorted this to "?a=1&b=2"; the original order shows that the request was
    // left alone before that step.
    EXPECT_EQ(request.GetUri().GetQueryString(), "?b=2&a=1");
    EXPECT_EQ(request.GetSigningAccessKey(), "");
  }
}

// The mode outranks the caller: Always hashes "abc" although signBody is false, and Never leaves
// it unsigned over https although signBody is true. RequestDependent follows signBody over https.
// Over http the payload is hashed even when the mode is Never or the caller declines, so a request
// without a body gets the hash of empty input.
TEST_F(V4Signer, PayloadHashFollowsSchemeModeAndCaller) {
  const struct {
    const char* scheme;
    Mode mode;
    bool signBody;
    const char* body;  // null: no body
    const char* hash;
  } cases[] = {
      {"https", Mode::RequestDependent, false, nullptr, SigV4::kUnsignedPayload},
      {"http", Mode::RequestDependent, false, nullptr, SigV4::kEmptyPayloadHash},
      {"http", Mode::Never, true, nullptr, SigV4::kEmptyPayloadHash},
      {"https", Mode::Never, true, "abc", SigV4::kUnsignedPayload},
      {"https", Mode::Always, false, "abc", kSha256OfAbc},
      {"https", Mode::RequestDependent, true, "abc", kSha256OfAbc},
      {"https", Mode::RequestDependent, true, nullptr, SigV4::kEmptyPayloadHash},
  };
  for (const auto& c : cases) {
    StandardHttpRequest request(Target(c.scheme, "/"), HttpMethod::HTTP_PUT);
    // With null no stream is attached at all, which is a different case from attaching an empty
    // one.
    if (c.body != nullptr) request.AddContentBody(Body(c.body));
    ASSERT_TRUE(Signer(Keys(), c.mode).SignRequest(request, c.signBody));
    EXPECT_EQ(request.GetHeaderValue("x-qor-content-sha256"), c.hash)
        << c.scheme << " mode " << static_cast<int>(c.mode) << " signBody " << c.signBody;
  }
}

// Line breaks and the blanks after them become one space, so "a\n   b\n\nc" gives "a b c", and
// runs of blanks shrink likewise. Tabs stay as they are. Names are trimmed but keep their case,
// and a value of line breaks alone becomes empty.
TEST_F(V4Signer, HeaderValuesAreNormalisedBeforeSigning) {
  const struct {
    const char* name;
    const char* value;
    const char* key;
    const char* normalised;
  } cases[] = {
      {"x-lines", "a\n   b\n\nc", "x-lines", "a b c"},
      {"x-blanks", "x   y", "x-blanks", "x y"},
      {"x-tab", "a\t\tb", "x-tab", "a\t\tb"},
      {" X-Padded ", "  v  ", "X-Padded", "v"},
      {"x-empty", "\n\n", "x-empty", ""},
  };
  for (const auto& c : cases) {
    const auto normalised = SigV4::NormalizeHeaders({{c.name, c.value}});
    // Has to stop the test on failure, because at() throws when the key is missing.
    ASSERT_EQ(normalised.count(c.key), 1u) << c.name;
    EXPECT_EQ(normalised.at(c.key), c.normalised) << c.name;
  }
}

TEST_F(V4Signer, UserAgentAndTraceHeadersAreNeverSigned) {
  StandardHttpRequest request(Target("https", "/"), HttpMethod::HTTP_GET);
  request.SetHeaderValue("User-Agent", "agent");
  request.SetHeaderValue("X-Qorx-Trace-Id", "trace");
  ASSERT_TRUE(Signer(Keys(V::kToken)).SignRequest(request));
  const std::string& authorization = request.GetHeaderValue("authorization");
  // The equals sign and the comma enclose the whole list, so an extra signed header at any
  // position would break the match.
  EXPECT_NE(authorization.find(
                "SignedHeaders=host;x-qor-content-sha256;x-qor-date;x-qor-security-token,"),
            std::string::npos)
      << authorization;
}

// With urlEscapePath the path is encoded twice: "/a b" becomes "/a%20b" and then "/a%2520b";
// without it, once. A parameter without a value gains an equals sign, an empty path becomes "/", a
// trailing slash is kept, and a lone question mark gives an empty query line.
TEST_F(V4Signer, CanonicalPathAndQueryLines) {
  const struct {
    const char* path;
    const char* query;
    bool urlEscapePath;
    const char* prefix;
  } cases[] = {
      {"/a b", "?acl", true, "GET\n/a%2520b\nacl=\n"},
      {"/a b", "", false, "GET\n/a%20b\n\n"},
      {"/k/", "?b=2&a=1", true, "GET\n/k/\na=1&b=2\n"},
      {"", "?", true, "GET\n/\n\n"},
  };
  for (const auto& c : cases) {
    StandardHttpRequest request(Target("https", c.path, c.query), HttpMethod::HTTP_GET);
    // The prefix ends after the query line, so the header lines and the payload hash are not
    // compared here.
    EXPECT_EQ(SigV4::BuildCanonicalRequestPrefix(request, c.urlEscapePath), c.prefix)
        << c.path << c.query;
  }
}

TEST_F(V4Signer, ClockSkewMovesTheSigningDate) {
  ZYLAuthV4Signer signer = Signer(Keys());
  // 300000 ms is five minutes, so 07:08:09 is signed as 07:13:09 while the clock itself stays put.
  // The day does not change, and neither does the date in the credential scope.
  signer.SetClockSkew(std::chrono::milliseconds(300000));
  StandardHttpRequest request(Target("https", "/"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.SignRequest(request));
  EXPECT_EQ(signer.GetClockSkew().count(), 300000);
  EXPECT_EQ(request.GetHeaderValue("x-qor-date"), "20240105T071309Z");
  EXPECT_NE(request.GetHeaderValue("authorization").find("/20240105/us-west-2/"),
            std::string::npos);
}

TEST_F(V4Signer, UnsignedBodyWithChecksumGoesOutChunkedWithATrailer) {
  StandardHttpRequest request(Target("https", "/o"), HttpMethod::HTTP_PUT);
  request.AddContentBody(Body("hello"));
  request.SetHeaderValue("content-length", "5");
  // The checksum algorithm attached here, together with an unsigned body over https, is what
  // selects the chunked form.
  request.SetRequestHash({"crc32", std::make_shared<Zyl::Utils::Crypto::CRC32>()});

  // The checksum will follow the body, so its header is only announced as a trailer. Chunk framing
  // makes the bytes sent differ from the body's length: content-length is removed, and the
  // original 5 moves to the decoded length header.
  ASSERT_TRUE(Signer(Keys()).SignRequest(request, false));
  EXPECT_EQ(request.GetHeaderValue("x-qor-content-sha256"),
            SigV4::kStreamingUnsignedPayloadTrailer);
  EXPECT_EQ(request.GetHeaderValue("x-qor-trailer"), "x-qor-checksum-crc32");
  EXPECT_EQ(request.GetHeaderValue("transfer-encoding"), "chunked");
  EXPECT_EQ(request.GetHeaderValue("content-encoding"), "zyl-chunked");
  EXPECT_EQ(request.GetHeaderValue("x-qor-decoded-content-length"), "5");
  EXPECT_FALSE(request.HasHeader("content-length"));
  EXPECT_FALSE(request.HasHeader("x-qor-checksum-crc32"));
  EXPECT_EQ(request.GetRequestHash().first, "crc32") << "kept for the sender's trailer";
}

// When the body is signed it is read in full beforehand, so the checksum can go out as an ordinary
// header. No chunking is needed and content-length stays at 5.
TEST_F(V4Signer, SignedBodyCarriesItsChecksumHeaderInstead) {
  const struct {
    const char* algorithm;
    std::shared_ptr<Zyl::Utils::Crypto::Hash> hash;
    const char* base64;
  } cases[] = {
      {"crc32", std::make_shared<Zyl::Utils::Crypto::CRC32>(), "NhCmhg=="},
      {"sha256", std::make_shared<Zyl::Utils::Crypto::Sha256>(),
       "LPJNul+wow4m6DsqxbninhsWHlwfp0JecwQzYpOLmCQ="},
  };
  for (const auto& c : cases) {
    StandardHttpRequest request(Target("https", "/o"), HttpMethod::HTTP_PUT);
    request.AddContentBody(Body("hello"));
    request.SetHeaderValue("content-length", "5");
    request.SetRequestHash({c.algorithm, c.hash});
    ASSERT_TRUE(Signer(Keys()).SignRequest(request, true));
    EXPECT_EQ(request.GetHeaderValue((std::string("x-qor-checksum-") + c.algorithm).c_str()),
              c.base64);
    EXPECT_FALSE(request.HasHeader("x-qor-trailer"));
    EXPECT_EQ(request.GetHeaderValue("content-length"), "5");
    // The request hash is cleared once its header is set, so a sender finds no pending checksum to
    // add as a trailer.
    EXPECT_TRUE(request.GetRequestHash().first.empty());
    EXPECT_EQ(request.GetRequestHash().second, nullptr);
  }
}

TEST_F(V4Signer, FailedKeyDerivationLeavesNoAuthorization) {
  ScopedCapturingLog log;
  Zyl::testing::ScopedCountingHmac hmac;
  // Fails the very first HMAC call, the one over the date, which is why the logged message names
  // the date string.
  hmac->fail = true;
  StandardHttpRequest request(Target("https", "/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(Signer(Keys()).SignRequest(request));
  EXPECT_FALSE(request.HasHeader("authorization"));
  // The date and payload hash are set before the key is derived. A failed call therefore leaves
  // these headers on the request, and the missing authorization is what marks it as unsigned.
  EXPECT_EQ(request.GetHeaderValue("x-qor-date"), V::kDate);
  EXPECT_TRUE(request.HasHeader("x-qor-content-sha256"));
  EXPECT_EQ(LoggedAfter(log.Lines(), "Failed to HMAC (SHA256) "), "date string \"20240105\"");

  StandardHttpRequest presigned(Target("https", "/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(Signer(Keys()).PresignRequest(presigned, 900));
  // Only the absence of a signature is required; the other presign parameters are not checked
  // after a failure.
  EXPECT_EQ(presigned.GetUri().GetQueryString().find("X-Qor-Signature"), std::string::npos);
}

// One signer keeps the key of the scope it signed in last: the same secret, day, region and
// service sign with one keyed hash, and a change of any of them makes a new key.
TEST_F(V4Signer, KeyIsKeptForItsScopeAndRemadeWhenAnyPartChanges) {
  // Installed before the signer is built, so that its keyed hashes go through the counter.
  Zyl::testing::ScopedCountingHmac hmac;
  const auto provider = Keys();
  const ZYLAuthV4Signer signer = Signer(provider);
  // A new scope costs five hashes: four derive the key from date, region, service and the closing
  // scope string, and one signs. A kept key leaves only the last. Each step changes one part of
  // the scope, except the final one, which returns to the first scope and costs five again because
  // only the latest key is kept.
  const struct {
    const char* what;
    std::chrono::hours day;
    const char* secret;
    const char* region;
    const char* service;
    int hashes;
  } steps[] = {
      {"first", std::chrono::hours(0), V::kSecret, V::kRegion, V::kService, 5},
      {"same scope", std::chrono::hours(0), V::kSecret, V::kRegion, V::kService, 1},
      {"next day", std::chrono::hours(24), V::kSecret, V::kRegion, V::kService, 5},
      {"other region", std::chrono::hours(24), V::kSecret, "eu-central-1", V::kService, 5},
      {"other service", std::chrono::hours(24), V::kSecret, "eu-central-1", "brelk", 5},
      {"rotated secret", std::chrono::hours(24), "rotated/Secret", "eu-central-1", "brelk", 5},
      {"rotated again", std::chrono::hours(24), "rotated/Secret", "eu-central-1", "brelk", 1},
      {"first again", std::chrono::hours(0), V::kSecret, V::kRegion, V::kService, 5},
  };
  for (const auto& step : steps) {
    // Moving by 24 hours changes the date in the scope while the time of day stays the same.
    clock_.Set(Zyl::testing::January5th() + step.day);
    provider->Set(ZYLCredentials(V::kKeyId, step.secret, ""));
    StandardHttpRequest request(Target("https", "/"), HttpMethod::HTTP_GET);
    // The counter is shared with the fresh signer further down, so the cost of this step is taken
    // as a difference and checked before that signer adds its own calls.
    const int before = hmac->calls;
    ASSERT_TRUE(signer.SignRequest(request, step.region, step.service, true)) << step.what;
    EXPECT_EQ(hmac->calls - before, step.hashes) << step.what;
    StandardHttpRequest fresh(Target("https", "/"), HttpMethod::HTTP_GET);
    // A signer without a kept key derives everything anew. Equal authorization values prove that
    // the reused key was the right one, which the hash count alone cannot show.
    ASSERT_TRUE(Signer(provider).SignRequest(fresh, step.region, step.service, true)) << step.what;
    EXPECT_EQ(request.GetHeaderValue("authorization"), fresh.GetHeaderValue("authorization"))
        << step.what;
  }
}

// The asymmetric form signs through the runtime library, which must have been started.
TEST_F(V4Signer, AsymmetricSignerRefusesUntilTheRuntimeLibraryIsStarted) {
  const ZYLAuthV4Signer signer(Keys(), V::kService, V::kRegion, Mode::RequestDependent, true,
                               ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  EXPECT_STREQ(signer.GetSignerName(), "AsymmetricSignatureV4");
  StandardHttpRequest request(Target("https", "/"), HttpMethod::HTTP_GET);
  EXPECT_FALSE(signer.SignRequest(request));
  EXPECT_FALSE(signer.PresignRequest(request, 900));
  EXPECT_FALSE(request.HasHeader("authorization"));

  zyl_auth_library_init(Zyl::Crt::ApiAllocator());
  // The same signer now succeeds, so the state of the library is looked up at signing time and not
  // fixed when the signer is built.
  EXPECT_TRUE(signer.SignRequest(request));
  // ECDSA signatures can differ from one signing to the next, so only the algorithm at the start
  // is compared.
  EXPECT_EQ(request.GetHeaderValue("authorization").rfind("ZYL4-ECDSA-P256-SHA256 ", 0), 0u);
  // Balances the start above, so that tests running later in the process find the library stopped
  // again.
  zyl_auth_library_clean_up();
}

TEST_F(V4Signer, LogOfSignedRequestsHoldsScopeButNoSecretNorKeyId) {
  ScopedCapturingLog log;
  const ZYLAuthV4Signer signer = Signer(Keys(V::kToken));
  StandardHttpRequest signedRequest(Target("https", "/", "?acl"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.SignRequest(signedRequest, false));
  StandardHttpRequest presigned(Target("https", "/results/q 1.csv", "?x-id=GetObject"),
                                HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.PresignRequest(presigned, 900));
  // Signing the signed request again shows its old authorization header among the headers.
  ASSERT_TRUE(signer.SignRequest(signedRequest, false));

  // Joined into one text, so each secret needs a single search over the whole log.
  std::string all;
  for (const std::string& line : log.Lines()) all += line;
  // The token is searched for in its URL-encoded form too, because a presigned query carries it
  // that way and a search for the raw text would miss it. Signatures are included, as they would
  // let a logged request be replayed.
  for (const std::string& secret :
       {std::string("AKIDQUARLOEXAMPLE"), std::string(V::kSecret), std::string(V::kToken),
        Zyl::Utils::StringUtils::URLEncode(V::kToken), std::string(V::SessionToken::kSignature),
        std::string(V::Presign::kSignature), std::string(V::SessionToken::kAuthorization)}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  // These checks show that the lines were really logged, and that redaction leaves the scope and
  // the signed header names readable for diagnosis.
  EXPECT_NE(all.find("Credential=<redacted>/20240105/us-west-2/quarlo/zyl4_request"),
            std::string::npos);
  EXPECT_NE(all.find("X-Qor-Credential=<redacted>"), std::string::npos);
  EXPECT_NE(all.find("Signed Headers value:host;x-qor-content-sha256;x-qor-date"),
            std::string::npos);
}

// A header value is hidden up to the end of its line and a query value up to the next ampersand,
// so what follows stays readable. Parameter names match in upper or lower case. In the query form
// the whole credential is hidden, scope included, and text without sensitive names passes through
// unchanged.
TEST_F(V4Signer, RedactionCoversHeaderLinesAndQueryPairs) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"x-qor-security-token:abc\nhost:h\n", "x-qor-security-token:<redacted>\nhost:h\n"},
      {"authorization:ZYL4 x", "authorization:<redacted>"},
      {"?X-Qor-Security-Token=t%2B&X-Qor-Date=d&x-qor-signature=s",
       "?X-Qor-Security-Token=<redacted>&X-Qor-Date=d&x-qor-signature=<redacted>"},
      {"X-Qor-Credential=AKID%2F20240105%2Fr%2Fs%2Fzyl4_request&X-Qor-Date=d",
       "X-Qor-Credential=<redacted>&X-Qor-Date=d"},
      {"GET\n/\na=1\n", "GET\n/\na=1\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SigV4::RedactForLog(c.text), c.logged) << c.text;
}

}  // namespace
