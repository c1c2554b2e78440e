#pragma once
// The set-up dialogs and the passcode dialog as data: caption, size and controls in tab order, in dialog units. Any host
// renders a dialog from its description; the logic never depends on where a control sits.

#include <string>
#include <utility>
#include <vector>

#include "driver/win_config/form_model.h"

struct ControlDescription {
  ControlDescription(int control_id, ControlKind control_kind, std::string control_text,
                     Rect control_bounds)
      : id(control_id), kind(control_kind), text(std::move(control_text)), bounds(control_bounds) {}

  int id;
  ControlKind kind;
  std::string text;  // label, caption or button text
  Rect bounds;
  int label_for = 0;
  bool masked = false;
  bool editable = true;
  bool sorted = false;
  bool multiline = false;
  bool default_button = false;
  std::vector<std::string> items;
};

struct DialogDescription {
  int id;
  std::string caption;
  int width;
  int height;
  std::vector<ControlDescription> controls;
};

// The items of the combo boxes, in the order they are added.
extern const std::vector<std::string> kEncryptionOptionItems;
extern const std::vector<std::string> kLogLevelItems;
extern const std::vector<std::string> kResultFetcherItems;
extern const std::vector<std::string> kAuthenticationTypeItems;
extern const std::vector<std::string> kOktaMfaTypeItems;

const std::vector<DialogDescription>& DialogDescriptions();
// Null for an id without a description.
const DialogDescription* FindDialogDescription(int id);
// A form holding the dialog's controls as its template creates them (enabled, visible).
Form BuildForm(const DialogDescription& description);
