/*
 * Shows a Form as a modal GTK window and runs it against a DialogProcedure until the form has a
 * result. A signal handler writes the user's change into the matching Control, Notify hands the
 * command to the procedure, and SyncFromForm then copies the form back onto the widgets. While it
 * copies, syncing_ is set, so the signals it raises are not taken for user input. The constructor
 * builds, measures and places the widgets before Run calls OnInit. RunModal checks the toolkit
 * first and maps open windows, so that a nested dialog finds its parent.
 */
#include "setup-gtk/gtk_dialog_host.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "driver/win_config/form_model.h"

namespace {

// What an edit holds, in bytes of UTF-8 as the dialogs hand text over: whatever the user types
// beyond it is refused at once, so nothing shown is cut when the dialog reads it.
constexpr size_t kGtkEntryByteLimit = 4095;

class GtkModalDialog;

// One control's widgets: `widget` sits in the layout; `input` takes the user's text (the entry of
// an editable combo box, the text view of a multi-line edit), else it is `widget` itself.
struct GtkControlWidgets {
  // The static handlers receive only this struct as their data, so it has to lead back to the
  // dialog.
  GtkModalDialog* dialog = nullptr;
  int id = 0;
  GtkWidget* widget = nullptr;
  GtkWidget* input = nullptr;
  // The items last written to the combo box. SyncControl compares them with the form's list and
  // refills the box only when they differ.
  std::vector<std::string> shown_items;
};

// Signal handlers hold raw pointers to this object and to the structs in controls_, so it cannot
// be copied. The destructor destroys the window in its body, while those members still exist.
class GtkModalDialog {
 public:
  GtkModalDialog(Form& form, DialogProcedure& procedure, GtkWidget* parent,
                 GtkDialogHost::LogFunction log);
  ~GtkModalDialog() { gtk_widget_destroy(window_); }
  GtkModalDialog(const GtkModalDialog&) = delete;
  GtkModalDialog& operator=(const GtkModalDialog&) = delete;

  GtkWidget* window() const { return window_; }
  int Run();

 private:
  Control* ControlOf(const GtkControlWidgets& widgets) { return form_.Find(widgets.id); }
  void BuildWidgets();
  GtkControlWidgets& AddWidgets(const Control& control);
  void MeasureDialogUnits();
  Rect ToPixels(const Rect& units) const;
  void PlaceWidgets();
  void SyncFromForm();
  void SyncControl(GtkControlWidgets& widgets, const Control& control);
  void Notify(int id, int code);

  static void OnInsertText(GtkEditable* editable, const gchar* text, gint length, gint* position,
                           gpointer data);
  static void OnEntryChanged(GtkEditable* editable, gpointer data);
  static void OnComboChanged(GtkComboBox* combo, gpointer data);
  static void OnComboEntryChanged(GtkEditable* editable, gpointer data);
  static void OnToggled(GtkToggleButton* button, gpointer data);
  static void OnClicked(GtkButton* button, gpointer data);
  static gboolean OnFocusIn(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean OnFocusOut(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data);
  static gboolean OnDelete(GtkWidget* widget, GdkEvent* event, gpointer data);

  Form& form_;
  DialogProcedure& procedure_;
  GtkDialogHost::LogFunction log_;
  GtkWidget* window_;
  GtkWidget* fixed_;
  // Held by pointer because the handlers keep each struct's address, which must not change when
  // the vector grows or takes ownership.
  std::vector<std::unique_ptr<GtkControlWidgets>> controls_;
  // Pixels per dialog unit. These starting values stay in use if the font reports no size, and
  // they are still raised for widgets that need more room.
  double unit_x_ = 1.5;
  double unit_y_ = 2.0;
  bool syncing_ = false;
  // Set only while Run is inside its main loop; Notify tests it before asking the loop to quit.
  GMainLoop* loop_ = nullptr;
};

GtkModalDialog::GtkModalDialog(Form& form, DialogProcedure& procedure, GtkWidget* parent,
                               GtkDialogHost::LogFunction log)
    : form_(form), procedure_(procedure), log_(log) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), form.caption.c_str());
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(parent));
  fixed_ = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window_), fixed_);
  // Both window handlers get the dialog itself as data, not a GtkControlWidgets as the control
  // handlers do. A connected key handler runs before the window passes the key to the focused
  // widget.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
  // The order matters: measuring asks the built widgets for their minimum sizes, and placing needs
  // the final units.
  BuildWidgets();
  MeasureDialogUnits();
  PlaceWidgets();
}

