#pragma once
// Runs one test case again in a process of its own, inside a network namespace with only the
// loopback up and a mount namespace whose /etc/resolv.conf names 127.0.0.1 alone: no name
// look-up can leave the machine. The case's resolver there either refuses every query (nothing
// listens on port 53: a look-up fails at once) or never answers (a socket that takes the queries
// and sends nothing back).
//
// The case starts with QUARLO_IN_OWN_NETWORK_NAMESPACE(): outside the namespaces it re-runs the
// case in them, reports that run's outcome and returns (or skips where no namespace can be made);
// inside it sets the namespace up and the case goes on with its body, the case proper.

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarlo::testing {

inline constexpr char kOwnNetworkNamespaceVariable[] = "QUARLO_IN_OWN_NETWORK_NAMESPACE";
inline constexpr int kNoNamespaceStatus = 77;

namespace own_network_namespace_detail {

inline bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);  // NOLINT: no allocation after the fork
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Everything the child needs, made before the fork: after it the child makes system calls only.
struct ChildPlan {
  std::string self;
  std::string filterArgument;
  std::string uidMap;
  std::string gidMap;
  std::vector<std::string> environment;
  std::vector<char*> arguments;
  std::vector<char*> environmentPointers;
};

inline ChildPlan MakeChildPlan(const std::string& filter) {
  ChildPlan plan;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  plan.self.assign(self, length > 0 ? static_cast<size_t>(length) : 0);
  plan.filterArgument = "--gtest_filter=" + filter;
  plan.uidMap = "0 " + std::to_string(getuid()) + " 1";
  plan.gidMap = "0 " + std::to_string(getgid()) + " 1";
  for (char** entry = environ; *entry != nullptr; ++entry) plan.environment.emplace_back(*entry);
  plan.environment.push_back(std::string(kOwnNetworkNamespaceVariable) + "=1");
  plan.arguments = {plan.self.data(), plan.filterArgument.data(), nullptr};
  for (std::string& entry : plan.environment) plan.environmentPointers.push_back(entry.data());
  plan.environmentPointers.push_back(nullptr);
  return plan;
}

[[noreturn]] inline void EnterAndRun(const ChildPlan& plan, int output) {
  int kinds = CLONE_NEWNET | CLONE_NEWNS;
  if (geteuid() != 0) kinds |= CLONE_NEWUSER;
  if (plan.self.empty() || unshare(kinds) != 0) _exit(kNoNamespaceStatus);
  if ((kinds & CLONE_NEWUSER) != 0 && (!WriteWhole("/proc/self/setgroups", "deny") ||
                                       !WriteWhole("/proc/self/uid_map", plan.uidMap) ||
                                       !WriteWhole("/proc/self/gid_map", plan.gidMap))) {
    _exit(kNoNamespaceStatus);
  }
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
  execve(plan.self.c_str(), plan.arguments.data(), plan.environmentPointers.data());
  _exit(kNoNamespaceStatus);
}

// Loopback up, resolv.conf replaced within this mount namespace only.
inline bool SetUpInside(const std::string& resolvConf) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  ((request.ifr_flags |= IFF_UP), ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  close(fd);
  if (!up) return false;
  {
    std::ofstream file(resolvConf);
    // Five seconds a query and two tries: a look-up nobody answers takes ten seconds and more.
    file << "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n";
    if (!file) return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace own_network_namespace_detail

enum class NamespaceRun {
  kInside,       // this is the run inside: the case goes on
  kDone,         // the run inside ended and its outcome is reported: the case returns
  kUnavailable,  // no namespace can be made here: the case skips
};

inline constexpr char kNoNamespaceText[] =
    "no network namespace can be made here; the case needs one so that no name look-up leaves "
    "the machine";

// See the top of the file. `limit` bounds the whole run inside (a ceiling; the case's own waits
// end well within it).
inline NamespaceRun RunInOwnNetworkNamespace(
    std::chrono::seconds limit = std::chrono::seconds(120)) {
  namespace detail = own_network_namespace_detail;
  if (std::getenv(kOwnNetworkNamespaceVariable) != nullptr) {
    const std::string resolvConf =
        std::string("/tmp/quarlo-resolv-") + std::to_string(getpid()) + ".conf";
    const bool ready = detail::SetUpInside(resolvConf);
    const int error = errno;
    std::remove(resolvConf.c_str());  // the bind mount keeps it
    if (!ready) {
      ADD_FAILURE() << "the network namespace could not be set up: " << std::strerror(error);
      return NamespaceRun::kDone;
    }
    return NamespaceRun::kInside;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const detail::ChildPlan plan =
      detail::MakeChildPlan(std::string(test->test_suite_name()) + "." + test->name());
  int output[2];
  if (pipe2(output, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no pipe";
    return NamespaceRun::kDone;
  }
  const pid_t child = fork();
  if (child == 0) detail::EnterAndRun(plan, output[1]);  // dup2's copies stay open across exec
  close(output[1]);
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (child > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{output[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    const ssize_t got = read(output[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    text.append(chunk, static_cast<size_t>(got));
  }
  close(output[0]);
  if (child > 0 && !ended) kill(child, SIGKILL);
  int status = -1;
  if (child > 0) waitpid(child, &status, 0);
  if (child < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == kNoNamespaceStatus)) {
    return NamespaceRun::kUnavailable;
  }
  EXPECT_TRUE(ended) << "the run in its own network namespace passed " << limit.count() << " s\n"
                     << text;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
  return NamespaceRun::kDone;
}

// The resolver of the namespace never answers while one lives: it takes every query on
// 127.0.0.1:53 and leaves it in its queue, where a case can read the names asked.
class SilentResolver {
 public:
  SilentResolver() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentResolver() {
    if (fd_ >= 0) close(fd_);
  }
  SilentResolver(const SilentResolver&) = delete;
  SilentResolver& operator=(const SilentResolver&) = delete;
  bool bound() const { return bound_; }

  // The names asked since the last call, one per query taken from the queue (a look-up asks
  // once per address family, so a name may come more than once).
  std::vector<std::string> TakeAskedNames() {
    std::vector<std::string> names;
    unsigned char query[512];
    ssize_t got;
    while (fd_ >= 0 && (got = recv(fd_, query, sizeof query, MSG_DONTWAIT)) > 0) {
      // After the 12-byte header: the question's name as length-prefixed labels (RFC 1035 4.1.2).
      std::string name;
      for (ssize_t at = 12; at < got && query[at] != 0 && at + query[at] < got;
           at += query[at] + 1) {
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(query + at + 1), query[at]);
      }
      names.push_back(name);
    }
    return names;
  }

 private:
  int fd_;
  bool bound_ = false;
};

}  // namespace quarlo::testing

// See the top of the file; the first statement of a test's body.
#define QUARLO_IN_OWN_NETWORK_NAMESPACE()                  \
  switch (::quarlo::testing::RunInOwnNetworkNamespace()) { \
    case ::quarlo::testing::NamespaceRun::kUnavailable:    \
      GTEST_SKIP() << ::quarlo::testing::kNoNamespaceText; \
    case ::quarlo::testing::NamespaceRun::kDone:           \
      return;                                              \
    case ::quarlo::testing::NamespaceRun::kInside:         \
      break;                                               \
  }
