/*
 * Builds a private Kerberos realm in a temporary folder and runs its KDC as a child process. The
 * constructor writes the configuration, points the environment at it, creates the database,
 * principals and keytabs with the admin tools, then starts the KDC and waits until it accepts
 * connections. ObtainTicket and DestroyTickets later run the client tools in that same
 * environment. Output of the tools and the KDC gathers in tools.log, which Run quotes when a step
 * fails.
 */
#include "support/kerberos_realm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/http_test_server.h"

extern char** environ;

namespace quarlo::testing {

namespace {

constexpr const char* kKdcProgram = "/usr/sbin/krb5kdc";
constexpr const char* kKdbUtil = "/usr/sbin/kdb5_util";
constexpr const char* kKadminLocal = "/usr/sbin/kadmin.local";
constexpr const char* kKinit = "/usr/bin/kinit";
constexpr const char* kKdestroy = "/usr/bin/kdestroy";

// Returns the child's pid, which the caller must wait for, or -1. argv[0] is used as a path
// without a PATH search, and the argv pointers borrow from arguments, which outlives the spawn.
pid_t SpawnKerberosTool(const std::vector<std::string>& arguments, const std::string& log) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Appending keeps the output of earlier steps. Descriptor 1 has to be opened before it is
  // duplicated to 2.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Shows only that something listens on the TCP port; no Kerberos message is sent.
bool KdcAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace

bool KerberosRealm::Available() {
  for (const char* program : {kKdcProgram, kKdbUtil, kKadminLocal, kKinit, kKdestroy}) {
    if (access(program, X_OK) != 0) return false;
  }
  return true;
}

KerberosRealm::KerberosRealm() : port_(UnusedLoopbackPort()) {
  const std::string port = std::to_string(port_);
  const std::string dir = folder_.path();
  // A udp_preference_limit of 1 makes clients try TCP first, the transport KdcAccepts probes. With
  // DNS lookups and name canonicalization off, localhost stays the host name in the service
  // principal.
  WriteTextFile(folder_.File("krb5.conf"),
                "[libdefaults]\n default_realm = " + std::string(kRealm) +
                    "\n dns_lookup_realm = false\n dns_lookup_kdc = false\n rdns = false\n"
                    " dns_canonicalize_hostname = false\n udp_preference_limit = 1\n"
                    " forwardable = true\n\n[realms]\n " +
                    kRealm + " = {\n  kdc = 127.0.0.1:" + port +
                    "\n }\n\n[domain_realm]\n localhost = " + kRealm + "\n");
  WriteTextFile(folder_.File("kdc.conf"),
                "[kdcdefaults]\n kdc_listen = 127.0.0.1:" + port +
                    "\n kdc_tcp_listen = 127.0.0.1:" + port + "\n\n[realms]\n " + kRealm +
                    " = {\n  database_name = " + dir + "/principal\n  key_stash_file = " + dir +
                    "/stash\n  acl_file = " + dir +
                    "/kadm5.acl\n }\n\n[logging]\n kdc = FILE:" + dir + "/kdc.log\n");
  WriteTextFile(folder_.File("kadm5.acl"), "");
  // Must come before the first Run: the tools inherit these variables and would otherwise use the
  // machine's own Kerberos configuration. KRB5RCACHETYPE=none turns the replay cache off.
  for (const auto& [name, value] : std::vector<std::pair<const char*, std::string>>{
           {"KRB5_CONFIG", folder_.File("krb5.conf")},
           {"KRB5_KDC_PROFILE", folder_.File("kdc.conf")},
           {"KRB5CCNAME", "FILE:" + Cache()},
           {"KRB5RCACHETYPE", "none"},
           {"KRB5_TRACE", folder_.File("trace.log")}}) {
    environment_.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value.c_str()));
  }

  // The -s option stores the master key in the stash file, so the KDC can open the database
  // without asking for a password; standard input is /dev/null and could not supply one.
  Run({kKdbUtil, "create", "-s", "-r", kRealm, "-P", "local-master-key"}, "kdb5_util create");
  Run({kKadminLocal, "-r", kRealm, "-q", std::string("addprinc -randkey ") + kUser}, "user");
  Run({kKadminLocal, "-r", kRealm, "-q", std::string("addprinc -randkey HTTP/localhost@") + kRealm},
      "service principal");
  // The same server under its address too, so a token that followed a redirect would be accepted.
  Run({kKadminLocal, "-r", kRealm, "-q", std::string("addprinc -randkey HTTP/127.0.0.1@") + kRealm},
      "address principal");
  // ktadd gives the principals new random keys and writes those to the keytab, so the principals
  // must exist first, and exporting one again would outdate its earlier keytab.
  Run({kKadminLocal, "-r", kRealm, "-q",
       "ktadd -k " + ServiceKeytab() + " HTTP/localhost@" + kRealm + " HTTP/127.0.0.1@" + kRealm},
      "service keytab");
  Run({kKadminLocal, "-r", kRealm, "-q", "ktadd -k " + folder_.File("user.keytab") + " " + kUser},
      "user keytab");

  // With -n the KDC stays in the foreground, so kdc_ is the pid of the server itself and can be
  // waited for and signalled.
  kdc_ = SpawnKerberosTool({kKdcProgram, "-n", "-r", kRealm}, folder_.File("tools.log"));
  if (kdc_ < 0) throw std::runtime_error("krb5kdc could not be started");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!KdcAccepts(port_)) {
    int status = 0;
    // WNOHANG yields 0 while the KDC runs and its pid once it has ended, so an early exit is
    // reported at once instead of after 30 s.
    if (waitpid(kdc_, &status, WNOHANG) == kdc_) {
      kdc_ = -1;
      throw std::runtime_error("krb5kdc ended; see " + folder_.File("tools.log"));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("krb5kdc does not listen on port " + port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

KerberosRealm::~KerberosRealm() {
  if (kdc_ > 0) {
    // Waiting after the signal reaps the child and ensures that it has ended before folder_, which
    // holds its database, is destroyed.
    kill(kdc_, SIGTERM);
    int status = 0;
    waitpid(kdc_, &status, 0);
  }
}

void KerberosRealm::ObtainTicket() {
  // The keytab stands in for a password, so kinit does not prompt; the ticket goes to the cache
  // named by KRB5CCNAME.
  Run({kKinit, "-k", "-t", folder_.File("user.keytab"), kUser}, "kinit");
}

void KerberosRealm::DestroyTickets() { Run({kKdestroy, "-q"}, "kdestroy"); }

void KerberosRealm::Run(const std::vector<std::string>& arguments, const char* step) {
  const pid_t pid = SpawnKerberosTool(arguments, folder_.File("tools.log"));
  int status = 0;
  // A negative pid must be caught before waitpid, where -1 would mean any child, the KDC included.
  // Death by a signal counts as failure, as does a non-zero exit code.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error(std::string(step) + " failed; see " + folder_.File("tools.log") +
                             ":\n" + ReadTextFile(folder_.File("tools.log")));
  }
}

}  // namespace quarlo::testing