void GtkModalDialog::BuildWidgets() {
  controls_.reserve(form_.Controls().size());
  // Group boxes first, so the controls they frame are drawn over them.
  for (const bool groups : {true, false}) {
    for (const Control& control : form_.Controls()) {
      if ((control.kind == ControlKind::kGroupBox) == groups) AddWidgets(control);
    }
  }
}

// Creates and connects the widgets of one control. Edits and combo boxes start empty here; the
// first SyncFromForm in Run fills them and applies the enabled and visible states.
GtkControlWidgets& GtkModalDialog::AddWidgets(const Control& control) {
  auto widgets = std::make_unique<GtkControlWidgets>();
  widgets->dialog = this;
  widgets->id = control.id;
  // Taken before the unique_ptr moves into controls_; the struct stays at the same address, so the
  // handlers can keep using it.
  GtkControlWidgets* data = widgets.get();
  switch (control.kind) {
    case ControlKind::kEdit:
      if (control.multiline) {
        widgets->input = gtk_text_view_new();
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(widgets->input), GTK_WRAP_WORD_CHAR);
        widgets->widget = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widgets->widget), GTK_POLICY_AUTOMATIC,
                                       GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widgets->widget), GTK_SHADOW_IN);
        gtk_container_add(GTK_CONTAINER(widgets->widget), widgets->input);
      } else {
        widgets->widget = widgets->input = gtk_entry_new();
        GtkEntry* entry = GTK_ENTRY(widgets->input);
        // An entry otherwise asks for a wide default minimum, which MeasureDialogUnits would
        // answer by stretching the whole layout.
        gtk_entry_set_width_chars(entry, 1);
        // Enter in the edit presses the default button, which Run selects once the window is
        // shown.
        gtk_entry_set_activates_default(entry, TRUE);
        g_signal_connect(widgets->input, "insert-text", G_CALLBACK(OnInsertText), data);
        // Invisible-character mode: a secret is never drawn.
        gtk_entry_set_visibility(entry, control.masked ? FALSE : TRUE);
        g_signal_connect(widgets->input, "changed", G_CALLBACK(OnEntryChanged), data);
      }
      g_signal_connect(widgets->input, "focus-in-event", G_CALLBACK(OnFocusIn), data);
      g_signal_connect(widgets->input, "focus-out-event", G_CALLBACK(OnFocusOut), data);
      break;
    case ControlKind::kComboBox:
      if (control.editable) {
        widgets->widget = gtk_combo_box_text_new_with_entry();
        widgets->input = gtk_bin_get_child(GTK_BIN(widgets->widget));
        GtkEntry* entry = GTK_ENTRY(widgets->input);
        gtk_entry_set_width_chars(entry, 1);
        gtk_entry_set_activates_default(entry, TRUE);
        g_signal_connect(widgets->input, "insert-text", G_CALLBACK(OnInsertText), data);
        g_signal_connect(widgets->input, "changed", G_CALLBACK(OnComboEntryChanged), data);
      } else {
        widgets->widget = widgets->input = gtk_combo_box_text_new();
      }
      // An editable combo box has two "changed" signals, one from the box for a chosen item and
      // one from its entry for text. Each has its own handler so that the procedure gets the right
      // code.
      g_signal_connect(widgets->widget, "changed", G_CALLBACK(OnComboChanged), data);
      g_signal_connect(widgets->input, "focus-in-event", G_CALLBACK(OnFocusIn), data);
      g_signal_connect(widgets->input, "focus-out-event", G_CALLBACK(OnFocusOut), data);
      break;
    case ControlKind::kCheckBox:
      widgets->widget = widgets->input = gtk_check_button_new_with_label(control.text.c_str());
      g_signal_connect(widgets->widget, "toggled", G_CALLBACK(OnToggled), data);
      break;
    case ControlKind::kPushButton:
      widgets->widget = widgets->input = gtk_button_new_with_label(control.text.c_str());
      // GTK lets a widget grab the default only if it has this flag, so it must be set before Run
      // does so.
      gtk_widget_set_can_default(widgets->widget, control.default_button ? TRUE : FALSE);
      g_signal_connect(widgets->widget, "clicked", G_CALLBACK(OnClicked), data);
      break;
    case ControlKind::kStatic:
      widgets->widget = widgets->input = gtk_label_new(control.text.c_str());
      gtk_label_set_xalign(GTK_LABEL(widgets->widget), 0.0F);
      gtk_label_set_yalign(GTK_LABEL(widgets->widget), 0.0F);
      break;
    case ControlKind::kGroupBox:
      widgets->widget = widgets->input = gtk_frame_new(control.text.c_str());
      break;
  }
  const std::string name = GtkDialogHost::kControlNamePrefix + std::to_string(control.id);
  gtk_widget_set_name(widgets->widget, name.c_str());
  // The position is provisional: pixel positions are known only after all widgets have been
  // measured, and PlaceWidgets then moves each one.
  gtk_fixed_put(GTK_FIXED(fixed_), widgets->widget, 0, 0);
  controls_.push_back(std::move(widgets));
  return *controls_.back();
}

