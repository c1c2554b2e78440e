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
      // A final dot after a numeric address: still that address (any numeric form), not a name.
      {"http://127.0.0.1.:8080", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"127.1.", "https://127.0.0.1:443", "127.0.0.1"},
      // A name with a final dot is a fully qualified name, kept as written.
      {"https://localhost.", "https://localhost.:443", "https://localhost."},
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
      // A blank at either end, inside braces of a connection string, is no part of an address.
      {" https://127.0.0.1:8443", false},
      {"https://127.0.0.1:8443 ", false},
      {"\t127.0.0.1", false},
      // Port 0 is no port a server listens on.
      {"https://127.0.0.1:0", false},
      {"127.0.0.1:00", false},
      // A zone id (RFC 6874) would be dropped from the host the clients are given.
      {"https://[fe80::1%25eth0]:8443", false},
      {"http://[::1%25lo]", false},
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

// Each refusal says what is wrong in the value, not something else about it.
TEST(EndpointUrl, ARefusalNamesWhatIsWrong) {
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {" https://127.0.0.1:8443", "blank"},
      {"https://127.0.0.1:8443 ", "blank"},
      {"https://127.0.0.1:0", "port must be from 1 to 65535"},
      // One range for every port refused, whichever end it falls past.
      {"https://127.0.0.1:70000", "port must be from 1 to 65535"},
      {"127.0.0.1:65536", "port must be from 1 to 65535"},
      {"https://127.0.0.1:8x", "port must be from 1 to 65535"},
      {"https://[fe80::1%25eth0]:8443", "zone id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_NE(ReadEndpointUrl(c.text).refusal.find(c.why), std::string::npos)
        << ReadEndpointUrl(c.text).refusal;
  }
}

}  // namespace
