#include "driver/win_config/dialog_host.h"

#include <atomic>

#include "driver/zyl_logger.h"

namespace {

std::atomic<DialogHost*> installed_host{nullptr};

}  // namespace

int NullDialogHost::RunModal(SQLHWND, const Form*, Form&, DialogProcedure&) {
  LOG_ERROR("No dialog can be shown: no dialog host is installed.");
  return kDialogCannotShow;
}

DialogHost& CurrentDialogHost() {
  static NullDialogHost null_host;
  DialogHost* host = installed_host.load();
  return host != nullptr ? *host : null_host;
}

void InstallDialogHost(DialogHost* host) { installed_host.store(host); }
