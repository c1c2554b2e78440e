/*
 * Keeps a dialog's controls in memory and carries out the list, selection and state changes that
 * dialog procedures ask for. Controls are found by id, and an unknown id is no error: changes do
 * nothing and queries give null, kNoItem or false. Selecting an item also copies its text into the
 * control, so the two agree after a selection.
 */
#include "driver/win_config/form_model.h"

#include <algorithm>
#include <cctype>

namespace {

char FoldFormLetter(char c) {
  // The cast matters because tolower is undefined for negative values, which bytes of non-ASCII
  // text can be where char is signed.
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool ItemStartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (FoldFormLetter(text[i]) != FoldFormLetter(prefix[i])) return false;
  }
  return true;
}

bool ItemLessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return FoldFormLetter(x) < FoldFormLetter(y);
  });
}

}  // namespace

Control& Form::Add(Control control) {
  controls_.push_back(std::move(control));
  return controls_.back();
}

Control* Form::Find(int id) {
  for (Control& control : controls_) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

const Control* Form::Find(int id) const { return const_cast<Form*>(this)->Find(id); }

void Form::ResetContent(int id) {
  Control* combo = Find(id);
  if (combo == nullptr) return;
  combo->items.clear();
  combo->selected = kNoItem;
  combo->text.clear();
}

int Form::AddItem(int id, const std::string& item) {
  Control* combo = Find(id);
  if (combo == nullptr) return kNoItem;
  auto place = combo->items.end();
  if (combo->sorted) {
    // Goes after items that are equal when case is ignored, so those keep the order they were
    // added in.
    place = std::upper_bound(combo->items.begin(), combo->items.end(), item, ItemLessIgnoringCase);
  }
  // Taken before the insert, which may invalidate the iterator.
  const int index = static_cast<int>(place - combo->items.begin());
  combo->items.insert(place, item);
  // Keeps the same item selected: with 2 selected, an insert at 1 moves the selection to 3.
  if (combo->selected >= index) ++combo->selected;
  return index;
}

int Form::SelectByPrefix(int id, std::string_view prefix, int start) {
  Control* combo = Find(id);
  if (combo == nullptr) return kNoItem;
  const int count = static_cast<int>(combo->items.size());
  int found = kNoItem;
  if (!prefix.empty() && count > 0) {
    // The search starts after `start` and wraps, so `start` itself comes last: with 4 items and
    // start 2 the order is 3, 0, 1, 2.
    const int first = (start < 0 || start >= count) ? 0 : (start + 1) % count;
    for (int step = 0; step < count && found == kNoItem; ++step) {
      const int index = (first + step) % count;
      if (ItemStartsWithIgnoringCase(combo->items[static_cast<size_t>(index)], prefix))
        found = index;
    }
  }
  SetSelection(id, found);
  return found;
}

void Form::SetSelection(int id, int index) {
  Control* combo = Find(id);
  if (combo == nullptr) return;
  if (index < 0 || index >= static_cast<int>(combo->items.size())) {
    // Only the selection is dropped; the text stays as it was.
    combo->selected = kNoItem;
    return;
  }
  combo->selected = index;
  combo->text = combo->items[static_cast<size_t>(index)];
}

void Form::Enable(int id, bool enabled) {
  Control* control = Find(id);
  if (control != nullptr) control->enabled = enabled;
}

void Form::Show(int id, bool visible) {
  for (Control& control : controls_) {
    // Labels follow their control, so the loop goes on after the first match.
    if (control.id == id || control.label_for == id) control.visible = visible;
  }
}

bool Form::IsEnabled(int id) const {
  const Control* control = Find(id);
  return control != nullptr && control->enabled;
}

bool Form::IsVisible(int id) const {
  const Control* control = Find(id);
  return control != nullptr && control->visible;
}
