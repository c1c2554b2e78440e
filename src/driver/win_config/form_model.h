#pragma once
// What a dialog shows, as plain data: its controls with their texts, items, states and places.
// The dialog logic reads and changes only this; a dialog host renders it and turns the user's
// actions into changes and notifications.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/win_config/dsn_field_map.h"

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect& other) const {
    return left == other.left && top == other.top && right == other.right && bottom == other.bottom;
  }
};

// The notification codes a control sends with its id.
inline constexpr int kButtonClicked = 0;
inline constexpr int kComboSelectionChanged = 1;
inline constexpr int kComboEditChanged = 5;
inline constexpr int kEditChanged = 768;
inline constexpr int kComboSetFocus = 3;
inline constexpr int kComboKillFocus = 4;
inline constexpr int kEditSetFocus = 256;
inline constexpr int kEditKillFocus = 512;

// Dialog results.
inline constexpr int kDialogOk = 1;
inline constexpr int kDialogCancel = 2;
inline constexpr int kDialogCannotShow = -1;

inline constexpr int kNoItem = -1;

struct Control {
  Control() = default;
  Control(int control_id, ControlKind control_kind, std::string control_text = std::string())
      : id(control_id), kind(control_kind), text(std::move(control_text)) {}

  int id = 0;
  ControlKind kind = ControlKind::kEdit;
  std::string text;  // an edit's text, a combo box's edit part, a caption
  bool masked = false;
  bool editable = true;  // edits and combo boxes' edit parts: the user may type (not read-only)
  bool sorted = false;   // combo boxes: the list keeps its items sorted
  bool multiline = false;       // edits: several lines, scrolled (the connection test's result)
  bool default_button = false;  // push buttons: the one the Enter key presses
  std::vector<std::string> items;
  int selected = kNoItem;
  bool checked = false;
  bool enabled = true;
  bool visible = true;
  Rect bounds;
  int label_for = 0;  // a static text: the control it labels (shown and hidden with it)
};

class Form {
 public:
  Control& Add(Control control);
  Control* Find(int id);
  const Control* Find(int id) const;
  const std::vector<Control>& Controls() const { return controls_; }

  // Combo boxes. Adding to a sorted list inserts in order (ignoring case) and gives the index.
  void ResetContent(int id);
  int AddItem(int id, const std::string& item);
  // The select-string search: from the item after `start` (kNoItem: from the first), wrapping
  // round, the first item that begins with `prefix` ignoring case becomes selected and its text
  // the edit text. An empty prefix selects nothing. Returns the index or kNoItem.
  int SelectByPrefix(int id, std::string_view prefix, int start = 0);
  // A selection made by the user: kNoItem clears it.
  void SetSelection(int id, int index);

  // Enabled and visible states; a static that labels the control follows its visibility.
  void Enable(int id, bool enabled);
  void Show(int id, bool visible);
  bool IsEnabled(int id) const;
  bool IsVisible(int id) const;

  void End(int result) { result_ = result; }
  const std::optional<int>& Result() const { return result_; }

  std::string caption;
  Rect bounds;
  // The parent window's rectangle; none when the dialog has no parent (the desktop is used).
  std::optional<Rect> parent_bounds;
  Rect desktop_bounds{0, 0, 1920, 1080};

 private:
  std::vector<Control> controls_;
  std::optional<int> result_;
};

// The logic of one dialog: it is initialised once, then told of each notification until it ends
// the form with a result.
class DialogProcedure {
 public:
  virtual ~DialogProcedure() = default;
  virtual void OnInit(Form& form) = 0;
  virtual void OnCommand(Form& form, int id, int code) = 0;
};
