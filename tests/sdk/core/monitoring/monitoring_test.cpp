/*
 * Runs client-side monitoring from its settings to the datagrams it sends. Settings come from the
 * ZYL_CSM_ variables or a profile reader, InitMonitoring sets up the monitors, and the On...
 * functions report a call to them. OnRequestStarted returns a list of contexts that must be passed
 * to the later functions for the same call. Tests that look at the output bind a UDP socket on
 * loopback and read the JSON datagrams in order. Variables, reader and monitors belong to the
 * whole process, so the fixture clears the variables before each test and drops the rest after it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/monitoring/default_monitoring.h"
#include "sdk/core/monitoring/monitoring.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using namespace Zyl::Monitoring;
using Zyl::Utils::Json::JsonValue;

// The monitoring agent: a UDP socket on 127.0.0.1 at a port of the kernel's choice.
class UdpListener {
 public:
  UdpListener() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    // The braces zero the port, and binding to port 0 is what makes the kernel pick a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // getsockname needs the size of the buffer on entry, then overwrites the zero port with the
    // one chosen.
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    // The socket address holds the port in network byte order; Port() must give the host's order,
    // because it is printed into a variable as decimal text.
    port_ = ntohs(address.sin_port);
  }
  ~UdpListener() { ::close(fd_); }
  unsigned short Port() const { return port_; }
  // "" when nothing arrives within the wait.
  std::string Receive(int waitMs = 2000) {
    pollfd waiting{fd_, POLLIN, 0};
    // poll gives 1 when a datagram is waiting, 0 on a timeout and -1 on an error. Returning early
    // for the last two keeps recv from blocking without end when nothing was sent.
    if (::poll(&waiting, 1, waitMs) != 1) return "";
    // Larger than any UDP payload over IPv4, so no datagram is cut. One recv takes exactly one
    // datagram, which lets a test read the messages one by one.
    char buffer[65536];
    const ssize_t length = ::recv(fd_, buffer, sizeof(buffer), 0);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : "";
  }

 private:
  int fd_;
  unsigned short port_ = 0;
};

// setenv lasts for the whole process, so a value from an earlier test or from the shell would
// decide whether a monitor is made. SetUp therefore unsets all four variables, and TearDown
// removes the monitors and the profile reader so that they do not act in the next test.
class Monitoring : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"ZYL_CSM_ENABLED", "ZYL_CSM_CLIENT_ID", "ZYL_CSM_HOST", "ZYL_CSM_PORT"}) {
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    CleanupMonitoring();
    SetProfileValueReader(nullptr);
  }
  // ZYL_CSM_HOST stays unset, so these tests also depend on the default host reaching the loopback
  // listener. Call this before InitMonitoring, as the tests here do.
  void EnableTowards(const UdpListener& listener) {
    ::setenv("ZYL_CSM_ENABLED", "true", 1);
    ::setenv("ZYL_CSM_PORT", std::to_string(listener.Port()).c_str(), 1);
  }
  // Carries a session token and an access key id on purpose, so that a test can check that neither
  // reaches a datagram or the log.
  static RequestPointer Request() {
    auto request = std::make_shared<MonitoredRequest>();
    request->authority = "quarlo.eu-west-1.zyl.example";
    request->headers = {{"user-agent", "quarlo-odbc/1.0"},
                        {"x-qor-security-token", "SECRET-TOKEN"}};
    request->signingRegion = "eu-west-1";
    request->signingAccessKeyId = "AKIDSECRET";
    return request;
  }
};

TEST_F(Monitoring, NothingConfiguredMakesNoMonitor) {
  DefaultMonitoringFactory factory;
  EXPECT_EQ(factory.CreateMonitoringInstance(), nullptr);
  // An empty list means no monitors from the caller; the default factory is still asked, and its
  // null result must leave no context behind.
  InitMonitoring({});
  EXPECT_TRUE(OnRequestStarted("quarlo", "GetWorkGroup", Request()).empty());
}

TEST_F(Monitoring, ProfileEnablesAndTheEnvironmentOverrides) {
  // Only one key is answered, and in capitals, so the value is matched without regard to case. The
  // other keys get empty text.
  SetProfileValueReader([](const std::string& key) {
    return key == "csm_enabled" ? std::string("TRUE") : std::string();
  });
  // One factory serves all three checks because the settings are read again on each creation.
  DefaultMonitoringFactory factory;
  EXPECT_NE(factory.CreateMonitoringInstance(), nullptr);
  ::setenv("ZYL_CSM_ENABLED", "", 1);
  EXPECT_NE(factory.CreateMonitoringInstance(), nullptr) << "an empty variable keeps the profile";
  ::setenv("ZYL_CSM_ENABLED", "false", 1);
  // A variable that holds text wins over the profile, even when it turns monitoring off.
  EXPECT_EQ(factory.CreateMonitoringInstance(), nullptr);
}

TEST_F(Monitoring, PortTextIsReadLikeStrtolAndCutTo16Bits) {
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Debug);
  ::setenv("ZYL_CSM_ENABLED", "true", 1);
  DefaultMonitoringFactory factory;
  // Reading stops at the first character that is no digit, so "40000x" gives 40000. Only the low
  // 16 bits are kept, so 70000 becomes 70000 - 65536 = 4464.
  for (const auto& [text, port] :
       std::vector<std::pair<const char*, const char*>>{{"40000x", "40000"}, {"70000", "4464"}}) {
    ::setenv("ZYL_CSM_PORT", text, 1);
    factory.CreateMonitoringInstance();
    bool found = false;
    for (const auto& line : log.Lines()) {
      // The newline right after the port makes sure that the logged number ends there, so "40000x"
      // could not match. Lines pile up over both rounds, but the ports differ, so the first round
      // cannot satisfy the second.
      found |= line.find(std::string("Resolved ZYL_CSM_PORT from Environment variable to be ") +
                         port + "\n") != std::string::npos;
    }
    EXPECT_TRUE(found) << text;
  }
}

TEST_F(Monitoring, SuccessfulCallSendsAttemptThenCallWithoutCredentials) {
  UdpListener agent;
  EnableTowards(agent);
  ::setenv("ZYL_CSM_CLIENT_ID", std::string(300, 'c').c_str(), 1);
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Debug);
  InitMonitoring({});
  auto request = Request();
  ContextList contexts = OnRequestStarted("quarlo", "GetWorkGroup", request);
  ASSERT_EQ(contexts.size(), 1u);
  AttemptOutcome outcome;
  outcome.succeeded = true;
  outcome.responseCode = 200;
  outcome.responseHeaders = {{"x-qor-request-id", "req-1"}};
  OnRequestSucceeded("quarlo", "GetWorkGroup", request, outcome,
                     {{"DnsLatency", 4}, {"Throughput", 9}}, contexts);
  OnFinish("quarlo", "GetWorkGroup", request, contexts);

  // Both datagrams are sent before the first read and wait in the socket's queue. Each Receive
  // takes the oldest, so the reading order checks the sending order.
  JsonValue attempt(agent.Receive());
  ASSERT_TRUE(attempt.WasParseSuccessful());
  auto a = attempt.View();
  EXPECT_EQ(a.GetString("Type"), "ApiCallAttempt");
  EXPECT_EQ(a.GetString("Service"), "quarlo");
  EXPECT_EQ(a.GetString("Api"), "GetWorkGroup");
  // The variable held 300 characters; the client id is cut to 256.
  EXPECT_EQ(a.GetString("ClientId"), std::string(256, 'c'));
  EXPECT_EQ(a.GetInteger("Version"), 1);
  EXPECT_EQ(a.GetString("UserAgent"), "quarlo-odbc/1.0");
  EXPECT_EQ(a.GetString("Fqdn"), "quarlo.eu-west-1.zyl.example");
  EXPECT_EQ(a.GetString("Region"), "eu-west-1");
  EXPECT_EQ(a.GetString("XQorRequestId"), "req-1");
  EXPECT_EQ(a.GetInteger("HttpStatusCode"), 200);
  EXPECT_EQ(a.GetInt64("DnsLatency"), 4);
  EXPECT_TRUE(a.ValueExists("Timestamp"));
  EXPECT_TRUE(a.ValueExists("AttemptLatency"));
  // Passed in beside DnsLatency but not sent: a metric does not travel just because the caller
  // supplied it.
  EXPECT_FALSE(a.ValueExists("Throughput"));
  EXPECT_FALSE(a.ValueExists("SessionToken"));
  EXPECT_FALSE(a.ValueExists("AccessKey"));
  EXPECT_FALSE(a.ValueExists("ZylException"));

  JsonValue call(agent.Receive());
  ASSERT_TRUE(call.WasParseSuccessful());
  auto c = call.View();
  EXPECT_EQ(c.GetString("Type"), "ApiCall");
  // The first try counts as an attempt, so a call without retries reports 1 rather than 0.
  EXPECT_EQ(c.GetInteger("AttemptCount"), 1);
  EXPECT_EQ(c.GetInteger("MaxRetriesExceeded"), 0);
  // The attempt reported status 200, but a call that succeeded carries no final status.
  EXPECT_FALSE(c.ValueExists("FinalHttpStatusCode"));
  EXPECT_FALSE(c.ValueExists("AccessKey"));

  // The log was captured at Debug level, so its detailed lines are searched for the credentials
  // too.
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("SECRET-TOKEN"), std::string::npos) << line;
    EXPECT_EQ(line.find("AKIDSECRET"), std::string::npos) << line;
  }
}

TEST_F(Monitoring, TwoRetryableFailuresCountBothAttempts) {
  UdpListener agent;
  EnableTowards(agent);
  InitMonitoring({});
  auto request = Request();
  ContextList contexts = OnRequestStarted("quarlo", "StartQueryExecution", request);
  AttemptOutcome throttled;
  throttled.responseCode = 400;
  throttled.exceptionName = "ThrottlingException";
  throttled.message = std::string(600, 'm');
  throttled.retryable = true;
  OnRequestFailed("quarlo", "StartQueryExecution", request, throttled, {}, contexts);
  // Reported between the two failures and with the same contexts, so that both attempts belong to
  // one call.
  OnRequestRetry("quarlo", "StartQueryExecution", request, contexts);
  // The copy keeps retryable true, so the call finishes on a failure that could still be retried,
  // and MaxRetriesExceeded is expected to be 1.
  AttemptOutcome unnamed = throttled;
  unnamed.exceptionName.clear();
  unnamed.message = "connection reset";
  unnamed.responseCode = -1;
  OnRequestFailed("quarlo", "StartQueryExecution", request, unnamed, {}, contexts);
  OnFinish("quarlo", "StartQueryExecution", request, contexts);

  JsonValue first(agent.Receive());
  EXPECT_EQ(first.View().GetString("ZylException"), "ThrottlingException");
  // The message of 600 characters is cut to 512.
  EXPECT_EQ(first.View().GetString("ZylExceptionMessage"), std::string(512, 'm'));
  JsonValue second(agent.Receive());
  // Without an exception name the failure counts as the SDK's own, so its message moves to a
  // different field and ZylException is left out.
  EXPECT_EQ(second.View().GetString("SdkExceptionMessage"), "connection reset");
  EXPECT_FALSE(second.View().ValueExists("ZylException"));
  JsonValue call(agent.Receive());
  auto c = call.View();
  EXPECT_EQ(c.GetString("Type"), "ApiCall");
  EXPECT_EQ(c.GetInteger("AttemptCount"), 2);
  EXPECT_EQ(c.GetInteger("MaxRetriesExceeded"), 1);
  EXPECT_EQ(c.GetString("FinalSdkExceptionMessage"), "connection reset");
  // The final fields describe the last attempt: -1 from the reset connection, not the 400 from the
  // first.
  EXPECT_EQ(c.GetInteger("FinalHttpStatusCode"), -1);
}

// A monitor from the options: records the order of calls and its own contexts.
std::vector<std::string> calls;
// Returns its own address as the context, so a later callback can compare the pointer with this
// and tell whether it got back what it handed out. The callbacks are const, so they record into a
// list outside the object. Failures and retries record nothing, as its test reports only a
// success.
class RecordingMonitor : public MonitoringInterface {
 public:
  void* OnRequestStarted(const std::string&, const std::string&,
                         const RequestPointer&) const override {
    calls.push_back("started");
    return const_cast<RecordingMonitor*>(this);
  }
  void OnRequestSucceeded(const std::string&, const std::string&, const RequestPointer&,
                          const AttemptOutcome&, const MetricsMap&, void* context) const override {
    calls.push_back(context == this ? "succeeded(own)" : "succeeded(other)");
  }
  void OnRequestFailed(const std::string&, const std::string&, const RequestPointer&,
                       const AttemptOutcome&, const MetricsMap&, void*) const override {}
  void OnRequestRetry(const std::string&, const std::string&, const RequestPointer&,
                      void*) const override {}
  void OnFinish(const std::string&, const std::string&, const RequestPointer&,
                void* context) const override {
    calls.push_back(context == this ? "finish(own)" : "finish(other)");
  }
};
class MonitoringRecordingFactory : public MonitoringFactory {
 public:
  Zyl::UniquePtr<MonitoringInterface> CreateMonitoringInstance() const override {
    return Zyl::MakeUnique<RecordingMonitor>("test");
  }
};

TEST_F(Monitoring, CallerMonitorsComeFirstAndGetTheirOwnContexts) {
  UdpListener agent;
  EnableTowards(agent);
  // Three makers, of which only the first is usable: the second returns a null factory and the
  // third is an empty maker. Both must be skipped, which leaves the recording monitor and the
  // default one, hence two contexts below.
  InitMonitoring(
      {[] { return Zyl::UniquePtr<MonitoringFactory>(Zyl::MakeUnique<MonitoringRecordingFactory>("test")); },
       [] { return Zyl::UniquePtr<MonitoringFactory>(); }, MonitoringFactoryMaker()});
  auto request = Request();
  ContextList contexts = OnRequestStarted("quarlo", "GetWorkGroup", request);
  ASSERT_EQ(contexts.size(), 2u);
  EXPECT_NE(contexts[0], contexts[1]);
  AttemptOutcome ok;
  ok.succeeded = true;
  OnRequestSucceeded("quarlo", "GetWorkGroup", request, ok, {}, contexts);
  OnFinish("quarlo", "GetWorkGroup", request, contexts);
  // "own" in both entries shows that contexts are matched to monitors by position in the list.
  EXPECT_EQ(calls, (std::vector<std::string>{"started", "succeeded(own)", "finish(own)"}));
  // A datagram still arrives, so a caller's monitor adds to the default one and does not replace
  // it.
  EXPECT_NE(agent.Receive(), "");
}

TEST_F(Monitoring, UnresolvableHostIsLoggedOnceAndCallsStillComplete) {
  Zyl::testing::ScopedCapturingLog log(Zyl::Utils::Logging::LogLevel::Error);
  ::setenv("ZYL_CSM_ENABLED", "true", 1);
  ::setenv("ZYL_CSM_HOST", "no-such-host.invalid", 1);
  // The ".invalid" domain is reserved and never resolves, so the lookup fails on any network.
  InitMonitoring({});
  auto request = Request();
  for (int i = 0; i < 2; ++i) {
    ContextList contexts = OnRequestStarted("quarlo", "GetWorkGroup", request);
    AttemptOutcome ok;
    ok.succeeded = true;
    OnRequestSucceeded("quarlo", "GetWorkGroup", request, ok, {}, contexts);
    OnFinish("quarlo", "GetWorkGroup", request, contexts);
  }
  const auto lines = log.Lines();
  // Two complete calls leave one line, so the failure is not repeated per call. ASSERT stops the
  // test here because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Can't retrieve a valid ip address based on provided host: "
                          "no-such-host.invalid"),
            std::string::npos);
}

}  // namespace
