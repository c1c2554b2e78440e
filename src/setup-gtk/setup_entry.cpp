// The exports of the setup library: the dialog host for the driver, and the installer's
// ConfigDSN/ConfigDSNW handed to the driver library beside this one, so that the installer and the
// driver manager share one driver in the process.
#include <sql.h>

#include <string>

#include "driver/win_config/dialog_host_entry.h"
#include "platform/setup_library.h"
#include "setup-gtk/gtk_dialog_host.h"

namespace {

constexpr const char* kDriverLibraryFileName = "libquarloodbc.so";
constexpr BOOL kSetupFalse = 0;

using ConfigDsnFunction = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);
using ConfigDsnWFunction = BOOL (*)(HWND, WORD, LPCWSTR, LPCWSTR);

template <class Function>
Function DriverEntry(const char* name) {
  std::string error;
  return reinterpret_cast<Function>(
      quarlo::platform::LoadSymbolBesideOwnLibrary(kDriverLibraryFileName, name, error));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void* QuarloSetupDialogHost(unsigned version,
                                                                   QuarloSetupLogFunction log) {
  if (version != kDialogHostInterfaceVersion) {
    if (log != nullptr) log("The dialog library refuses a host of another version.");
    return nullptr;
  }
  static GtkDialogHost host(log);
  return static_cast<DialogHost*>(&host);
}

__attribute__((visibility("default"))) BOOL ConfigDSN(HWND window, WORD request, LPCSTR driver,
                                                      LPCSTR attributes) {
  static const ConfigDsnFunction forward = DriverEntry<ConfigDsnFunction>("ConfigDSN");
  return forward != nullptr ? forward(window, request, driver, attributes) : kSetupFalse;
}

__attribute__((visibility("default"))) BOOL ConfigDSNW(HWND window, WORD request, LPCWSTR driver,
                                                       LPCWSTR attributes) {
  static const ConfigDsnWFunction forward = DriverEntry<ConfigDsnWFunction>("ConfigDSNW");
  return forward != nullptr ? forward(window, request, driver, attributes) : kSetupFalse;
}

}  // extern "C"
