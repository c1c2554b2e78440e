/*
 * Checks request signing and verification without a network: a request is signed at a fixed time,
 * altered in some way and handed to the verifier, whose exact kind of failure is compared. The
 * Fixture holds the credentials, scope and request that both sides use. Signing has to come before
 * altering the request, because Sign builds it anew from the fixture's other fields. Further tests
 * compare the derived asymmetric key and the canonical query, path, header and timestamp texts
 * with written-out values.
 */
#include "signature.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarlo_local {
namespace {

using namespace std::chrono_literals;

// Signing and verifying both use this fixed time, so the results do not depend on when the tests
// run.
const auto kNow = std::chrono::system_clock::from_time_t(1706745600);  // 2024-02-01 00:00:00

// A well-formed query API call with the state of both sides. Verify reads only `request`, which
// stays empty until Sign or a test fills it, and takes `credentials` as the ones the service
// knows.
struct Fixture {
  SigningCredentials credentials{"QLOCALKEY", "secret-key", ""};
  SignatureScope scope{"us-east-1", "quarlo", PathForm::kEncodedAgain, false, {}};
  std::string body = "{\"QueryString\":\"SELECT 1\"}";
  SignedRequest request;
  HeaderList headers{{"Host", "127.0.0.1:4000"},
                     {"Content-Type", "application/x-qor-json-1.1"},
                     {"X-Qor-Target", "VeltroQuarlo.StartQueryExecution"}};

  // SignRequest adds its headers to `headers`, and the request is then a copy. What a test changes
  // in `headers`, `body` or `scope` before this call is covered by the signature; what it changes
  // in `request` afterwards is not.
  void Sign(const SigningCredentials& signer, std::chrono::system_clock::time_point at = kNow,
            bool unsigned_payload = false) {
    SignRequest(signer, scope, "POST", "/", "", body, headers, at, unsigned_payload);
    request = SignedRequest{"POST", "/", "", headers, body};
  }
  // The name must match exactly, letter case included; a name that is not there changes nothing.
  void SetHeader(const std::string& name, const std::string& value) {
    for (auto& [key, current] : request.headers) {
      if (key == name) current = value;
    }
  }
  // The verifier's clock stands at kNow and allows 900 seconds of difference, whatever time the
  // request was signed at.
  SignatureFailure Verify() const {
    return SignatureVerifier(credentials, 900s).Verify(request, scope, kNow).failure;
  }
};

TEST(SignatureVerifier, AcceptsWhatTheSignerSigned) {
  Fixture f;
  f.Sign(f.credentials);
  EXPECT_EQ(f.Verify(), SignatureFailure::kNone);
  // A signature from a few minutes ago is still good.
  Fixture earlier;
  // Ten minutes are 600 seconds, within the 900 allowed; the 20 minutes of the stale and future
  // cases below are 1200 and fall outside in both directions.
  earlier.Sign(earlier.credentials, kNow - 10min);
  EXPECT_EQ(earlier.Verify(), SignatureFailure::kNone);
}

TEST(SignatureVerifier, RefusesEveryKindOfBadRequest) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> spoil;
    SignatureFailure expected;
  };
  // A changed body must be told apart from a changed method, query or header: it gives
  // kPayloadMismatch, the others kMismatch. The region and service cases set the scope back after
  // signing, so the signature names one scope while the verifier expects another.
  const Case cases[] = {
      {"unsigned", [](Fixture& f) { f.request = SignedRequest{"POST", "/", "", f.headers, f.body}; },
       SignatureFailure::kMissing},
      {"body changed", [](Fixture& f) { f.Sign(f.credentials); f.request.body = "{}"; },
       SignatureFailure::kPayloadMismatch},
      {"signed header changed",
       [](Fixture& f) { f.Sign(f.credentials); f.SetHeader("X-Qor-Target", "VeltroQuarlo.GetWorkGroup"); },
       SignatureFailure::kMismatch},
      {"method changed", [](Fixture& f) { f.Sign(f.credentials); f.request.method = "PUT"; },
       SignatureFailure::kMismatch},
      {"query added", [](Fixture& f) { f.Sign(f.credentials); f.request.raw_query = "a=1"; },
       SignatureFailure::kMismatch},
      {"wrong secret",
       [](Fixture& f) { f.Sign({"QLOCALKEY", "other-secret", ""}); }, SignatureFailure::kMismatch},
      {"unknown key", [](Fixture& f) { f.Sign({"SOMEONE", "secret-key", ""}); },
       SignatureFailure::kUnknownKey},
      {"stale", [](Fixture& f) { f.Sign(f.credentials, kNow - 20min); }, SignatureFailure::kStale},
      {"from the future", [](Fixture& f) { f.Sign(f.credentials, kNow + 20min); },
       SignatureFailure::kStale},
      {"other region",
       [](Fixture& f) { f.scope.region = "eu-west-1"; f.Sign(f.credentials); f.scope.region = "us-east-1"; },
       SignatureFailure::kWrongScope},
      {"other service",
       [](Fixture& f) { f.scope.service = "brelk"; f.Sign(f.credentials); f.scope.service = "quarlo"; },
       SignatureFailure::kWrongScope},
      {"garbled authorization",
       [](Fixture& f) { f.Sign(f.credentials); f.SetHeader("Authorization", "ZYL4-HMAC-SHA256 Credential=x"); },
       SignatureFailure::kMalformed},
      {"date header changed",
       [](Fixture& f) { f.Sign(f.credentials); f.SetHeader("X-Qor-Date", "20240201T000001Z"); },
       SignatureFailure::kMismatch},
      {"host not signed",
       [](Fixture& f) {
         // Host is the first header of the fixture, so this removes it before signing. Putting it
         // back afterwards gives a request that carries Host without listing it among the signed
         // headers.
         f.headers.erase(f.headers.begin());
         f.Sign(f.credentials);
         f.request.headers.emplace_back("Host", "127.0.0.1:4000");
       },
       SignatureFailure::kMalformed},
      {"unsigned payload on the query API",
       [](Fixture& f) { f.Sign(f.credentials, kNow, true); }, SignatureFailure::kPayloadMismatch},
      {"session token the credentials do not have",
       [](Fixture& f) { f.Sign({"QLOCALKEY", "secret-key", "token"}); }, SignatureFailure::kBadToken},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so the changes of one do not reach the next.
    Fixture f;
    c.spoil(f);
    EXPECT_EQ(f.Verify(), c.expected) << c.name;
  }
}

