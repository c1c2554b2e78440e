#include "sdk/core/utils/endpoint_text.h"

#include <gtest/gtest.h>

#include <string>

#include "sdk/core/utils/sent_secrets.h"

namespace Zyl::Utils {
namespace {

class SafeEndpointTextTest : public ::testing::Test {
 protected:
  void SetUp() override { ForgetSentSecrets(); }
  void TearDown() override { ForgetSentSecrets(); }
};

// Each form of a secret name loses its value, in any case; what only reads like one (a sentence,
// an XML error code, a service's advice the driver looks for) is left as it came.
TEST_F(SafeEndpointTextTest, SecretNamesLoseTheirValuesAndProseStays) {
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"name=value pairs, braced and quoted values whole",
       "a=1&Client_Secret=cs1&PWD={p;w}&password='x y' code=c0de",
       "a=1&Client_Secret=<redacted>&PWD=<redacted>&password=<redacted> code=<redacted>"},
      {"header lines, to the end of their line",
       "Authorization: ZYL4-HMAC-SHA256 Credential=K/x, Signature=s\nX-Qor-Security-Token: t\nok",
       "Authorization: <redacted> X-Qor-Security-Token: <redacted> ok"},
      {"JSON members, strings with escapes and bare values",
       R"({"clientSecret": "a\"b", "refresh_token":42, "name":"kept"})",
       R"({"clientSecret": <redacted>, "refresh_token":<redacted>, "name":"kept"})"},
      {"XML elements; an error's Code and Key are no secrets",
       "<Code>InvalidToken</Code><Key>k</Key><SAMLResponse>PHNhbWw+</SAMLResponse>",
       "<Code>InvalidToken</Code><Key>k</Key><SAMLResponse><redacted></SAMLResponse>"},
      {"prose the driver's hints read",
       "The request signature we calculated does not match. Check your secret access key.",
       "The request signature we calculated does not match. Check your secret access key."},
      {"a region refusal", "Credential should be scoped to a valid region, not 'eu-west-1'.",
       "Credential should be scoped to a valid region, not 'eu-west-1'."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SafeEndpointText(c.text), c.expected) << c.what;
  }
}

// A value the process sent is stripped wherever it shows, under any name or none; one too short
// to tell from a word is left to its name.
TEST_F(SafeEndpointTextTest, SentSecretsAreStrippedBare) {
  RememberSentSecret("QLOCALKEYID0001");
  RememberSentSecret("tokenvalue-abcdef-0123");
  RememberSentSecret("short");
  EXPECT_EQ(SafeEndpointText("key QLOCALKEYID0001 and (tokenvalue-abcdef-0123) are short"),
            "key <redacted> and (<redacted>) are short");
  // Sixteen signatures of one request each leave the lasting values in place.
  for (int i = 0; i < 20; ++i) {
    RememberSentSecret("signature-" + std::to_string(1000 + i), SentSecretKind::kOneRequest);
  }
  EXPECT_EQ(SafeEndpointText("QLOCALKEYID0001 signature-1019 signature-1000"),
            "<redacted> <redacted> signature-1000");
}

}  // namespace
}  // namespace Zyl::Utils
