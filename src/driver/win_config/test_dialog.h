#pragma once
// The connection test (102): one real connection attempt with the dialog's settings, on an
// environment and a connection of its own, and its outcome as text.

#include <string>

#include "driver/connection_settings.h"
#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/form_model.h"

// Appends the outcome to `result`; true when the connection was made. Never throws, and frees
// both handles on every path. The settings reach the connect path as values, never as connection
// string text, so no character of them is read as syntax; the stored entry the DSN names fills
// what they leave empty.
bool TestConnection(const ConnectionSettings& settings, std::string& result);

class TestDialog : public DialogProcedure {
 public:
  explicit TestDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override;
  void OnCommand(Form& form, int id, int code) override;

 private:
  DsnConfigContext& context_;
};
