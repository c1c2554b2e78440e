#pragma once
// Readers that turn text into numbers, in the "C" locale whatever the host set. Failures are
// SqlException: 22018 for text that is not a number, 22003 for a value out of range.

#include <cstddef>
#include <string>
#include <string_view>

#include "driver/conversion/conversion_context.h"

// The C library's strtof/strtod/strtoll/strtoull (integers in base 10), with leading white space
// and a sign accepted; *end receives the position of the first character not read. Instantiated
// for float, double, std::int64_t and std::uint64_t.
template <typename Number>
Number ConversionWrapper(const std::string& text, std::size_t* end);

// Clean integral text: the integral part is kept; anything after it other than '.' followed by
// zeros leaves 01S07 in the context. Values outside the type fail with 22003. Instantiated for
// the eight integral types.
template <typename Integral>
void StringToIntegralProxy(const std::string& text, Integral& target, ConversionContext& context);

// Tolerant reading of a text cell as an integer: blanks trimmed, shape checked, exponent forms
// read through a double.
template <typename Integral>
void StringToIntegralProxyUnsafe(const std::string& text, Integral& target,
                                 ConversionContext& context);

// Whether the text has the shape of a number; hasExponent tells whether it holds an exponent.
bool IsValidNumericString(std::string_view text, bool& hasExponent);

// Whether the number the text spells is below zero: a minus sign, then a digit other than 0
// before any exponent ("-0.0" is not, "-0.01" and "-1e-9" are).
bool IsBelowZeroNumberText(std::string_view text);

// The text without leading and trailing blanks (the space character only).
std::string TrimSpaces(std::string_view text);

// The whole text as float or double; trailing characters fail with 22018.
template <typename Floating>
void StringToFloatConvert(const std::string& text, Floating& target);

// Number of characters after the first '.', each of which must be a digit (else the error
// "Failed to parse numeric string." with state 22018).
std::size_t GetStringFractionDigits(std::string_view text);

// Logs the length of the offending text (never the text) and fails with 22018.
[[noreturn]] void ThrowOnNumericParseError(std::string_view text);
