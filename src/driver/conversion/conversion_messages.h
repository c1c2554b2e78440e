/*
 * Supplies the text and the five-character SQLSTATE that a conversion reports, mostly as pairs of
 * constants whose second name ends in State. The pointers refer to string literals, so they stay
 * valid for the whole run, and ConversionContext can keep them without copying the text. States of
 * class 01 accompany warnings; the others accompany errors.
 */
#pragma once
// The value layer's diagnostic texts and states, shared by every conversion.

namespace conversion_messages {

inline constexpr const char* kNotSupported = "Data conversion not supported.";
inline constexpr const char* kNotSupportedState = "07006";
inline constexpr const char* kOutOfRange = "Numeric value out of range.";
inline constexpr const char* kOutOfRangeState = "22003";
inline constexpr const char* kInvalidCharacterValue =
    "Invalid character value for cast specification.";
inline constexpr const char* kInvalidCharacterValueState = "22018";
inline constexpr const char* kIntervalOverflow = "Interval field overflow";
inline constexpr const char* kIntervalOverflowState = "22015";
// Raised as std::range_error: the text has no form in UTF-16.
inline constexpr const char* kInvalidServiceUtf8 =
    "The service's text is not valid UTF-8, so it has no wide-character (SQLWCHAR) form.";
inline constexpr const char* kLoneSurrogate =
    "Invalid character value for cast specification: the text holds a lone UTF-16 surrogate.";
inline constexpr const char* kDatetimeOverflow = "Datetime field overflow";
inline constexpr const char* kDatetimeOverflowState = "22008";
inline constexpr const char* kInvalidLength = "Invalid string or buffer length";
inline constexpr const char* kInvalidLengthState = "HY090";
inline constexpr const char* kNullPointer = "Invalid use of null pointer";
inline constexpr const char* kNullPointerState = "HY009";
inline constexpr const char* kFractionalTruncation =
    "Fractional data truncated while performing conversion.";
// Shares kFractionalTruncationState with the message above: two wordings under one SQLSTATE, so
// code that looks only at the state can't tell them apart.
inline constexpr const char* kFractionalDigitsTruncation =
    "Data converted with truncation of fractional digits.";
inline constexpr const char* kFractionalTruncationState = "01S07";
inline constexpr const char* kRightTruncation = "Output string data right truncation.";
// Class 01, so cut text counts as success with a warning, not as a failure.
inline constexpr const char* kRightTruncationState = "01004";

}  // namespace conversion_messages
