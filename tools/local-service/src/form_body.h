#pragma once
// The "application/x-www-form-urlencoded" body of the token service's actions, read by the
// service's own parser: names and values percent-decoded, "+" as a space.

#include <map>
#include <string>
#include <string_view>

namespace quarlo_local {

// A name given twice keeps its first value.
std::map<std::string, std::string> ParseFormBody(std::string_view body);

// The body with the value of `name` replaced by "<redacted>", for the request log.
std::string RedactFormValue(std::string_view body, std::string_view name);

}  // namespace quarlo_local