// A dialog unit is a quarter of the font's average character width across and an eighth of its
// height down. A theme may draw a widget larger than that box; then the units grow until every
// control fits its box, so the layout keeps its proportions and nothing covers anything.
void GtkModalDialog::MeasureDialogUnits() {
  PangoContext* context = gtk_widget_get_pango_context(window_);
  PangoFontMetrics* metrics = pango_context_get_metrics(
      context, pango_context_get_font_description(context), pango_context_get_language(context));
  // Pango reports sizes in PANGO_SCALE steps per pixel. An average character 8 pixels wide and a
  // font 16 pixels high give 8 / 4 = 2 and 16 / 8 = 2 pixels per unit.
  const double width = pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE);
  const double height = (pango_font_metrics_get_ascent(metrics) +
                         pango_font_metrics_get_descent(metrics)) /
                        double(PANGO_SCALE);
  pango_font_metrics_unref(metrics);
  if (width > 0) unit_x_ = width / 4.0;
  if (height > 0) unit_y_ = height / 8.0;
  for (const auto& widgets : controls_) {
    const Control* control = ControlOf(*widgets);
    // A group box only frames other controls, so its own minimum does not count towards the units.
    if (control == nullptr || control->kind == ControlKind::kGroupBox) continue;
    // A hidden widget asks for no room at all; the form's states are applied afterwards.
    gtk_widget_show_all(widgets->widget);
    int minimum_width = 0;
    int minimum_height = 0;
    gtk_widget_get_preferred_width(widgets->widget, &minimum_width, nullptr);
    gtk_widget_get_preferred_height(widgets->widget, &minimum_height, nullptr);
    // One pixel over, so rounding the edges never leaves a box below its minimum.
    if (control->bounds.Width() > 0)
      unit_x_ = std::max(unit_x_, (minimum_width + 1.0) / control->bounds.Width());
    // A box without height is skipped, as it would divide by zero. For example, a widget at least
    // 34 pixels high in a box of 14 units needs (34 + 1) / 14 = 2.5 pixels per unit; a unit_y_ of
    // 2.0 then rises to 2.5 for the whole dialog.
    if (control->bounds.Height() > 0)
      unit_y_ = std::max(unit_y_, (minimum_height + 1.0) / control->bounds.Height());
  }
}

