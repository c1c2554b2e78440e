/*
 * Checks how connection handles start and stop the SDK through ZylSdkManager, which counts one
 * reference for each connection. Tests that inspect the calls swap the SDK's entry points for a
 * recorder, while the SdkStartUp tests run the real SDK. The manager is one object for the whole
 * process, so a test has to bring the count back to zero, by freeing its connections or the
 * environment that holds them, before the next one begins.
 */
#include "driver/zyl_sdk_init.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/log_test_support.h"
#include "driver/odbc_handles/connection_handle.h"
#include "driver/odbc_handles/environment_handle.h"
#include "driver/zyl_sdk_logger.h"
#include "sdk/core/utils/logging/log_system_interface.h"

namespace {

// Records every start and stop with the options it was given, in place of the SDK's own.
class RecordedSdk {
 public:
  RecordedSdk() {
    // Keeps the entry points that were in place, for the destructor to put back. The lambdas
    // capture this, so the recorder must outlive every start or stop made through them.
    previous_ = ZylSdkManager::getInstance().SetSdkEntryPoints(
        {[this](const Zyl::StartupOptions& options) {
           // Throwing before anything is recorded keeps a failed start out of the lists, so a
           // later retry counts as the first.
           if (failStart) throw std::runtime_error("no runtime");
           // Only the address is kept, to check that the stop gets the same options object; the
           // level is copied while the object is at hand.
           started.push_back(&options);
           logLevels.push_back(options.logLevel);
           if (options.makeLogSystem) logSystems.push_back(options.makeLogSystem());
         },
         [this](const Zyl::StartupOptions& options) { stopped.push_back(&options); }});
  }
  ~RecordedSdk() { ZylSdkManager::getInstance().SetSdkEntryPoints(previous_); }

  bool failStart = false;
  std::vector<const Zyl::StartupOptions*> started;
  std::vector<const Zyl::StartupOptions*> stopped;
  std::vector<int32_t> logLevels;
  std::vector<std::shared_ptr<Zyl::Utils::Logging::LogSystemInterface>> logSystems;

 private:
  ZylSdkManager::SdkEntryPoints previous_;
};

class SdkReference : public ::testing::Test {
 protected:
  // This body runs before the members are destroyed, so connections left in the environment drop
  // their references while the recorder is still installed.
  ~SdkReference() override { env_->DeallocateSelf(); }

  ZylSdkManager& manager_ = ZylSdkManager::getInstance();
  RecordedSdk sdk_;
  Environment* env_ = Driver::GetInstance().allocateEnvironment<Environment>();
};

TEST_F(SdkReference, FirstConnectionStartsTheSdkAndTheLastStopsIt) {
  Connection* a = env_->allocateConnection();
  Connection* b = env_->allocateConnection();
  ASSERT_EQ(sdk_.started.size(), 1u);
  EXPECT_EQ(manager_.ReferenceCount(), 2);
  EXPECT_TRUE(manager_.IsInitialized());

  a->DeallocateResources();  // SQLDisconnect leaves the SDK running
  EXPECT_EQ(manager_.ReferenceCount(), 2);
  a->DeallocateSelf();
  EXPECT_TRUE(sdk_.stopped.empty());
  b->DeallocateSelf();
  ASSERT_EQ(sdk_.stopped.size(), 1u);
  EXPECT_EQ(sdk_.stopped[0], sdk_.started[0]) << "stopped with the options it was started with";
  EXPECT_FALSE(manager_.IsInitialized());

  Connection* c = env_->allocateConnection();  // a third starts it again, with new options
  EXPECT_EQ(sdk_.started.size(), 2u);
  c->DeallocateSelf();
  EXPECT_EQ(sdk_.stopped.size(), 2u);
  EXPECT_EQ(manager_.ReferenceCount(), 0);
}

TEST_F(SdkReference, AFailedFirstStartIsUndoneSoTheNextConnectionStartsAgain) {
  sdk_.failStart = true;
  EXPECT_THROW(env_->allocateConnection(), std::runtime_error);
  EXPECT_EQ(manager_.ReferenceCount(), 0);
  EXPECT_FALSE(manager_.IsInitialized());

  sdk_.failStart = false;
  Connection* connection = env_->allocateConnection();
  EXPECT_EQ(sdk_.started.size(), 1u);
  EXPECT_EQ(manager_.ReferenceCount(), 1);
  connection->DeallocateSelf();
  EXPECT_EQ(sdk_.stopped.size(), 1u);
}

TEST_F(SdkReference, ReleasingWithoutAReferenceIsRefused) {
  try {
    // The count must stay at 0: from -1, the next connection would raise it only to 0.
    manager_.removeReference();
    FAIL() << "no reference was held";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "ZYL SDK reference count underflow");
  }
  EXPECT_EQ(manager_.ReferenceCount(), 0);
  EXPECT_TRUE(sdk_.stopped.empty());
}

// The first character of the value decides: "10" is on, while "true" and an empty value are off.
TEST(SdkLogging, UseZylLoggerStartingWithOneSendsTheSdkLinesToTheDriverLog) {
  const struct {
    const char* line;  // the [Driver] line; null: no UseZylLogger at all
    bool sdkLogging;
  } cases[] = {{"UseZylLogger=1", true},     {"UseZylLogger=10", true}, {"UseZylLogger=0", false},
               {"UseZylLogger=true", false}, {"UseZylLogger=", false},  {nullptr, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line != nullptr ? c.line : "(missing)");
    ScopedDriverSettings settings(std::string("[Driver]\n") + (c.line ? c.line : "") + "\n");
    RecordedSdk sdk;
    Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
    // Allocating the connection triggers the start, so the settings and the recorder must be in
    // place by now.
    env->allocateConnection();
    ASSERT_EQ(sdk.logLevels.size(), 1u);
    if (c.sdkLogging) {
      EXPECT_EQ(sdk.logLevels[0], 6);  // Trace
      ASSERT_EQ(sdk.logSystems.size(), 1u);
      EXPECT_NE(dynamic_cast<ZylSdkLogger*>(sdk.logSystems[0].get()), nullptr);
    } else {
      EXPECT_EQ(sdk.logLevels[0], 0);  // Off: the SDK builds no log system
      EXPECT_TRUE(sdk.logSystems.empty());
    }
    // Frees the connection too, which brings the count to zero and lets the next case start the
    // SDK with its own settings.
    env->DeallocateSelf();
  }
}

// The SDK's own start-up and shut-down, once each, for a real connection handle.
TEST(SdkStartUp, AConnectionHandleRunsTheSdk) {
  ZylSdkManager& manager = ZylSdkManager::getInstance();
  Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
  Connection* connection = env->allocateConnection();
  EXPECT_TRUE(manager.IsInitialized());
  connection->DeallocateSelf();
  EXPECT_FALSE(manager.IsInitialized());
  env->DeallocateSelf();
}

// Connections the application never freed are released at exit while the SDK is still whole,
// and the SDK stops after them: the process ends cleanly.
TEST(SdkStartUp, ConnectionsStillAliveAtExitEndCleanly) {
  // This style runs the test binary afresh for the child, which therefore inherits no threads or
  // SDK state from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs the static destructors, which are what is tested here: a crash in them would
  // replace exit code 0. Code 3 means the SDK was not running before the exit.
  EXPECT_EXIT(
      {
        Environment* env = Driver::GetInstance().allocateEnvironment<Environment>();
        env->allocateConnection();
        env->allocateConnection();
        std::exit(ZylSdkManager::getInstance().IsInitialized() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
