#pragma once
// What the set-up dialog and its option dialogs edit: every change goes to `settings`; whether
// anything reaches a DSN entry is decided by whoever opened the dialog.

#include <sql.h>

#include <string>

#include "driver/connection_settings.h"

struct DsnConfigContext {
  DsnConfigContext() { settings.SetDefaults(); }
  // Over a copy of settings that already hold their defaults (the connection prompt's).
  explicit DsnConfigContext(const ConnectionSettings& from) : settings(from) {}

  SQLHWND parent_window = nullptr;  // passed to the host as it came, never dereferenced
  std::string driver_name;
  std::string dsn_name;  // the entry's name as the installer gave it
  ConnectionSettings settings;
  bool prompt = false;  // set only by the connection prompt
};
