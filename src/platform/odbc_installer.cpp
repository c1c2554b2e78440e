/*
 * Forwards calls to unixODBC's installer library, found with dlopen and dlsym. Each wrapper keeps
 * its function pointer in a function-local static, so the lookup runs on the first call, once even
 * among threads, and a failed lookup is remembered as null and not tried again. Null is tested
 * before the pointer is used and gives the caller kUnavailable, 0 or none. UserOdbcIniPath alone
 * goes on without the library, working the path out from the environment and the home folder.
 */
#include "platform/odbc_installer.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "platform/home_directory.h"

namespace quarlo::platform {
namespace {

using ProfileReader = int (*)(const char*, const char*, const char*, char*, int, const char*);
using NameCall = int (*)(const char*);
using PairCall = int (*)(const char*, const char*);
using ProfileWriter = int (*)(const char*, const char*, const char*, const char*);
using ModeReader = int (*)(unsigned short*);
using PathReader = int (*)(char*, int);
using ErrorPoster = short (*)(unsigned int, const char*);

// Room for any path the installer's own buffers hold.
constexpr size_t kInstallerPathRoom = 8192;

void* InstallerLibrary() {
  // The handle is kept for the life of the process: the bound functions must stay valid.
  static void* const library = []() -> void* {
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call;
    // RTLD_LOCAL keeps the library's names out of the process's global scope.
    void* found = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    if (found == nullptr) found = dlopen("libodbcinst.so", RTLD_NOW | RTLD_LOCAL);
    return found;
  }();
  return library;
}

// The cast is unchecked: `Function` must match the C signature of the installer's function, since
// dlsym returns a bare address.
template <typename Function>
Function Bind(const char* name) {
  void* library = InstallerLibrary();
  return library == nullptr ? nullptr : reinterpret_cast<Function>(dlsym(library, name));
}

ProfileReader BoundReader() {
  static const ProfileReader reader = Bind<ProfileReader>("SQLGetPrivateProfileString");
  return reader;
}

InstallerOutcome OutcomeOf(int result) {
  return result != 0 ? InstallerOutcome::kTrue : InstallerOutcome::kFalse;
}

}  // namespace

int ReadOdbcProfileString(const char* section, const char* key, const char* default_text,
                          char* buffer, int buffer_size, const char* file) {
  // Refuses a size of 0 as well, for which the clamp below would return -1.
  if (buffer == nullptr || buffer_size <= 0) return 0;
  const ProfileReader reader = BoundReader();
  if (reader == nullptr) return 0;
  // With a buffer of 16, a count of 16 or 40 comes back as 15, the most that fits beside the NUL.
  const int copied = reader(section, key, default_text, buffer, buffer_size, file);
  // Never trust a count past what the buffer holds.
  if (copied >= buffer_size) return buffer_size - 1;
  return copied;
}

bool OdbcInstallerAvailable() { return BoundReader() != nullptr; }

InstallerOutcome ValidOdbcDsn(const char* name) {
  static const NameCall call = Bind<NameCall>("SQLValidDSN");
  if (call == nullptr) return InstallerOutcome::kUnavailable;
  return OutcomeOf(call(name));
}

InstallerOutcome WriteOdbcDsnToIni(const char* dsn, const char* driver) {
  static const PairCall call = Bind<PairCall>("SQLWriteDSNToIni");
  if (call == nullptr) return InstallerOutcome::kUnavailable;
  return OutcomeOf(call(dsn, driver));
}

InstallerOutcome RemoveOdbcDsnFromIni(const char* dsn) {
  static const NameCall call = Bind<NameCall>("SQLRemoveDSNFromIni");
  if (call == nullptr) return InstallerOutcome::kUnavailable;
  return OutcomeOf(call(dsn));
}

InstallerOutcome WriteOdbcProfileString(const char* section, const char* key, const char* value,
                                        const char* file) {
  static const ProfileWriter call = Bind<ProfileWriter>("SQLWritePrivateProfileString");
  if (call == nullptr) return InstallerOutcome::kUnavailable;
  return OutcomeOf(call(section, key, value, file));
}

std::string UserOdbcIniPath() {
  // The installer's own answer, which its writer also uses (its user file, not verified: verifying
  // would create the file with the process's umask).
  static const PathReader call = Bind<PathReader>("_odbcinst_UserINI");
  if (call != nullptr) {
    std::vector<char> path(kInstallerPathRoom, '\0');
    // The call is given no size, so the vector must have room for whatever it writes.
    if (call(path.data(), 0) != 0 && path[0] != '\0') {
      path.back() = '\0';
      return path.data();
    }
  }
  const char* named = std::getenv("ODBCINI");
  if (named != nullptr && named[0] != '\0') return named;
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  // Joining "/" in the usual way would give "//.odbc.ini".
  return home == "/" ? "/.odbc.ini" : home + "/.odbc.ini";
}

InstallerOutcome PostOdbcInstallerError(int code, const char* message) {
  static const ErrorPoster call = Bind<ErrorPoster>("SQLPostInstallerError");
  if (call == nullptr) return InstallerOutcome::kUnavailable;
  // Success is 0 here (an ODBC return code), the reverse of the results OutcomeOf converts.
  return call(static_cast<unsigned int>(code), message) == 0 ? InstallerOutcome::kTrue
                                                             : InstallerOutcome::kFalse;
}

std::optional<int> OdbcConfigMode() {
  static const ModeReader call = Bind<ModeReader>("SQLGetConfigMode");
  if (call == nullptr) return std::nullopt;
  unsigned short mode = 0;
  // A refused call must not pass for mode 0, which is a real mode.
  if (call(&mode) == 0) return std::nullopt;
  return mode;
}

}  // namespace quarlo::platform
