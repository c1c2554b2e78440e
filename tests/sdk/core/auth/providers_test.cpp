/*
 * Exercises the credentials providers that read environment variables, profile files and the
 * output of an external program, judging them by the credentials returned and the lines logged. A
 * test prepares variables or files through the fixture, builds a provider and calls
 * GetZYLCredentials once or more. For the program provider, generated shell scripts note each run
 * in a file, so caching is checked by counting runs. Where expiry or reload matters, a fake clock
 * is set before the provider is built, and a log capture has to exist before the call whose lines
 * are checked.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "sdk/core/auth/environment_credentials_provider.h"
#include "sdk/core/auth/process_credentials_provider.h"
#include "sdk/core/auth/profile_config_file_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/config_files_fixture.h"
#include "sdk/core/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using std::chrono::milliseconds;
using Zyl::Auth::ZYLCredentials;

// Matches anywhere in a line, so callers need not spell out the level or tag in front of the
// message.
bool Logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Index of the first line holding `text`; the line count when none does.
size_t LineOf(const std::vector<std::string>& lines, const std::string& text) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(text) != std::string::npos) return i;
  }
  // A missing text thus ranks after each found one, which the order checks with EXPECT_LT depend
  // on.
  return lines.size();
}

class ProvidersTest : public ::testing::Test {
 protected:
  // A credentials program: the shell script `body`, which also notes each run in a file.
  std::string Program(const std::string& name, const std::string& body) {
    const std::string path = files.Directory().File(name + ".sh");
    // The run is noted before the body starts, so it counts even when the body fails or is stopped
    // early.
    quarlo::testing::WriteTextFile(path, "echo run >> " + RunsPath() + "\n" + body + "\n");
    return "/bin/sh " + path;
  }
  std::string RunsPath() const { return files.Directory().File("runs"); }
  size_t Runs() const {
    const std::string runs = quarlo::testing::ReadTextFile(RunsPath());
    // A run appends "run" and a newline, 4 bytes: a file of 8 bytes means two runs.
    return runs.size() / 4;
  }
  // A config profile "p" whose credential_process is `command`, loaded into the cache.
  void UseProgram(const std::string& command) {
    files.WriteConfig("[profile p]\ncredential_process = " + command + "\n");
    // Has to follow the write, since a cache loaded earlier could not hold this command.
    files.LoadCache();
  }

  // GoogleTest builds a new fixture object for each test, so this is set up and torn down around
  // each one.
  Zyl::testing::ScopedConfigFiles files;
};

// With the key id alone the provider still returns the id, but the credentials count as empty
// because the secret is missing. The second half adds the secret and token and checks the complete
// set.
TEST_F(ProvidersTest, EnvironmentProviderReadsTheThreeVariables) {
  {
    files.Environment().Set("ZYL_ACCESS_KEY_ID", "AKID");
    // Scoped to this block, so its lines are not mixed with those of the capture in the second
    // half.
    Zyl::testing::ScopedCapturingLog log;
    const ZYLCredentials credentials =
        Zyl::Auth::EnvironmentZYLCredentialsProvider().GetZYLCredentials();
    EXPECT_EQ(credentials.GetZYLAccessKeyId(), "AKID");
    EXPECT_TRUE(credentials.IsEmpty());
    EXPECT_TRUE(
        Logged(log.Lines(), "Found credential in environment with access key id <redacted>"));
    // The message above shows a placeholder; this makes sure that the id itself is in no other
    // line either.
    EXPECT_FALSE(Logged(log.Lines(), "AKID"));
    EXPECT_FALSE(Logged(log.Lines(), "Found secret key"));
  }
  files.Environment().Set("ZYL_SECRET_ACCESS_KEY", "SECRET");
  files.Environment().Set("ZYL_SESSION_TOKEN", "TOKEN");
  Zyl::testing::ScopedCapturingLog log;
  const ZYLCredentials credentials =
      Zyl::Auth::EnvironmentZYLCredentialsProvider().GetZYLCredentials();
  EXPECT_EQ(credentials.GetZYLSecretKey(), "SECRET");
  EXPECT_EQ(credentials.GetSessionToken(), "TOKEN");
  // The variables carry no expiry, so the expiration stays at the largest tick value and the
  // credentials do not run out.
  EXPECT_EQ(credentials.GetExpiration().Ticks(), INT64_MAX);
  const auto lines = log.Lines();
  // If an earlier text were missing, its index would equal the line count and the comparison would
  // fail. The last text has nothing after it to be compared with, so it needs its own check
  // against lines.size().
  EXPECT_LT(LineOf(lines, "access key id"), LineOf(lines, "Found secret key"));
  EXPECT_LT(LineOf(lines, "Found secret key"), LineOf(lines, "Found sessionToken"));
  EXPECT_LT(LineOf(lines, "Found sessionToken"), lines.size());

  files.Environment().Unset("ZYL_ACCESS_KEY_ID");
  // The secret and token are still set here: without a key id they are not returned as usable
  // credentials.
  EXPECT_TRUE(Zyl::Auth::EnvironmentZYLCredentialsProvider().GetZYLCredentials().HoldsNoKey());
}

// The provider keeps what it loaded until more than the given number of milliseconds has passed.
// The comparison is strict: at exactly 300000 ms the old key is still returned, and at 300001 ms
// the file is read again.
TEST_F(ProvidersTest, ProfileFileProviderRereadsOnlyAfterTheFrequency) {
  // Set before the provider is built, so the age of its first load is measured from a known
  // moment.
  Zyl::testing::FakeClock clock(Zyl::testing::January5th());
  files.WriteCredentials("[dev]\nzyl_access_key_id = OLD\nzyl_secret_access_key = S\n");
  files.WriteConfig("[profile config-only]\nregion = x\n");
  Zyl::Auth::ProfileConfigFileZYLCredentialsProvider provider("dev", 300000);
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), "OLD");

  // Changes the file behind the provider's back; only the passing of time can make it notice.
  files.WriteCredentials("[dev]\nzyl_access_key_id = NEW\nzyl_secret_access_key = S\n");
  clock.Set(Zyl::testing::January5th() + milliseconds(300000));
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), "OLD");
  clock.Set(Zyl::testing::January5th() + milliseconds(300001));
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), "NEW");

  // The profile exists but has a region and no keys, so finding the profile is not enough to give
  // credentials.
  EXPECT_TRUE(Zyl::Auth::ProfileConfigFileZYLCredentialsProvider("config-only", 300000)
                  .GetZYLCredentials()
                  .IsEmpty());
  // Without a name in the constructor the profile is taken from this variable. The new provider
  // has no older load to keep, so it sees the current file.
  files.Environment().Set("ZYL_PROFILE", "dev");
  EXPECT_EQ(
      Zyl::Auth::ProfileConfigFileZYLCredentialsProvider().GetZYLCredentials().GetZYLAccessKeyId(),
      "NEW");
}

// The directory is the part of the configured path before the file name, so a bare "credentials"
// gives an empty string. With the variable unset, the result is built from HOME.
TEST_F(ProvidersTest, CredentialsFileDirectory) {
  EXPECT_EQ(Zyl::Auth::CredentialsFileDirectory(), files.Directory().path());
  files.Environment().Set("ZYL_SHARED_CREDENTIALS_FILE", "credentials");
  EXPECT_EQ(Zyl::Auth::CredentialsFileDirectory(), "");
  files.Environment().Unset("ZYL_SHARED_CREDENTIALS_FILE");
  files.Environment().Set("HOME", "/home/u");
  EXPECT_EQ(Zyl::Auth::CredentialsFileDirectory(), "/home/u/.zyl");
}

// The script writes a warning to standard error ahead of its JSON. Were the two streams joined,
// the output would not parse and the keys below would be missing.
TEST_F(ProvidersTest, ProcessWithoutExpiryRunsOnceAndStandardErrorIsLeftAlone) {
  UseProgram(Program("v1",
                     "echo 'a warning' >&2\n"
                     "echo '{\"Version\": 1, \"AccessKeyId\": \"AKID\", "
                     "\"SecretAccessKey\": \"SECRET\"}'"));
  Zyl::Auth::ProcessCredentialsProvider provider("p");
  // No Expiration in the payload means no expiry, so the first result serves all three calls and
  // the run count stays at one.
  for (int i = 0; i < 3; ++i) {
    const ZYLCredentials credentials = provider.GetZYLCredentials();
    EXPECT_EQ(credentials.GetZYLAccessKeyId(), "AKID");
    EXPECT_EQ(credentials.GetZYLSecretKey(), "SECRET");
    EXPECT_EQ(credentials.GetSessionToken(), "");
    EXPECT_EQ(credentials.GetExpiration().Ticks(), INT64_MAX);
  }
  EXPECT_EQ(Runs(), 1u);
}

TEST_F(ProvidersTest, ProcessPayloadsThatYieldNoCredentials) {
  // printf with '%s' adds no newline, which keeps the byte counts in the expected messages exact:
  // "not json at all" is 15 bytes. The output sits in single quotes, so it must not contain one.
  const auto printing = [](const std::string& output) { return "printf '%s' '" + output + "'"; };
  const struct {
    std::string command;
    const char* logged;
  } cases[] = {
      {printing(R"({"Version": 2, "AccessKeyId": "AKID", "SecretAccessKey": "S"})"),
       "Encountered an unsupported process credentials payload version:2"},
      {printing(R"({"AccessKeyId": "AKID", "SecretAccessKey": "S"})"),
       "Encountered an unsupported process credentials payload version:(missing)"},
      {printing("not json at all"), "Error: output of 15 bytes is not a JSON document"},
      {printing(""), "Error: output of 0 bytes is not a JSON document"},
      // Stopped at the runner's bound of 1 MiB: the reason is told.
      {"head -c 2000000 /dev/zero | tr '\\0' a", "wrote more than 1 MiB"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so a line logged by an earlier one cannot satisfy this check.
    Zyl::testing::ScopedCapturingLog log;
    // Called directly, without a profile or a provider, so nothing kept from another case can play
    // a part.
    const ZYLCredentials credentials = Zyl::Auth::RunCredentialsProcess(c.command);
    EXPECT_TRUE(credentials.HoldsNoKey()) << c.command;
    EXPECT_TRUE(Logged(log.Lines(), c.logged)) << c.command;
    // The program is named, never its arguments: they may carry a token or a key.
    EXPECT_FALSE(Logged(log.Lines(), c.command.substr(c.command.find(' ')))) << c.command;
  }
}

TEST_F(ProvidersTest, ProcessExpiryDecidesWhenTheProgramRunsAgain) {
  // The clock starts at the very Expiration the script prints, so the credentials are already
  // expired when they arrive.
  Zyl::testing::FakeClock clock(std::chrono::system_clock::time_point(
      std::chrono::milliseconds(1704438489000)));  // 2024-01-05T07:08:09Z exactly
  UseProgram(Program("expiring",
                     "echo '{\"Version\": 1, \"AccessKeyId\": \"AKID\", "
                     "\"SecretAccessKey\": \"S\", \"SessionToken\": \"T\", "
                     "\"Expiration\": \"2024-01-05T07:08:09Z\"}'"));
  Zyl::Auth::ProcessCredentialsProvider provider("p");
  // Expired credentials are still handed to the caller that fetched them; expiry only makes the
  // next call run the program again.
  EXPECT_EQ(provider.GetZYLCredentials().GetSessionToken(), "T");
  EXPECT_EQ(provider.GetZYLCredentials().GetSessionToken(), "T");
  EXPECT_EQ(Runs(), 2u) << "an expiration equal to now has expired";

  // Steps back one millisecond, to just before the expiration. The result of the second run is now
  // valid, so this call adds no third run.
  clock.Set(std::chrono::system_clock::time_point(std::chrono::milliseconds(1704438488999)));
  provider.GetZYLCredentials();
  EXPECT_EQ(Runs(), 2u) << "kept until the moment itself";
}

// The keys remain usable although "soon" is no date. Marking them expired makes the second call
// run the program again, hence two runs.
TEST_F(ProvidersTest, ProcessExpiryThatDoesNotParseCountsAsExpired) {
  UseProgram(Program("badexpiry",
                     "echo '{\"Version\": 1, \"AccessKeyId\": \"AKID\", "
                     "\"SecretAccessKey\": \"S\", \"Expiration\": \"soon\"}'"));
  Zyl::testing::ScopedCapturingLog log;
  Zyl::Auth::ProcessCredentialsProvider provider("p");
  EXPECT_EQ(provider.GetZYLCredentials().GetZYLAccessKeyId(), "AKID");
  provider.GetZYLCredentials();
  EXPECT_EQ(Runs(), 2u);
  EXPECT_TRUE(Logged(log.Lines(),
                     "Failed to parse credential's expiration value as an ISO 8601 Date. "
                     "Credentials will be marked expired."));
}

// The missing secret makes the credentials empty, yet the payload was accepted and has no expiry.
// Being empty does not trigger another run, so two calls share one.
TEST_F(ProvidersTest, ProcessKeyIdAloneIsKeptButEmptyForAChain) {
  UseProgram(Program("idonly", "echo '{\"Version\": 1, \"AccessKeyId\": \"AKID\"}'"));
  Zyl::Auth::ProcessCredentialsProvider provider("p");
  EXPECT_TRUE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_TRUE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(Runs(), 1u);
}

TEST_F(ProvidersTest, ProcessWithoutAProgramKeepsAskingTheProfile) {
  files.WriteConfig("[profile other]\nregion = x\n");
  files.LoadCache();
  // Has to be set before the provider is built, because the constructor call below passes no
  // profile name.
  files.Environment().Set("ZYL_PROFILE", "p");
  Zyl::testing::ScopedCapturingLog log;
  Zyl::Auth::ProcessCredentialsProvider provider;
  EXPECT_TRUE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_TRUE(Logged(log.Lines(), "Setting process credentials provider to read config from p"));
  EXPECT_TRUE(Logged(log.Lines(), "Failed to find credential process's profile: p"));
}

// Every secret value names its source, so a failing line tells which provider leaked it. Key ids
// are not in the list and are not checked here.
TEST_F(ProvidersTest, NoProviderLogsASecretOrASessionToken) {
  const std::vector<std::string> secrets = {"SECRET-ENV", "TOKEN-ENV",   "SECRET-FILE",
                                            "TOKEN-FILE", "SECRET-PROC", "TOKEN-PROC",
                                            "SECRET-JUNK"};
  // Captures from the trace level up; with a coarser level, a secret in a detailed line would go
  // unnoticed.
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Trace);

  files.Environment().Set("ZYL_ACCESS_KEY_ID", "AKID-ENV");
  files.Environment().Set("ZYL_SECRET_ACCESS_KEY", "SECRET-ENV");
  files.Environment().Set("ZYL_SESSION_TOKEN", "TOKEN-ENV");
  // Complete credentials prove that the secret was really read; otherwise its absence from the log
  // would mean nothing.
  EXPECT_FALSE(Zyl::Auth::EnvironmentZYLCredentialsProvider().GetZYLCredentials().IsEmpty());

  // The [broken] entry lacks its equals sign, so the parser meets a malformed line that carries a
  // secret.
  files.WriteCredentials(
      "[dev]\nzyl_access_key_id = AKID-FILE\nzyl_secret_access_key = SECRET-FILE\n"
      "zyl_session_token = TOKEN-FILE\n[broken]\nzyl_secret_access_key SECRET-JUNK\n");
  EXPECT_FALSE(Zyl::Auth::ProfileConfigFileZYLCredentialsProvider("dev", 300000)
                   .GetZYLCredentials()
                   .IsEmpty());

  UseProgram(Program("secret",
                     "echo '{\"Version\": 1, \"AccessKeyId\": \"AKID-PROC\", "
                     "\"SecretAccessKey\": \"SECRET-PROC\", "
                     "\"SessionToken\": \"TOKEN-PROC\"}'"));
  EXPECT_FALSE(Zyl::Auth::ProcessCredentialsProvider("p").GetZYLCredentials().IsEmpty());
  // A program that fails prints what it likes; the output is never repeated.
  Zyl::Auth::RunCredentialsProcess(Program("junk", "echo 'SECRET-JUNK is not json'"));

  const auto lines = log.Lines();
  // With no captured lines the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
