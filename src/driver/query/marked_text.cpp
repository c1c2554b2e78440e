/*
 * Builds SQL text one character at a time while end_ reads the same characters, so the object can
 * tell whether its text now ends in plain SQL or inside a quote or comment. A join checks that
 * state against the next character before adding it and puts a blank where the two sides would
 * fuse. Each marker is recorded at the offset its "?" is about to take, which keeps markers_ in
 * offset order.
 */
#include "driver/query/marked_text.h"

#include "driver/query/ascii_text.h"

MarkedText::MarkedText(std::string text) : text_(std::move(text)) {
  for (const char c : text_) end_.Read(c);
}

std::string MarkedText::TakeText() {
  markers_.clear();
  end_ = SqlTextState();
  joinPending_ = false;
  return std::move(text_);
}

void MarkedText::SeparateFrom(char next, bool wordsApart) {
  // Two quoted texts side by side would read as one with a doubled quote in it.
  const bool closesUp = end_.InPlainText() && !text_.empty() && text_.back() == next &&
                        (next == '\'' || next == '"');
  // Nor may two words meet as one: "SELECT{fn UCASE(x)}" is "SELECT UPPER(x)".
  const bool wordsMeet = wordsApart && end_.InPlainText() && !text_.empty() && ContinuesSqlName(text_.back()) &&
                         ContinuesSqlName(next);
  if (closesUp || wordsMeet || end_.WouldOpenComment(next)) Add(' ');
}

void MarkedText::Add(char c) {
  text_.push_back(c);
  end_.Read(c);
}

void MarkedText::PushBack(char c) {
  if (joinPending_) SeparateFrom(c);
  joinPending_ = false;
  Add(c);
}

void MarkedText::PushMarker(std::uint64_t parameter) {
  if (joinPending_) SeparateFrom('?');
  joinPending_ = false;
  markers_.push_back({text_.size(), parameter});
  Add('?');
}

void MarkedText::Append(std::string_view text) {
  // An empty text still stands between its neighbours ("1-{oj}-1").
  if (text.empty()) {
    joinPending_ = true;
    return;
  }
  SeparateFrom(text.front());
  for (const char c : text) Add(c);
  joinPending_ = true;
}

void MarkedText::Append(const MarkedText& other) {
  if (other.text_.empty()) {
    joinPending_ = true;
    return;
  }
  SeparateFrom(other.text_.front());
  // Offsets are rebased after SeparateFrom, which may add a blank, and before the copy, while
  // text_.size() is still where the other text will start: offset 2 joined to a 10-character text
  // becomes 12.
  for (const Marker& marker : other.markers_) {
    markers_.push_back({text_.size() + marker.offset, marker.parameter});
  }
  for (const char c : other.text_) Add(c);
  joinPending_ = true;
}

MarkedText MarkedText::Substr(std::size_t position, std::size_t count) const {
  MarkedText part(text_.substr(position, count));
  // The end comes from the cut text, because position + count would wrap around with the default
  // npos.
  const std::size_t end = position + part.text_.size();
  for (const Marker& marker : markers_) {
    if (marker.offset >= position && marker.offset < end) {
      part.markers_.push_back({marker.offset - position, marker.parameter});
    }
  }
  return part;
}

MarkedText MarkedText::WithoutBlanks() const {
  MarkedText kept;
  kept.text_.reserve(text_.size());
  auto marker = markers_.begin();
  bool dropped = false;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const char c = text_[i];
    if (IsAsciiBlank(c) && kept.end_.InPlainText()) {
      dropped = true;
      continue;
    }
    // Passing false lets "LE FT" close up to "LEFT", while "- -" still keeps a blank.
    if (dropped) kept.SeparateFrom(c, false);
    dropped = false;
    if (marker != markers_.end() && marker->offset == i) {
      kept.markers_.push_back({kept.text_.size(), marker->parameter});
      ++marker;
    }
    kept.Add(c);
  }
  return kept;
}
