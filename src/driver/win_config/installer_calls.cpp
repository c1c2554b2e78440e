/*
 * Forwards DSN checks and writes to the platform's ODBC installer functions and reduces each
 * outcome to true or false. Succeeded does that reduction, so a refusal and a missing function
 * look alike to the caller and differ only in the log. KeepUserDsnFileOwnerOnly stands apart: it
 * works on the user's DSN file itself and reports its own failures.
 */
#include "driver/win_config/installer_calls.h"

#include <cerrno>
#include <cstring>

#include "driver/zyl_logger.h"
#include "platform/odbc_installer.h"
#include "platform/owner_only_file.h"

namespace {

using quarlo::platform::InstallerOutcome;

// SQLInstallerError's code for a request that could not be carried out.
constexpr int kInstallerRequestFailed = 11;

// `error` is an errno value or kNotOwnerOnly, which shares the same range of use; other values
// fall back to the system's own text.
std::string WhyNotWritten(const std::string& path, int error) {
  const std::string file = "The DSN file " + path;
  switch (error) {
    case ELOOP:
      return file + " is a symbolic link; the DSN is not written through it.";
    case EINVAL:
      return file + " is not a regular file; the DSN is not written into it.";
    case quarlo::platform::kNotOwnerOnly:
      return file + " belongs to another user; the DSN is not written into it.";
    default:
      return file + " cannot be opened (" + std::strerror(error) + "); the DSN is not written.";
  }
}

// Only kUnavailable is logged here; a plain refusal by the installer returns false silently.
bool Succeeded(InstallerOutcome outcome, const char* function) {
  if (outcome == InstallerOutcome::kUnavailable) {
    LOG_ERROR("ODBC Installer Error: the installer function is not available:", function);
  }
  return outcome == InstallerOutcome::kTrue;
}

}  // namespace

bool IsValidDsnName(const std::string& name) {
  // An empty name is refused before the installer is asked.
  return !name.empty() && Succeeded(quarlo::platform::ValidOdbcDsn(name.c_str()), "SQLValidDSN");
}

bool WriteDsnSection(const std::string& name, const std::string& driver) {
  return Succeeded(quarlo::platform::WriteOdbcDsnToIni(name.c_str(), driver.c_str()),
                   "SQLWriteDSNToIni");
}

bool RemoveDsnSection(const std::string& name) {
  return Succeeded(quarlo::platform::RemoveOdbcDsnFromIni(name.c_str()), "SQLRemoveDSNFromIni");
}

bool WriteSettingToDSN(const std::string& name, const std::string& key, const std::string& value) {
  return Succeeded(quarlo::platform::WriteOdbcProfileString(name.c_str(), key.c_str(),
                                                            value.c_str(), "ODBC.INI"),
                   "SQLWritePrivateProfileString");
}

bool KeepUserDsnFileOwnerOnly() {
  const std::string path = quarlo::platform::UserOdbcIniPath();
  if (path.empty()) return true;  // the installer has no user file to write either
  if (quarlo::platform::RestrictToOwner(path)) return true;
  // errno is read straight after the failed call, before logging or posting can overwrite it.
  const std::string why = WhyNotWritten(path, errno);
  LOG_ERROR(why);
  quarlo::platform::PostOdbcInstallerError(kInstallerRequestFailed, why.c_str());
  return false;
}

bool InstallerInSystemMode() {
  return quarlo::platform::OdbcConfigMode() == quarlo::platform::kOdbcSystemDsnMode;
}
