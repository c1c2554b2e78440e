#pragma once
// UTF-8 <-> UTF-16 on char16_t, the unit of SQLWCHAR under unixODBC. wchar_t is 32 bits on Linux
// and is never used for text that crosses the ODBC boundary.

#include <string>
#include <string_view>

namespace quarlo::platform {

// Ill-formed input (a stray continuation byte, an overlong or surrogate encoding, a truncated
// sequence) becomes U+FFFD, one per maximal ill-formed subpart; code points above U+FFFF become
// surrogate pairs.
std::u16string Utf8ToUtf16(std::string_view utf8);

// A lone surrogate becomes U+FFFD; a well-formed pair becomes one four-byte sequence.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace quarlo::platform
