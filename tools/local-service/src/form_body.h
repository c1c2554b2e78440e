#pragma once
// The "application/x-www-form-urlencoded" body of the token service's actions, read by the
// service's own parser: names and values percent-decoded, "+" as a space.

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quarlo_local {

// A name given twice keeps its first value.
std::map<std::string, std::string> ParseFormBody(std::string_view body);

// The body with the value of `name` replaced by "<redacted>", for the request log.
std::string RedactFormValue(std::string_view body, std::string_view name);
// The same for every name the predicate picks (names compared decoded).
std::string RedactFormValues(std::string_view body,
                             const std::function<bool(std::string_view)>& secret);

// Every "%" begins an escape of two hexadecimal digits.
bool IsWellFormedFormBody(std::string_view body);

}  // namespace quarlo_local
