#include "driver/driver.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "driver/process_log.h"
#include "driver/zyl_sdk_logger.h"

// Checked at compile time, so a wrong result stops the build. Below src/driver the subdirectory
// stays in the name, as in metadata_fetcher/metadata_utils.cpp; a path elsewhere, such as
// /w/tests/x_test.cpp, keeps only its last part.
static_assert(std::string_view(driver_log::SourceFileName("/w/src/driver/driver.cpp")) ==
              "driver.cpp");
static_assert(std::string_view(driver_log::SourceFileName(
                  "/w/src/driver/metadata_fetcher/metadata_utils.cpp")) ==
              "metadata_fetcher/metadata_utils.cpp");
static_assert(std::string_view(driver_log::SourceFileName("src/driver/a.cpp")) == "a.cpp");
static_assert(std::string_view(driver_log::SourceFileName("/w/mysrc/driver/a.cpp")) == "a.cpp");
static_assert(std::string_view(driver_log::SourceFileName("/w/tests/x_test.cpp")) == "x_test.cpp");

namespace {

// Reads back what the driver logged during the case (see ProcessLog).
class DriverLogTest : public ::testing::Test {
 protected:
  void SetUp() override { QUARLO_BEGIN_PROCESS_LOG(log_); }
  std::string Log() { return log_.Written(); }

  ProcessLog log_;
};

TEST_F(DriverLogTest, StatementsWriteTheirFormsAndThrowLogsBeforeThrowing) {
  LOG_MSG("Log enter.");
  LOG_ERROR("Unknown handle type.", int16_t{7});
  // The throwing macros write their line first and then throw, so the text is in the log even
  // though the exception is caught here. The form without a code gives -1.
  try {
    THROW_SQL_EXCEPTION(std::string("Invalid string or buffer length"), "HY090");
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), "HY090");
    EXPECT_EQ(error.GetReturnCode(), -1);
  }
  try {
    THROW_SQL_EXCEPTION_WITH_CODE("String data, right-truncated", "01004", 1);
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetReturnCode(), 1);
  }
  const std::string log = Log();
  EXPECT_NE(log.find("): driver_test.cpp("), std::string::npos) << log;
  // TestBody is the method in which GoogleTest places the case's code, so it appears as the name
  // of the logging function.
  EXPECT_NE(log.find("TestBody: Log enter.\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TestBody: >>>ERROR: Unknown handle type. 7\n"), std::string::npos);
  EXPECT_NE(log.find("Exception thrown, message: Invalid string or buffer length code: HY090\n"),
            std::string::npos);
  EXPECT_NE(log.find("Exception thrown, message: String data, right-truncated code: 01004\n"),
            std::string::npos);
}

// The number serves only to make four distinct types from one definition, one for each kind the
// registry takes.
template <int Kind>
struct Logged : DiagnosticManager, HandleUse {
  SQLHANDLE GetHandle() { return this; }
};
using LoggedHandle = Logged<0>;

TEST_F(DriverLogTest, DispatchWritesItsErrorLines) {
  HandleRegistry<Logged<0>, Logged<1>, Logged<2>, Logged<3>> registry;
  LoggedHandle env;
  registry.Register(&env);
  auto boom = [](LoggedHandle*) -> SQLRETURN { throw std::runtime_error("boom"); };
  auto odd = [](LoggedHandle*) -> SQLRETURN { throw 1; };
  EXPECT_EQ(dispatch::CallOnHandle(registry, boom, SQL_HANDLE_ENV, &env, true), SQL_ERROR);
  EXPECT_EQ(dispatch::CallOnHandle(registry, odd, SQL_HANDLE_ENV, &env, true), SQL_ERROR);
  // Type 9 fits no handle kind, so the handler does not run. The two "call:" lines searched for
  // below belong to this call, the two InvokeNoThrow lines to the calls before it.
  EXPECT_EQ(dispatch::CallOnHandle(registry, boom, 9, &env, true), SQL_INVALID_HANDLE);
  // Streaming a null character pointer is undefined behaviour in C++, so the log has to write a
  // substitute, "(null)".
  const char* null_text = nullptr;
  LOG_MSG("null text:", null_text);
  const std::string log = Log();
  EXPECT_NE(log.find("InvokeNoThrow: >>>ERROR: Exception:  boom\n"), std::string::npos) << log;
  EXPECT_NE(log.find("InvokeNoThrow: >>>ERROR: Unknown exception.\n"), std::string::npos);
  EXPECT_NE(log.find("call: >>>ERROR: Unknown handle type.\n"), std::string::npos);
  EXPECT_NE(log.find("call: >>>ERROR: Handle type does not match.\n"), std::string::npos);
  EXPECT_NE(log.find("null text: (null)\n"), std::string::npos);
}

