#pragma once
// Running one set-up dialog through the scripted host on a context of the test's own.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/odbc_handles/handle_test_support.h"
#include "driver/win_config/dialog_descriptions.h"
#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/dsn_field_map.h"
#include "driver/win_config/show_dialog.h"
#include "support/scripted_dialog_host.h"

// The control id of a setting key (the test's own look-up, so a wrong map shows).
inline int IdOf(const std::string& key) {
  for (const DsnField& field : DsnFieldList()) {
    if (key == field.key) return field.id;
  }
  ADD_FAILURE() << "no control for " << key;
  return 0;
}

// The non-empty settings, the way every reader sees them.
inline std::map<std::string, std::string> NonEmpty(const ConnectionSettings& settings) {
  std::map<std::string, std::string> values;
  for (const auto& [key, value] : settings.GetAll()) {
    if (!value.empty()) values.emplace(key, value);
  }
  return values;
}

inline bool Overlap(const Rect& a, const Rect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Pairs of visible controls (group boxes frame others, so they are left out) that cover each
// other, and controls outside the dialog.
inline std::vector<std::string> LayoutFaults(const Form& form) {
  std::vector<std::string> faults;
  const auto& controls = form.Controls();
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& a = controls[i];
    if (!a.visible || a.kind == ControlKind::kGroupBox) continue;
    if (a.bounds.left < 0 || a.bounds.top < 0 || a.bounds.right > form.bounds.Width() ||
        a.bounds.bottom > form.bounds.Height()) {
      faults.push_back(std::to_string(a.id) + " outside");
    }
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const Control& b = controls[j];
      if (b.visible && b.kind != ControlKind::kGroupBox && Overlap(a.bounds, b.bounds)) {
        faults.push_back(std::to_string(a.id) + "/" + std::to_string(b.id));
      }
    }
  }
  return faults;
}

class DialogTest : public LoggedTest {
 protected:
  int Run(int dialog_id, DialogProcedure& procedure,
          quarlo::testing::ScriptedDialogHost::Script script) {
    host_.AddScript(std::move(script));
    return ShowDialog(dialog_id, nullptr, nullptr, procedure);
  }
  const Form& Opened() const { return host_.opened().back(); }
  const Form& Closed() const { return host_.closed().back(); }

  quarlo::testing::ScriptedDialogHost host_;
  DsnConfigContext context_;
};
