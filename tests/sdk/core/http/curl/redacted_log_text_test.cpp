#include "sdk/core/http/curl/redacted_log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(RedactedLogText, SecretQueryValuesGoWhereverAUrlAppears) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/p?X-Qor-Signature=abc&page=2", "https://h/p?X-Qor-Signature=&page=2"},
      {"GET /p?a=1&x-qor-security-token=t%2Fk HTTP/1.1",
       "GET /p?a=1&x-qor-security-token= HTTP/1.1"},
      {"Issue another request to this URL: 'http://h/?SessionTOKEN=s'",
       "Issue another request to this URL: 'http://h/?SessionTOKEN='"},
      {"http://h/?signature=a#frag&token=b", "http://h/?signature=#frag&token="},
      {"http://h/?flag&token", "http://h/?flag&token"},
      {"https://h/r.csv?X-Qor-Credential=AKID%2F20240105%2Fr&x=1",
       "https://h/r.csv?X-Qor-Credential=&x=1"},
      {"no url at all", "no url at all"},
  };
  for (const auto& [text, redacted] : cases) {
    EXPECT_EQ(Zyl::Http::RedactedQueryParameters(text), redacted) << text;
  }
}

TEST(RedactedLogText, SecretHeadersKeepTheirNamesOnly) {
  EXPECT_EQ(Zyl::Http::RedactedHeaderText("PUT /x?X-Qor-Signature=s HTTP/1.1\r\n"
                                          "Host: h\r\n"
                                          "Authorization: QOR4 Signature=abc\r\n"
                                          "Proxy-Authorization: Basic dXNlcg==\r\n"
                                          "x-qor-security-token: tok\r\n"
                                          "Location: http://h/?token=t\r\n\r\n"),
            "PUT /x?X-Qor-Signature= HTTP/1.1\r\n"
            "Host: h\r\n"
            "Authorization:\r\n"
            "Proxy-Authorization:\r\n"
            "x-qor-security-token:\r\n"
            "Location: http://h/?token=\r\n\r\n");
  EXPECT_TRUE(Zyl::Http::IsSecretHeaderName("X-Refresh-Token"));
  EXPECT_FALSE(Zyl::Http::IsSecretHeaderName("content-type"));
}

}  // namespace
