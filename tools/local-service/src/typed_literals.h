#pragma once
// The texts of DATE, TIMESTAMP and DECIMAL values in one form each, so that SQLite, which keeps
// them as text or as doubles, compares them by value: dates "YYYY-MM-DD", timestamps
// "YYYY-MM-DD HH:MM:SS.fff" (more fraction digits only when they are not zeros), decimals without
// a plus sign or leading zeros. Each reader takes what the service's literals take and nothing
// else.

#include <optional>
#include <string>
#include <string_view>

namespace quarlo_local {

std::optional<std::string> CanonicalDate(std::string_view text);
std::optional<std::string> CanonicalTimestamp(std::string_view text);
std::optional<std::string> CanonicalDecimal(std::string_view text);

// The digits a double cannot hold exactly: more than 15 once leading and trailing zeros are gone.
bool NeedsExactDecimal(std::string_view canonical_decimal);

// Orders two texts by their decimal value; a text that is not a decimal comes after every
// decimal, and two such texts compare byte by byte. Negative, zero or positive, as memcmp.
int CompareDecimalTexts(std::string_view a, std::string_view b);

// Orders two date or timestamp texts by the instant they name, a date as its midnight; a text that
// is neither comes after every instant, and two such texts compare byte by byte.
int CompareInstantTexts(std::string_view a, std::string_view b);

// The date of a date or timestamp text ("YYYY-MM-DD"), as a cast to DATE reads a stored value.
std::optional<std::string> DateOfInstant(std::string_view text);

}  // namespace quarlo_local
