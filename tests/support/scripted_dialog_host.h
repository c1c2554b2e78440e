#pragma once
// A dialog host for tests: each dialog that opens plays the next script of user actions (type,
// select, check, press, escape, look), in the order the dialogs open, nested ones included. Actions on a
// control the user could not reach (missing, hidden, disabled, not editable) change nothing and
// are recorded as refused. A script that ends before its dialog does closes it with Cancel.
//
// Header-only: the driver's tests include it, and they link the driver it hosts.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/win_config/dialog_host.h"

namespace quarlo::testing {

struct DialogAction {
  enum class Kind { kType, kSelect, kCheck, kPress, kEscape, kLook };
  Kind kind = Kind::kPress;
  int id = 0;
  std::string text;
  bool checked = false;
  std::function<void(const Form&)> look;
};

inline DialogAction Type(int id, std::string text) {
  return {DialogAction::Kind::kType, id, std::move(text), false, nullptr};
}
inline DialogAction Select(int id, std::string item) {
  return {DialogAction::Kind::kSelect, id, std::move(item), false, nullptr};
}
inline DialogAction Check(int id, bool checked) {
  return {DialogAction::Kind::kCheck, id, std::string(), checked, nullptr};
}
inline DialogAction Press(int id) {
  return {DialogAction::Kind::kPress, id, std::string(), false, nullptr};
}
// The Escape key or the close box: the platform's Cancel, with or without a Cancel button.
inline DialogAction Escape() {
  return {DialogAction::Kind::kEscape, kDialogCancel, std::string(), false, nullptr};
}
inline DialogAction Look(std::function<void(const Form&)> look) {
  return {DialogAction::Kind::kLook, 0, std::string(), false, std::move(look)};
}

class ScriptedDialogHost : public DialogHost {
 public:
  using Script = std::vector<DialogAction>;

  ScriptedDialogHost() { InstallDialogHost(this); }
  ~ScriptedDialogHost() override { InstallDialogHost(nullptr); }
  ScriptedDialogHost(const ScriptedDialogHost&) = delete;
  ScriptedDialogHost& operator=(const ScriptedDialogHost&) = delete;

  void AddScript(Script script) { scripts_.push_back(std::move(script)); }

  int RunModal(SQLHWND parent_window, const Form* parent_form, Form& form,
               DialogProcedure& procedure) override {
    parents_.push_back(parent_window);
    if (parent_form != nullptr) form.parent_bounds = parent_form->bounds;
    if (scripts_.empty()) {
      ADD_FAILURE() << "a dialog opened that no script was written for";
      return kDialogCannotShow;
    }
    Script script = std::move(scripts_.front());
    scripts_.pop_front();
    procedure.OnInit(form);
    opened_.push_back(form);
    for (const DialogAction& action : script) {
      if (form.Result()) break;
      Play(form, procedure, action);
    }
    closed_.push_back(form);
    return form.Result().value_or(kDialogCancel);
  }

  // Each dialog's form right after its initialisation, and when it closed, in opening order.
  const std::vector<Form>& opened() const { return opened_; }
  const std::vector<Form>& closed() const { return closed_; }
  const std::vector<SQLHWND>& parents() const { return parents_; }
  // "kind id" of each refused action.
  const std::vector<std::string>& refused() const { return refused_; }
  bool AllScriptsPlayed() const { return scripts_.empty(); }

 private:
  static bool Reachable(const Control* control) {
    return control != nullptr && control->visible && control->enabled;
  }

  void Refuse(const char* kind, int id) {
    refused_.push_back(std::string(kind) + " " + std::to_string(id));
  }

  void Play(Form& form, DialogProcedure& procedure, const DialogAction& action) {
    Control* control = form.Find(action.id);
    switch (action.kind) {
      case DialogAction::Kind::kLook:
        action.look(form);
        return;
      case DialogAction::Kind::kType:
        if (!Reachable(control) || !control->editable ||
            (control->kind != ControlKind::kEdit && control->kind != ControlKind::kComboBox)) {
          return Refuse("type", action.id);
        }
        // Typing into a combo box's edit part changes its text, not the selected item.
        control->text = action.text;
        if (control->kind == ControlKind::kComboBox) {
          return procedure.OnCommand(form, action.id, kComboEditChanged);
        }
        return procedure.OnCommand(form, action.id, kEditChanged);
      case DialogAction::Kind::kSelect: {
        if (!Reachable(control) || control->kind != ControlKind::kComboBox) {
          return Refuse("select", action.id);
        }
        int index = kNoItem;
        for (size_t i = 0; i < control->items.size(); ++i) {
          if (control->items[i] == action.text) index = static_cast<int>(i);
        }
        if (index == kNoItem) return Refuse("select", action.id);
        form.SetSelection(action.id, index);
        return procedure.OnCommand(form, action.id, kComboSelectionChanged);
      }
      case DialogAction::Kind::kCheck:
        if (!Reachable(control) || control->kind != ControlKind::kCheckBox) {
          return Refuse("check", action.id);
        }
        control->checked = action.checked;
        return procedure.OnCommand(form, action.id, kButtonClicked);
      case DialogAction::Kind::kPress:
        if (!Reachable(control) || control->kind != ControlKind::kPushButton) {
          return Refuse("press", action.id);
        }
        return procedure.OnCommand(form, action.id, kButtonClicked);
      case DialogAction::Kind::kEscape:
        return procedure.OnCommand(form, kDialogCancel, kButtonClicked);
    }
  }

  std::deque<Script> scripts_;
  std::vector<Form> opened_;
  std::vector<Form> closed_;
  std::vector<SQLHWND> parents_;
  std::vector<std::string> refused_;
};

}  // namespace quarlo::testing
