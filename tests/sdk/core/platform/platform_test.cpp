/*
 * Checks small platform helpers: UUID text and generation, host and scheme checks, environment
 * lookup, the home directory and the output of shell commands. They run against the real process
 * and machine, so where the answer depends on the system the tests accept a range or check only
 * its form. The tests for the environment and the home directory set the variables they read and
 * do not rely on values from one another.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/http/scheme.h"
#include "sdk/core/platform/environment.h"
#include "sdk/core/platform/file_system.h"
#include "sdk/core/platform/host_check.h"
#include "sdk/core/platform/os_version_info.h"
#include "sdk/core/platform/uuid.h"

namespace {

using Zyl::Utils::UUID;

TEST(Uuid, PrintsBytesAsGroupedUpperCaseHex) {
  const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  EXPECT_EQ(UUID(bytes).ToString(), "00010203-0405-0607-0809-0A0B0C0D0E0F");
}

TEST(Uuid, BothGeneratorsGiveVersion4WithTheVariantBits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    for (const UUID& uuid : {UUID::RandomUUID(), UUID::PseudoRandomUUID()}) {
      const std::string text = uuid.ToString();
      ASSERT_EQ(text.size(), 36u);
      // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group and holds the
      // version. Index 19 starts the fourth group; its top two bits are 1 and 0, which leaves 8,
      // 9, A or B.
      EXPECT_EQ(text[14], '4') << text;
      EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
      seen.insert(text);
    }
  }
  // 50 rounds with two generators give 100 texts; the set drops duplicates, so a single repeat
  // would make it smaller.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, TwoThreadsGetDifferentPseudoRandomUuids) {
  std::string first, second;
  std::thread a([&] { first = UUID::PseudoRandomUUID().ToString(); });
  std::thread b([&] { second = UUID::PseudoRandomUUID().ToString(); });
  // Both joins must come before the comparison, since each thread writes its string without a
  // lock.
  a.join();
  b.join();
  EXPECT_NE(first, second);
}

// Empty labels pass as long as another label has text: "a..b" and ".a." are valid, "." is not. A
// hyphen may stand inside a label but not at either end.
TEST(HostCheck, Table) {
  const struct {
    const char* host;
    bool valid;
  } cases[] = {
      {"abc-1.def", true}, {"a..b", true}, {".a.", true},         {"quarlo.eu-west-1.zyl", true},
      {"", false},         {".", false},   {"-abc", false},       {"abc-", false},
      {"a_b", false},      {"a b", false}, {"ab\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Zyl::Utils::IsValidHost(c.host), c.valid) << c.host;
  // DNS allows at most 63 characters in a label, so 63 and 64 test both sides of the limit.
  EXPECT_TRUE(Zyl::Utils::IsValidHost(std::string(63, 'a')));
  EXPECT_FALSE(Zyl::Utils::IsValidHost(std::string(64, 'a')));
}

TEST(Scheme, OnlyHttpIsHttp) {
  using Zyl::Http::Scheme;
  const struct {
    const char* text;
    Scheme scheme;
  } cases[] = {{"http", Scheme::HTTP}, {" HTTP ", Scheme::HTTP}, {"https", Scheme::HTTPS},
               {"ftp", Scheme::HTTPS}, {"", Scheme::HTTPS},      {"httpx", Scheme::HTTPS}};
  // Spaces and case are ignored, and the match must be whole: "httpx" gives HTTPS, so a mistyped
  // scheme does not end up as plain HTTP.
  for (const auto& c : cases) EXPECT_EQ(Zyl::Http::ParseScheme(c.text), c.scheme) << c.text;
}

TEST(Environment, UnsetAndEmptyLookTheSame) {
  ::unsetenv("QUARLO_TEST_UNSET");
  ::setenv("QUARLO_TEST_EMPTY", "", 1);
  ::setenv("QUARLO_TEST_SET", "v a l", 1);
  EXPECT_EQ(Zyl::Environment::GetEnv("QUARLO_TEST_UNSET"), "");
  EXPECT_EQ(Zyl::Environment::GetEnv("QUARLO_TEST_EMPTY"), "");
  EXPECT_EQ(Zyl::Environment::GetEnv("QUARLO_TEST_SET"), "v a l");
}

TEST(HomeDirectory, TrimmedWithExactlyOneTrailingSlash) {
  const struct {
    const char* home;
    const char* expected;
  } cases[] = {
      {"/home/u", "/home/u/"}, {"/home/u/", "/home/u/"}, {"/home/u ", "/home/u/"}, {"/", "/"}};
  // The root is the edge case: "/" already ends in a slash and must not become "//".
  for (const auto& c : cases) {
    ::setenv("HOME", c.home, 1);
    EXPECT_EQ(Zyl::FileSystem::GetHomeDirectory(), c.expected) << c.home;
  }
}

TEST(HomeDirectory, FallsBackToThePasswordDatabaseAndSaysSo) {
  Zyl::testing::ScopedCapturingLog log;
  ::setenv("HOME", "   ", 1);
  const std::string home = Zyl::FileSystem::GetHomeDirectory();
  // A failed lookup must stay empty; adding the slash regardless would turn it into the root
  // directory.
  EXPECT_NE(home, "/");
  // The user may have no entry in the database, and back() on an empty string is undefined.
  if (!home.empty()) {
    EXPECT_EQ(home.back(), '/');
  }
  bool warned = false;
  for (const std::string& line : log.Lines()) {
    warned |= line.find("Home dir not stored in environment") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

TEST(CommandOutput, IsTrimmedAndEmptyWhenNothingIsPrinted) {
  EXPECT_EQ(Zyl::OSVersionInfo::GetCommandOutput("echo \"  hi  \""), "hi");
  // Only the ends are trimmed, so the line break between "a" and "b" stays.
  EXPECT_EQ(Zyl::OSVersionInfo::GetCommandOutput("printf 'a\\nb\\n'"), "a\nb");
  // A long line arrives whole although it is read in pieces.
  EXPECT_EQ(Zyl::OSVersionInfo::GetCommandOutput("printf '%0600d' 0"),
            std::string(600, '0').c_str());
  // The shell's complaint goes to stderr, which is discarded, so standard output is empty and so
  // is the result.
  EXPECT_EQ(Zyl::OSVersionInfo::GetCommandOutput("/nonexistent/quarlo-command 2>/dev/null"), "");
  EXPECT_EQ(Zyl::OSVersionInfo::GetCommandOutput(nullptr), "");
}

TEST(OsVersion, SystemNameHashReleaseAndAKnownArchitecture) {
  const std::string os = Zyl::OSVersionInfo::ComputeOSVersionString();
  EXPECT_EQ(os.rfind("Linux#", 0), 0u) << os;
  // "Linux#" has 6 characters, so a longer text proves that something follows the hash.
  EXPECT_GT(os.size(), 6u);
  const std::string arch = Zyl::OSVersionInfo::GetArchitecture();
  EXPECT_TRUE(arch == "AMD64" || arch == "x86" || arch == "IA64" || arch == "unknown") << arch;
}

}  // namespace
