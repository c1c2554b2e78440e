/*
 * Moves values between dialog controls and connection settings, and fills combo boxes and centres
 * dialogs. The list functions look up the settings key for each control id and skip ids without
 * one, so callers pass ids alone. A control that is missing from the form does not stop a
 * transfer: on saving it reads as empty text or as an unticked box.
 */
#include "driver/win_config/dialog_fields.h"

#include "driver/win_config/dsn_field_map.h"
#include "driver/zyl_logger.h"

namespace {

constexpr size_t kComboItemLimit = 4096;

// Cuts at a character boundary, so a cut never leaves half a UTF-8 sequence.
std::string CutToDialogLimit(const std::string& text) {
  if (text.size() <= kDialogTextLimit) return text;
  // text[end] is the first byte to be dropped. If it continues a character, the cut moves back to
  // that character's first byte: for a two-byte character straddling the limit, end drops by 1 and
  // both bytes go.
  size_t end = kDialogTextLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string GetTextFieldFromDialog(const Form& form, int id) {
  const Control* control = form.Find(id);
  return control == nullptr ? std::string() : CutToDialogLimit(control->text);
}

std::string GetTextFromComboBox(const Form& form, int id) {
  const Control* combo = form.Find(id);
  if (combo == nullptr || combo->selected < 0 ||
      combo->selected >= static_cast<int>(combo->items.size())) {
    LOG_MSG("CB_GETCURSEL message failed on item:", id);
    return std::string();
  }
  const std::string& item = combo->items[static_cast<size_t>(combo->selected)];
  // An item of exactly 4096 bytes still passes. A longer one yields an empty string, not a
  // shortened one as text fields do.
  if (item.size() > kComboItemLimit) {
    LOG_MSG("CB_GETLBTEXTLEN message failed on item:", id, ", size:", item.size());
    return std::string();
  }
  return item;
}

void SetTextFieldInDialog(Form& form, const std::string& text, int id) {
  Control* control = form.Find(id);
  if (control == nullptr) {
    LOG_MSG("SetDlgItemText() is failed to set the text value in Dialog.");
    return;
  }
  control->text = text;
}

bool IsCheckBoxChecked(const Form& form, int id) {
  const Control* control = form.Find(id);
  return control != nullptr && control->checked;
}

void LoadFieldFromSettings(const ConnectionSettings& settings, Form& form, const std::string& key,
                           int id) {
  SetTextFieldInDialog(form, settings.GetValue(key), id);
}

void SaveFieldToSettings(ConnectionSettings& settings, const Form& form, const std::string& key,
                         int id) {
  settings.Set(key, GetTextFieldFromDialog(form, id));
}

void LoadFields(const ConnectionSettings& settings, Form& form, const std::vector<int>& ids) {
  for (const int id : ids) {
    const std::string key = GetDsnNameField(id);
    if (!key.empty()) LoadFieldFromSettings(settings, form, key, id);
  }
}

void SaveFields(ConnectionSettings& settings, const Form& form, const std::vector<int>& ids) {
  for (const int id : ids) {
    const std::string key = GetDsnNameField(id);
    if (!key.empty()) SaveFieldToSettings(settings, form, key, id);
  }
}

void LoadCheckBoxes(const ConnectionSettings& settings, Form& form, const std::vector<int>& ids) {
  for (const int id : ids) {
    const std::string key = GetDsnNameField(id);
    Control* box = form.Find(id);
    // Only the exact value "1" ticks the box; any other value clears it.
    if (!key.empty() && box != nullptr) box->checked = settings.GetValue(key) == "1";
  }
}

void SaveCheckBoxes(ConnectionSettings& settings, const Form& form, const std::vector<int>& ids) {
  for (const int id : ids) {
    const std::string key = GetDsnNameField(id);
    // Writes "0" as well as "1", so that unticking a box replaces a stored "1".
    if (!key.empty()) settings.Set(key, IsCheckBoxChecked(form, id) ? "1" : "0");
  }
}

void FillComboBox(Form& form, int id, const std::vector<std::string>& items,
                  const std::string& value) {
  form.ResetContent(id);
  for (const std::string& item : items) form.AddItem(id, item);
  // Selecting comes last because the value is looked for among the items just added.
  form.SelectByPrefix(id, value);
}

// Keeps the dialog's size and may place it outside a smaller parent: for a parent from 100 to 300
// and a dialog 233 wide, -33 / 2 gives -16, so the dialog runs from 84 to 317.
Rect CenteredRect(const Rect& parent, const Rect& dialog) {
  // Integer division rounds toward zero, as the placement rule asks.
  const int left = parent.left + (parent.Width() - dialog.Width()) / 2;
  const int top = parent.top + (parent.Height() - dialog.Height()) / 2;
  return Rect{left, top, left + dialog.Width(), top + dialog.Height()};
}

// Falls back to the desktop when there is no parent rectangle. Only the position changes, so
// calling it again gives the same result.
void CenterDialog(Form& form) {
  form.bounds = CenteredRect(form.parent_bounds.value_or(form.desktop_bounds), form.bounds);
}
