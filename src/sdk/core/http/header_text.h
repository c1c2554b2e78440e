#pragma once
// Line breaks and NUL bytes end a request or header line wherever a text is used raw; these
// helpers keep such bytes out of URIs and headers.

#include <string>
#include <string_view>

namespace Zyl::Http {

// True when the text holds a carriage return, a line feed or a NUL byte.
bool HoldsLineBreakOrNul(std::string_view text);
// The text without its carriage returns, line feeds and NUL bytes.
std::string WithoutLineBreaksOrNul(std::string_view text);

}  // namespace Zyl::Http
