#pragma once
// The values the sign-in takes out of identity-provider pages, found by hand-written scanners with
// the meaning of the ECMAScript patterns they stand for ("." never crosses a line end, a lazy run
// needs at least one character where the pattern says "+?", a quoted capture ends at the next
// double quote). No regex engine: a recursive matcher overflows the stack on a value of a few
// tens of kilobytes, and pages carry assertions of that size. Each scan is linear in the page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A scanner returns its first capture, or nothing when the page holds no match.
using PageScanner = std::optional<std::string> (*)(std::string_view page);

// `SAMLResponse.+?value="([^"]+)"`: the hidden form field that carries the Base64 SAML response.
std::optional<std::string> ScanSamlResponseValue(std::string_view page);
// `action="(/[^"]+)"`: a form address that begins with a slash.
std::optional<std::string> ScanFormAction(std::string_view page);
// Every `<input([^>]*)\/?>` in page order, each tag whole.
std::vector<std::string> ScanInputTags(std::string_view page);
// `(<name>)\s*=\s*"(.*?)"` with the name taken literally: the value of the first such attribute.
std::optional<std::string> ScanAttributeValue(std::string_view tag, std::string_view name);

inline constexpr PageScanner SAML_RESPONSE_PATTERN = &ScanSamlResponseValue;
inline constexpr PageScanner FORM_ACTION_PATTERN = &ScanFormAction;
