/*
 * Checks that credentials a request carried are stripped from later text that repeats them. Each
 * case builds a request from a URL, hands it to RememberSecretsOf with its raw header lines, then
 * passes an error-like sentence through SafeEndpointText and expects <redacted> in place of the
 * value. The remembered values outlive the request in state shared by the process, so they are
 * forgotten around each test and before each case.
 */
#include "sdk/core/http/sent_request_secrets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/utils/endpoint_text.h"
#include "sdk/core/utils/sent_secrets.h"

namespace Zyl::Http {
namespace {

class SentRequestSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override { Utils::ForgetSentSecrets(); }
  void TearDown() override { Utils::ForgetSentSecrets(); }
};

// What a request carried comes back bare in an answer ("the key ... is not valid"): every value
// the request held as a secret, and the access key id of each credential scope, is stripped.
TEST_F(SentRequestSecretsTest, WhatARequestSentIsStrippedWhenAnAnswerEchoesItBare) {
  // As long as an HMAC-SHA256 in hex: 32 bytes, two digits each.
  const std::string signature(64, 'e');
  const struct {
    const char* what;
    std::string url;
    std::vector<std::string> headerLines;
    std::vector<std::string> echoed;
  } cases[] = {
      {"an Authorization header's scope and signature",
       "https://quarlo.local/",
       {"Host: quarlo.local",
        "Authorization: ZYL4-HMAC-SHA256 Credential=QKEYIDHEADER01/20260101/us-east-1/quarlo/"
        "zyl4_request, SignedHeaders=host;x-qor-date, Signature=" +
            signature},
       {"QKEYIDHEADER01", signature}},
      {"a presigned URL's scope with its slashes encoded",
       "https://bucket.local/o?X-Qor-Credential=QKEYIDURL00001%2F20260101%2Fquarlo&X-Qor-Date=1",
       {"Host: bucket.local"},
       {"QKEYIDURL00001"}},
      {"two scopes in one value, in any case",
       "https://quarlo.local/",
       {"X-Note: credential=QKEYIDFIRST001/a,CREDENTIAL=QKEYIDSECOND01/b"},
       {"QKEYIDFIRST001", "QKEYIDSECOND01"}},
      {"a session token header's value",
       "https://quarlo.local/",
       {"X-Qor-Security-Token:  SESSIONTOKEN0123456789 "},
       {"SESSIONTOKEN0123456789"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts with nothing remembered, so a pass can only come from this row's own
    // request, even if rows come to share a value.
    Utils::ForgetSentSecrets();
    const Standard::StandardHttpRequest request(URI(c.url), HttpMethod::HTTP_GET);
    RememberSecretsOf(request, c.url, c.headerLines);
    for (const std::string& value : c.echoed) {
      // The whole sentence is compared, so the words around the value must survive as well.
      EXPECT_EQ(Utils::SafeEndpointText("the value " + value + " is not valid"),
                "the value <redacted> is not valid");
    }
  }
}

}  // namespace
}  // namespace Zyl::Http
