// The container provider's acceptance test and token rules, with the resolver replaced.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/core/auth/container_host_resolution.h"
#include "sdk/core/auth/general_http_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "support/temp_dir.h"

namespace {

using Zyl::Auth::AcceptContainerCredentialsSettings;
using Zyl::Auth::ContainerSettingsVerdict;

using Zyl::testing::AnyLogLineHas;

constexpr char kMalformed[] = "ZYL_CONTAINER_CREDENTIALS_FULL_URI ip address is malformed: ";
constexpr char kNotLoopback[] =
    "ZYL_CONTAINER_CREDENTIALS_FULL_URI is not HTTPS and is not within loop back CIDR: ";
constexpr char kBadToken[] =
    "ZYL_CONTAINER_AUTHORIZATION_TOKEN env value contains invalid characters (\\r\\n)";
constexpr char kBadRelative[] = "ZYL_CONTAINER_CREDENTIALS_RELATIVE_URI does not begin with /";
constexpr char kUnreadableFull[] = "ZYL_CONTAINER_CREDENTIALS_FULL_URI is not a URL the provider";

// What the replaced resolver answers: addresses, a failure, or nothing.
struct ResolverAnswer {
  enum Kind { kNotAsked, kAddresses, kFailure, kCannotStart } kind = kNotAsked;
  std::vector<std::string> addresses;
};

class ContainerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Zyl::Auth::SetContainerHostResolver(
        [this](const std::string& host, const Zyl::Auth::OnContainerHostResolved& onResolved) {
          resolved.push_back(host);
          switch (answer.kind) {
            case ResolverAnswer::kCannotStart:
              return false;
            case ResolverAnswer::kFailure:
              onResolved({}, 1);
              return true;
            default:
              onResolved(answer.addresses, 0);
              return true;
          }
        });
  }
  void TearDown() override { Zyl::Auth::SetContainerHostResolver(nullptr); }

  ResolverAnswer answer;
  std::vector<std::string> resolved;
};

TEST_F(ContainerSettingsTest, AcceptanceTable) {
  struct Case {
    const char* name;
    std::string relative, full, token;
    ResolverAnswer answer;
    bool accepted;
    std::vector<std::string> pinned;
    std::vector<std::string> logged;
    bool resolves;
  };
  using A = ResolverAnswer;
  const std::vector<Case> cases = {
      {"relative with slash", "/v2/creds", "http://10.1.1.1/", "", {}, true, {}, {}, false},
      {"relative without slash", "v2/creds", "https://x/", "", {}, false, {}, {kBadRelative},
       false},
      {"https in any case", "", "HtTpS://creds.example.com/x", "", {}, true, {}, {}, false},
      {"ipv4 loopback", "", "http://127.0.0.1:8080/x", "", {}, true, {}, {}, false},
      {"container endpoint", "", "http://169.254.171.2/x", "", {}, true, {}, {}, false},
      {"bracketed ipv6 loopback", "", "http://[::1]:80/x", "", {}, true, {}, {}, false},
      {"long bracketed ipv6 loopback", "", "http://[0:0:0:0:0:0:0:1]/x", "", {}, true, {}, {},
       false},
      {"octet above 255", "", "http://127.0.0.256/x", "", {A::kFailure, {}}, false, {},
       {std::string(kMalformed) + "127.0.0.256", std::string(kNotLoopback) + "127.0.0.256"},
       true},
      {"letters in the octet", "", "http://127.0.0.1a/x", "", {A::kFailure, {}}, false, {},
       {std::string(kMalformed) + "127.0.0.1a"}, true},
      {"name resolving to loopback only", "", "http://creds.test:9/x", "",
       {A::kAddresses, {"127.0.0.1", "::1"}}, true, {"127.0.0.1", "::1"}, {}, true},
      {"name resolving to nothing", "", "http://none.test/x", "", {A::kAddresses, {}}, false, {},
       {std::string(kNotLoopback) + "none.test"}, true},
      {"resolver unavailable", "", "http://creds.test/x", "", {A::kCannotStart, {}}, false, {},
       {std::string(kNotLoopback) + "creds.test"}, true},
      {"line break pair in the token", "/v2/creds", "", "ab\r\ncd", {}, false, {}, {kBadToken},
       false},
      {"control character in the token", "", "http://127.0.0.1/", "ab\x01", {}, false, {},
       {kBadToken}, false},
      {"nothing set", "", "", "", {}, false, {}, {}, false},
      // Read by the endpoint parser before any look-up: a user part is no host (RFC 3986 3.2.1).
      {"user and password before the host", "", "http://USERMARK:PASS@127.0.0.1:9/x", "",
       {A::kAddresses, {"127.0.0.1"}}, false, {}, {kUnreadableFull}, false},
      {"user part over https", "", "https://USERMARK@creds.example.com/x", "", {}, false, {},
       {kUnreadableFull}, false},
      {"blank at the end", "", "http://127.0.0.1:9/x ", "", {}, false, {}, {kUnreadableFull},
       false},
      {"port 0", "", "http://127.0.0.1:0/x", "", {}, false, {}, {kUnreadableFull}, false},
      {"zone id", "", "http://[fe80::1%25eth0]/x", "", {}, false, {}, {kUnreadableFull}, false},
      {"no scheme", "", "127.0.0.1:9/x", "", {}, false, {}, {kUnreadableFull}, false},
      {"other scheme", "", "ftp://127.0.0.1/x", "", {}, false, {}, {kUnreadableFull}, false},
      // A numeric address with a final dot is that address: allowed as it stands.
      {"loopback with a final dot", "", "http://127.0.0.1.:9/x", "", {}, true, {}, {}, false},
      {"bracketed pod identity address", "", "http://[fd00:71::23]/x", "", {}, true, {}, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    resolved.clear();
    Zyl::testing::ScopedCapturingLog log;
    const ContainerSettingsVerdict verdict =
        AcceptContainerCredentialsSettings(c.relative, c.full, c.token);
    EXPECT_EQ(verdict.accepted, c.accepted);
    EXPECT_EQ(verdict.pinnedAddresses, c.pinned);
    EXPECT_EQ(!resolved.empty(), c.resolves) << "asked for " << ::testing::PrintToString(resolved);
    const auto lines = log.Lines();
    for (const std::string& text : c.logged) EXPECT_TRUE(AnyLogLineHas(lines, text)) << text;
    if (c.logged.empty()) {
      EXPECT_FALSE(AnyLogLineHas(lines, "Can't use General HTTP Provider"));
    }
  }
}

TEST_F(ContainerSettingsTest, OneDisallowedAddressRejectsAfterTheWait) {
  // 127.0.1.1 is no allowed text: not malformed, but its own address is refused too.
  for (const std::vector<std::string>& addresses :
       {std::vector<std::string>{"127.0.1.1"},
        std::vector<std::string>{"127.0.0.1", "10.0.0.1"}}) {
    answer = {ResolverAnswer::kAddresses, addresses};
    Zyl::testing::ScopedCapturingLog log;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(AcceptContainerCredentialsSettings("", "http://127.0.1.1/x", "").accepted);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    EXPECT_FALSE(AnyLogLineHas(log.Lines(), kMalformed));
    EXPECT_TRUE(AnyLogLineHas(log.Lines(), std::string(kNotLoopback) + "127.0.1.1"));
  }
}

TEST_F(ContainerSettingsTest, AnswerAfterTheWaitIsIgnoredSafely) {
  Zyl::Auth::OnContainerHostResolved late;
  Zyl::Auth::SetContainerHostResolver(
      [&late](const std::string&, const Zyl::Auth::OnContainerHostResolved& onResolved) {
        late = onResolved;
        return true;
      });
  EXPECT_FALSE(AcceptContainerCredentialsSettings("", "http://late.test/x", "").accepted);
  // The test has returned; its shared state must still take the answer.
  std::thread resolver([&late] { late({"127.0.0.1"}, 0); });
  resolver.join();
}

TEST(ContainerHost, AllowedTexts) {
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"169.254.171.2", true}, {"169.254.171.23", true}, {"fd00:71::23", true},
      {"[fd00:71::23]", false}, {"127.0.0.1", true},     {"127.0.0.255", true},
      {"127.0.0.0", true},     {"127.0.0.256", false},  {"127.0.0.", false},
      {"127.0.0.1234", false}, {"127.0.1.1", false},    {"::1", true},
      {"0:0:0:0:0:0:0:1", true}, {"[::1]", true},       {"[::2]", false},
      {"localhost", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Zyl::Auth::IsAllowedContainerHost(c.host), c.allowed) << c.host;
  }
}

