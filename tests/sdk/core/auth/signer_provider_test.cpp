/*
 * Covers how a signer is chosen and what happens when none fits. A scheme name is turned into a
 * signer name, which is then looked up in a provider; a name without a signer gives null, so the
 * caller cannot go on unsigned by mistake. When an endpoint lists several schemes, their ranks
 * decide. The remaining tests cover the null signer and the reload of a cached SSO token, where
 * the clock is frozen before the current time is read.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/signer/sso_bearer_token_reload.h"
#include "sdk/core/auth/signer/zyl_auth_signer_names.h"
#include "sdk/core/auth/signer/zyl_auth_signer_provider.h"
#include "sdk/core/auth/signer/zyl_null_signer.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/endpoint/endpoint_auth_scheme_json.h"
#include "sdk/core/fake_clock.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "signer_test_support.h"

namespace {

using std::chrono::milliseconds;
using Zyl::Auth::DefaultAuthSignerProvider;
using Zyl::Auth::ZYLCredentials;
using Zyl::Client::ZYLAuthV4Signer;
using Zyl::Client::ZYLNullSigner;
using Zyl::Http::HttpMethod;
using Zyl::Http::Standard::StandardHttpRequest;
using Zyl::Utils::DateTime;
using Zyl::testing::LoggedAfter;
using Zyl::testing::MutableCredentialsProvider;
using Zyl::testing::ScopedCapturingLog;
using Mode = ZYLAuthV4Signer::PayloadSigningMode;

std::shared_ptr<MutableCredentialsProvider> ProviderKeys() {
  return std::make_shared<MutableCredentialsProvider>(ZYLCredentials("AKID", "SECRET"));
}

TEST(SignerProvider, ClientProviderAnswersNullSignerAndSignatureV4Only) {
  ScopedCapturingLog log;
  const DefaultAuthSignerProvider provider(
      std::make_shared<ZYLAuthV4Signer>(ProviderKeys(), "quarlo", "us-west-2", Mode::RequestDependent, true));
  EXPECT_STREQ(provider.GetSigner("NullSigner")->GetSignerName(), "NullSigner");
  EXPECT_STREQ(provider.GetSigner("SignatureV4")->GetSignerName(), "SignatureV4");
  // Lookup is exact, so a different case or a trailing space finds nothing. This form of the
  // provider holds just the signer it was given and the null signer, so other signer names are
  // absent too.
  for (const char* absent : {"signaturev4", "SignatureV4 ", "AsymmetricSignatureV4", "Bearer",
                             "EventStreamSignatureV4", ""}) {
    EXPECT_EQ(provider.GetSigner(absent), nullptr) << absent;
  }
  // LoggedAfter returns the first matching line, which belongs to the first failed lookup.
  EXPECT_EQ(LoggedAfter(log.Lines(), "Request's signer: "),
            "'signaturev4' is not found in the signer's map.");
  // The provider was built from a signer; the credentials inside that signer are not exposed here.
  EXPECT_EQ(provider.GetCredentialsProvider(), nullptr);

  // A null signer is accepted and simply not registered, leaving the null signer as the one entry.
  const DefaultAuthSignerProvider onlyNull(nullptr);
  EXPECT_NE(onlyNull.GetSigner("NullSigner"), nullptr);
  EXPECT_EQ(onlyNull.GetSigner("SignatureV4"), nullptr);
}

TEST(SignerProvider, CredentialsProviderFormHoldsFourSignersAndFirstNameWins) {
  const auto credentials = ProviderKeys();
  DefaultAuthSignerProvider provider(credentials, "brelk", "us-west-2", Mode::Never, false);
  EXPECT_EQ(provider.GetCredentialsProvider(), credentials);
  // Each signer must report the same name it is filed under, or a lookup by its own name would
  // miss it.
  for (const char* name :
       {"SignatureV4", "AsymmetricSignatureV4", "EventStreamSignatureV4", "NullSigner"}) {
    ASSERT_NE(provider.GetSigner(name), nullptr) << name;
    EXPECT_STREQ(provider.GetSigner(name)->GetSignerName(), name);
  }
  // Holding the pointer keeps the first signer alive, so the comparison below tells the original
  // object from the added one of the same name.
  const auto first = provider.GetSigner("NullSigner");
  provider.AddSigner(std::make_shared<ZYLNullSigner>());
  EXPECT_EQ(provider.GetSigner("NullSigner"), first);
}

TEST(SignerProvider, AuthSchemeNamesMapExactlyAndUnknownOnesFindNoSigner) {
  ScopedCapturingLog log;
  const struct {
    const char* scheme;
    const char* signer;
  } cases[] = {
      {"sigv4", "SignatureV4"},        {"sigv4a", "AsymmetricSignatureV4"},
      {"none", "NullSigner"},          {"bearer", "Bearer"},
      {"sigv4-brelkexpress", "BrelkExpressSigner"},
  };
  for (const auto& c : cases) EXPECT_EQ(Zyl::Auth::SignerNameForAuthScheme(c.scheme), c.signer);

  const DefaultAuthSignerProvider provider(ProviderKeys(), "quarlo", "us-west-2", Mode::RequestDependent,
                                           true);
  // These differ from known schemes in case or version. Each maps to a signer name that the
  // provider does not hold, so the lookup gives null instead of falling back to the null signer.
  for (const char* unknown : {"SIGV4", "Sigv4a", "NONE", "sigv5"}) {
    const std::string signer = Zyl::Auth::SignerNameForAuthScheme(unknown);
    EXPECT_EQ(provider.GetSigner(signer), nullptr) << unknown << ": the call must fail, unsigned";
    // Rank 0 keeps an unknown scheme from displacing a known one when an endpoint offers both.
    EXPECT_EQ(Zyl::Auth::AuthSchemePriority(signer), 0);
  }
  EXPECT_EQ(LoggedAfter(log.Lines(), "Unknown Endpoint authSchemes signer: "), "SIGV4");
  // A known scheme can still lack a signer: "bearer" maps to a name, but this provider was built
  // without a signer for it.
  EXPECT_EQ(provider.GetSigner("Bearer"), nullptr);
}

// The first two cases show that sigv4a replaces an earlier sigv4 and is not replaced by a later
// bearer. When the only scheme is unknown, the scheme name stays empty.
TEST(SignerProvider, ResolvedEndpointKeepsTheHighestRankedKnownScheme) {
  // A later scheme wins only with a strictly higher rank; an unknown name never wins, so it can
  // neither make the call unsigned nor displace a known scheme.
  const struct {
    const char* schemes;
    const char* signer;
  } cases[] = {
      {R"({"name":"sigv4"},{"name":"sigv4a"})", "AsymmetricSignatureV4"},
      {R"({"name":"sigv4a"},{"name":"bearer"})", "AsymmetricSignatureV4"},
      {R"({"name":"SIGV4"},{"name":"sigv4"})", "SignatureV4"},
      {R"({"name":"sigv4"},{"name":"SIGV4A"})", "SignatureV4"},
      {R"({"name":"SIGV4"})", ""},
  };
  for (const auto& c : cases) {
    const auto attributes = Zyl::Internal::Endpoint::BuildEndpointAuthSchemeFromJson(
        std::string(R"({"authSchemes":[)") + c.schemes + "]}");
    EXPECT_EQ(attributes.authScheme.GetName(), c.signer) << c.schemes;
  }
}

// Signing reports success without changing anything, while presigning reports failure. The single
// header counted below is there from the request's construction, and the prior event signature
// stays "p".
TEST(SignerProvider, NullSignerLeavesRequestsAloneAndNeverPresigns) {
  const ZYLNullSigner signer;
  StandardHttpRequest request("https://quarlo.test/", HttpMethod::HTTP_GET);
  EXPECT_TRUE(signer.SignRequest(request, "r", "s", true));
  EXPECT_TRUE(signer.SignRequest(request));
  Zyl::Utils::Event::EventStreamMessage message;
  std::string prior = "p";
  EXPECT_TRUE(signer.SignEvent(message, prior));
  EXPECT_FALSE(signer.PresignRequest(request, "r", "s", 900));
  EXPECT_EQ(request.GetHeaders().size(), 1u);
  EXPECT_EQ(prior, "p");
}

// Returns whatever the test stored in `cached`; left at its default, it stands for a cache without
// a token.
class FakeTokenCache : public Zyl::Auth::SSOTokenCacheReader {
 public:
  Zyl::Auth::CachedSSOToken LoadCachedToken() override { return cached; }
  Zyl::Auth::CachedSSOToken cached;
};

TEST(SSOBearerTokenReload, TakesOnlyAPresentUnexpiredCachedToken) {
  Zyl::testing::FakeClock clock(Zyl::testing::January5th());
  // Read after the clock is frozen, so a case can expire at exactly the time the reload sees. That
  // boundary still counts as valid: a token expiring now is taken, one that expired a second ago
  // is not.
  const DateTime now = DateTime::Now();
  const struct {
    const char* token;
    DateTime expiresAt;
    bool taken;
  } cases[] = {
      {"", now + milliseconds(3600000), false},
      {"cached", now - milliseconds(1000), false},
      {"cached", now, true},
      {"cached", now + milliseconds(1), true},
  };
  for (const auto& c : cases) {
    FakeTokenCache cache;
    cache.cached.accessToken = c.token;
    cache.cached.expiresAt = c.expiresAt;
    Zyl::Auth::ZYLBearerToken token;
    EXPECT_EQ(Zyl::Auth::ReloadSSOBearerToken(cache, token), c.taken) << c.token;
    // A refused reload leaves the target as it was, here a token that is still empty.
    EXPECT_EQ(token.GetToken(), c.taken ? c.token : "");
    if (c.taken) {
      EXPECT_EQ(token.GetExpiration(), c.expiresAt);
    }
  }
}

TEST(SSOBearerTokenReload, ExpiredOrMissingCachedTokenIsLogged) {
  Zyl::testing::FakeClock clock(Zyl::testing::January5th());
  ScopedCapturingLog log;
  FakeTokenCache cache;
  // Starts with a valid token, to show that neither failed reload below overwrites or clears it.
  Zyl::Auth::ZYLBearerToken token("kept", DateTime::Now() + milliseconds(60000));
  EXPECT_FALSE(Zyl::Auth::ReloadSSOBearerToken(cache, token));
  cache.cached.accessToken = "stale";
  // One second before the frozen 07:08:09, which is why the expected message names 07:08:08.
  cache.cached.expiresAt = DateTime::Now() - milliseconds(1000);
  EXPECT_FALSE(Zyl::Auth::ReloadSSOBearerToken(cache, token));
  EXPECT_EQ(token.GetToken(), "kept");

  // All three parts must be on one line: the level at its very start, the tag with a space on both
  // sides, and the text anywhere.
  const auto logged = [&log](const char* level, const char* text) {
    for (const std::string& line : log.Lines()) {
      if (line.rfind(level, 0) == 0 && line.find(" SSOBearerTokenProvider ") != std::string::npos &&
          line.find(text) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(logged("[TRACE]", "Access token for SSO not available"));
  EXPECT_TRUE(logged("[ERROR]", "Cached Token is already expired at 2024-01-05T07:08:08Z"));
}

}  // namespace
