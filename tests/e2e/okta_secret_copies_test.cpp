// What of an Okta sign-in's secrets stays in the application's memory once the connect is made.
// The identity provider and the token service run in a child process, so every copy this process
// holds is the driver's (or its libraries'): the whole writable memory is read through
// /proc/self/mem, which reads freed blocks too.

#include <dlfcn.h>
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "local_service.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"
#include "support/temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARLO_COPIES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QUARLO_COPIES_ASAN)
#define QUARLO_COPIES_ASAN 1
#endif
#ifdef QUARLO_COPIES_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace quarlo::testing {
namespace {

constexpr char kCopiesRole[] = "nuv:qor:role/analyst,nuv:qor:saml-provider/local-idp";
// Every state token the local identity provider issues begins so.
constexpr char kStateTokenMark[] = "okta-state-";

// Where one copy stands: the heap block holding it, with its size and the frames that allocated
// it, where the address sanitizer can tell.
std::string DescribeCopy(const char* address) {
  std::ostringstream text;
  text << static_cast<const void*>(address);
#ifdef QUARLO_COPIES_ASAN
  char name[64] = "";
  void* region = nullptr;
  size_t size = 0;
  const char* kind = __asan_locate_address(const_cast<char*>(address), name, sizeof name, &region,
                                           &size);
  text << " in " << (kind != nullptr ? kind : "?") << " block of " << size << " bytes";
  void* frames[8] = {};
  int thread = 0;
  const size_t count = __asan_get_alloc_stack(const_cast<char*>(address), frames, 8, &thread);
  for (size_t i = 1; i < count; ++i) {
    Dl_info where{};
    text << (i == 1 ? " from " : " < ");
    if (dladdr(frames[i], &where) == 0) {
      text << frames[i];
      continue;
    }
    const char* module = where.dli_fname != nullptr ? std::strrchr(where.dli_fname, '/') : nullptr;
    text << (module != nullptr ? module + 1 : "?") << ":"
         << (where.dli_sname != nullptr ? where.dli_sname : "?");
  }
#endif
  return text.str();
}

// Each place of this process's writable memory that holds `needle`. Read in pieces into a mapping
// of its own, which the scan passes over, so no copy the scan makes is counted.
std::vector<std::string> CopiesInMemory(const std::string& needle) {
  constexpr size_t kPiece = size_t{1} << 20;
  std::vector<std::string> copies;
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  void* mapped = mmap(nullptr, kPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory < 0 || mapped == MAP_FAILED) return copies;
  char* const piece = static_cast<char*>(mapped);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[5] = "";
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3) continue;
    // Writable and private: the heap, the stacks, the libraries' data.
    if (permissions[0] != 'r' || permissions[1] != 'w' || permissions[3] != 'p') continue;
    // Past 4 GiB: the address sanitizer's shadow, which holds no bytes of the program.
    if (start == reinterpret_cast<unsigned long>(piece) || end - start > (1UL << 32) ||
        line.find("[vvar]") != std::string::npos) {
      continue;
    }
    // Pieces overlap by the needle's length less one, so no copy falls between two.
    for (unsigned long at = start; at < end; at += kPiece - needle.size() + 1) {
      const size_t wanted = std::min<size_t>(kPiece, end - at);
      const ssize_t got = pread(memory, piece, wanted, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(needle.size())) break;
      for (const char* hit = piece; (hit = static_cast<const char*>(memmem(
                                         hit, static_cast<size_t>(got) - (hit - piece),
                                         needle.data(), needle.size()))) != nullptr;
           ++hit) {
        const char* original = reinterpret_cast<const char*>(at) + (hit - piece);
        if (original != needle.data()) copies.push_back(DescribeCopy(original));
      }
      if (static_cast<size_t>(got) < wanted || at + wanted >= end) break;
    }
  }
  munmap(mapped, kPiece);
  close(memory);
  return copies;
}