TEST_F(DriverLogTest, SdkLinesLandInTheDriverLogBetweenDriverLines) {
  {
    // The inner block destroys the logger before the log is read, so the line from its destructor
    // can be found too.
    ZylSdkLogger sdk;
    EXPECT_EQ(sdk.GetLogLevel(), Zyl::Utils::Logging::LogLevel::Trace);
    sdk.Log(Zyl::Utils::Logging::LogLevel::Trace, "CurlHttpClient", "sent %d bytes", 12);
    // A line break inside the statement must come out as the two characters \n, so that one
    // statement cannot pass for two log lines; the break at the end stays.
    sdk.ProcessFormattedStatement("[DEBUG] raw\nforged line\n");
    LOG_MSG("after");
  }
  const std::string log = Log();
  const auto create = log.find("ZylSdkLogger: create zyl_logger\n");
  const auto sdk_line = log.find("[TRACE] ");
  const auto after = log.find(": after\n");
  const auto destroy = log.find("~ZylSdkLogger: destroy zyl_logger\n");
  ASSERT_NE(sdk_line, std::string::npos) << log;
  // Positions in the text stand for order in time: creation, SDK line, driver line, destruction.
  EXPECT_LT(create, sdk_line);
  EXPECT_LT(sdk_line, after);
  EXPECT_LT(after, destroy);
  EXPECT_NE(log.find(" CurlHttpClient [" + GetThreadIdText() + "] sent 12 bytes\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[DEBUG] raw\\nforged line\n"), std::string::npos) << log;
}

// A suite of its own, so a process of its own: the log it removes stays broken for the process.
using DriverLogLossTest = DriverLogTest;

TEST_F(DriverLogLossTest, ALoggerFailureGoesToStderrAndNeverToTheCaller) {
  // Takes the log file away under the running logger, so the writes that follow fail.
  std::filesystem::remove(Driver::GetInstance().GetLogger().GetLogFilePath());
  ::testing::internal::CaptureStderr();
  LOG_MSG("lost");
  // The temporary logger is constructed, used and destroyed while the log is broken, so none of
  // these steps may throw.
  ZylSdkLogger().ProcessFormattedStatement("lost too\n");
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Exception from logger: "), std::string::npos) << errors;
}

// An environment stand-in: registers itself, counts its destruction.
struct FakeEnvironment : DiagnosticManager {
  // allocateEnvironment passes the driver to the constructor, which the first ownership test
  // confirms.
  explicit FakeEnvironment(Driver* driver) : driver(driver) {}
  ~FakeEnvironment() { ++destroyed; }
  SQLHANDLE GetHandle() { return this; }
  Driver* driver;
  // Shared by the cases in this process, so those that count destructions set it to 0 first.
  static inline int destroyed = 0;
};

TEST(DriverTest, OwnsEnvironmentsUntilFreedOrShutDown) {
  FakeEnvironment::destroyed = 0;
  Driver driver;
  auto* first = driver.allocateEnvironment<FakeEnvironment>();
  auto* second = driver.allocateEnvironment<FakeEnvironment>();
  EXPECT_EQ(first->driver, &driver);
  driver.deallocateEnvironment(first);
  EXPECT_EQ(FakeEnvironment::destroyed, 1);
  // The object is already destroyed, so the pointer can serve only as a key to look up and must
  // not be dereferenced.
  driver.deallocateEnvironment(first);  // no longer in the map: nothing happens
  driver.deallocateEnvironment(nullptr);
  EXPECT_EQ(FakeEnvironment::destroyed, 1);
  ASSERT_NE(driver.GetCache(), nullptr);
  // With no call running, shutdown releases at once: the second environment raises the count from
  // 1 to 2, and the cache goes too.
  driver.Shutdown();
  EXPECT_EQ(FakeEnvironment::destroyed, 2);
  EXPECT_EQ(driver.GetCache(), nullptr);
  (void)second;
}

TEST(DriverTest, ShutDownKeepsWhatARunningCallUsesAndRefusesNewCalls) {
  FakeEnvironment::destroyed = 0;
  Driver driver;
  driver.allocateEnvironment<FakeEnvironment>();
  // Starts as success, so the SQL_ERROR expected below can only come from the nested call.
  SQLRETURN during = SQL_SUCCESS;
  auto handler = [&]() -> SQLRETURN {
    driver.Shutdown();  // exit begins while this call runs
    during = driver.call([] { return SQL_SUCCESS; });
    return SQL_SUCCESS;
  };
  EXPECT_EQ(driver.call(handler), SQL_SUCCESS);
  // Unlike a shutdown with no call running, this one destroys nothing, not even after the outer
  // call has returned, because that call was still using the environment and cache. New calls are
  // refused: SQL_ERROR without a handle, SQL_INVALID_HANDLE with one.
  EXPECT_EQ(FakeEnvironment::destroyed, 0);
  EXPECT_EQ(during, SQL_ERROR);
  EXPECT_EQ(
      driver.call([](FakeEnvironment*) { return SQL_SUCCESS; }, SQL_HANDLE_ENV, nullptr, true),
      SQL_INVALID_HANDLE);
  ASSERT_NE(driver.GetCache(), nullptr);
}

TEST(DriverTest, OneDriverPerProcessAcrossThreads) {
  Driver* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed, and the joins make the writes
  // visible before the comparison.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &Driver::GetInstance(); });
  for (auto& thread : threads) thread.join();
  for (Driver* driver : seen) EXPECT_EQ(driver, &Driver::GetInstance());
}

}  // namespace
