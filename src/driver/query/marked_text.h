#pragma once
// SQL text that knows where the application's "?" parameter markers stand in it. The rewrites of
// escape clauses move, repeat and drop their arguments; each marker goes with its argument, so the
// markers of the translated text can still be matched with the parameters bound for them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  explicit MarkedText(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  // Moves the text out; the text object is left empty.
  std::string TakeText() {
    markers_.clear();
    return std::move(text_);
  }
  // In the order of their offsets.
  const std::vector<Marker>& Markers() const { return markers_; }

  void Reserve(std::size_t size) { text_.reserve(size); }
  void PushBack(char c) { text_.push_back(c); }
  // Appends a "?" that stands for the application's marker `parameter`.
  void PushMarker(std::uint64_t parameter);
  void Append(std::string_view text) { text_.append(text); }
  void Append(const MarkedText& other);

  // The text from `position` on, at most `count` characters, with the markers that lie in it.
  MarkedText Substr(std::size_t position, std::size_t count = std::string::npos) const;
  // The text without any blank (isspace in the "C" locale), its markers kept.
  MarkedText WithoutBlanks() const;

 private:
  std::string text_;
  std::vector<Marker> markers_;
};
