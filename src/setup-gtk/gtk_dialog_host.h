#pragma once
// The dialog host on GTK 3: each form becomes a top-level window of its own, laid out from its
// dialog units, run modally on the thread that started the toolkit.

#include <map>
#include <mutex>
#include <thread>

#include "driver/win_config/dialog_host.h"

typedef struct _GtkWidget GtkWidget;

class GtkDialogHost : public DialogHost {
 public:
  using LogFunction = void (*)(const char* line);
  explicit GtkDialogHost(LogFunction log) : log_(log) {}

  // kDialogCannotShow when the toolkit cannot start (no reachable display) or on a thread other
  // than the one that started it.
  int RunModal(SQLHWND parent_window, const Form* parent_form, Form& form,
               DialogProcedure& procedure) override;

  // The widget names the host gives its controls ("control-<id>"), for tools that drive dialogs.
  static constexpr const char* kControlNamePrefix = "control-";

 private:
  enum class ToolkitState { kNotStarted, kStarted, kFailed };
  bool ToolkitReady();
  void Log(const char* line) const;

  LogFunction log_;
  std::mutex mutex_;
  ToolkitState state_ = ToolkitState::kNotStarted;
  std::thread::id toolkit_thread_;
  std::map<const Form*, GtkWidget*> open_windows_;  // for nesting: a dialog stays above its parent
};
