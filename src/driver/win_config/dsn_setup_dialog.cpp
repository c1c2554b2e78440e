#include "driver/win_config/dsn_setup_dialog.h"

#include <mutex>
#include <utility>

#include "driver/zyl_logger.h"

namespace {

std::mutex runner_mutex;
DsnSetupDialogRunner replaced_runner;

}  // namespace

int ShowDsnSetupDialog(DsnConfigContext& context) {
  DsnSetupDialogRunner runner;
  {
    std::lock_guard<std::mutex> lock(runner_mutex);
    runner = replaced_runner;
  }
  if (!runner) {
    LOG_ERROR("The DSN set-up dialog is not available.");
    return kDialogCannotShow;
  }
  return runner(CurrentDialogHost(), context);
}

void ReplaceDsnSetupDialog(DsnSetupDialogRunner runner) {
  std::lock_guard<std::mutex> lock(runner_mutex);
  replaced_runner = std::move(runner);
}
