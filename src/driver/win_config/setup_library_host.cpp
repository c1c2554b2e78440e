/*
 * Finds the dialog host in a library beside the driver and keeps the pointer for later calls. The
 * entry function is given the interface version and a log callback, and answers with a host or
 * null.
 */
#include "driver/win_config/setup_library_host.h"

#include <string>

#include "driver/win_config/dialog_host_entry.h"
#include "driver/zyl_logger.h"
#include "platform/setup_library.h"

namespace {

void LogSetupLibraryLine(const char* line) {
  if (line != nullptr) LOG_MSG(std::string(line));
}

DialogHost* LoadSetupLibraryHost() {
  std::string error;
  void* entry = quarlo::platform::LoadSymbolBesideOwnLibrary(kSetupLibraryFileName,
                                                             kDialogHostEntryName, error);
  if (entry == nullptr) {
    LOG_ERROR("The dialog library is not available:", error);
    return nullptr;
  }
  void* host = reinterpret_cast<QuarloSetupDialogHostFunction>(entry)(kDialogHostInterfaceVersion,
                                                                      LogSetupLibraryLine);
  if (host == nullptr) {
    LOG_ERROR("The dialog library refused the host version:", kDialogHostInterfaceVersion);
    return nullptr;
  }
  return static_cast<DialogHost*>(host);
}

}  // namespace

DialogHost* SetupLibraryDialogHost() {
  if (!quarlo::platform::DisplayAvailable()) return nullptr;
  // A static local is initialised once, even with concurrent callers, so a failed load is
  // remembered as null and not retried. The display test comes first so that a call without a
  // display does not use up that one attempt.
  static DialogHost* const host = LoadSetupLibraryHost();
  return host;
}
