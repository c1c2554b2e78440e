#include "platform/wiped_text.h"

#include <string.h>

namespace quarlo::platform {

void WipeText(std::string& text) {
  // Grown to its capacity without a new block, so that bytes a shorter value left are reached.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

}  // namespace quarlo::platform
