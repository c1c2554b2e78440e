/*
 * Writes a DSN entry in two phases. All values are first collected, protected and checked in
 * memory, so one that is refused leaves the file untouched. Only then is the section written, key
 * by key; a key that fails is logged and turns the result false, but the remaining keys are still
 * tried.
 */
#include "driver/win_config/dsn_writer.h"

#include <utility>
#include <vector>

#include "driver/win_config/dsn_field_map.h"
#include "driver/win_config/installer_calls.h"
#include "driver/zyl_logger.h"
#include "platform/odbc_installer.h"
#include "platform/secret_protector.h"

namespace {

bool IsIniBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

bool DsnValueReadsBackWhole(const std::string& key, const std::string& value) {
  // The 1 is the "=" between key and value, so a value for "UID" may take at most the line limit
  // less 4 bytes.
  if (key.size() + 1 + value.size() > static_cast<size_t>(quarlo::platform::kOdbcIniLineLimit)) {
    return false;
  }
  // The explicit length 3 keeps the NUL in the search set; without it the string would end at once
  // and nothing would be found.
  if (value.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return false;
  return value.empty() || (!IsIniBlank(value.front()) && !IsIniBlank(value.back()));
}

BOOL WriteDsn(const ConnectionSettings& settings, const std::string& driver_name, bool system_dsn) {
  const std::string name = settings.GetValue("DSN");
  if (!IsValidDsnName(name)) return kInstallerFalse;

  const auto scope =
      system_dsn ? quarlo::platform::SecretScope::kMachine : quarlo::platform::SecretScope::kUser;
  std::vector<std::pair<std::string, std::string>> entries;
  for (const DsnField& field : DsnFieldList()) {
    std::string value = settings.GetValue(field.key);
    if (!value.empty() && IsProtectedDsnKey(field.key)) {
      auto protected_value = quarlo::platform::ProtectSecret(scope, field.key, value);
      if (!protected_value) {
        LOG_ERROR("The value could not be protected; nothing is written. Key:", field.key);
        return kInstallerFalse;
      }
      // From here on the protected text replaces the typed one, so the check below measures what
      // really goes into the line.
      value = std::move(*protected_value);
    }
    // A value the installer would cut or split could not be read back: refuse before writing.
    if (!DsnValueReadsBackWhole(field.key, value)) {
      LOG_ERROR("The value would not read back whole; nothing is written. Key:", field.key,
                "length:", value.size());
      return kInstallerFalse;
    }
    entries.emplace_back(field.key, std::move(value));
  }

  // The entry holds the access key id, endpoints and protected secrets: the user's file is made
  // owner-only before anything goes into it.
  if (!system_dsn && !KeepUserDsnFileOwnerOnly()) return kInstallerFalse;
  if (!WriteDsnSection(name, driver_name)) return kInstallerFalse;
  BOOL result = kInstallerTrue;
  for (const auto& [key, value] : entries) {
    if (!WriteSettingToDSN(name, key, value)) {
      LOG_ERROR("SQLWritePrivateProfileString() is failed to write value to Dialog.", key);
      result = kInstallerFalse;
    }
  }
  return result;
}
