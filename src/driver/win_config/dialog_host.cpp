/*
 * Picks the host at each request: the installed one first, then the setup library's, and otherwise
 * a fallback that logs and shows nothing, so callers get a usable reference and need no null
 * check.
 */
#include "driver/win_config/dialog_host.h"

#include <atomic>

#include "driver/win_config/setup_library_host.h"
#include "driver/zyl_logger.h"

namespace {

std::atomic<DialogHost*> installed_host{nullptr};

}  // namespace

int NullDialogHost::RunModal(SQLHWND, const Form*, Form&, DialogProcedure&) {
  LOG_ERROR("No dialog can be shown: there is no display or no dialog library.");
  return kDialogCannotShow;
}

DialogHost& CurrentDialogHost() {
  static NullDialogHost null_host;
  DialogHost* host = installed_host.load();
  if (host == nullptr) host = SetupLibraryDialogHost();
  return host != nullptr ? *host : null_host;
}

void InstallDialogHost(DialogHost* host) { installed_host.store(host); }
