// Endpoint settings as libcurl's URL parser reads them: the authority's user part (RFC 3986:
// userinfo before "@") wherever the slashes after the scheme are, the default scheme for a bare
// host, and the text the clients are given.

#include "sdk/core/http/curl/endpoint_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Zyl::Http::EndpointUrl;
using Zyl::Http::ReadEndpointUrl;

TEST(EndpointUrl, UsableEndpointsGiveTheirAddressAndText) {
  const struct {
    const char* text;
    const char* address;
    const char* given;  // what the clients are given
  } cases[] = {
      {"https://quarlo.example.com", "https://quarlo.example.com:443",
       "https://quarlo.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"127.0.0.1:8443", "https://127.0.0.1:8443", "127.0.0.1:8443"},
      {"localhost", "https://localhost:443", "localhost"},
      {"http://[::1]:9000/v1?x=1", "http://[::1]:9000", "http://[::1]:9000/v1?x=1"},
      // One slash after the scheme is still the scheme: the host is the address's.
      {"https:/127.0.0.1:8443", "https://127.0.0.1:8443", "https://127.0.0.1:8443"},
      {"HTTP://Host.Example:81/", "http://Host.Example:81", "http://Host.Example:81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EndpointUrl endpoint = ReadEndpointUrl(c.text);
    EXPECT_TRUE(endpoint.usable) << endpoint.refusal;
    EXPECT_FALSE(endpoint.holdsCredentials);
    EXPECT_EQ(endpoint.Address(), c.address);
    EXPECT_EQ(endpoint.Text(), c.given);
  }
}

TEST(EndpointUrl, CredentialsAndUnreadableEndpointsAreRefusedWithoutTheirText) {
  const struct {
    const char* text;
    bool credentials;
  } cases[] = {
      {"https://QUSER:QPASS@127.0.0.1:8443", true},
      {"https:/QUSER@127.0.0.1:8443", true},  // one slash: the user part is still one
      {"QUSER@127.0.0.1:8443", true},
      {"https://:QPASS@127.0.0.1", true},  // an empty user name with a password
      {"https://127.0.0.1:99999", false},
      {"https://", false},
      {"", false},
      {"https://a b.example", false},
      {"ftp://127.0.0.1", false},
      {"gopher://127.0.0.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EndpointUrl endpoint = ReadEndpointUrl(c.text);
    EXPECT_FALSE(endpoint.usable);
    EXPECT_EQ(endpoint.holdsCredentials, c.credentials);
    EXPECT_FALSE(endpoint.refusal.empty());
    EXPECT_EQ(endpoint.refusal.find("QUSER"), std::string::npos) << endpoint.refusal;
    EXPECT_EQ(endpoint.refusal.find("QPASS"), std::string::npos) << endpoint.refusal;
  }
}

}  // namespace