// With unit_x_ at 1.5, a box from 0 to 7 ends at 10.5, rounded to 11, and its neighbour from 7 to
// 10 starts at the same 11 and ends at 15. Rounding the neighbour's width of 4.5 by itself would
// give 5 and push it to 16.
Rect GtkModalDialog::ToPixels(const Rect& units) const {
  // Edges, not sizes, are rounded: boxes that touch in dialog units touch in pixels.
  return Rect{static_cast<int>(std::lround(units.left * unit_x_)),
              static_cast<int>(std::lround(units.top * unit_y_)),
              static_cast<int>(std::lround(units.right * unit_x_)),
              static_cast<int>(std::lround(units.bottom * unit_y_))};
}

// Must run once per dialog: it replaces form_.bounds, read here in dialog units, with the pixel
// size, and a second run would scale that again.
void GtkModalDialog::PlaceWidgets() {
  for (const auto& widgets : controls_) {
    const Control* control = ControlOf(*widgets);
    const Rect box = ToPixels(control->bounds);
    gtk_fixed_move(GTK_FIXED(fixed_), widgets->widget, box.left, box.top);
    gtk_widget_set_size_request(widgets->widget, box.Width(), box.Height());
  }
  const Rect whole = ToPixels(Rect{0, 0, form_.bounds.Width(), form_.bounds.Height()});
  gtk_widget_set_size_request(fixed_, whole.Width(), whole.Height());
  // From here on the form's own rectangle is in pixels of the screen, for centring.
  form_.bounds = whole;
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor; the first one then serves. With no monitor at all,
  // desktop_bounds keeps the value it had.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // GDK gives a position and a size, while Rect holds edges: x 0, y 30, width 1920 and height
    // 1050 become 0, 30, 1920, 1080.
    form_.desktop_bounds = Rect{area.x, area.y, area.x + area.width, area.y + area.height};
  }
}

void GtkModalDialog::SyncFromForm() {
  // GTK emits change signals from inside the setters, so the flag covers every signal this loop
  // causes. Without it, each write would come back as a command to the procedure.
  syncing_ = true;
  for (const auto& widgets : controls_) {
    const Control* control = ControlOf(*widgets);
    if (control != nullptr) SyncControl(*widgets, *control);
  }
  syncing_ = false;
}

