/*
 * Checks the helpers behind the browser and Azure sign-ins: random numbers, states and proof keys,
 * the repair and wrapping of Azure assertions, and the launch of the browser. The random helpers
 * are sampled often enough that a missing value points to a fault and not to chance. The launch
 * tests put a recording opener in place first, then compare what it was started with, or check
 * that it was not started at all.
 */
#include "driver/auth/authentication_utils.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include <climits>
#include <set>
#include <stdexcept>

#include "platform/url_opener.h"
#include "support/recording_url_opener.h"

namespace {

TEST(AuthenticationUtilsTest, RandomIntegersCoverTheirBoundsAndStayInside) {
  struct Bounds {
    int32_t lower, upper;
  };
  for (const Bounds bounds : {Bounds{0, 35}, Bounds{-7, -7}, Bounds{INT32_MAX - 1, INT32_MAX},
                              Bounds{INT32_MIN, INT32_MIN + 2}}) {
    std::set<int32_t> seen;
    // Both bounds are inclusive. With 36 values in the widest case, 2000 even draws leave
    // practically no chance of missing one, so the count below can be exact.
    for (int i = 0; i < 2000; ++i) {
      const int32_t value = GenerateRandomInteger(bounds.lower, bounds.upper);
      ASSERT_GE(value, bounds.lower);
      ASSERT_LE(value, bounds.upper);
      seen.insert(value);
    }
    // The subtraction fits in 32 bits for these pairs, for example 35 - 0 + 1 = 36. It would
    // overflow for the full range, which is therefore checked by sign instead.
    EXPECT_EQ(seen.size(), static_cast<size_t>(bounds.upper - bounds.lower + 1)) << bounds.lower;
  }
  // The whole 32-bit range: no overflow in the span, and both signs come out.
  std::set<bool> signs;
  for (int i = 0; i < 200; ++i) signs.insert(GenerateRandomInteger(INT32_MIN, INT32_MAX) < 0);
  EXPECT_EQ(signs.size(), 2u);
}

TEST(AuthenticationUtilsTest, StatesUseTheAlphabetAndEveryLength) {
  std::set<size_t> lengths;
  std::set<char> firstCharacters;
  for (int i = 0; i < 3000; ++i) {
    const std::string state = GenerateState();
    ASSERT_GE(state.size(), 9u);
    ASSERT_LE(state.size(), 35u);
    ASSERT_EQ(state.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"), std::string::npos)
        << state;
    lengths.insert(state.size());
    firstCharacters.insert(state.front());
  }
  // Lengths 9 to 35 make 27 different sizes, and the alphabet has 10 digits and 26 letters, 36
  // possible first characters. Both ends of the length range must really occur.
  EXPECT_EQ(lengths.size(), 27u);
  EXPECT_EQ(firstCharacters.size(), 36u);
}

TEST(AuthenticationUtilsTest, ProofKeysAreFreshAndTheirChallengeIsS256) {
  // Worked out with `openssl dgst -sha256 -binary | base64`, then "+/" as "-_" and no "=".
  EXPECT_EQ(CodeChallengeOf("dBjftJeZ4CVP-mJ92K9qgH6WpQHSbGPXnt8r7-SSeuw"),
            "POEcp9tztQ3aFL5jCwcjEcwq_zeei0my2vwS4HYTBgk");
  EXPECT_EQ(CodeChallengeOf(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  std::set<std::string> verifiers;
  for (int i = 0; i < 200; ++i) {
    const std::string verifier = GenerateCodeVerifier();
    // Unpadded base64url turns 32 bytes into 43 characters, which is also the shortest verifier
    // that PKCE permits.
    ASSERT_EQ(verifier.size(), 43u);
    ASSERT_EQ(verifier.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << verifier;
    verifiers.insert(verifier);
  }
  EXPECT_EQ(verifiers.size(), 200u);
}

TEST(AuthenticationUtilsTest, AzureAssertionsBecomeStandardBase64) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // The "&#x3d;" entities are decoded before the padding is worked out: "abc&#x3d;" becomes
  // "abc=", already four characters, so nothing is added. Padding goes by length alone, so the
  // five characters of "abcde" get three "=" to reach eight.
  for (const Case& c :
       {Case{"ab-cd_", "ab+cd/=="}, Case{"abcd", "abcd"}, Case{"", ""}, Case{"abc&#x3d;", "abc="},
        Case{"ab&#x3d;&#x3d;", "ab=="}, Case{"a-b", "a+b="}, Case{"abcde", "abcde==="}}) {
    EXPECT_EQ(FixAzureEncodedAssertion(c.input), c.expected) << c.input;
  }
  const std::string prefix =
      "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"><samlp:Status>"
      "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></samlp:Status>";
  EXPECT_EQ(prefix.size(), 166u);
  EXPECT_EQ(WrapAzureSamlAssertion(""), prefix + "</samlp:Response>");
  // The assertion goes in exactly as given, with its markup and its "&" unescaped.
  EXPECT_EQ(WrapAzureSamlAssertion("<a>&</a>"), prefix + "<a>&</a></samlp:Response>");
}

TEST(AuthenticationUtilsTest, TheBrowserGetsTheUrlAsOneArgumentAndNoShell) {
  const quarlo::testing::RecordingUrlOpener opener;
  // A shell would expand, split or run parts of this URL. It must arrive unchanged, as a single
  // argument.
  const std::string url = "https://idp.example/a;b?x=$(touch${IFS}pwned)&y='q'\"z\"`id`|c";
  LaunchBrowser(url);
  LaunchBrowser("http://127.0.0.1:7890/quarlo");
  // Not waited for, yet no child of ours is left behind, running or zombie.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // With WNOHANG, waitpid returns 0 for a running child and a process id for a zombie, so only -1
  // with ECHILD means there is no child.
  EXPECT_EQ(errno, ECHILD);
  const auto launches = opener.WaitForLaunches(2);
  ASSERT_EQ(launches.size(), 2u);
  // The openers run on their own and may record in either order, so the launches are compared as a
  // set. The size check above has already ruled out a lost or extra launch.
  std::set<std::vector<std::string>> recorded(launches.begin(), launches.end());
  EXPECT_EQ(recorded,
            (std::set<std::vector<std::string>>{{url}, {"http://127.0.0.1:7890/quarlo"}}));
}

TEST(AuthenticationUtilsTest, RefusedUrlsAndMissingOpenersFailWithTheLaunchMessage) {
  const quarlo::testing::RecordingUrlOpener opener;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "http://idp.example/login",
                          "http://127.0.0.1.evil.example/", "https://", "https:///path",
                          " https://idp.example", "https://idp.example/a\r\nb", "--help", ""}) {
    try {
      LaunchBrowser(url);
      ADD_FAILURE() << "opened " << url;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Couldn't open a URI or some error occurred.") << url;
    }
  }
  // Refused before anything starts: no record can be on its way.
  EXPECT_EQ(opener.LaunchCount(), 0u);

  // The URL below is acceptable, so the failure can only come from the program that cannot be
  // started, and it has to reach the caller although the launch is not waited for.
  quarlo::platform::SetUrlOpenerProgram("/nonexistent/xdg-open");
  // The inner catch checks the message and throws again, so that EXPECT_THROW still sees the
  // exception and fails if there was none.
  EXPECT_THROW(
      {
        try {
          LaunchBrowser("https://idp.example/login");
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Couldn't open a URI or some error occurred.");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