TEST(SignatureVerifier, SessionTokenMustMatchWhenTheCredentialsHaveOne) {
  Fixture f;
  f.credentials.session_token = "session-token";
  f.Sign(f.credentials);
  EXPECT_EQ(f.Verify(), SignatureFailure::kNone);
  f.SetHeader("X-Qor-Security-Token", "other-token");
  EXPECT_EQ(f.Verify(), SignatureFailure::kBadToken);

  // The key and the secret are right, but the credentials also have a session token and the
  // request was signed without one.
  Fixture without;
  without.credentials.session_token = "session-token";
  without.Sign({"QLOCALKEY", "secret-key", ""});
  EXPECT_EQ(without.Verify(), SignatureFailure::kBadToken);
}

TEST(SignatureVerifier, ObjectStorageTakesUnsignedPayloadsAndThePathAsSent) {
  Fixture f;
  f.scope = SignatureScope{"us-east-1", "brelk", PathForm::kAsSent, true, {}};
  f.body.clear();
  f.headers = {{"Host", "127.0.0.1:4000"}, {"Range", "bytes=0-9"}};
  // Called directly, because Fixture::Sign is fixed to POST on "/". The last argument asks for an
  // unsigned payload, which this scope accepts and the query API's scope refuses.
  SignRequest(f.credentials, f.scope, "GET", "/bucket/a%20b.csv", "", "", f.headers, kNow, true);
  f.request = SignedRequest{"GET", "/bucket/a%20b.csv", "", f.headers, ""};
  EXPECT_EQ(f.Verify(), SignatureFailure::kNone);
  // The query service's double-encoded path form gives another canonical request.
  f.scope.path_form = PathForm::kEncodedAgain;
  // In this form %20 becomes %2520, so the path no longer gives the text that was signed.
  EXPECT_EQ(f.Verify(), SignatureFailure::kMismatch);
}

// The asymmetric key as computed apart from this code (the runtime signing tests' script).
TEST(SignatureVerifier, DerivesTheAsymmetricKeyFromTheAccessKeys) {
  const std::string scalar =
      AsymmetricPrivateScalar("AKIDQUARLOEXAMPLE", "qRsT/uVwX+yZ0123456789abcdefGHIJKLMNopq");
  // The scalar is raw bytes, so it is written as hex to compare it. Reading each as unsigned char
  // keeps values from 0x80 up from turning negative: 0xb9 gives 11 and 9, the digits "b9" that the
  // expected text begins with.
  std::string hex;
  for (unsigned char c : scalar) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  EXPECT_EQ(hex, "b9e3e50aa85f055ab8696ddf115bc7be64a5e05774cca81a26555ec8b72ee143");
}

TEST(SignatureVerifier, RefusesAnAsymmetricAuthorizationWithoutARegionSet) {
  Fixture f;
  f.Sign(f.credentials);
  // Signing first supplies the other headers; only Authorization is then replaced. Its credential
  // goes from the date straight to the service with no region, and no header names a region set,
  // so the failure is one of form and not a mismatch.
  for (auto& [name, value] : f.request.headers) {
    if (name == "Authorization") {
      value = "ZYL4-ECDSA-P256-SHA256 Credential=QLOCALKEY/20240201/quarlo/zyl4_request, "
              "SignedHeaders=host;x-qor-date, Signature=3045";
    }
  }
  EXPECT_EQ(f.Verify(), SignatureFailure::kMalformed);
}

TEST(CanonicalForms, FollowTheProtocol) {
  // Pairs are sorted by name and then by value, a name without "=" gets an empty value, and
  // escapes are written in capitals (%2f becomes %2F), so that different spellings of one query
  // give one text to sign.
  EXPECT_EQ(CanonicalQuery("b=2&a=1&a=0"), "a=0&a=1&b=2");
  EXPECT_EQ(CanonicalQuery("acl"), "acl=");
  EXPECT_EQ(CanonicalQuery("NextToken=a%2fb&MaxResults=10"), "MaxResults=10&NextToken=a%2Fb");
  EXPECT_EQ(CanonicalQuery(""), "");
  EXPECT_EQ(CanonicalPath("/", PathForm::kEncodedAgain), "/");
  // The percent sign is encoded again, the double slash becomes one and the final slash stays.
  EXPECT_EQ(CanonicalPath("/a%20b//c/", PathForm::kEncodedAgain), "/a%2520b/c/");
  EXPECT_EQ(CanonicalPath("/a%20b", PathForm::kAsSent), "/a%20b");
  // Spaces and line breaks in a row become one space and the ends are trimmed, while a tab stays
  // as it is.
  EXPECT_EQ(CanonicalHeaderValue("  a\n   b\n\nc  "), "a b c");
  EXPECT_EQ(CanonicalHeaderValue("x   y\tz"), "x y\tz");
  EXPECT_EQ(SigningTimestamp(kNow), "20240201T000000Z");
}

}  // namespace
}  // namespace quarlo_local