// Text, items, selection and check marks are written only where the widget differs from the form.
// A sync follows each keystroke, and leaving an unchanged edit alone keeps the user's cursor in
// place.
void GtkModalDialog::SyncControl(GtkControlWidgets& widgets, const Control& control) {
  switch (control.kind) {
    case ControlKind::kEdit:
      if (control.multiline) {
        GtkTextView* view = GTK_TEXT_VIEW(widgets.input);
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        // The buffer returns a new string that has to be freed, whereas the text of an entry below
        // belongs to the entry.
        gchar* shown = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        if (control.text != shown) gtk_text_buffer_set_text(buffer, control.text.c_str(), -1);
        g_free(shown);
        gtk_text_view_set_editable(view, control.editable ? TRUE : FALSE);
        gtk_text_view_set_cursor_visible(view, control.editable ? TRUE : FALSE);
      } else {
        GtkEntry* entry = GTK_ENTRY(widgets.input);
        if (control.text != gtk_entry_get_text(entry)) gtk_entry_set_text(entry, control.text.c_str());
        gtk_editable_set_editable(GTK_EDITABLE(entry), control.editable ? TRUE : FALSE);
      }
      break;
    case ControlKind::kComboBox: {
      GtkComboBoxText* combo = GTK_COMBO_BOX_TEXT(widgets.widget);
      // The items come before the selection because emptying the list also clears the active item.
      if (widgets.shown_items != control.items) {
        gtk_combo_box_text_remove_all(combo);
        for (const std::string& item : control.items) gtk_combo_box_text_append_text(combo, item.c_str());
        widgets.shown_items = control.items;
      }
      if (gtk_combo_box_get_active(GTK_COMBO_BOX(combo)) != control.selected)
        gtk_combo_box_set_active(GTK_COMBO_BOX(combo), control.selected);
      // The text comes after the selection: making an item active writes its text into the entry,
      // and the form's own text must have the last word.
      if (control.editable && control.text != gtk_entry_get_text(GTK_ENTRY(widgets.input)))
        gtk_entry_set_text(GTK_ENTRY(widgets.input), control.text.c_str());
      break;
    }
    case ControlKind::kCheckBox: {
      GtkToggleButton* box = GTK_TOGGLE_BUTTON(widgets.widget);
      if ((gtk_toggle_button_get_active(box) != FALSE) != control.checked)
        gtk_toggle_button_set_active(box, control.checked ? TRUE : FALSE);
      break;
    }
    case ControlKind::kPushButton:
      if (control.text != gtk_button_get_label(GTK_BUTTON(widgets.widget)))
        gtk_button_set_label(GTK_BUTTON(widgets.widget), control.text.c_str());
      break;
    case ControlKind::kStatic:
      if (control.text != gtk_label_get_text(GTK_LABEL(widgets.widget)))
        gtk_label_set_text(GTK_LABEL(widgets.widget), control.text.c_str());
      break;
    case ControlKind::kGroupBox:
      break;
  }
  gtk_widget_set_sensitive(widgets.widget, control.enabled ? TRUE : FALSE);
  // Measuring has shown every control but the group boxes, so this is also where those the form
  // hides disappear again. Showing includes children, because a multi-line edit is a text view
  // inside a scrolled window.
  if (control.visible && !gtk_widget_get_visible(widgets.widget)) {
    gtk_widget_show_all(widgets.widget);
  } else if (!control.visible && gtk_widget_get_visible(widgets.widget)) {
    gtk_widget_hide(widgets.widget);
  }
}

// The common way from a user's action to the procedure. Once the form has a result, further
// signals are dropped, such as a focus change while the window is being hidden. If the procedure
// throws, the form ends as cancelled, and the usual check below then leaves the loop.
void GtkModalDialog::Notify(int id, int code) {
  if (syncing_ || form_.Result()) return;
  // Nothing may unwind through the toolkit's C frames.
  try {
    procedure_.OnCommand(form_, id, code);
  } catch (const std::exception&) {
    if (log_ != nullptr) log_("A dialog failed; it is closed as cancelled.");
    form_.End(kDialogCancel);
  } catch (...) {
    if (log_ != nullptr) log_("A dialog failed; it is closed as cancelled.");
    form_.End(kDialogCancel);
  }
  // The procedure may have changed any control, not just the one that sent the command, so the
  // whole form is copied back.
  SyncFromForm();
  if (form_.Result() && loop_ != nullptr) g_main_loop_quit(loop_);
}

// Returns the form's result, or kDialogCannotShow if OnInit throws. OnInit already finds the
// form's bounds and desktop_bounds in pixels and can use them to position the window.
int GtkModalDialog::Run() {
  try {
    procedure_.OnInit(form_);
  } catch (...) {
    if (log_ != nullptr) log_("A dialog failed to start.");
    return kDialogCannotShow;
  }
  SyncFromForm();
  // OnInit may end the dialog by itself; the window is then never shown.
  if (form_.Result()) return *form_.Result();
  gtk_window_move(GTK_WINDOW(window_), form_.bounds.left, form_.bounds.top);
  // Shows just the container and the window. Showing all children would bring back the controls
  // that SyncFromForm has hidden.
  gtk_widget_show(fixed_);
  gtk_widget_show(window_);
  for (const auto& widgets : controls_) {
    const Control* control = ControlOf(*widgets);
    if (control->default_button) gtk_widget_grab_default(widgets->widget);
  }
  // Each dialog has its own loop, so a dialog opened from a command can end without ending the one
  // beneath it.
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
  gtk_widget_hide(window_);
  return form_.Result().value_or(kDialogCancel);
}

