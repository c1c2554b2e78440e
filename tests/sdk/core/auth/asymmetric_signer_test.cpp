/*
 * Exercises request signing with the asymmetric form of signature version 4, from the conversion
 * of a request for the runtime to the headers or query that come back. The fixture supplies a
 * signer with known credentials and a fixed clock, so everything but the signature itself can be
 * compared as text. A signature is instead verified with a public-key check, over the string to
 * sign that the runtime logged. For that, a recording logger must exist before the signing call,
 * and its lines are searched afterwards for the step in question. Refusals are read from the SDK's
 * own log, together with a check that the request was not changed.
 */
#include <zyl/auth/auth.h>
#include <zyl/auth/signable.h>
#include <zyl/common/allocator.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/auth/credentials.h>
#include <zyl/cal/ecc.h>
#include <zyl/cal/hash.h>
#include <zyl/common/string.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crt/recording_logger.h"
#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/http_request.h"
#include "sdk/core/auth/signer/zyl_auth_v4_canonical.h"
#include "sdk/core/auth/signer/zyl_auth_v4_signer.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "signer_test_support.h"

namespace {

using Zyl::Auth::ZYLCredentials;
using Zyl::Client::ZYLAuthV4Signer;
using Zyl::Http::HttpMethod;
using Zyl::Http::URI;
using Zyl::Http::Standard::StandardHttpRequest;
using Zyl::testing::LoggedAfter;
using Zyl::testing::MutableCredentialsProvider;
using Zyl::testing::ScopedCapturingLog;
using Mode = ZYLAuthV4Signer::PayloadSigningMode;
namespace SigV4 = Zyl::Client::SignatureV4;

// A cursor is a pointer with a length and no terminator, so the length must be passed on. The copy
// also stays valid after the memory behind the cursor is gone.
std::string Str(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// The signature of a header value "... Signature=<hex>".
std::string SignatureOf(const std::string& authorization) {
  // The 10 is the length of "Signature=". The earlier "SignedHeaders=" does not match, and a value
  // without a signature gives an empty string.
  const size_t at = authorization.find("Signature=");
  return at == std::string::npos ? "" : authorization.substr(at + 10);
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Takes two digits per byte, so "3045" gives 0x30 and 0x45. The condition i + 1 < size leaves
  // out a lone last digit and gives no bytes for an empty string.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// What the runtime logged at Trace for a step of its last run.
std::string LoggedStep(const crt_test::RecordingLogger& log, const std::string& marker) {
  std::string found;
  for (const crt_test::LogLine& line : log.Lines()) {
    const size_t at = line.text.find(marker);
    if (at != std::string::npos) {
      // A later match overwrites an earlier one, so the latest run wins. A test that signs twice
      // under one logger must therefore read the first text before it signs again.
      found = line.text.substr(at + marker.size());
      // Drops the character that closes the log line. The rest has to match the signed text byte
      // for byte, or hashing it would give another digest and the verification would fail.
      found.pop_back();
    }
  }
  return found;
}

// The marker has to repeat the runtime's wording exactly, including the line break before the
// contents. If that wording changes, the result is an empty string and not an error.
std::string LoggedStringToSign(const crt_test::RecordingLogger& log) {
  return LoggedStep(log, "built string-to-sign via algorithm SigV4Asymmetric, with contents \n");
}

std::string LoggedCanonicalRequest(const crt_test::RecordingLogger& log) {
  return LoggedStep(log, "built canonical request for algorithm SigV4Asymmetric, with contents \n");
}

// True when the hexadecimal DER signature verifies over the text with the key the runtime
// derives from these access keys.
bool VerifiesWithDerivedKey(const std::string& signatureHex, const std::string& stringToSign,
                            const char* keyId, const char* secret) {
  // No session token is given although the signer's credentials have one: the key pair depends on
  // the key id and the secret alone.
  zyl_credentials* keys = zyl_credentials_new(zyl_default_allocator(), zyl_byte_cursor_from_c_str(keyId),
                                              zyl_byte_cursor_from_c_str(secret),
                                              zyl_byte_cursor{}, 0);
  zyl_ecc_key_pair* key = zyl_ecc_key_pair_derive_from_credentials(zyl_default_allocator(), keys);
  // ECDSA signs a digest and not the text, so the string to sign is first hashed with SHA-256, as
  // the algorithm name in the header says.
  uint8_t digestStorage[ZYL_SHA256_LEN];
  zyl_byte_buf digest = zyl_byte_buf_from_empty_array(digestStorage, sizeof(digestStorage));
  const zyl_byte_cursor text = zyl_byte_cursor_from_array(stringToSign.data(), stringToSign.size());
  zyl_sha256_compute(zyl_default_allocator(), &text, &digest, 0);
  // The cursor made from these bytes only points at them, so the vector must outlive the
  // verification.
  const std::vector<uint8_t> der = FromHex(signatureHex);
  const zyl_byte_cursor digestCursor = zyl_byte_cursor_from_buf(&digest);
  const zyl_byte_cursor derCursor = zyl_byte_cursor_from_array(der.data(), der.size());
  // The null check comes first so that a failed derivation counts as not verified. The verify call
  // reports success as 0.
  const bool verified =
      key != nullptr && zyl_ecc_key_pair_verify_signature(key, &digestCursor, &derCursor) == 0;
  // The outcome is already stored, so both objects are released on the one path out, whether or
  // not the signature verified.
  zyl_ecc_key_pair_release(key);
  zyl_credentials_release(keys);
  return verified;
}

// Opens the signer's asymmetric entry point to the tests and takes the signature type as a plain
// int, so that a value outside the named types can be passed.
class ExposedSigner : public ZYLAuthV4Signer {
 public:
  using ZYLAuthV4Signer::ZYLAuthV4Signer;
  bool SignWithType(Zyl::Http::HttpRequest& request, int type) const {
    return SignRequestAsymmetric(request, "eu-west-1", "brelk", true, 0,
                                 static_cast<SignatureType>(type));
  }
};

class AsymmetricSigner : public ::testing::Test {
 protected:
  // The library is initialized before each test body and cleaned up after it, so the signers,
  // credentials and keys used there live between the two calls.
  void SetUp() override { zyl_auth_library_init(Zyl::Crt::ApiAllocator()); }
  void TearDown() override { zyl_auth_library_clean_up(); }

  // Each call builds a new provider with the same credentials. In the request-dependent mode, the
  // body flag given to SignRequest takes part in deciding how the payload is signed.
  static ExposedSigner Signer(const char* service = "brelk", bool urlEscapePath = false) {
    return ExposedSigner(std::make_shared<MutableCredentialsProvider>(
                             ZYLCredentials("AKID", "secret", "token")),
                         service, "eu-west-1", Mode::RequestDependent, urlEscapePath,
                         ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  }

  // Holds the time at 5 January 2024, 07:08:09 UTC for the whole test, which is where
  // 20240105T070809Z and the scope date 20240105 come from.
  Zyl::testing::FakeClock clock_{Zyl::testing::January5th()};
};

TEST_F(AsymmetricSigner, RuntimeRequestCarriesTheWholeUrl) {
  struct Case {
    const char* uri;
    HttpMethod method;
    // The runtime is given the full URL as its path. A port is dropped only when it is the default
    // of the scheme, so 443 vanishes for https but stays for http. A path of just "/" is dropped
    // as well, and a space in the path becomes %20.
    const char* path;
    const char* methodName;
  } cases[] = {
      {"https://host?a=b", HttpMethod::HTTP_GET, "https://host?a=b", "GET"},
      {"https://host/", HttpMethod::HTTP_HEAD, "https://host", "HEAD"},
      {"https://host:443/x", HttpMethod::HTTP_PUT, "https://host/x", "PUT"},
      {"http://host:8080/a b/c?x=1", HttpMethod::HTTP_POST, "http://host:8080/a%20b/c?x=1",
       "POST"},
      {"http://host:443/", HttpMethod::HTTP_DELETE, "http://host:443", "DELETE"},
  };
  for (const Case& c : cases) {
    StandardHttpRequest request(URI(c.uri), c.method);
    // Set first and in mixed case on purpose: it must come back in lower case and after "a".
    request.SetHeaderValue("X-B", "2");
    request.SetHeaderValue("a", "1");
    const auto runtime = request.ToCrtHttpRequest();
    // Stops the test here if there is no path, because the next line dereferences it.
    ASSERT_TRUE(runtime->GetPath().has_value()) << c.uri;
    EXPECT_EQ(Str(*runtime->GetPath()), c.path);
    zyl_byte_cursor method;
    ASSERT_EQ(zyl_http_message_get_request_method(runtime->GetUnderlyingMessage(), &method), 0);
    EXPECT_EQ(Str(method), c.methodName);
    // Headers in name order, as stored.
    ASSERT_EQ(runtime->GetHeaderCount(), 3u) << c.uri;
    EXPECT_EQ(Str(runtime->GetHeader(0)->name), "a");
    // The test sets only two headers; this third one comes from the request itself and is sorted
    // in among them.
    EXPECT_EQ(Str(runtime->GetHeader(1)->name), "host");
    EXPECT_EQ(Str(runtime->GetHeader(2)->name) + "=" + Str(runtime->GetHeader(2)->value), "x-b=2");
    // A request without a body hands over an empty one.
    EXPECT_NE(zyl_http_message_get_body_stream(runtime->GetUnderlyingMessage()), nullptr);
  }
}

TEST_F(AsymmetricSigner, PayloadHashes) {
  // The SHA-256 of the three bytes "abc", the body used in the cases below.
  const std::string abcHash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    const char* scheme;
    // Has no effect in the presigned cases, since PresignRequest takes only the request and the
    // lifetime.
    bool signBody;
    const char* body;  // null: none
    bool presign;
    const char* service;
    // Over https an unsigned body gives the unsigned-payload marker, but over http the payload is
    // hashed even when the caller did not ask for it. A presigned request carries the marker too,
    // except for the "quarlo" service, which gets the hash of an empty payload.
    std::string expected;
  } cases[] = {
      {"https", false, nullptr, false, "brelk", SigV4::kUnsignedPayload},
      {"https", false, "abc", false, "brelk", SigV4::kUnsignedPayload},
      // The runtime hashes the body itself.
      {"https", true, "abc", false, "brelk", abcHash},
      {"https", true, nullptr, false, "brelk", SigV4::kEmptyPayloadHash},
      {"http", false, nullptr, false, "brelk", SigV4::kEmptyPayloadHash},
      {"http", false, "abc", false, "brelk", abcHash},
      {"https", false, nullptr, true, "brelk", SigV4::kUnsignedPayload},
      {"https", false, nullptr, true, "quarlo", SigV4::kEmptyPayloadHash},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.scheme) + (c.signBody ? " signed" : " unsigned") +
                              (c.body ? " body" : " no body") + (c.presign ? " query " : " ") +
                              c.service;
    const ExposedSigner signer = Signer(c.service);
    StandardHttpRequest request(URI(std::string(c.scheme) + "://host/"), HttpMethod::HTTP_PUT);
    if (c.body != nullptr) request.AddContentBody(std::make_shared<std::stringstream>(c.body));
    // A new logger for each case, created before signing, so the canonical request found below
    // cannot be one left over from the case before.
    crt_test::RecordingLogger log;
    const bool signedOk = c.presign ? signer.PresignRequest(request, 900)
                                    : signer.SignRequest(request, c.signBody);
    ASSERT_TRUE(signedOk) << label;
    // The payload hash closes the canonical request.
    const std::string canonical = LoggedCanonicalRequest(log);
    // Takes the text after the last line break. Should nothing have been logged, rfind gives npos,
    // adding 1 wraps to 0, and the empty string fails the comparison instead of throwing.
    EXPECT_EQ(canonical.substr(canonical.rfind('\n') + 1), c.expected) << label;
    if (c.presign) {
      // A presigned URL has no place for this header, so there the payload hash shows only in the
      // canonical request.
      EXPECT_FALSE(request.HasHeader("x-qor-content-sha256")) << label;
      EXPECT_NE(request.GetUri().GetQueryString().find("X-Qor-Expires=900"), std::string::npos);
    } else {
      EXPECT_EQ(request.GetHeaderValue("x-qor-content-sha256"), c.expected) << label;
    }
  }
}

TEST_F(AsymmetricSigner, SignaturesComeBackAsHeadersOrQuery) {
  const ExposedSigner signer = Signer("brelk", true);
  StandardHttpRequest request(URI("https://host/k?x=1"), HttpMethod::HTTP_GET);
  // This header and the trace id below must stay out of SignedHeaders, which the exact comparison
  // of the authorization value checks.
  request.SetHeaderValue("User-Agent", "agent");
  request.SetHeaderValue("X-Qorx-Trace-Id", "trace");
  // Records both signings of this test. The string to sign of the first is read before the second
  // starts, because the lookup returns the latest one.
  crt_test::RecordingLogger log;
  ASSERT_TRUE(signer.SignRequest(request));
  const std::string authorization = request.GetHeaderValue("authorization");
  // The region set is a header of its own and not part of the scope; the same headers stay
  // unsigned as in the symmetric form.
  EXPECT_EQ(authorization.substr(0, authorization.find(", Signature=")),
            "ZYL4-ECDSA-P256-SHA256 Credential=AKID/20240105/brelk/zyl4_request, "
            "SignedHeaders=host;x-qor-content-sha256;x-qor-date;x-qor-region-set;"
            "x-qor-security-token");
  EXPECT_EQ(request.GetHeaderValue("x-qor-region-set"), "eu-west-1");
  EXPECT_EQ(request.GetHeaderValue("x-qor-date"), "20240105T070809Z");
  EXPECT_EQ(request.GetHeaderValue("x-qor-security-token"), "token");
  const std::string stringToSign = LoggedStringToSign(log);
  // Cuts off the last line, the hash of the canonical request, and compares what comes before it:
  // algorithm, time and a scope that names no region.
  EXPECT_EQ(stringToSign.substr(0, stringToSign.rfind('\n')),
            "ZYL4-ECDSA-P256-SHA256\n20240105T070809Z\n20240105/brelk/zyl4_request");
  EXPECT_TRUE(VerifiesWithDerivedKey(SignatureOf(authorization), stringToSign, "AKID", "secret"));

  StandardHttpRequest presigned(URI("https://host/k?x=1"), HttpMethod::HTTP_GET);
  ASSERT_TRUE(signer.PresignRequest(presigned, 60));
  const std::string query = presigned.GetUri().GetQueryString();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // signature that follows is left open, and the request's own "x=1" must stay in front of the
  // added parameters.
  EXPECT_EQ(query.rfind("?x=1&X-Qor-Algorithm=ZYL4-ECDSA-P256-SHA256&X-Qor-Credential=AKID%2F20240105"
                        "%2Fbrelk%2Fzyl4_request&X-Qor-Date=20240105T070809Z&X-Qor-SignedHeaders="
                        "host&X-Qor-Expires=60&X-Qor-Security-Token=token&X-Qor-Region-Set="
                        "eu-west-1&X-Qor-Signature=",
                        0),
            0u)
      << query;
  EXPECT_FALSE(presigned.HasHeader("authorization"));
  // The 16 is the length of "X-Qor-Signature=". The signature is the last parameter, so it runs to
  // the end of the query, and the log now yields the string to sign of the presigning.
  EXPECT_TRUE(VerifiesWithDerivedKey(query.substr(query.find("X-Qor-Signature=") + 16),
                                     LoggedStringToSign(log), "AKID", "secret"));
}

TEST_F(AsymmetricSigner, RefusalsLeaveTheRequestAlone) {
  ScopedCapturingLog log;
  const ExposedSigner signer = Signer();
  StandardHttpRequest request(URI("https://host/"), HttpMethod::HTTP_GET);
  // The value 2 is neither of the two types named in the message, so the call is refused before
  // any header is added.
  EXPECT_FALSE(signer.SignWithType(request, 2));
  EXPECT_EQ(LoggedAfter(log.Lines(), "The signature type should be either"),
            " \"HttpRequestViaHeaders\" or \"HttpRequestViaQueryParams\"");
  EXPECT_FALSE(request.HasHeader("authorization"));

  // The runtime's own refusal: a request already carrying what signing adds. Its text is logged
  // and nothing reaches the request.
  request.SetHeaderValue("x-qor-date", "stale");
  // Uses the same request again, which works because the first refusal added nothing to it; the
  // stale date is now the only reason to refuse.
  EXPECT_FALSE(signer.SignRequest(request));
  EXPECT_EQ(LoggedAfter(log.Lines(),
                        "Encountered internal error during signing process with ZYL signature "
                        "version 4 (Asymmetric):"),
            "zyl-c-auth: ZYL_AUTH_SIGNING_ILLEGAL_REQUEST_HEADER, Attempt to sign an http request "
            "that includes a header that signing may add");
  EXPECT_FALSE(request.HasHeader("authorization"));
  // A successful signing adds this header, so its absence shows that a failed run leaves no
  // partial result behind.
  EXPECT_FALSE(request.HasHeader("x-qor-content-sha256"));
  EXPECT_EQ(request.GetHeaderValue("x-qor-date"), "stale");

  // Credentials without a key id never reach the runtime.
  const ExposedSigner anonymous(
      std::make_shared<MutableCredentialsProvider>(ZYLCredentials("", "secret")), "brelk",
      "eu-west-1", Mode::RequestDependent, false, ZYLAuthV4Signer::SigningAlgorithm::AsymmetricV4);
  StandardHttpRequest plain(URI("https://host/"), HttpMethod::HTTP_GET);
  // Signing without a key id succeeds and leaves the request unsigned, unlike the refusals above.
  // A true result therefore does not prove that an authorization header is present.
  EXPECT_TRUE(anonymous.SignRequest(plain));
  EXPECT_FALSE(plain.HasHeader("authorization"));
}

}  // namespace
