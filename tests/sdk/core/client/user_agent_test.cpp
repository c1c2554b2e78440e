/*
 * Checks how the user agent text is put together and filtered. ComputeUserAgentString joins the
 * fixed SDK, platform and language tokens, then adds the retry mode, execution environment and
 * application id, unless the configuration replaces the whole text. The fixture clears the related
 * environment variables before each test, and its Loader writes each application id lookup to a
 * shared string, so a test can see which profile was asked or that no lookup took place. Token
 * filtering and appending are tested separately with tables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/retry_strategy.h"
#include "sdk/core/client/user_agent.h"
#include "sdk/core/platform/os_version_info.h"
#include "sdk/core/version.h"

namespace {

using Zyl::Client::ComputeUserAgentString;
using Zyl::Client::FilterUserAgentToken;
using Zyl::Client::UserAgentConfig;

// Only the name matters to these tests; the other methods satisfy the interface. The name is kept
// as a pointer and not copied, so it must outlive the strategy, as string literals do.
class NamedStrategy : public Zyl::Client::RetryStrategy {
 public:
  explicit NamedStrategy(const char* name) : name_(name) {}
  bool ShouldRetry(const Zyl::Client::CoreError&, int32_t) const override { return false; }
  int32_t CalculateDelayBeforeNextRetry(const Zyl::Client::CoreError&, int32_t) const override {
    return 0;
  }
  int32_t GetMaxAttempts() const override { return 1; }
  const char* GetStrategyName() const override { return name_; }

 private:
  const char* name_;
};

class UserAgent : public ::testing::Test {
 protected:
  // Values from the surrounding environment or an earlier test would otherwise add tokens to the
  // text.
  void SetUp() override {
    ::unsetenv("ZYL_EXECUTION_ENV");
    ::unsetenv("ZYL_SDK_UA_APP_ID");
  }
  // Records which profile the application id was looked up in and answers `appId`.
  Zyl::Client::ConfigValueLoader Loader(std::string appId) {
    // Captures the fixture by pointer and the answer by copy, so the loader may outlive the
    // argument but not the test.
    return [this, appId](const char* variable, const std::string& profile, const char* key) {
      lookups += std::string(variable) + "|" + profile + "|" + key + ";";
      return appId;
    };
  }
  std::string lookups;
};

TEST_F(UserAgent, DefaultTextNamesSdkRuntimePlatformAndLanguage) {
  // With no configuration the lookup falls back to the profile "default".
  const std::string text = ComputeUserAgentString(nullptr, Loader(""));
  const std::string expected =
      "zylkit/1.11.245 ua/2.0 md/zyl-crt#0.24.11 os/" +
      FilterUserAgentToken(Zyl::OSVersionInfo::ComputeOSVersionString().c_str()) + " md/arch#" +
      Zyl::OSVersionInfo::GetArchitecture() + " lang/c++#C++17 md/" +
      Zyl::Version::GetCompilerVersionString();
  EXPECT_EQ(text, expected) << "no retry mode, environment or application id";
  EXPECT_NE(text.find(" os/Linux#"), std::string::npos) << text;
  EXPECT_EQ(lookups, "ZYL_SDK_UA_APP_ID|default|sdk_ua_app_id;");
}

TEST_F(UserAgent, ConfigurationEnvironmentAndApplicationIdTable) {
  // A strategy whose name is null adds no retry-mode token, just like a missing strategy.
  const auto standard = std::make_shared<NamedStrategy>("standard");
  const auto unnamed = std::make_shared<NamedStrategy>(nullptr);
  const struct {
    std::shared_ptr<Zyl::Client::RetryStrategy> strategy;
    const char* executionEnvironment;
    const char* appId;
    const char* expectedEnd;  // null: nothing follows the compiler token
  } cases[] = {
      {standard, nullptr, "", " cfg/retry-mode#standard"},
      {unnamed, nullptr, "", nullptr},
      {nullptr, "runlet (python 3)", "", " exec-env/runlet_-python_3-"},
      {standard, "batch", "quarlo-odbc", " cfg/retry-mode#standard exec-env/batch app/quarlo-odbc"},
      // The application id is not filtered, but it can never end the header line.
      {nullptr, nullptr, "my app\r\nx-injected: 1", " app/my appx-injected: 1"},
  };
  for (const auto& c : cases) {
    if (c.executionEnvironment) {
      ::setenv("ZYL_EXECUTION_ENV", c.executionEnvironment, 1);
    } else {
      ::unsetenv("ZYL_EXECUTION_ENV");
    }
    UserAgentConfig config;
    config.retryStrategy = c.strategy;
    config.profileName = "analytics";
    // Lookups accumulate in the fixture, so each row starts from an empty record to see its own
    // single lookup.
    lookups.clear();
    const std::string text = ComputeUserAgentString(&config, Loader(c.appId));
    if (c.expectedEnd == nullptr) {
      const std::string compiler = Zyl::Version::GetCompilerVersionString();
      // The 4 is the length of " md/". Comparing the tail from there shows that nothing follows
      // the compiler token.
      EXPECT_EQ(text.substr(text.size() - compiler.size() - 4), " md/" + compiler) << text;
    } else {
      const std::string end = c.expectedEnd;
      ASSERT_GE(text.size(), end.size());
      EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
    }
    EXPECT_EQ(lookups, "ZYL_SDK_UA_APP_ID|analytics|sdk_ua_app_id;");
  }
}

TEST_F(UserAgent, ApplicationIdFromTheEnvironmentIsLowerCasedWithoutAConfigurationReader) {
  ::setenv("ZYL_SDK_UA_APP_ID", "Quarlo-ODBC", 1);
  const std::string text = ComputeUserAgentString(nullptr);
  // The 16 is the length of " app/quarlo-odbc". Without a loader the variable is read directly and
  // put in lower case.
  EXPECT_EQ(text.substr(text.size() - 16), " app/quarlo-odbc") << text;
}

TEST_F(UserAgent, OverrideIsUsedUnfilteredButWithoutLineBreaks) {
  Zyl::testing::ScopedCapturingLog log;
  ::setenv("ZYL_EXECUTION_ENV", "batch", 1);
  UserAgentConfig config;
  config.userAgent = "my agent (x)";
  config.retryStrategy = std::make_shared<NamedStrategy>("adaptive");
  EXPECT_EQ(ComputeUserAgentString(&config, Loader("app")), "my agent (x)");
  // The override returns before the application id is looked up, and the retry mode and execution
  // environment are left out too.
  EXPECT_EQ(lookups, "");
  // The explicit length keeps the null characters in the string; without it the string would end
  // before the first. They are removed along with CR and LF.
  config.userAgent = std::string("agent\r\nx-injected: 1\0", 22);
  EXPECT_EQ(ComputeUserAgentString(&config, Loader("app")), "agentx-injected: 1");
  const auto lines = log.Lines();
  // One line for each of the two calls, logged with the text as it is after cleaning.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("[INFO] ", 0), 0u);
  EXPECT_NE(lines[0].find(" ClientConfiguration ["), std::string::npos);
  EXPECT_NE(lines[0].find("] User agent is overridden in the config: my agent (x)\n"),
            std::string::npos);
  EXPECT_NE(lines[1].find("config: agentx-injected: 1\n"), std::string::npos);
}

TEST(UserAgentToken, FilterTable) {
  // A named string, because the table keeps its c_str() pointer and needs it to stay alive.
  const std::string allowed = "!#$%&'*+-.^_`|~/AZaz09";
  const struct {
    const char* token;
    std::string filtered;
  } cases[] = {
      {nullptr, ""},
      {"", ""},
      {allowed.c_str(), allowed},
      {"a b\tc", "a_b-c"},
      {"(\xc3\xa9)\"", "-----"},
      {"k=v;w,x", "k-v-w-x"},
  };
  // A space becomes an underscore and any other disallowed byte a hyphen. Filtering works by
  // bytes: the accented letter takes two in UTF-8, so with both brackets and the quote it gives
  // five hyphens.
  for (const auto& c : cases) {
    EXPECT_EQ(FilterUserAgentToken(c.token), c.filtered) << (c.token ? c.token : "null");
  }
  // A token is cut after 256 characters.
  EXPECT_EQ(FilterUserAgentToken(std::string(300, 'x').c_str()), std::string(256, 'x'));
}

TEST(UserAgentToken, AppendAddsOnlyNewNonEmptyTokens) {
  std::string userAgent = "zylkit/1.11.245 api/Quarlo";
  const struct {
    std::string value;
    std::string expected;
  } steps[] = {
      {"", "zylkit/1.11.245 api/Quarlo"},
      {"api/Quarlo", "zylkit/1.11.245 api/Quarlo"},
      {"1.11", "zylkit/1.11.245 api/Quarlo"},  // contained anywhere counts
      {"ft/odbc driver", "zylkit/1.11.245 api/Quarlo ft/odbc_driver"},
      {std::string(300, 'y'), "zylkit/1.11.245 api/Quarlo ft/odbc_driver " + std::string(256, 'y')},
  };
  // Each step appends to the result of the step before, so the rows only hold in this order. New
  // values pass through the token filter, including its 256 character limit.
  for (const auto& step : steps) {
    Zyl::Client::AppendToUserAgent(userAgent, step.value);
    EXPECT_EQ(userAgent, step.expected) << step.value.substr(0, 20);
  }
}

}  // namespace
