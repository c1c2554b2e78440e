/*
 * Tests a text for CR, LF and NUL or copies it without them, both through one predicate so that
 * the two agree.
 */
#include "sdk/core/http/header_text.h"

#include <algorithm>

namespace Zyl::Http {
namespace {

bool IsLineBreakOrNul(char c) { return c == '\r' || c == '\n' || c == '\0'; }

}  // namespace

bool HoldsLineBreakOrNul(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsLineBreakOrNul);
}

// The remaining bytes close up with no space between them: "a\r\nb" becomes "ab".
std::string WithoutLineBreaksOrNul(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
               [](char c) { return !IsLineBreakOrNul(c); });
  return kept;
}

}  // namespace Zyl::Http
