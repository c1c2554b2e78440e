// DriverConfigDsn: the installer's add, configure and remove requests for the driver's DSNs.
#include <exception>

#include "driver/api/config_dsn.h"
#include "driver/dsn_entries.h"
#include "driver/string_converter.h"
#include "driver/win_config/dsn_attributes.h"
#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/dsn_setup_dialog.h"
#include "driver/win_config/dsn_writer.h"
#include "driver/win_config/installer_calls.h"
#include "driver/zyl_logger.h"

namespace {

constexpr WORD kAddDsn = 1;
constexpr WORD kConfigDsn = 2;
constexpr WORD kRemoveDsn = 3;
constexpr WORD kAddSystemDsn = 4;
constexpr WORD kConfigSystemDsn = 5;
constexpr WORD kRemoveSystemDsn = 6;

bool ApplyInstallerAttributes(const void* attributes, bool wide, ConnectionSettings& settings) {
  return wide ? ParseAttributesW(static_cast<const SQLWCHAR*>(attributes), settings)
              : ParseAttributes(static_cast<const char*>(attributes), settings);
}

bool DsnNamesDiffer(const std::string& a, const std::string& b) {
  const CaseInsensitiveLess less;
  return less(a, b) || less(b, a);
}

BOOL ConfigureThroughDialog(DsnConfigContext& context, WORD request, const void* attributes,
                            bool wide, bool system_dsn) {
  const std::string old_name = context.dsn_name;
  GetDriverAttributesFromReg(context.settings);
  if (!old_name.empty()) LoadAttrFromDSN(context.settings, old_name);
  ApplyInstallerAttributes(attributes, wide, context.settings);  // the installer's values win

  const int shown = ShowDsnSetupDialog(context);
  const std::string new_name = context.settings.GetValue("DSN");
  if (shown != kDialogOk || !IsValidDsnName(new_name)) return kInstallerFalse;

  // The log settings are the machine's: a user DSN's set-up leaves them (and /etc) alone.
  if (system_dsn) SetDriverAttributesInReg(context.settings);
  const BOOL written = WriteDsn(context.settings, context.driver_name, system_dsn);
  const bool configure = request == kConfigDsn || request == kConfigSystemDsn;
  // The old entry goes only once the new one is whole, so a failed write loses nothing.
  if (written && configure && DsnNamesDiffer(old_name, new_name)) {
    return RemoveDsnSection(old_name) ? kInstallerTrue : kInstallerFalse;
  }
  return written;
}

BOOL ConfigDsnRequest(SQLHWND window, WORD request, const void* driver, const void* attributes,
                      bool wide) {
  DsnConfigContext context;
  if (!ApplyInstallerAttributes(attributes, wide, context.settings)) return kInstallerFalse;
  context.dsn_name = context.settings.GetValue("DSN");
  context.driver_name = wide ? SqlWCharToString(static_cast<const SQLWCHAR*>(driver), SQL_NTS)
                             : SqlCharToString(static_cast<const SQLCHAR*>(driver), SQL_NTS);
  context.parent_window = window;

  switch (request) {
    case kRemoveDsn:
    case kRemoveSystemDsn:
      if (!IsValidDsnName(context.dsn_name)) return kInstallerFalse;
      return RemoveDsnSection(context.dsn_name) ? kInstallerTrue : kInstallerFalse;
    case kAddDsn:
    case kConfigDsn:
    case kAddSystemDsn:
    case kConfigSystemDsn:
      break;
    default:
      LOG_MSG("Request not supported.");
      return kInstallerFalse;
  }

  // The installer may hand a system request over as the user request in its system mode.
  const bool system_dsn =
      request == kAddSystemDsn || request == kConfigSystemDsn || InstallerInSystemMode();
  if (window != nullptr) {
    return ConfigureThroughDialog(context, request, attributes, wide, system_dsn);
  }
  if (!IsValidDsnName(context.dsn_name)) return kInstallerFalse;
  if (request == kConfigDsn || request == kConfigSystemDsn) {
    // The installer replaces the whole section, so a configure that named only some keys would
    // drop the others (the stored password among them): start from the stored entry.
    context.settings.Clear();
    context.settings.SetDefaults();
    LoadAttrFromDSN(context.settings, context.dsn_name);
    ApplyInstallerAttributes(attributes, wide, context.settings);
  }
  return WriteDsn(context.settings, context.driver_name, system_dsn);
}

}  // namespace

BOOL DriverConfigDsn(SQLHWND window, WORD request, const void* driver, const void* attributes,
                     bool wide) {
  // The installer is C: nothing may leave this call as an exception.
  try {
    return ConfigDsnRequest(window, request, driver, attributes, wide);
  } catch (const std::exception& error) {
    LOG_ERROR("DSN set-up failed:", error.what());
  } catch (...) {
    LOG_ERROR("DSN set-up failed with an unknown error.");
  }
  return kInstallerFalse;
}
