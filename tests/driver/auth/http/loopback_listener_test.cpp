// The loopback listener of the browser sign-ins: the request parser on its own (no sockets, no
// waiting), then the sockets and the server, driven as the browser and as stray local programs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/http/listener_connection.h"
#include "driver/auth/http/parser.h"
#include "driver/auth/http/selector.h"
#include "driver/auth/http/socket.h"
#include "driver/auth/http/web_server.h"
#include "driver/process_log.h"
#include "platform/loopback_peer_owner.h"
#include "support/loopback_client.h"
#include "support/other_user_child.h"

namespace {

using quarlo::testing::ExchangeWithLoopback;
using quarlo::testing::FormPostRequest;
using quarlo::testing::HeldLoopbackAddress;
using quarlo::testing::HostHasIpv6Loopback;
using quarlo::testing::OpenLoopbackConnection;
using quarlo::testing::OtherUserChild;
using Answer = WEBServer::Answer;

constexpr char kFormType[] = "Content-Type: application/x-www-form-urlencoded\r\n";

std::string PostWith(const std::string& headers, const std::string& body) {
  return "POST /quarlo HTTP/1.1\r\n" + headers + "\r\n" + body;
}

std::string FormPost(const std::string& body) {
  return PostWith(
      std::string(kFormType) + "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Header lines summing to exactly `bytes` (each counted with its carriage return).
std::string HeadersOfBytes(size_t bytes, const std::string& body) {
  std::string fixed =
      std::string(kFormType) + "Content-Length: " + std::to_string(body.size()) + "\r\n";
  const size_t counted = fixed.size() - 2;  // the two line feeds are not part of the lines
  const std::string padPrefix = "X-Pad: ";
  return fixed + padPrefix + std::string(bytes - counted - padPrefix.size() - 1, 'p') + "\r\n";
}

TEST(LoopbackRequestParser, OnlyTheOneFormPostIsTaken) {
  const std::string body = "SAMLResponse=PHNhbWw%2B%0D%0Ax&RelayState=";
  struct Row {
    const char* what;
    std::string request;
    int result;
  };
  const Row rows[] = {
      {"the form post", FormPost(body), 0},
      {"GET with a query", "GET /quarlo?code=1&state=2 HTTP/1.1\r\nHost: x\r\n\r\n", 1},
      {"HTTP/1.0", "POST /quarlo HTTP/1.0\r\n" + std::string(kFormType) + "\r\n", 1},
      {"a lower-case method", "post /quarlo HTTP/1.1\r\n\r\n", 1},
      {"a query string", "POST /quarlo?x=1 HTTP/1.1\r\n\r\n", 1},
      {"a fourth word", "POST /quarlo HTTP/1.1 extra\r\n\r\n", 1},
      {"a charset after the type",
       PostWith(
           "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n",
           body),
       1},
      {"a leading zero in the length",
       PostWith(std::string(kFormType) + "Content-Length: 0" + std::to_string(body.size()) + "\r\n",
                body),
       1},
      {"a wrong length",
       PostWith(
           std::string(kFormType) + "Content-Length: " + std::to_string(body.size() + 1) + "\r\n",
           body),
       1},
      {"no blank after the colon",
       PostWith("Content-Type:application/x-www-form-urlencoded\r\nContent-Length:" +
                    std::to_string(body.size()) + "\r\n",
                body),
       0},
      {"no content type", PostWith("Content-Length: 3\r\n", "a=b"), 1},
      {"a header line without a colon", PostWith("Broken\r\n", "a=b"), 1},
      {"8192 header bytes", PostWith(HeadersOfBytes(8192, body), body), 0},
      {"8193 header bytes", PostWith(HeadersOfBytes(8193, body), body), 1},
      {"an empty pair", FormPost("a=1&&SAMLResponse=x"), 1},
      {"a field without =", FormPost("a=1&SAMLResponse"), 1},
      {"cut before the body", PostWith(std::string(kFormType) + "Content-Length: 3\r\n", ""), 1},
      {"nothing at all", "", 2},
  };
  for (const Row& row : rows) {
    std::istringstream stream(row.request);
    Parser parser;
    EXPECT_EQ(parser.Parse(stream), row.result) << row.what;
    EXPECT_EQ(parser.IsFinished(), row.result == 0) << row.what;
  }

  Parser parser;
  std::istringstream stream(FormPost(body + "&SAMLResponse=second&empty="));
  ASSERT_EQ(parser.Parse(stream), 0);
  // As posted: no decoding, the first of two values, an empty value kept.
  EXPECT_EQ(parser.RetrieveSamlResponse(), "PHNhbWw%2B%0D%0Ax");
  EXPECT_EQ(parser.BodyParameters().at("empty"), "");
  EXPECT_EQ(parser.BodyParameters().at("RelayState"), "");
  // The pairs before a bad one were stored, but the request is not finished.
  Parser refused;
  std::istringstream bad(FormPost("SAMLResponse=x&&more=y"));
  EXPECT_EQ(refused.Parse(bad), 1);
  EXPECT_EQ(refused.RetrieveSamlResponse(), "x");
  EXPECT_FALSE(refused.IsFinished());
}

TEST(LoopbackRequestParser, TheCodeNeedsTheExpectedState) {
  struct Row {
    const char* body;
    const char* expectedState;
    const char* code;
  };
  const Row rows[] = {
      {"code=first&state=s1&code=second", "s1", "first"},
      {"code=c&state=s1", "s2", ""},
      {"code=c&state=s1", "S1", ""},
      {"code=c", "", ""},
      {"state=&code=c", "", "c"},
      {"SAMLResponse=x", "s1", ""},
  };
  for (const Row& row : rows) {
    Parser parser;
    std::istringstream stream(FormPost(row.body));
    ASSERT_EQ(parser.Parse(stream), 0) << row.body;
    EXPECT_EQ(parser.RetrieveAuthCode(row.expectedState), row.code) << row.body;
  }
}

TEST(LoopbackRequestParser, ARequestIsWholeOnceItsHeadAndAnnouncedBodyHaveCome) {
  const std::string head = "POST /quarlo HTTP/1.1\r\nHost: x\r\n";
  struct Row {
    const char* what;
    std::string bytes;
    std::optional<size_t> length;
  };
  const Row rows[] = {
      {"nothing", "", std::nullopt},
      {"the head cut", head + "Content-Length: 3\r\n\r", std::nullopt},
      {"the body cut", head + "Content-Length: 3\r\n\r\nab", std::nullopt},
      {"the body whole", head + "Content-Length: 3\r\n\r\nabc", head.size() + 24},
      {"more after the body", head + "Content-Length: 3\r\n\r\nabcdef", head.size() + 24},
      {"blanks in the value", head + "Content-Length:  3 \r\n\r\nabc", head.size() + 26},
      {"no length: the head", head + "\r\nabc", head.size() + 2},
      {"a length of another case", head + "content-length: 3\r\n\r\nabc", head.size() + 21},
      {"a length that is no number", head + "Content-Length: 3x\r\n\r\nabc", head.size() + 22},
      {"a length past the limit",
       head + "Content-Length: " + std::to_string(ListenerConnection::kMaxRequestBytes + 1) +
           "\r\n\r\n",
       head.size() + 26},
      {"the first length counts", head + "Content-Length: 1\r\nContent-Length: 3\r\n\r\nabc",
       head.size() + 41},
      {"no header at all", "GET / HTTP/1.1\r\n\r\n", 18},
  };
  for (const Row& row : rows) EXPECT_EQ(WholeRequestLength(row.bytes), row.length) << row.what;
}

TEST(LoopbackSelector, KeepsEachHandleOnceAndAtMostSixtyFour) {
  Selector selector;
  selector.Register(-1);
  EXPECT_EQ(selector.HandleCount(), 0u);
  EXPECT_EQ(selector.HighestHandle(), 0);
  selector.Register(5);
  selector.Register(5);
  EXPECT_EQ(selector.HandleCount(), 1u);
  for (int handle = 100; handle < 200; ++handle) selector.Register(handle);
  EXPECT_EQ(selector.HandleCount(), Selector::kMaxHandles);
  EXPECT_EQ(selector.HighestHandle(), 199);

  Socket socket;
  EXPECT_FALSE(socket.Close());
  socket.PrepareListenSocket("0");
  EXPECT_NE(socket.GetListenPort(), 0);
  Selector idle;
  socket.Register(idle);
  EXPECT_FALSE(idle.Select(1, 0));  // nobody connects
  EXPECT_TRUE(socket.Close());
  EXPECT_FALSE(socket.Close());
}

// The pages exactly as a browser receives them.
std::string ExpectedListenerPage(bool success) {
  const std::string body =
      success ? "<!DOCTYPE html><html><body><p>Thank you for using Veltro Quarlo! You can now "
                "close this window.</p></body></html>"
              : "<!DOCTYPE html><html><body><p>The request could not be understood by the server! "
                "Please check driver log files to debug issue.</p></body></html>";
  return std::string(success ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body;
}

// Descriptors up to above 1024 held open, so the listener's own land beyond what select() takes.
class HighDescriptors {
 public:
  HighDescriptors() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
      limit.rlim_cur = 1200;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    for (int fd = dup(0); fd >= 0 && fd <= 1030; fd = dup(0)) held.push_back(fd);
  }
  ~HighDescriptors() {
    for (int fd : held) close(fd);
  }
  bool Reached() const { return !held.empty() && held.back() >= 1024; }

 private:
  std::vector<int> held;
};

// The message WaitForServer throws; "" when the server listens.
std::string StartFailureOf(WEBServer& server) {
  server.LaunchServer();
  try {
    WaitForServer(server);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

std::string TakenMessage(const std::string& address, uint16_t port) {
  return "Server couldn't start listening. The loopback address " + address + ":" +
         std::to_string(port) + " is in use by another program.";
}

TEST(LoopbackListener, ABadConnectionOrAStrayPostThenTheAnswerSignsIn) {
  const HighDescriptors high;
  // A short window: the cut request below waits it out.
  WEBServer server(Answer::kAuthorizationCode, "expected", "0", "120", std::chrono::seconds(2));
  server.LaunchServer();
  WaitForServer(server);
  ASSERT_TRUE(server.IsListening());
  const auto port = static_cast<uint16_t>(server.GetListenPort());
  ASSERT_NE(port, 0);

  // Opens and closes without a byte: no answer, the server goes on.
  EXPECT_EQ(ExchangeWithLoopback(port, "").answer, "");
  // A refused request with a started body: the failure page, and nothing of it is kept.
  const auto refused =
      ExchangeWithLoopback(port, "GET /quarlo?code=stolen&state=expected HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused.answer, ExpectedListenerPage(false));
  const auto cut = ExchangeWithLoopback(
      port, PostWith(std::string(kFormType) + "Content-Length: 40\r\n", "SAMLResponse=cut"));
  EXPECT_EQ(cut.answer, ExpectedListenerPage(false));
  // Complete posts of another state or of none, as a hostile local program sends them: refused,
  // and the real answer can still come.
  for (const char* stray : {"code=stolen&state=wrong", "code=stolen"}) {
    EXPECT_EQ(ExchangeWithLoopback(port, FormPostRequest(port, stray)).answer,
              ExpectedListenerPage(false))
        << stray;
  }
  EXPECT_FALSE(server.HasEnded());

  const auto good = ExchangeWithLoopback(
      port, FormPostRequest(port, "SAMLResponse=PHNh%2B%0D%0AYg%3D%3D&code=c1&state=expected"));
  EXPECT_EQ(good.answer, ExpectedListenerPage(true));
  server.Join();
  EXPECT_TRUE(server.HasEnded());
  EXPECT_FALSE(server.IsTimeout());
  EXPECT_EQ(server.GetCode(), "c1");
  EXPECT_EQ(server.GetSamlResponse(), "");
  EXPECT_TRUE(high.Reached()) << "the descriptors stayed below 1024";
}

TEST(LoopbackListenerWait, TheSamlListenerWaitsForAResponseAndTheStateEndsACodeWait) {
  WEBServer server(Answer::kSamlResponse, "unused", "0", "120");
  server.LaunchServer();
  WaitForServer(server);
  const auto port = static_cast<uint16_t>(server.GetListenPort());
  for (const char* stray : {"error=access_denied", "SAMLResponse=&RelayState="}) {
    EXPECT_EQ(ExchangeWithLoopback(port, FormPostRequest(port, stray)).answer,
              ExpectedListenerPage(false))
        << stray;
  }
  EXPECT_FALSE(server.HasEnded());
  EXPECT_EQ(ExchangeWithLoopback(port, FormPostRequest(port, "SAMLResponse=PHNh%2B%0D%0AYg%3D%3D"))
                .answer,
            ExpectedListenerPage(true));
  server.Join();
  EXPECT_FALSE(server.IsTimeout());
  EXPECT_EQ(server.GetSamlResponse(), "PHNh%2B%0D%0AYg%3D%3D");

  // The identity provider's refusal carries this sign-in's state: it ends the wait, without a code.
  WEBServer refused(Answer::kAuthorizationCode, "expected", "0", "120");
  refused.LaunchServer();
  WaitForServer(refused);
  const auto refusedPort = static_cast<uint16_t>(refused.GetListenPort());
  EXPECT_EQ(ExchangeWithLoopback(refusedPort,
                                 FormPostRequest(refusedPort, "error=access_denied&state=expected"))
                .answer,
            ExpectedListenerPage(false));
  refused.Join();
  EXPECT_FALSE(refused.IsTimeout());
  EXPECT_EQ(refused.GetCode(), "");
}

// One header byte per step from the test, never a second apart: a request that is never whole.
bool TrickleUntil(OpenLoopbackConnection& trickle, const std::function<bool()>& done) {
  for (int step = 0; step < 40; ++step) {
    trickle.Send("a");
    if (done()) return true;
  }
  return false;
}

TEST(LoopbackListenerWait, ATricklingConnectionDoesNotHoldTheBrowsersAnswer) {
  WEBServer server(Answer::kSamlResponse, "s", "0", "120");
  server.LaunchServer();
  WaitForServer(server);
  const auto port = static_cast<uint16_t>(server.GetListenPort());
  OpenLoopbackConnection trickle(port);
  ASSERT_TRUE(trickle.Send("POST /quarlo HTTP/1.1\r\nX-Slow: "));
  auto browser = std::async(std::launch::async, [port] {
    return ExchangeWithLoopback(port, FormPostRequest(port, "SAMLResponse=real"));
  });
  EXPECT_TRUE(TrickleUntil(trickle, [&] {
    return browser.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready;
  })) << "the answer waited behind a trickling connection";
  EXPECT_EQ(browser.get().answer, ExpectedListenerPage(true));
  server.Join();
  EXPECT_EQ(server.GetSamlResponse(), "real");
  // The wait is over: the trickling connection ends with it.
  EXPECT_TRUE(trickle.WaitForClose(std::chrono::seconds(10)));
}

TEST(LoopbackListenerWait, AStrayConnectionEndsAtItsWindowAndTheOldestOnePastTheCap) {
  WEBServer server(Answer::kSamlResponse, "s", "0", "120", std::chrono::milliseconds(500));
  server.LaunchServer();
  WaitForServer(server);
  OpenLoopbackConnection slow(static_cast<uint16_t>(server.GetListenPort()));
  ASSERT_TRUE(slow.Send("POST /quarlo HTTP/1.1\r\nX-Slow: "));
  EXPECT_TRUE(TrickleUntil(slow, [&] { return slow.WaitForClose(std::chrono::milliseconds(250)); }))
      << "a trickling connection stayed open past its window";

  // A window no stray outlives here: only the cap closes them.
  WEBServer capped(Answer::kSamlResponse, "s", "0", "120", std::chrono::seconds(120));
  capped.LaunchServer();
  WaitForServer(capped);
  const auto port = static_cast<uint16_t>(capped.GetListenPort());
  std::vector<std::unique_ptr<OpenLoopbackConnection>> strays;
  for (size_t i = 0; i <= WEBServer::kMaxOpenConnections; ++i) {
    strays.push_back(std::make_unique<OpenLoopbackConnection>(port));
    ASSERT_TRUE(strays.back()->Send("POST /quarlo HTTP/1.1\r\n")) << i;
  }
  EXPECT_TRUE(strays.front()->WaitForClose(std::chrono::seconds(10)));
  EXPECT_EQ(strays.front()->Answer(), "") << "the oldest was answered, not closed for the newest";
  for (size_t i = 1; i < strays.size(); ++i) {
    EXPECT_FALSE(strays[i]->WaitForClose(std::chrono::milliseconds(0))) << i;
  }
  EXPECT_EQ(ExchangeWithLoopback(port, FormPostRequest(port, "SAMLResponse=past-the-flood")).answer,
            ExpectedListenerPage(true));
  capped.Join();
  EXPECT_EQ(capped.GetSamlResponse(), "past-the-flood");
}

TEST(LoopbackListenerWait, ASlowClientHoldsTheListenerNoLongerThanTheSignInsTime) {
  auto server = std::make_unique<WEBServer>(Answer::kSamlResponse, "s", "0", "2");
  server->LaunchServer();
  WaitForServer(*server);
  const auto port = static_cast<uint16_t>(server->GetListenPort());
  // One header byte every half second, for far longer than the sign-in may take.
  quarlo::testing::LoopbackExchange trickle;
  std::thread client([&] {
    trickle = quarlo::testing::TrickleToLoopback(
        port, "POST /quarlo HTTP/1.1\r\nX-Slow: ", std::chrono::seconds(60));
  });
  const auto start = std::chrono::steady_clock::now();
  server->Join();
  const auto waited =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  EXPECT_TRUE(server->IsTimeout());
  server.reset();  // a connection still waiting to be accepted is reset
  client.join();
  EXPECT_LT(waited.count(), 30) << "the listener read on after the sign-in's time";
  EXPECT_TRUE(trickle.connected);
  if (!trickle.answer.empty()) {
    EXPECT_EQ(trickle.answer, ExpectedListenerPage(false));
  }
}

TEST(LoopbackListener, BothLoopbackAddressesOfThePortAreOursOrTheSignInRefuses) {
  if (!HostHasIpv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback (::1)";
  // Another program holds [::1] on the port first: a browser that resolves localhost to ::1
  // would hand it the answer, so the listener does not start.
  const HeldLoopbackAddress other(HeldLoopbackAddress::Ipv6Only{});
  ASSERT_TRUE(other.Held());
  WEBServer refused(Answer::kSamlResponse, "s", std::to_string(other.Port()), "120");
  EXPECT_EQ(StartFailureOf(refused), TakenMessage("[::1]", other.Port()));
  EXPECT_FALSE(refused.IsListening());

  // Ours holds both: nobody else can take [::1] on its port, and an answer sent there is ours.
  WEBServer server(Answer::kSamlResponse, "s", "0", "120");
  ASSERT_EQ(StartFailureOf(server), "");
  const auto port = static_cast<uint16_t>(server.GetListenPort());
  EXPECT_FALSE(HeldLoopbackAddress("::1", port).Held());
  const auto delivered =
      ExchangeWithLoopback(port, FormPostRequest(port, "SAMLResponse=over-six"), 60, "::1");
  EXPECT_EQ(delivered.answer, ExpectedListenerPage(true));
  server.Join();
  EXPECT_EQ(server.GetSamlResponse(), "over-six");
}

// .NET's dual-mode and Java's default sockets reach an IPv4 listener from an IPv6 socket connected
// to the v4-mapped address: the user's own such client signs in.
TEST(LoopbackListener, ADualStackClientOfThisUserSignsIn) {
  WEBServer server(Answer::kSamlResponse, "s", "0", "120");
  ASSERT_EQ(StartFailureOf(server), "");
  const auto port = static_cast<uint16_t>(server.GetListenPort());
  const auto delivered = ExchangeWithLoopback(
      port, FormPostRequest(port, "SAMLResponse=dual-stack"), 60, "::ffff:127.0.0.1");
  ASSERT_TRUE(delivered.connected) << "no IPv6 socket reaches ::ffff:127.0.0.1 here";
  EXPECT_EQ(delivered.answer, ExpectedListenerPage(true));
  server.Join();
  EXPECT_EQ(server.GetSamlResponse(), "dual-stack");
}

TEST(LoopbackListener, TimeOutsTakenPortsAndEarlyOwners) {
  // A time-out of 0 ends the loop at once: nobody came.
  WEBServer immediate(Answer::kSamlResponse, "s", "0", "0");
  immediate.LaunchServer();
  immediate.Join();
  EXPECT_TRUE(immediate.IsTimeout());
  EXPECT_EQ(immediate.GetSamlResponse(), "");

  // A taken port: the thread ends without listening and the wait says which address is taken.
  Socket taken;
  taken.PrepareListenSocket("0");
  WEBServer second(Answer::kSamlResponse, "s", std::to_string(taken.GetListenPort()), "120");
  EXPECT_EQ(StartFailureOf(second), TakenMessage("127.0.0.1", taken.GetListenPort()));
  EXPECT_FALSE(second.IsListening());

  // An owner that leaves while the listener waits: the destructor stops and joins it.
  auto waiting = std::make_unique<WEBServer>(Answer::kAuthorizationCode, "s", "0", "3600");
  waiting->LaunchServer();
  WaitForServer(*waiting);
  waiting.reset();

  for (const char* timeout : {"soon", "", "99999999999"}) {
    EXPECT_THROW(WEBServer(Answer::kSamlResponse, "s", "0", timeout), std::logic_error) << timeout;
  }
}

// What the other user's child found on its connections.
struct StrayOutcome {
  int connected = 0;
  int closedUnanswered = 0;
  int answered = 0;
};

sockaddr_in Loopback4(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

sockaddr_in6 Loopback6(uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(port);
  address.sin6_addr = in6addr_loopback;
  return address;
}

// Where a client connects to and with which socket family; made before a child forks.
struct ClientTarget {
  int family = AF_INET;
  sockaddr_storage address{};
  socklen_t length = 0;
};

template <class Address>
ClientTarget TargetOf(const Address& address) {
  ClientTarget target;
  target.family = reinterpret_cast<const sockaddr*>(&address)->sa_family;
  std::memcpy(&target.address, &address, sizeof(address));
  target.length = sizeof(address);
  return target;
}

int ConnectTo(const ClientTarget& target, int flags = 0) {
  const int client = socket(target.family, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (client < 0) return -1;
  const int result =
      connect(client, reinterpret_cast<const sockaddr*>(&target.address), target.length);
  if (result != 0 && !((flags & SOCK_NONBLOCK) != 0 && errno == EINPROGRESS)) {
    close(client);
    return -1;
  }
  return client;
}

// The child's side: `count` connections, the first posting `request`, then each waited on (one
// ceiling for all) until the listener closes it. System calls only.
int FloodAsOtherUser(int report, const ClientTarget& target, int count,
                     const std::string& request) {
  constexpr int kMaxStrays = 64;
  int handles[kMaxStrays];
  StrayOutcome outcome;
  for (int i = 0; i < count && i < kMaxStrays; ++i) {
    handles[i] = ConnectTo(target);
    if (handles[i] < 0) continue;
    ++outcome.connected;
    if (i == 0) send(handles[i], request.data(), request.size(), MSG_NOSIGNAL);
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  constexpr long kCeilingSeconds = 30;
  for (int i = 0; i < count && i < kMaxStrays; ++i) {
    if (handles[i] < 0) continue;
    long got = 0;
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long left = (kCeilingSeconds - (now.tv_sec - start.tv_sec)) * 1000;
      pollfd ready{handles[i], POLLIN, 0};
      if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) != 1) break;  // still open
      char buffer[512];
      const ssize_t read = recv(handles[i], buffer, sizeof(buffer), 0);
      if (read > 0) {
        got += read;
        continue;
      }
      if (got > 0) ++outcome.answered;
      if (got == 0) ++outcome.closedUnanswered;
      break;
    }
    close(handles[i]);
  }
  return write(report, &outcome, sizeof(outcome)) == sizeof(outcome) ? 0 : 1;
}

// A suite of its own: its process's log is this case's alone.
TEST(LoopbackListenerOtherUser, TheirConnectionsAreClosedUnreadAndCrowdOutNone) {
  ProcessLog log;
  // In a run of the whole binary the log may be another case's: then it is not checked.
  const bool logChecked = log.Begin();
  const std::string requestLine = "POST /quarlo HTTP/1.1\r\n";
  // Their IPv4 clients, and their dual-stack ones, which are as much theirs.
  for (const bool dualStack : {false, true}) {
    SCOPED_TRACE(dualStack ? "dual-stack" : "IPv4");
    // No window ends a connection here: only the owner check or the cap could close one.
    WEBServer server(Answer::kSamlResponse, "s", "0", "120", std::chrono::seconds(120));
    server.LaunchServer();
    WaitForServer(server);
    const auto port = static_cast<uint16_t>(server.GetListenPort());
    const std::string post = FormPostRequest(port, "SAMLResponse=ours");
    // The browser's connection comes first: the oldest, the one a flood would push out.
    OpenLoopbackConnection browser(port);
    ASSERT_TRUE(browser.Send(requestLine));

    // More connections than the cap, the first posting a response of the other user's own.
    const int strays = static_cast<int>(WEBServer::kMaxOpenConnections) + 4;
    const std::string theirs = FormPostRequest(port, "SAMLResponse=theirs");
    const ClientTarget target =
        dualStack ? TargetOf(quarlo::testing::MappedLoopbackIpv4(port)) : TargetOf(Loopback4(port));
    OtherUserChild other(
        [&](int report, int) { return FloodAsOtherUser(report, target, strays, theirs); });
    StrayOutcome outcome;
    if (!other.Started() ||
        !other.ReadReport(&outcome, sizeof(outcome), std::chrono::seconds(60))) {
      const int status = other.Finish();
      ASSERT_TRUE(!other.Started() || status == quarlo::testing::kNotOtherUserStatus)
          << "the other user's child ended with " << status;
      GTEST_SKIP() << "no connection of another user can be made here";
    }
    EXPECT_EQ(other.Finish(), 0);
    EXPECT_EQ(outcome.connected, strays);
    EXPECT_EQ(outcome.answered, 0) << "another user's post was read and answered";
    EXPECT_EQ(outcome.closedUnanswered, strays) << "another user's connection stayed open";
    EXPECT_FALSE(browser.WaitForClose(std::chrono::milliseconds(0)))
        << "another user's connections pushed the browser's out";

    ASSERT_TRUE(browser.Send(post.substr(requestLine.size())));
    EXPECT_TRUE(browser.WaitForClose(std::chrono::seconds(30)));
    EXPECT_EQ(browser.Answer(), ExpectedListenerPage(true));
    server.Join();
    EXPECT_EQ(server.GetSamlResponse(), "ours");
  }
  if (!logChecked) return;
  const std::string written = log.Written();
  EXPECT_NE(written.find("Closed a connection of another user unread; its user id: 65534"),
            std::string::npos);
  // Each of their connections was open, dual-stack ones too: each has an owner to name.
  EXPECT_EQ(written.find("names no owner"), std::string::npos);
  EXPECT_EQ(written.find("theirs"), std::string::npos) << "their request reached the log";
}

// The process's CPU time: a loop that spins burns it, one that waits does not.
std::chrono::nanoseconds ProcessCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Lowers the soft limit of open descriptors while this lives.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min(soft, saved.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // Takes every descriptor left under the limit.
  void TakeAll() {
    for (int fd = dup(0); fd >= 0; fd = dup(0)) held.push_back(fd);
  }
  ~DescriptorLimit() {
    for (int fd : held) close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
  }

 private:
  rlimit saved{};
  std::vector<int> held;
};

TEST(LoopbackListenerWait, AListenerThatCannotWaitOrAcceptEndsTheSignInWithoutSpinning) {
  struct Row {
    const char* what;
    bool needsTwoListeningSockets;
    const char* failure;
  };
  const Row rows[] = {
      // The browser's connection waits in the queue while no descriptor is left to accept it.
      {"accept", false, "The loopback listener cannot accept connections: Too many open files"},
      // poll refuses more entries than the process may open descriptors.
      {"poll", true, "The loopback listener cannot wait for connections: Invalid argument"},
  };
  for (const Row& row : rows) {
    if (row.needsTwoListeningSockets && !HostHasIpv6Loopback()) {
      RecordProperty(row.what, "skipped: this host has no IPv6 loopback");
      continue;
    }
    // Far longer than the listener keeps trying: only the failure ends it this early.
    WEBServer server(Answer::kSamlResponse, "s", "0", "60");
    server.LaunchServer();
    WaitForServer(server);
    const auto port = static_cast<uint16_t>(server.GetListenPort());
    const int browser = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(browser, 0);
    const auto cpuBefore = ProcessCpuTime();
    const auto before = std::chrono::steady_clock::now();
    {
      const int probe = dup(0);
      close(probe);
      DescriptorLimit limit(row.needsTwoListeningSockets ? 1 : static_cast<rlim_t>(probe) + 16);
      if (!row.needsTwoListeningSockets) {
        limit.TakeAll();
        const sockaddr_in address = Loopback4(port);
        EXPECT_EQ(connect(browser, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << row.what;
      }
      server.Join();
    }
    const auto cpu = ProcessCpuTime() - cpuBefore;
    const auto waited = std::chrono::steady_clock::now() - before;
    close(browser);
    EXPECT_TRUE(server.IsTimeout()) << row.what;
    EXPECT_EQ(server.GetFailure(), row.failure) << row.what;
    EXPECT_GE(waited, BackOff::kGiveUpAfter) << row.what << ": gave up at the first failure";
    EXPECT_LT(cpu, std::chrono::seconds(1))
        << row.what << ": the loop spun for "
        << std::chrono::duration_cast<std::chrono::milliseconds>(cpu).count() << " ms of CPU";
  }
}

// This thread, and the threads and children it starts, in a network namespace of its own with only
// the loopback up, while this lives: the connection table the case grows is its own.
class OwnNetworkNamespace {
 public:
  OwnNetworkNamespace() : saved_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    if (saved_ < 0 || unshare(CLONE_NEWNET) != 0) return;
    entered_ = true;
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strncpy(loopback.ifr_name, "lo", IFNAMSIZ - 1);
    up_ = control >= 0 && ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    up_ = up_ && ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
    if (control >= 0) close(control);
  }
  ~OwnNetworkNamespace() {
    if (entered_) setns(saved_, CLONE_NEWNET);
    if (saved_ >= 0) close(saved_);
  }
  OwnNetworkNamespace(const OwnNetworkNamespace&) = delete;
  OwnNetworkNamespace& operator=(const OwnNetworkNamespace&) = delete;

  bool Ready() const { return entered_ && up_; }

 private:
  int saved_;
  bool entered_ = false;
  bool up_ = false;
};

size_t ConnectionTableLines() {
  std::ifstream table("/proc/thread-self/net/tcp");
  size_t lines = 0;
  for (std::string line; std::getline(table, line);) ++lines;
  return lines;
}

// `count` short connections to listeners of the case, each closed by its client first: the kernel
// keeps a time-wait record of each for a minute, one line of the table that needs no descriptor.
// Each client is bound to a port of its own choosing: the system's search for a free port would
// cost more with every record.
void GrowConnectionTable(int count) {
  Socket listeners[2];
  ClientTarget targets[2];
  for (int i = 0; i < 2; ++i) {
    listeners[i].PrepareListenSocket("0");
    targets[i] = TargetOf(Loopback4(listeners[i].GetListenPort()));
  }
  int made = 0;
  for (uint16_t port = 1024; made < count && port < 65535; ++port) {
    // The same client port towards both listeners: two pairs of ends.
    for (int i = 0; i < 2 && made < count; ++i) {
      const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(client, 0) << std::strerror(errno);
      const int on = 1;
      setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
      const sockaddr_in own = Loopback4(port);
      if (bind(client, reinterpret_cast<const sockaddr*>(&own), sizeof(own)) != 0 ||
          connect(client, reinterpret_cast<const sockaddr*>(&targets[i].address),
                  targets[i].length) != 0) {
        close(client);  // a port the case's own sockets hold
        continue;
      }
      pollfd waiting{listeners[i].Handle(), POLLIN, 0};
      ASSERT_EQ(poll(&waiting, 1, 10000), 1) << "connection " << made;
      const int accepted = listeners[i].Accept();
      close(client);
      close(accepted);
      ++made;
    }
  }
  ASSERT_EQ(made, count);
}

// Connect-and-close on both families, `perSecond` each, until released, `maxRounds` are made or a
// minute has passed; reports once `reportAfter` rounds are made. System calls only.
int FloodConnectAndClose(int report, int release, const ClientTarget& v4, const ClientTarget& v6,
                         long perSecond, long maxRounds, long reportAfter) {
  const long interval = 1000000000L / perSecond;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  const time_t ceiling = next.tv_sec + 60;
  for (long rounds = 1; next.tv_sec < ceiling && rounds <= maxRounds; ++rounds) {
    for (const ClientTarget* target : {&v4, &v6}) {
      const int client = ConnectTo(*target, SOCK_NONBLOCK);
      if (client >= 0) close(client);
    }
    if (rounds == reportAfter && write(report, &rounds, sizeof(rounds)) != sizeof(rounds)) {
      return 1;
    }
    next.tv_nsec += interval;
    if (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long wait = (next.tv_sec - now.tv_sec) * 1000000000L + (next.tv_nsec - now.tv_nsec);
    if (wait < 0) wait = 0;
    const timespec pause{wait / 1000000000L, wait % 1000000000L};
    pollfd released{release, POLLIN, 0};
    if (ppoll(&released, 1, &pause, nullptr) != 0) return 0;  // the parent let go
  }
  return 0;
}

struct BrowserVisit {
  std::string answer;
  std::chrono::milliseconds took{0};
};

// The port of a connected socket's own end, or of its peer's; 0 when it cannot be read.
uint16_t PortOfEnd(int fd, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? getpeername(fd, generic, &length) : getsockname(fd, generic, &length)) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

// The browser's post to 127.0.0.1, from its connect until the listener closes, or `ceiling`;
// `connected` is told the browser's own port once its connection stands, before a byte is sent.
BrowserVisit PostAsBrowser(uint16_t port, const std::string& request,
                           std::chrono::milliseconds ceiling,
                           const std::function<void(uint16_t ownPort)>& connected = {}) {
  BrowserVisit visit;
  const auto start = std::chrono::steady_clock::now();
  const auto left = [&] {
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        start + ceiling - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long>(remaining.count(), 0));
  };
  const int fd = ConnectTo(TargetOf(Loopback4(port)), SOCK_NONBLOCK);
  if (fd < 0) return visit;
  pollfd writable{fd, POLLOUT, 0};
  int error = 0;
  socklen_t length = sizeof(error);
  size_t sent = 0;
  if (poll(&writable, 1, left()) == 1 &&
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
    if (connected) connected(PortOfEnd(fd, false));
    while (sent < request.size()) {
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  }
  while (sent == request.size()) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, left()) != 1) break;
    char buffer[4096];
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    visit.answer.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  visit.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return visit;
}

// Installs, on the calling thread (and the threads and children it starts from now on), a system
// call filter that refuses netlink sockets, as a sandbox's profile does: the peer look-up then
// has only the connection tables. False where no filter can be installed.
bool RefuseNetlinkOnThisThread() {
#if defined(__x86_64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) return false;
  const int probe = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (probe >= 0) close(probe);
  return probe < 0;
}

// How another local user floods the listener: `processes` children, each connecting and closing
// `perSecond` times a second on each family, at most `rounds` times.
struct FloodShape {
  int processes = 1;
  long perSecond = 300;
  long rounds = 60L * 1000000;
  // How soon after its connect the browser is answered; none where the connection tables name
  // the owners: how long a read of them takes depends on the machine and its load, so only the
  // sign-in's coming through is checked there (how many look-ups the browser waits is counted in
  // a case of its own, without a flood's timing).
  std::optional<std::chrono::milliseconds> bound = std::chrono::seconds(2);
  // The sign-in's login time-out; by default one that only ends a hang.
  std::optional<std::chrono::seconds> loginTimeout;
  // The rounds each process makes before the browser connects.
  long roundsBeforeTheBrowser = perSecond / 10;
};

// Another local user connects and closes at once over a connection table of `tableLines` lines
// of closed connections: each of `runs` sign-ins comes through, its browser answered within the
// shape's bound of its connect. `prepare` sees each server before it starts, `connected` each
// browser's own port once its connection stands.
void ExpectTheBrowserSignsInDuringAFlood(
    size_t tableLines, int runs, FloodShape shape = {},
    const std::function<void(WEBServer&)>& prepare = {},
    const std::function<void(uint16_t ownPort)>& connected = {}) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another local user here";
  const OwnNetworkNamespace network;
  if (!network.Ready()) GTEST_SKIP() << "no network namespace of its own can be made here";
  GrowConnectionTable(static_cast<int>(tableLines));
  ASSERT_GE(ConnectionTableLines(), tableLines);
  const bool ipv6 = HostHasIpv6Loopback();
  // Without a bound or a login time-out, a ceiling that only ends a hang: the flood itself stops
  // after its rounds.
  const std::chrono::seconds ceiling =
      shape.loginTimeout.value_or(std::chrono::seconds(shape.bound ? 10 : 120));
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    WEBServer server(Answer::kSamlResponse, "s", "0", std::to_string(ceiling.count()));
    if (prepare) prepare(server);
    server.LaunchServer();
    WaitForServer(server);
    const auto port = static_cast<uint16_t>(server.GetListenPort());
    const ClientTarget v4 = TargetOf(Loopback4(port));
    const ClientTarget v6 = ipv6 ? TargetOf(Loopback6(port)) : v4;
    // All of them flood at once before the browser comes.
    std::vector<std::unique_ptr<OtherUserChild>> floods;
    for (int i = 0; i < shape.processes; ++i) {
      floods.push_back(std::make_unique<OtherUserChild>([&](int report, int release) {
        return FloodConnectAndClose(report, release, v4, v6, shape.perSecond, shape.rounds,
                                    shape.roundsBeforeTheBrowser);
      }));
    }
    for (const auto& started : floods) {
      OtherUserChild& flood = *started;
      long rounds = 0;
      if (!flood.Started() ||
          !flood.ReadReport(&rounds, sizeof(rounds), std::chrono::seconds(30))) {
        const int status = flood.Finish();
        ASSERT_TRUE(!flood.Started() || status == quarlo::testing::kNotOtherUserStatus)
            << "the flooding child ended with " << status;
        GTEST_SKIP() << "no connection of another user can be made here";
      }
    }
    const std::string body = "SAMLResponse=run-" + std::to_string(run);
    const BrowserVisit visit = PostAsBrowser(port, FormPostRequest(port, body), ceiling, connected);
    for (const auto& flood : floods) EXPECT_EQ(flood->Finish(), 0);
    ASSERT_EQ(visit.answer, ExpectedListenerPage(true)) << "after " << visit.took.count() << " ms";
    if (shape.bound) {
      EXPECT_LT(visit.took, *shape.bound) << visit.took.count() << " ms";
    }
    server.Join();
    EXPECT_EQ(std::string_view(server.GetSamlResponse()), "run-" + std::to_string(run));
  }
}

TEST(LoopbackListenerFlood, TheBrowserSignsInDuringAFloodOverATableOfTwentyThousandLines) {
  ExpectTheBrowserSignsInDuringAFlood(20000, 2);
}

// Where netlink is refused the tables name the owners: through two processes of another user,
// 1,250 connect-and-close rounds a second each on both families (5,000 connections a second), for
// about 8 s, each sign-in comes through.
TEST(LoopbackListenerFlood, WithNetlinkRefusedTheBrowserSignsInDuringAFloodOfTwoProcesses) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another local user here";
  // Settled before the filter: the source found is the system's, and the look-up of every
  // connection below meets the refusal.
  quarlo::platform::SystemPeerOwnerSource();
  bool refused = false;
  std::thread([&] {
    refused = RefuseNetlinkOnThisThread();
    if (refused)
      ExpectTheBrowserSignsInDuringAFlood(0, 4, {2, 1250, 10000, std::nullopt, std::nullopt, 125});
  }).join();
  if (!refused) GTEST_SKIP() << "no system call filter can be installed here";
}

// The descriptors this process has open, each below the soft limit asked of the kernel: counted
// without opening one, so also when none is left.
int OpenDescriptorCount() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  int count = 0;
  for (rlim_t fd = 0; fd < limit.rlim_cur && fd <= 1u << 20; ++fd) {
    if (fcntl(static_cast<int>(fd), F_GETFD) != -1) ++count;
  }
  return count;
}

// The listener's owner look-ups, each made by the system's and counted. The first is held until
// the test releases it: the listener accepts nothing meanwhile, so connections line up in its
// queue. Once a client's port is watched, the look-ups begun from then on count toward that
// connection's wait until one judges it. As each begins, with its round's connections in hand,
// the descriptors the process holds are counted and the application's open of a file is tried.
class CountedOwnerLookUps {
 public:
  WEBServer::PeerOwnerLookUp LookUp() {
    return [this](const std::vector<int>& handles) { return Judge(handles); };
  }
  // Whether the first look-up began (and is held) within `limit`.
  bool WaitUntilHeld(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, [&] { return held; });
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  void Watch(uint16_t clientPort) {
    const std::lock_guard<std::mutex> lock(mutex);
    watchedPort = clientPort;
  }
  // From now on every connection but the watched one is answered as `owner`'s: connections the
  // test made itself then stand for another user's.
  void AnswerOthersAs(uid_t owner) {
    const std::lock_guard<std::mutex> lock(mutex);
    othersOwner = owner;
  }

  struct Wait {
    bool judged = false;
    // Begun after the watch, the one that judged the connection included.
    int lookUps = 0;
    // Of those before the judging one, the look-ups whose round may have ended at the round's
    // span rather than with nothing left waiting: each may leave the connection for the next.
    int afterASpanLongRound = 0;
    // Connections judged by each look-up counted, for the failure message.
    std::string sizes;
  };
  Wait WatchedWait() {
    const std::lock_guard<std::mutex> lock(mutex);
    return wait;
  }

  struct Descriptors {
    int mostOpen = 0;
    int failedOpens = 0;
  };
  Descriptors DescriptorsSeen() {
    const std::lock_guard<std::mutex> lock(mutex);
    return descriptors;
  }

 private:
  std::vector<std::optional<uid_t>> Judge(const std::vector<int>& handles) {
    const auto begun = std::chrono::steady_clock::now();
    const int opened = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (opened >= 0) close(opened);
    const int openCount = OpenDescriptorCount();
    std::unique_lock<std::mutex> lock(mutex);
    if (opened < 0) ++descriptors.failedOpens;
    descriptors.mostOpen = std::max(descriptors.mostOpen, openCount);
    const uint16_t watched = watchedPort;
    const std::optional<uid_t> others = othersOwner;
    const bool counted = watched != 0 && !wait.judged;
    // The round ran from the end of the look-up before to the start of this one: one shorter
    // than its span ended because nothing was left waiting.
    const bool spanLong = lastEnd && begun - *lastEnd >= WEBServer::kAcceptRoundSpan;
    if (!held) {
      held = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    }
    lock.unlock();
    std::vector<std::optional<uid_t>> owners = quarlo::platform::LoopbackPeerOwners(handles);
    bool judgesWatched = false;
    for (std::size_t index = 0; index < handles.size() && index < owners.size(); ++index) {
      if (watched != 0 && PortOfEnd(handles[index], true) == watched) {
        judgesWatched = true;
      } else if (others) {
        owners[index] = others;
      }
    }
    lock.lock();
    if (counted) {
      ++wait.lookUps;
      wait.sizes += (wait.sizes.empty() ? "" : " ") + std::to_string(handles.size());
      if (judgesWatched) {
        wait.judged = true;
      } else if (spanLong) {
        ++wait.afterASpanLongRound;
      }
    }
    lastEnd = std::chrono::steady_clock::now();
    return owners;
  }

  std::mutex mutex;
  std::optional<uid_t> othersOwner;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  uint16_t watchedPort = 0;
  std::optional<std::chrono::steady_clock::time_point> lastEnd;
  Wait wait;
  Descriptors descriptors;
};

// Releases a held look-up on every way out of a case, before the listener is stopped and joined.
struct ReleaseHeldLookUp {
  CountedOwnerLookUps& lookUps;
  ~ReleaseHeldLookUp() { lookUps.Release(); }
};

// The longest accept queue this system gives a listening socket that asks for SOMAXCONN.
int AcceptQueueCap() {
  std::ifstream setting("/proc/sys/net/core/somaxconn");
  int cap = 0;
  if (!(setting >> cap)) return 0;
  return std::min(cap, SOMAXCONN);
}

// Raises the soft limit of open descriptors to at least `count` where the hard limit allows it.
bool AllowDescriptors(rlim_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  if (limit.rlim_max < count) return false;
  limit.rlim_cur = count;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The child's side: `count` connections to `target`, held open until released; reports how many
// were made. System calls only.
int HoldConnections(int report, int release, const ClientTarget& target, int count) {
  int made = 0;
  for (int i = 0; i < count; ++i) {
    if (ConnectTo(target) >= 0) ++made;
  }
  if (write(report, &made, sizeof(made)) != sizeof(made)) return 1;
  char byte = 0;
  while (read(release, &byte, 1) < 0 && errno == EINTR) {
  }
  return 0;
}

// Connections of another user wait in the queue before the browser's: a round takes every one
// waiting and one look-up of owners judges them all, so the browser's connection waits about two
// look-ups whatever the number before it (not one for every few dozen of them).
TEST(LoopbackListener, ManyConnectionsWaitingBeforeTheBrowsersHoldItNoLongerThanTwoLookUps) {
  constexpr int kWaiting = 500;
  // Theirs and the browser's must all fit the listening socket's queue.
  if (AcceptQueueCap() < kWaiting + 2) {
    GTEST_SKIP() << "the system's accept queues hold fewer than " << kWaiting + 2;
  }
  // The listener holds them all at once, within the share of the limit a round may hold; made
  // here, the clients' ends too.
  const rlim_t needed =
      std::max<rlim_t>(3 * kWaiting, WEBServer::kDescriptorShare * (kWaiting + 2));
  if (!AllowDescriptors(needed)) GTEST_SKIP() << "too few descriptors may be opened here";
  CountedOwnerLookUps lookUps;
  WEBServer server(Answer::kSamlResponse, "s", "0", "120", std::chrono::seconds(120));
  server.SetPeerOwnerLookUp(lookUps.LookUp());
  const ReleaseHeldLookUp release{lookUps};
  server.LaunchServer();
  WaitForServer(server);
  const auto port = static_cast<uint16_t>(server.GetListenPort());

  // A first connection: its look-up is held, and the listener takes no more for now.
  OpenLoopbackConnection first(port);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(lookUps.WaitUntilHeld(std::chrono::seconds(30))) << "no look-up began";

  const ClientTarget target = TargetOf(Loopback4(port));
  OtherUserChild other(
      [&](int report, int release) { return HoldConnections(report, release, target, kWaiting); });
  int made = 0;
  std::vector<std::unique_ptr<OpenLoopbackConnection>> standIns;
  if (!other.Started() || !other.ReadReport(&made, sizeof(made), std::chrono::seconds(60))) {
    const int status = other.Finish();
    ASSERT_TRUE(!other.Started() || status == quarlo::testing::kNotOtherUserStatus)
        << "the other user's child ended with " << status;
    // No other user can be acted here: this process's connections stand for theirs.
    lookUps.AnswerOthersAs(quarlo::testing::kOtherUser);
    for (int i = 0; i < kWaiting; ++i) {
      standIns.push_back(std::make_unique<OpenLoopbackConnection>(port));
      if (standIns.back()->Connected()) ++made;
    }
  }
  ASSERT_EQ(made, kWaiting);

  // The browser's connection comes last; once it stands the held look-up ends.
  const BrowserVisit visit = PostAsBrowser(
      port, FormPostRequest(port, "SAMLResponse=behind-them"), std::chrono::seconds(60),
      [&](uint16_t browserPort) {
        lookUps.Watch(browserPort);
        lookUps.Release();
      });
  EXPECT_EQ(visit.answer, ExpectedListenerPage(true));
  server.Join();
  EXPECT_EQ(std::string_view(server.GetSamlResponse()), "behind-them");
  if (standIns.empty()) {
    EXPECT_EQ(other.Finish(), 0);
  }

  const CountedOwnerLookUps::Wait wait = lookUps.WatchedWait();
  ASSERT_TRUE(wait.judged) << "no look-up judged the browser's connection";
  EXPECT_LE(wait.lookUps, 2 + wait.afterASpanLongRound)
      << "the browser's connection, behind " << kWaiting << " others, was judged by look-up "
      << wait.lookUps << " (connections per look-up: " << wait.sizes
      << "; after a round as long as its span: " << wait.afterASpanLongRound << ")";
}

// A client that sends its whole post and shuts its sending side before the listener accepts the
// connection (as a one-shot HTTP client may) has brought a request: it is judged and served like
// any other, not taken for one closed before a byte.
TEST(LoopbackListener, APostWhoseClientShutItsSendingSideBeforeTheAcceptSignsIn) {
  CountedOwnerLookUps lookUps;
  WEBServer server(Answer::kSamlResponse, "s", "0", "120", std::chrono::seconds(120));
  server.SetPeerOwnerLookUp(lookUps.LookUp());
  const ReleaseHeldLookUp release{lookUps};
  server.LaunchServer();
  WaitForServer(server);
  const auto port = static_cast<uint16_t>(server.GetListenPort());
  // A first connection's look-up is held: the post waits in the queue, whole and shut.
  OpenLoopbackConnection first(port);
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(lookUps.WaitUntilHeld(std::chrono::seconds(30))) << "no look-up began";
  const int client = ConnectTo(TargetOf(Loopback4(port)));
  ASSERT_GE(client, 0) << std::strerror(errno);
  const std::string post = FormPostRequest(port, "SAMLResponse=shut-after-sending");
  EXPECT_EQ(send(client, post.data(), post.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(post.size()));
  EXPECT_EQ(shutdown(client, SHUT_WR), 0);
  lookUps.Release();
  std::string answer;
  for (;;) {
    pollfd readable{client, POLLIN, 0};
    if (poll(&readable, 1, 30000) != 1) break;
    char buffer[4096];
    const ssize_t got = recv(client, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  close(client);
  EXPECT_EQ(answer, ExpectedListenerPage(true));
  server.Join();
  EXPECT_EQ(std::string_view(server.GetSamlResponse()), "shut-after-sending");
}

// The child's side: `count` connections, each closed once it stands (and so waits in the
// listener's queue), alternately to `v4` and `v6`; reports how many stood. System calls only.
int ConnectAndCloseCounted(int report, const ClientTarget& v4, const ClientTarget& v6, int count) {
  int made = 0;
  for (int i = 0; i < count; ++i) {
    const int client = ConnectTo(i % 2 == 0 ? v4 : v6);
    if (client < 0) continue;
    close(client);
    ++made;
  }
  return write(report, &made, sizeof(made)) == sizeof(made) ? 0 : 1;
}

// A connect-and-close flood lines up in the queue while a look-up is held, twice as many
// connections as the process may open descriptors: this process's own connections, or another
// local user's at the common soft limit of 1,024, on both loopback addresses. The listener takes
// them a small share of the limit at a time (at most a quarter of it held at once), the
// application's open of a file never fails meanwhile, and the browser behind them signs in.
TEST(LoopbackListener, AFloodAtALowDescriptorLimitLeavesTheApplicationItsDescriptors) {
  if (quarlo::platform::SystemPeerOwnerSource() == quarlo::platform::PeerOwnerSource::kNone) {
    GTEST_SKIP() << "this system names no owner of a loopback connection";
  }
  const struct Row {
    int limit;
    bool otherUser;
  } rows[] = {{512, false}, {1024, true}};
  for (const Row& row : rows) {
    const std::string what = std::string(row.otherUser ? "another user's" : "this process's") +
                             " flood at " + std::to_string(row.limit);
    SCOPED_TRACE(what);
    const int flood = 2 * row.limit;
    if (AcceptQueueCap() < flood + 2) {
      RecordProperty(
          what, "skipped: the system's accept queues hold fewer than " + std::to_string(flood + 2));
      continue;
    }
    if (row.otherUser && geteuid() != 0) {
      RecordProperty(what, "skipped: only root can act as another local user here");
      continue;
    }
    CountedOwnerLookUps lookUps;
    WEBServer server(Answer::kSamlResponse, "s", "0", "120", std::chrono::seconds(120));
    server.SetPeerOwnerLookUp(lookUps.LookUp());
    const ReleaseHeldLookUp release{lookUps};
    const DescriptorLimit limit(static_cast<rlim_t>(row.limit));
    server.LaunchServer();
    WaitForServer(server);
    const auto port = static_cast<uint16_t>(server.GetListenPort());
    const int idle = OpenDescriptorCount();
    ASSERT_LT(idle, row.limit / 8) << "the process holds too many descriptors for this limit";

    OpenLoopbackConnection first(port);
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(lookUps.WaitUntilHeld(std::chrono::seconds(30))) << "no look-up began";
    // Closed by their client once they stand: in the queue they take none of this process's
    // descriptors, and no program holds their other ends any more.
    const ClientTarget v4 = TargetOf(Loopback4(port));
    if (row.otherUser) {
      const ClientTarget v6 = HostHasIpv6Loopback() ? TargetOf(Loopback6(port)) : v4;
      OtherUserChild other(
          [&](int report, int) { return ConnectAndCloseCounted(report, v4, v6, flood); });
      int made = 0;
      if (!other.Started() || !other.ReadReport(&made, sizeof(made), std::chrono::seconds(60))) {
        const int status = other.Finish();
        ASSERT_TRUE(!other.Started() || status == quarlo::testing::kNotOtherUserStatus)
            << "the other user's child ended with " << status;
        RecordProperty(what, "skipped: no connection of another user can be made here");
        continue;
      }
      ASSERT_EQ(made, flood);
      EXPECT_EQ(other.Finish(), 0);
    } else {
      for (int i = 0; i < flood; ++i) {
        const int client = ConnectTo(v4);
        ASSERT_GE(client, 0) << "connection " << i << ": " << std::strerror(errno);
        close(client);
      }
    }

    const BrowserVisit visit =
        PostAsBrowser(port, FormPostRequest(port, "SAMLResponse=past-the-flood"),
                      std::chrono::seconds(60), [&](uint16_t) { lookUps.Release(); });
    EXPECT_EQ(visit.answer, ExpectedListenerPage(true)) << "after " << visit.took.count() << " ms";
    server.Join();
    EXPECT_EQ(std::string_view(server.GetSamlResponse()), "past-the-flood");
    const CountedOwnerLookUps::Descriptors seen = lookUps.DescriptorsSeen();
    EXPECT_EQ(seen.failedOpens, 0) << "the application could not open a file during the flood";
    EXPECT_LE(seen.mostOpen - idle, row.limit / 4)
        << "the listener held " << seen.mostOpen - idle << " descriptors of " << row.limit;
  }
}

// At the common soft limit of 1,024 descriptors, four processes of another user connect and close
// 2,500 times a second each on both families (20,000 connections a second): the application's
// open of a file never fails, the listener holds at most a quarter of the limit, and each sign-in
// comes through, the first browser's connection judged within a look-up or two of its connect.
// With netlink the flood lasts about a second. Where netlink is refused it goes on until the
// browser is answered (at most half a minute): the sign-in has to come through the flood within
// its login time-out, judged by the connection tables.
TEST(LoopbackListenerFlood, AtTheCommonDescriptorLimitAFloodLeavesTheApplicationItsDescriptors) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can act as another local user here";
  constexpr int kLimit = 1024;
  // Settled before any filter: the source found is the system's, and where netlink is refused
  // the look-up of every connection meets the refusal.
  quarlo::platform::SystemPeerOwnerSource();
  const struct Row {
    const char* what;
    bool refuseNetlink;
    int runs;
    FloodShape shape;
  } rows[] = {
      {"with netlink", false, 2, {4, 2500, 2500, std::nullopt, std::nullopt, 250}},
      // Its connections before the browser's are more than an accept queue holds.
      {"netlink refused",
       true,
       1,
       {4, 2500, 30L * 2500, std::nullopt, std::chrono::seconds(20), 625}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CountedOwnerLookUps lookUps;
    lookUps.Release();  // none held: each look-up only counts
    const DescriptorLimit limit(kLimit);
    const int idle = OpenDescriptorCount();
    ASSERT_LT(idle, kLimit / 8) << "the process holds too many descriptors for this limit";
    bool filtered = !row.refuseNetlink;
    std::thread([&] {
      if (row.refuseNetlink) filtered = RefuseNetlinkOnThisThread();
      if (!filtered) return;
      ExpectTheBrowserSignsInDuringAFlood(
          0, row.runs, row.shape,
          [&](WEBServer& server) { server.SetPeerOwnerLookUp(lookUps.LookUp()); },
          [&](uint16_t browserPort) { lookUps.Watch(browserPort); });
    }).join();
    if (!filtered) {
      RecordProperty(row.what, "skipped: no system call filter can be installed here");
      continue;
    }
    const CountedOwnerLookUps::Descriptors seen = lookUps.DescriptorsSeen();
    EXPECT_EQ(seen.failedOpens, 0) << "the application could not open a file during the flood";
    EXPECT_LE(seen.mostOpen - idle, kLimit / 4)
        << "the listener held " << seen.mostOpen - idle << " descriptors of " << kLimit;
    // Whatever the machine's speed: the flood before it in the queue, closed by its clients,
    // holds the first browser's connection no longer than a look-up or two.
    const CountedOwnerLookUps::Wait wait = lookUps.WatchedWait();
    EXPECT_TRUE(wait.judged) << "no look-up judged the browser's connection";
    EXPECT_LE(wait.lookUps, 2 + wait.afterASpanLongRound)
        << "the browser's connection was judged by look-up " << wait.lookUps
        << " (connections per look-up: " << wait.sizes
        << "; after a round as long as its span: " << wait.afterASpanLongRound << ")";
  }
}

// An exception between a connection's accept and its serving (here the owner look-up's) ends the
// listener; the connection is closed with it, not left open.
TEST(LoopbackListener, AConnectionIsClosedWhenTheOwnerLookUpFails) {
  WEBServer server(Answer::kSamlResponse, "s", "0", "60");
  server.SetPeerOwnerLookUp([](const std::vector<int>&) -> std::vector<std::optional<uid_t>> {
    throw std::runtime_error("the look-up failed");
  });
  server.LaunchServer();
  WaitForServer(server);
  OpenLoopbackConnection browser(static_cast<uint16_t>(server.GetListenPort()));
  ASSERT_TRUE(browser.Connected());
  EXPECT_TRUE(browser.WaitForClose(std::chrono::seconds(20)))
      << "the accepted connection was left open";
  server.Join();
  EXPECT_TRUE(server.IsTimeout());
}

// Some 6 s, most of it the kernel making the 70,000 connections: by name, label "long".
TEST(LoopbackListenerFlood,
     DISABLED_TheBrowserSignsInFiveTimesDuringAFloodOverSeventyThousandLines) {
  ExpectTheBrowserSignsInDuringAFlood(70000, 5);
}

}  // namespace
