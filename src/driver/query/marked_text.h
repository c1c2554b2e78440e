#pragma once
// SQL text that knows where the application's "?" parameter markers stand in it. The rewrites of
// escape clauses move, repeat and drop their arguments; each marker goes with its argument, so the
// markers of the translated text can still be matched with the parameters bound for them.
//
// Texts joined from different places must not form a comment start that neither had: "1-" and
// "-?" joined are "1- -?", not "1--?", which would comment out the rest of the query, and "'a'"
// and "'b'" are "'a' 'b'", not one literal with a doubled quote, and "SELECT" and "UPPER(x)" are
// "SELECT UPPER(x)", not one word. So every Append is a join, and so
// is the character pushed right after one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/query/sql_text_state.h"

class MarkedText {
 public:
  struct Marker {
    // Of its "?" in the text.
    std::size_t offset;
    // The application's marker it stands for, 0-based in the order of the application's text.
    std::uint64_t parameter;
  };

  MarkedText() = default;
  // Text without markers: a "?" in it is none.
  explicit MarkedText(std::string text);

  const std::string& Text() const { return text_; }
  // Moves the text out; the text object is left empty.
  std::string TakeText();
  // In the order of their offsets.
  const std::vector<Marker>& Markers() const { return markers_; }

  void Reserve(std::size_t size) { text_.reserve(size); }
  // The next character of the text being copied.
  void PushBack(char c);
  // Appends a "?" that stands for the application's marker `parameter`.
  void PushMarker(std::uint64_t parameter);
  void Append(std::string_view text);
  void Append(const MarkedText& other);
  // The next character is not the neighbour of the last one (a separator between them was dropped).
  void MarkJoin() { joinPending_ = true; }

  // The text from `position` on, at most `count` characters, with the markers that lie in it.
  MarkedText Substr(std::size_t position, std::size_t count = std::string::npos) const;
  // The text without the blanks (isspace in the "C" locale) of its plain text, its markers kept.
  // Blanks in quotes and comments stay, and so does one where "- -", "/ *" or "' '" would close
  // up.
  MarkedText WithoutBlanks() const;

 private:
  // A blank first when `next` would open a comment after what the text ends with, or, with
  // `wordsApart`, continue its last word (a function's name written with blanks is read as one).
  void SeparateFrom(char next, bool wordsApart = true);
  void Add(char c);

  std::string text_;
  std::vector<Marker> markers_;
  SqlTextState end_;          // where the end of the text stands
  bool joinPending_ = false;  // the last characters came from an Append
};