// Runs before the text goes in. Text that fits is left to GTK; otherwise the part that fits is
// inserted here and the original insertion is stopped. With 4090 bytes held and five two-byte
// characters arriving, 5 bytes are free: two characters go in, and the third would need 6.
void GtkModalDialog::OnInsertText(GtkEditable* editable, const gchar* text, gint length,
                                  gint* position, gpointer data) {
  const size_t held = std::strlen(gtk_entry_get_text(GTK_ENTRY(editable)));
  // A negative length means that the text ends at its null byte.
  const size_t adding = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  if (held + adding <= kGtkEntryByteLimit) return;
  // Only the whole characters that still fit go in.
  const size_t room = held >= kGtkEntryByteLimit ? 0 : kGtkEntryByteLimit - held;
  const gchar* fits = text;
  while (fits < text + adding) {
    const gchar* next = g_utf8_next_char(fits);
    if (static_cast<size_t>(next - text) > room) break;
    fits = next;
  }
  // The insertion below emits the same signal, so this handler is blocked meanwhile to keep it
  // from calling itself. It also moves position past the inserted text, which tells the caller
  // where the cursor belongs.
  g_signal_handlers_block_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), data);
  if (fits > text) gtk_editable_insert_text(editable, text, static_cast<gint>(fits - text), position);
  g_signal_handlers_unblock_by_func(editable, reinterpret_cast<gpointer>(OnInsertText), data);
  // Without this, GTK would go on to insert the full text as well.
  g_signal_stop_emission_by_name(editable, "insert-text");
}

void GtkModalDialog::OnEntryChanged(GtkEditable* editable, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  GtkModalDialog* dialog = widgets->dialog;
  if (dialog->syncing_) return;
  Control* control = dialog->ControlOf(*widgets);
  // The form is updated before Notify, so the procedure reads the new text, and the sync
  // afterwards finds nothing to change unless the procedure altered it.
  control->text = gtk_entry_get_text(GTK_ENTRY(editable));
  dialog->Notify(widgets->id, kEditChanged);
}

void GtkModalDialog::OnComboChanged(GtkComboBox* combo, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  GtkModalDialog* dialog = widgets->dialog;
  const int active = gtk_combo_box_get_active(combo);
  // Typing clears the active item; the edit's own change tells of that.
  if (dialog->syncing_ || active < 0) return;
  dialog->form_.SetSelection(widgets->id, active);
  dialog->Notify(widgets->id, kComboSelectionChanged);
}

void GtkModalDialog::OnComboEntryChanged(GtkEditable* editable, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  GtkModalDialog* dialog = widgets->dialog;
  if (dialog->syncing_) return;
  Control* control = dialog->ControlOf(*widgets);
  const std::string text = gtk_entry_get_text(GTK_ENTRY(editable));
  // Active is -1 when no item is chosen, so the range check has to come before the lookup. Text
  // that differs from the active item was typed and is passed on.
  const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(widgets->widget));
  // A chosen item writes its text into the edit: the selection's notification covers it.
  if (active >= 0 && static_cast<size_t>(active) < control->items.size() &&
      control->items[static_cast<size_t>(active)] == text) {
    return;
  }
  control->text = text;
  dialog->Notify(widgets->id, kComboEditChanged);
}

void GtkModalDialog::OnToggled(GtkToggleButton* button, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  GtkModalDialog* dialog = widgets->dialog;
  // SyncControl's own change to the box also emits "toggled"; only a click by the user may go
  // further.
  if (dialog->syncing_) return;
  dialog->ControlOf(*widgets)->checked = gtk_toggle_button_get_active(button) != FALSE;
  dialog->Notify(widgets->id, kButtonClicked);
}

