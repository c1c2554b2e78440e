#pragma once
// The control map: each input control of the set-up dialogs stands for one setting key, and these
// 90 keys are also what every DSN entry holds.

#include <string>
#include <vector>

enum class ControlKind { kEdit, kComboBox, kCheckBox, kPushButton, kStatic, kGroupBox };

struct DsnField {
  int id;
  int dialog;
  ControlKind kind;
  bool editable;  // combo boxes: with an edit part (false: list only)
  bool masked;    // edits whose text is never shown
  const char* label;
  const char* key;
};

// The 90 fields in the order of their dialogs.
const std::vector<DsnField>& DsnFieldList();

// The field of a control id, or null.
const DsnField* FindDsnField(int id);

// The setting key of a control id; empty (and a log line with the id) when the id has none.
std::string GetDsnNameField(int id);

// The keys whose values are stored protected, never in the clear.
bool IsProtectedDsnKey(const std::string& key);
