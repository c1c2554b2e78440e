// Wiped text leaves no copy of its secret in the string it was moved from: a short text lives
// inside the string object, and a move copies it.
#include "platform/wiped_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace quarlo::platform {
namespace {

bool Holds(const void* bytes, size_t size, const std::string& text) {
  return memmem(bytes, size, text.data(), text.size()) != nullptr;
}

TEST(WipedText, TheStringASecretWasMovedFromKeepsNoCopyOfIt) {
  // One secret that fits a string's in-place buffer, one that needs a block of its own.
  for (const std::string secret : {"short-pass-15ch", "a-password-long-enough-for-a-block"}) {
    SCOPED_TRACE(secret);
    alignas(std::string) unsigned char source[sizeof(std::string)] = {};
    auto* text = new (source) std::string(secret);
    {
      const WipedText held(std::move(*text));
      EXPECT_EQ(held.get(), secret);
    }
    EXPECT_FALSE(Holds(source, sizeof source, secret));
    text->~basic_string();
  }
}

}  // namespace
}  // namespace quarlo::platform
