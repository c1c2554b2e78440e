#pragma once
// Percent-encoding with a caller-chosen set of bytes that stay; the plain URL form is
// Zyl::Utils::StringUtils::URLEncode.

#include <string>
#include <string_view>

namespace Zyl::Http {

// Every byte the predicate refuses becomes "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char byte));

}  // namespace Zyl::Http