TEST(ContainerToken, FileTokensLoseTrailingLineEndsAndRefuseControlCharacters) {
  quarlo::testing::TempDir directory;
  const std::string path = directory.File("token");
  struct Case {
    std::string content;
    std::string token;
    bool refused;
  };
  const Case cases[] = {
      {"secret-token", "secret-token", false},
      {"secret-token\n", "secret-token", false},
      {"secret-token \r\n\t", "secret-token", false},
      {"secret\r\ntoken", "", true},
      {"secret\x7ftoken", "", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    quarlo::testing::WriteTextFile(path, c.content);
    Zyl::testing::ScopedCapturingLog log;
    // The provider is refused (no URI), which leaves the token file readable on its own.
    Zyl::Auth::GeneralHTTPCredentialsProvider provider("", "", "", path, 300000,
                                                       AcceptContainerCredentialsSettings);
    EXPECT_EQ(provider.ReadAuthorizationTokenFile(), c.token) << c.content;
    EXPECT_EQ(AnyLogLineHas(log.Lines(),
                     "file in ZYL_CONTAINER_AUTHORIZATION_TOKEN_FILE contains invalid characters"),
              c.refused);
  }
  Zyl::testing::ScopedCapturingLog log;
  Zyl::Auth::GeneralHTTPCredentialsProvider missing("", "", "", directory.File("absent"), 300000,
                                                    AcceptContainerCredentialsSettings);
  EXPECT_EQ(missing.ReadAuthorizationTokenFile(), "");
  EXPECT_TRUE(AnyLogLineHas(log.Lines(), "Unable to retrieve credentials: failed to open Auth Token file ."));
  EXPECT_FALSE(missing.IsValid());
  EXPECT_TRUE(missing.GetZYLCredentials().IsEmpty());
  EXPECT_TRUE(AnyLogLineHas(log.Lines(),
                     "Unable to retrieve credentials: Tuvo Credentials client is not initialized."));
}

TEST(ContainerToken, VariableTokenLosesTrailingLineEnds) {
  EXPECT_EQ(Zyl::Auth::TrimContainerToken("abc\r\n"), "abc");
  EXPECT_EQ(Zyl::Auth::TrimContainerToken("a b \n\n"), "a b");
  EXPECT_EQ(Zyl::Auth::TrimContainerToken("\r\n"), "");
}

}  // namespace
