#pragma once
// Moving one value between a dialog's control and the settings, the behaviour every set-up dialog
// shares (centring), and the limit of a control's text. Failures are log lines, never errors.

#include <string>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/win_config/form_model.h"

// What a text control hands over: at most this many bytes (never a split character).
inline constexpr size_t kDialogTextLimit = 4095;

// The control's text cut to the limit; empty when the control does not exist.
std::string GetTextFieldFromDialog(const Form& form, int id);
// The selected item's text; empty (and a log line) with no selection. Never the edit part.
std::string GetTextFromComboBox(const Form& form, int id);
void SetTextFieldInDialog(Form& form, const std::string& text, int id);
bool IsCheckBoxChecked(const Form& form, int id);

void LoadFieldFromSettings(const ConnectionSettings& settings, Form& form, const std::string& key,
                           int id);
void SaveFieldToSettings(ConnectionSettings& settings, const Form& form, const std::string& key,
                         int id);

// By control id, the key from the control map: edits and combo edit parts as text, check boxes
// checked exactly for "1" and saved as "1" or "0".
void LoadFields(const ConnectionSettings& settings, Form& form, const std::vector<int>& ids);
void SaveFields(ConnectionSettings& settings, const Form& form, const std::vector<int>& ids);
void LoadCheckBoxes(const ConnectionSettings& settings, Form& form, const std::vector<int>& ids);
void SaveCheckBoxes(ConnectionSettings& settings, const Form& form, const std::vector<int>& ids);

// Empties the combo box, adds the items in order and selects the value by prefix search.
void FillComboBox(Form& form, int id, const std::vector<std::string>& items,
                  const std::string& value);

// The top-left corner that centres `dialog` on `parent` (halves rounded toward zero).
Rect CenteredRect(const Rect& parent, const Rect& dialog);
// Centres the form on its parent, or on the desktop without one.
void CenterDialog(Form& form);