// The local service in a child process, for as long as this object lives.
class ServiceInChild {
 public:
  explicit ServiceInChild(const quarlo_local::OktaScript& script) {
    int ready[2];
    int stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      close(stop[1]);
      quarlo_local::LocalServiceOptions options;
      options.tls = true;
      quarlo_local::LocalService service(options);
      service.Start();
      service.OktaModule().SetScript(script);
      const std::string said = service.BaseUrl() + "\n" + service.HostPort() + "\n" +
                               service.CaCertificateFile().string() + "\n";
      if (write(ready[1], said.data(), said.size()) < 0) _exit(1);
      close(ready[1]);
      char end;
      while (read(stop[0], &end, 1) > 0) {
      }
      service.Stop();
      _exit(0);
    }
    close(ready[1]);
    close(stop[0]);
    stop_ = stop[1];
    std::string said;
    char chunk[512];
    for (ssize_t got; (got = read(ready[0], chunk, sizeof chunk)) > 0;) said.append(chunk, got);
    close(ready[0]);
    std::istringstream lines(said);
    std::getline(lines, baseUrl_);
    std::getline(lines, hostPort_);
    std::getline(lines, caFile_);
  }
  ~ServiceInChild() {
    if (stop_ >= 0) close(stop_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  ServiceInChild(const ServiceInChild&) = delete;
  ServiceInChild& operator=(const ServiceInChild&) = delete;

  bool started() const { return !caFile_.empty(); }
  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& hostPort() const { return hostPort_; }
  const std::string& caFile() const { return caFile_; }

 private:
  pid_t child_ = -1;
  int stop_ = -1;
  std::string baseUrl_;
  std::string hostPort_;
  std::string caFile_;
};

std::string JoinedCopies(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// After a sign-in with a pushed second factor no copy of the state token is left in the driver's
// storage: the answers that carry it are read into wiping storage and wiped, as the requests that
// send it are.
TEST(OktaSecretCopies, NoStateTokenStaysAfterASecondFactor) {
#ifndef QUARLO_COPIES_ASAN
  GTEST_SKIP() << "which block holds a copy is told by the address sanitizer only";
#endif
  TempDir home;
  TempDir keys;
  setenv("HOME", home.path().c_str(), 1);
  setenv("QUARLO_SECRET_KEY_DIR", keys.path().c_str(), 1);
  quarlo_local::OktaScript script;
  script.roles = {kCopiesRole};
  script.primary_status = "MFA_REQUIRED";
  script.factors = {{"push1", "push", "OKTA"}};
  script.push_results = {"SUCCESS"};
  // Made before the driver is loaded: the child starts from a process without its threads.
  const ServiceInChild service(script);
  ASSERT_TRUE(service.started());
  OdbcConfigFixture config(DriverLibrary::DefaultPath());
  const std::string text =
      std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
      "};ZylRegion=us-east-1;EndpointOverride=" + service.baseUrl() +
      ";StreamingEndpointOverride=" + service.baseUrl() +
      ";BrelkEndpointOverride=" + service.baseUrl() + ";StsEndpointOverride=" + service.baseUrl() +
      ";TrustedCerts=" + service.caFile() + ";AuthenticationType=Okta;idp_host=" +
      service.hostPort() + ";idp_port=443;app_name=" + script.app_name + ";app_id=" +
      script.app_id + ";UID=" + script.username + ";PWD=" + script.password +
      ";okta_mfa_type=OktaVerifyWithPush;";
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const SQLRETURN rc = SQLDriverConnect(
      dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS, nullptr,
      0, nullptr, SQL_DRIVER_NOPROMPT);
  SQLCHAR state[6] = "";
  SQLCHAR message[1024] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length);
  ASSERT_EQ(rc, SQL_SUCCESS) << state << " " << message;
  // libcurl's transfer buffers and OpenSSL's record buffer keep the last bytes sent and received;
  // they are the libraries' own, released without a wipe. No other copy may stay.
  const std::vector<std::string> copies = CopiesInMemory(kStateTokenMark);
  std::vector<std::string> others;
  for (const std::string& copy : copies) {
    if (copy.find(" from libcurl.so") == std::string::npos &&
        copy.find(" from libssl.so") == std::string::npos) {
      others.push_back(copy);
    }
  }
  EXPECT_TRUE(others.empty()) << others.size() << " copies of the state token outside libcurl's "
                              << "and OpenSSL's buffers:" << JoinedCopies(copies);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace quarlo::testing
