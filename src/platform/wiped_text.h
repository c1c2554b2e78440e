#pragma once
// Secrets held in std::string: their bytes are overwritten before the memory goes back, so a
// released block never shows a password, a token or a key.

#include <cstddef>
#include <map>
#include <string>
#include <utility>

namespace quarlo::platform {

// Zeros that the optimiser may not drop, even when the bytes are released right after.
void WipeMemory(void* data, size_t size);

// Overwrites every byte of the string's buffer, the spare capacity too, with zeros the optimiser
// may not drop, and leaves the string empty.
void WipeText(std::string& text);

// Wipes every value of the map, then empties it.
template <class Compare, class Allocator>
void WipeValues(std::map<std::string, std::string, Compare, Allocator>& map) {
  for (auto& entry : map) WipeText(entry.second);
  map.clear();
}

// A string wiped when it goes out of scope, for the copies a function makes of a secret.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  ~WipedText() { WipeText(text_); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

  std::string& get() { return text_; }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quarlo::platform
