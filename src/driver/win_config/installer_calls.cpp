#include "driver/win_config/installer_calls.h"

#include "driver/zyl_logger.h"
#include "platform/odbc_installer.h"

namespace {

using quarlo::platform::InstallerOutcome;

bool Succeeded(InstallerOutcome outcome, const char* function) {
  if (outcome == InstallerOutcome::kUnavailable) {
    LOG_ERROR("ODBC Installer Error: the installer function is not available:", function);
  }
  return outcome == InstallerOutcome::kTrue;
}

}  // namespace

bool IsValidDsnName(const std::string& name) {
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

bool InstallerInSystemMode() {
  return quarlo::platform::OdbcConfigMode() == quarlo::platform::kOdbcSystemDsnMode;
}