void GtkModalDialog::OnClicked(GtkButton*, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  widgets->dialog->Notify(widgets->id, kButtonClicked);
}

gboolean GtkModalDialog::OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  const Control* control = widgets->dialog->ControlOf(*widgets);
  widgets->dialog->Notify(widgets->id,
                          control->kind == ControlKind::kComboBox ? kComboSetFocus : kEditSetFocus);
  // FALSE lets GTK carry on with its own focus handling, such as showing the cursor.
  return FALSE;
}

gboolean GtkModalDialog::OnFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
  auto* widgets = static_cast<GtkControlWidgets*>(data);
  const Control* control = widgets->dialog->ControlOf(*widgets);
  widgets->dialog->Notify(widgets->id, control->kind == ControlKind::kComboBox ? kComboKillFocus
                                                                               : kEditKillFocus);
  return FALSE;
}

gboolean GtkModalDialog::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  // Escape is sent as a click on Cancel, so the procedure decides whether the dialog ends. Other
  // keys have returned FALSE above and reach the focused widget.
  static_cast<GtkModalDialog*>(data)->Notify(kDialogCancel, kButtonClicked);
  return TRUE;
}

gboolean GtkModalDialog::OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // The close box is Cancel; the window stays until the dialog ends.
  static_cast<GtkModalDialog*>(data)->Notify(kDialogCancel, kButtonClicked);
  // TRUE keeps GTK from destroying the window, which this class does in its destructor.
  return TRUE;
}

}  // namespace

void GtkDialogHost::Log(const char* line) const {
  if (log_ != nullptr) log_(line);
}

// Starts GTK on the first call and remembers the outcome: a failure is not tried again, and after
// a success only the starting thread gets true. The lock keeps two threads from starting it at
// once.
bool GtkDialogHost::ToolkitReady() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == ToolkitState::kNotStarted) {
    // The application's locale is its own business (unless it started the toolkit itself).
    if (gdk_display_get_default() == nullptr) gtk_disable_setlocale();
    // Unlike gtk_init, this form returns false when the display cannot be opened instead of ending
    // the process.
    if (gtk_init_check(nullptr, nullptr)) {
      state_ = ToolkitState::kStarted;
      toolkit_thread_ = std::this_thread::get_id();
    } else {
      state_ = ToolkitState::kFailed;
    }
  }
  if (state_ == ToolkitState::kFailed) {
    Log("No dialog can be shown: the display could not be opened.");
    return false;
  }
  if (toolkit_thread_ != std::this_thread::get_id()) {
    Log("No dialog can be shown: dialogs run only on the thread that showed the first one.");
    return false;
  }
  return true;
}

int GtkDialogHost::RunModal(SQLHWND, const Form* parent_form, Form& form,
                            DialogProcedure& procedure) {
  // The caller's window handle only says that a dialog is allowed: each dialog is a top-level
  // window of its own, so the handle is never read.
  if (!ToolkitReady()) return kDialogCannotShow;
  GtkWidget* parent = nullptr;
  if (parent_form != nullptr) {
    // An open parent's bounds are already pixels, since its own PlaceWidgets has converted them.
    // They are copied before Run, so OnInit can use them.
    form.parent_bounds = parent_form->bounds;
    const auto open = open_windows_.find(parent_form);
    if (open != open_windows_.end()) parent = open->second;
  }
  GtkModalDialog dialog(form, procedure, parent, log_);
  // Registered while the dialog runs, so that a dialog opened by its procedure can be placed above
  // it. The entry goes before the destructor destroys the window, so the map keeps no dead widget.
  open_windows_[&form] = dialog.window();
  const int result = dialog.Run();
  open_windows_.erase(&form);
  return result;
}
