#pragma once
// Secrets held in std::string: their bytes are overwritten before the memory goes back, so a
// released block never shows a password, a token or a key.

#include <cstddef>
#include <map>
#include <memory>
#include <sstream>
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

// An allocator whose blocks are zeroed before they go back, so a container built with it leaves
// no copy of its contents behind, neither when it grows nor when it is destroyed.
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly
  T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, size_t count) noexcept {
    WipeMemory(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const WipingAllocator<U>&) const noexcept {
    return false;
  }
};

// Text that holds a secret in its own block (longer than the in-place buffer of a short string),
// and the stream of a request body that carries one.
using WipedString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using WipedStringStream =
    std::basic_stringstream<char, std::char_traits<char>, WipingAllocator<char>>;

// An empty wiping string whose own block already has room for `room` bytes (and never less than
// one past the in-place buffer of a short string). A secret built in it goes to that block from
// its first byte: a string that grows past its in-place buffer moves to a block but leaves what it
// held in the string object itself, out of reach of any wipe.
inline WipedString WipedTextWithRoom(size_t room) {
  WipedString text;
  text.reserve(room > text.capacity() ? room : text.capacity() + 1);
  return text;
}

// As WipeText, for a wiping string: its in-place buffer of a short value is zeroed too.
inline void WipeText(WipedString& text) {
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

// A string wiped when it goes out of scope, for the copies a function makes of a secret.
class WipedText {
 public:
  WipedText() = default;
  // Takes the text over. A short text lives in the string object itself and a move copies it,
  // so the moved-from string is wiped as well.
  explicit WipedText(std::string&& text) : text_(std::move(text)) { WipeText(text); }
  ~WipedText() { WipeText(text_); }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;

  std::string& get() { return text_; }
  const std::string& get() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quarlo::platform
