#pragma once
// Percent-encoding with a caller-chosen set of bytes that stay; the plain URL form is
// Zyl::Utils::StringUtils::URLEncode.

#include <string>
#include <string_view>

namespace Zyl::Http {

// Every byte the predicate refuses becomes "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view text, bool (*keep)(unsigned char byte));

// A path carried as a header value: each "/"-separated piece URL-encoded, every "/" kept where
// it stands. Empty pieces stay, since "a//b" and "a/b" name different objects.
std::string PercentEncodePathText(std::string_view path);

}  // namespace Zyl::Http
