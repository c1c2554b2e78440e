#include "platform/wiped_text.h"

#include <string.h>

namespace quarlo::platform {

void WipeMemory(void* data, size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

void WipeText(std::string& text) {
  // Grown to its capacity without a new block, so that bytes a shorter value left are reached.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

}  // namespace quarlo::platform
