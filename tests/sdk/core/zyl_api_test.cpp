/*
 * Drives SDK start-up and shut-down as a counted pair: the first InitAPI runs the steps, the last
 * ShutdownAPI undoes them, and calls in between move the count and log a message. The fixture
 * swaps many default steps for ones that append their name to a shared list, and supplies a
 * log-system maker whose sink the tests search, so that order and messages can both be checked.
 * Tests without the fixture look at caller crypto factories, version texts and the real runtime
 * handle over two cycles. The installed steps are process-wide, so a test that replaces them puts
 * the defaults back.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/channel_bootstrap.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "crt/wrappers/api_allocator.h"
#include "crt/wrappers/client_bootstrap.h"
#include "crt/wrappers/event_loop_group.h"
#include "crt/wrappers/host_resolver.h"
#include "crt/wrappers/tls_context.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/platform/sockets.h"
#include "sdk/core/sdk_runtime_allocator.h"
#include "sdk/core/startup_steps.h"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/crypto/factories.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/logging/logging.h"
#include "sdk/core/version.h"
#include "sdk/core/zyl_api.h"

namespace {

// Small runtime I/O objects; only their identity matters here.
std::shared_ptr<Zyl::Crt::Io::ClientBootstrap> MakeBootstrap() {
  Zyl::Crt::Io::EventLoopGroup group(1);
  Zyl::Crt::Io::DefaultHostResolver resolver(group, 1, 1);
  return std::make_shared<Zyl::Crt::Io::ClientBootstrap>(group, resolver);
}

using Zyl::Utils::Logging::LogLevel;

// Filled by the recording steps and by Terminate. Some tests compare the whole list or expect it
// to be empty, so they count on nothing having been recorded before they begin.
std::vector<std::string> steps;

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting from the defaults means that a step not overwritten below keeps its real work.
    Zyl::StartupSteps recording = Zyl::DefaultStartupSteps();
    // Returns a closure that holds the name as a bare pointer. That is enough for the string
    // literals passed here, which live as long as the program; a temporary string's text would
    // dangle.
    auto record = [](const char* name) { return [name] { steps.push_back(name); }; };
    recording.initCoreErrors = record("init core errors");
    recording.cleanupCoreErrors = record("cleanup core errors");
    recording.initConfigCache = record("init config cache");
    recording.cleanupConfigCache = record("cleanup config cache");
    recording.buildDefaultClientBootstrap = [] {
      steps.push_back("build bootstrap");
      return MakeBootstrap();
    };
    recording.buildDefaultTlsOptions = [] {
      steps.push_back("build tls options");
      return std::make_shared<Zyl::Crt::Io::TlsConnectionOptions>();
    };
    recording.initCrypto = [](const Zyl::StartupOptions&) { steps.push_back("init crypto"); };
    recording.cleanupCrypto = record("cleanup crypto");
    // The recorded text depends on the option, which proves that the caller's options reach the
    // step: with the flag set below, the list gets "start http (curl)".
    recording.startHttp = [](const Zyl::StartupOptions& options) {
      steps.push_back(options.initCurlGlobally ? "start http (curl)" : "start http");
    };
    recording.stopHttp = record("stop http");
    recording.initMetadataClient = record("init metadata client");
    recording.cleanupMetadataClient = [] {
      // Monitoring and the registry are gone by now; the sockets are not.
      steps.push_back(Zyl::Net::SocketsStarted() ? "cleanup metadata client" : "sockets too early");
    };
    Zyl::SetStartupSteps(std::move(recording));

    options_.logLevel = 6;
    options_.logFilePrefix = "zyl_sdk_";
    options_.initCurlGlobally = true;
    options_.reservedCryptoFlag = true;
    // Equal to the SDK's own version, so that no mismatch is logged unless a test changes it.
    options_.callerVersion = {1, 11, 245};
    // Makes a new sink on every call and keeps a second reference in the fixture. The tests can
    // therefore read the lines even after the shut-down has dropped the log system, and a second
    // full start-up replaces sink_.
    options_.makeLogSystem = [this] {
      sink_ = std::make_shared<Zyl::testing::CapturingLogSystem>(LogLevel::Trace);
      return sink_;
    };
  }
  void TearDown() override { Zyl::SetStartupSteps(Zyl::DefaultStartupSteps()); }

  std::vector<std::string> Lines() const {
    // The sink is null until a start-up has called the maker, and stays null at log level 0; both
    // cases read as no lines.
    return sink_ ? sink_->Lines() : std::vector<std::string>{};
  }
  bool Logged(const std::string& part) const {
    for (const auto& line : Lines()) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  Zyl::StartupOptions options_;
  std::shared_ptr<Zyl::testing::CapturingLogSystem> sink_;
};

int terminated = 0;
// Ignores both arguments, so a test may register the address of an uninitialised local as its
// component. It also adds to the step list, which places the termination among the shut-down
// steps.
void Terminate(void*, int64_t) {
  ++terminated;
  steps.push_back("terminate client");
}

TEST_F(Startup, OnlyTheFirstStartupAndTheLastShutdownDoTheWork) {
  Zyl::InitAPI(options_);
  // Raises the count from 1 to 2 without running a step again; the message quotes the count from
  // before the call, hence "1 times".
  Zyl::InitAPI(options_);
  EXPECT_TRUE(Logged("[ERROR] "));
  EXPECT_TRUE(Logged("Zyl_Init_Cleanup"));
  EXPECT_TRUE(
      Logged("ZYLKIT is already initialized 1 times. Consequent calls to InitAPI are "
             "ignored."));
  EXPECT_TRUE(Logged("Initiate Zylkit with Version:1.11.245"));
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "init crypto"), 1);

  int client;
  Zyl::Utils::ComponentRegistry::RegisterComponent("quarlo", &client, Terminate);
  // Takes the count from 2 to 1 and logs the value from before the decrement. The component and
  // the overflow container must survive this call, and only the next one, which reaches 0,
  // releases them.
  Zyl::ShutdownAPI(options_);
  EXPECT_TRUE(Logged("ZYLKIT: this call to ShutdownAPI is ignored, current init count = 2"));
  EXPECT_EQ(terminated, 0);
  EXPECT_NE(Zyl::GetEnumOverflowContainer(), nullptr);
  auto sink = sink_;
  Zyl::ShutdownAPI(options_);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(Zyl::GetEnumOverflowContainer(), nullptr);
  EXPECT_EQ(Zyl::Utils::Logging::GetLogSystem(), nullptr);
  EXPECT_FALSE(Zyl::Net::SocketsStarted());
  bool shutdownLogged = false;
  for (const auto& line : sink->Lines())
    shutdownLogged |= line.find("Shutdown Zylkit.") != std::string::npos;
  EXPECT_TRUE(shutdownLogged);
}

TEST_F(Startup, ShutdownWithoutStartupLogsAndChangesNothing) {
  // No start-up has made a log system at this point, so the test brings its own to catch the
  // message.
  Zyl::testing::ScopedCapturingLog log;
  Zyl::ShutdownAPI(options_);
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Unable to ShutdownAPI of ZYLKIT: the SDK was not initialized."),
            std::string::npos);
  EXPECT_TRUE(steps.empty());
  // The count stayed 0: the next start-up is a full one.
  Zyl::InitAPI(options_);
  EXPECT_FALSE(steps.empty());
  Zyl::ShutdownAPI(options_);
}

TEST_F(Startup, StepsRunInTheFixedOrder) {
  Zyl::InitAPI(options_);
  int client;
  Zyl::Utils::ComponentRegistry::RegisterComponent("quarlo", &client, Terminate);
  Zyl::ShutdownAPI(options_);
  // Compares the complete list, so an extra or repeated step fails as well as a misplaced one. The
  // clean-ups mirror the start-ups: core errors are first up and last down, and the metadata
  // client, last up, goes before HTTP. Registered components are terminated ahead of all of these.
  // The bootstrap and the TLS options have no recorded clean-up.
  EXPECT_EQ(steps,
            (std::vector<std::string>{
                "init core errors", "init config cache", "build bootstrap", "build tls options",
                "init crypto", "start http (curl)", "init metadata client",
                // shut-down
                "terminate client", "cleanup metadata client", "stop http", "cleanup crypto",
                "cleanup config cache", "cleanup core errors"}));
}

TEST_F(Startup, AFreshStartupAfterAFullShutdownBuildsNewObjects) {
  // A maker in the options takes precedence over the build step, which is why the count of "build
  // bootstrap" is 0 at the end.
  options_.makeClientBootstrap = MakeBootstrap;
  Zyl::InitAPI(options_);
  // Held weakly: a shut-down waits for the runtime objects, so nobody may keep them alive.
  std::weak_ptr<Zyl::Crt::Io::ClientBootstrap> firstBootstrap = Zyl::GetDefaultClientBootstrap();
  auto firstContainer = Zyl::GetEnumOverflowContainer();
  auto firstSink = sink_;
  int client;
  Zyl::Utils::ComponentRegistry::RegisterComponent("quarlo", &client, Terminate);
  Zyl::ShutdownAPI(options_);
  EXPECT_EQ(Zyl::GetDefaultClientBootstrap(), nullptr);
  EXPECT_EQ(Zyl::GetDefaultTlsConnectionOptions(), nullptr);

  Zyl::InitAPI(options_);
  EXPECT_NE(Zyl::GetDefaultClientBootstrap(), nullptr);
  // Expired means that the shut-down let go of the last strong reference; the bootstrap returned
  // now is a different object.
  EXPECT_TRUE(firstBootstrap.expired());
  // firstSink keeps the old sink alive, so the new one cannot be given the same address and
  // unequal pointers do mean a second object.
  EXPECT_NE(sink_, firstSink);
  EXPECT_NE(Zyl::GetEnumOverflowContainer(), nullptr);
  (void)firstContainer;
  // The registry is new and empty: the earlier client is not terminated again.
  Zyl::ShutdownAPI(options_);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(std::count(steps.begin(), steps.end(), "build bootstrap"), 0)
      << "the options' maker is used instead";
}

TEST_F(Startup, VersionMismatchIsLoggedAndStartupCompletes) {
  // One patch number above the SDK's. A mismatch is only reported, and the container check shows
  // that the start-up still ran on.
  options_.callerVersion = {1, 11, 246};
  Zyl::InitAPI(options_);
  EXPECT_TRUE(Logged("ZYLKIT version mismatch detected."));
  EXPECT_TRUE(
      Logged("Initialized ZYLKIT with version 1.11.245; However, the caller application "
             "had been built for ZYLKIT version 1.11.246; ABI is not guaranteed"));
  EXPECT_NE(Zyl::GetEnumOverflowContainer(), nullptr);
  Zyl::ShutdownAPI(options_);
}

TEST_F(Startup, LogLevelZeroMakesNoLogSystemAndLogsNothing) {
  options_.logLevel = 0;
  // A mismatch, a repeated InitAPI and an early ShutdownAPI are all cases that log something at
  // other levels. Here they run with no log system and must cope with the null pointer.
  options_.callerVersion = {2, 0, 0};
  Zyl::InitAPI(options_);
  EXPECT_EQ(Zyl::Utils::Logging::GetLogSystem(), nullptr);
  EXPECT_EQ(sink_, nullptr) << "the log-system maker is not even called";
  Zyl::InitAPI(options_);
  Zyl::ShutdownAPI(options_);
  Zyl::ShutdownAPI(options_);
}

// A caller's MD5 factory that counts what it makes.
int md5Made = 0;
// Returns null on purpose: the counter shows that this factory was asked, and a non-null MD5
// object after the shut-down can only come from another one.
class CountingMd5Factory : public Zyl::Utils::Crypto::HashFactory {
 public:
  std::shared_ptr<Zyl::Utils::Crypto::Hash> CreateImplementation() const override {
    ++md5Made;
    return nullptr;
  }
};

TEST(StartupCrypto, CallerFactoriesFillTheirSlotsUntilShutdown) {
  Zyl::StartupOptions options;
  options.makeMD5Factory = [] { return std::make_shared<CountingMd5Factory>(); };
  Zyl::InitAPI(options);
  Zyl::Utils::Crypto::CreateMD5Implementation();
  EXPECT_EQ(md5Made, 1);
  // Only the MD5 slot was given a maker; the SHA-256 slot still has a working default.
  EXPECT_NE(Zyl::Utils::Crypto::CreateSha256Implementation(), nullptr);
  Zyl::ShutdownAPI(options);
  EXPECT_NE(Zyl::Utils::Crypto::CreateMD5Implementation(), nullptr) << "the default again";
  EXPECT_EQ(md5Made, 1);
}

TEST(Version, Texts) {
  EXPECT_STREQ(Zyl::Version::GetVersionString(), "1.11.245");
  const std::string compiler = Zyl::Version::GetCompilerVersionString();
  EXPECT_NE(compiler.find('#'), std::string::npos);
  EXPECT_STREQ(Zyl::Version::GetLanguageStandardString(), "STDLANG#C++17");
}

}  // namespace

namespace {

TEST(StartupRuntime, TheRuntimeHandleLivesFromStartupToShutdown) {
  const Zyl::StartupSteps defaults = Zyl::DefaultStartupSteps();
  // Only the runtime handle and the two I/O builders are filled in from the defaults, so the
  // cycles below exercise these without the other steps.
  Zyl::StartupSteps onlyRuntime;
  onlyRuntime.initRuntimeApiHandle = defaults.initRuntimeApiHandle;
  onlyRuntime.cleanupRuntimeApiHandle = defaults.cleanupRuntimeApiHandle;
  onlyRuntime.buildDefaultClientBootstrap = defaults.buildDefaultClientBootstrap;
  onlyRuntime.buildDefaultTlsOptions = defaults.buildDefaultTlsOptions;
  Zyl::SetStartupSteps(onlyRuntime);
  Zyl::StartupOptions options;
  // The second round shows that a shut-down leaves the runtime in a state from which it can be
  // started again, with its allocator and error texts back in place.
  for (int cycle = 0; cycle < 2; ++cycle) {
    Zyl::InitAPI(options);
    EXPECT_EQ(Zyl::Crt::ApiAllocator(), Zyl::GetSdkRuntimeAllocator());
    EXPECT_STREQ(zyl_error_str(14356), "The object modifed during download.");
    EXPECT_STREQ(zyl_error_str(4096), "Buffer length mismatch");
    {
      // The default I/O objects exist (idle: the driver sends through libcurl). They are let go
      // before the shut-down, which waits for the runtime's threads.
      const auto bootstrap = Zyl::GetDefaultClientBootstrap();
      ASSERT_NE(bootstrap, nullptr);
      ASSERT_NE(bootstrap->GetUnderlyingHandle(), nullptr);
      EXPECT_NE(bootstrap->GetUnderlyingHandle()->event_loop_group, nullptr);
      EXPECT_EQ(bootstrap->GetUnderlyingHandle()->host_resolver_config.max_ttl, 30u);
      const auto tls = Zyl::GetDefaultTlsConnectionOptions();
      ASSERT_NE(tls, nullptr);
      ASSERT_TRUE(*tls);
      EXPECT_EQ(tls->GetUnderlyingHandle()->timeout_ms, 10000u);
      EXPECT_NE(tls->GetUnderlyingHandle()->ctx, nullptr);
    }
    Zyl::ShutdownAPI(options);
    EXPECT_EQ(Zyl::Crt::ApiAllocator(), nullptr);
    // The same code had a text before the shut-down, so the error list is registered at start-up
    // and taken out again here.
    EXPECT_STREQ(zyl_error_str(14356), "Unknown Error Code");
  }
  Zyl::SetStartupSteps(Zyl::DefaultStartupSteps());
  // The last shut-down left the wrapper's allocator null; it is set again for code that runs later
  // in this process.
  Zyl::Crt::SetApiAllocator(zyl_default_allocator());
}

}  // namespace
