#pragma once
// The service's usual texts of a value, read in one pass straight into the cell's value: no
// allocation, no conversion context. Each reader returns false for any other text and then leaves
// the target alone; the general readers decide such a text with their own errors and warnings. A
// text a reader accepts gives exactly what the general reader gives for it.

#include <sqltypes.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "driver/conversion/timestamp_text_reader.h"

namespace plain_service_text {

inline bool DigitAt(const char* text, unsigned& digit) {
  digit = static_cast<unsigned>(static_cast<unsigned char>(*text)) - '0';
  return digit <= 9;
}

// Whether the eight octets at `text` are all decimal digits, and their value: eight digits at once
// in one 64-bit word (the first digit in the lowest octet).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

inline std::uint64_t LoadWord(const char* text) {
  std::uint64_t word;
  std::memcpy(&word, text, sizeof word);
  return word;
}

// Each octet 0x30 to 0x39: its high half is 3, and adding 6 keeps it 3 (a carry out of an octet
// needs a high half other than 3 there).
inline bool IsEightDigitWord(std::uint64_t word) {
  return ((word & 0xF0F0F0F0F0F0F0F0) |
          (((word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) == 0x3333333333333333;
}

// The value of eight digit octets.
inline std::uint32_t EightDigitsValue(std::uint64_t word) {
  word -= 0x3030303030303030;
  word = word * 10 + (word >> 8);  // pairs of digits in every other octet
  constexpr std::uint64_t kPairs = 0x000000FF000000FF;
  word =
      ((word & kPairs) * 0x000F424000000064 + ((word >> 16) & kPairs) * 0x0000271000000001) >> 32;
  return static_cast<std::uint32_t>(word);
}

inline bool ReadEightDigits(const char* text, std::uint32_t& value) {
  const std::uint64_t word = LoadWord(text);
  if (!IsEightDigitWord(word)) return false;
  value = EightDigitsValue(word);
  return true;
}

// Digits from `position` on into `value` (wrapping beyond 19 of them); returns where they end.
inline const char* ReadDigitRun(const char* position, const char* end, std::uint64_t& value) {
  for (unsigned digit; position != end && DigitAt(position, digit); ++position) {
    value = value * 10 + digit;
  }
  return position;
}

// The digits from `position` to `end`, all of them, into `value` (wrapping beyond 19 of them);
// `first` is where the text starts: eight octets before `end` may be read from there on. False
// when one of them is not a digit.
inline bool ReadDigitsToEnd(const char* first, const char* position, const char* end,
                            std::uint64_t& value) {
  static constexpr std::uint64_t kScales[] = {1,      10,      100,      1000,     10000,
                                              100000, 1000000, 10000000, 100000000};
  for (std::uint32_t eight; end - position >= 8; position += 8) {
    if (!ReadEightDigits(position, eight)) return false;
    value = value * 100000000 + eight;
  }
  const auto left = static_cast<int>(end - position);
  if (left == 0) return true;
  if (end - first < 8) return ReadDigitRun(position, end, value) == end;
  // The last eight octets, those before `position` taken as leading zeros.
  const std::uint64_t keep = ~std::uint64_t{0} << (8 * (8 - left));
  const std::uint64_t word = LoadWord(end - 8);
  const std::uint64_t digits = (word & keep) | (0x3030303030303030 & ~keep);
  if (!IsEightDigitWord(digits)) return false;
  value = value * kScales[left] + EightDigitsValue(digits);
  return true;
}

// `Count` decimal digits from `text` on.
template <int Count>
bool ReadDigits(const char* text, unsigned& value) {
  value = 0;
  for (int i = 0; i < Count; ++i) {
    unsigned digit;
    if (!DigitAt(text + i, digit)) return false;
    value = value * 10 + digit;
  }
  return true;
}

// "-"? digits, at most 18 of them, so that no integral type's reading overflows on the way.
template <typename Integral>
bool ReadInteger(std::string_view text, Integral& target) {
  constexpr std::size_t kMostDigits = 18;
  const char* position = text.data();
  const char* const end = position + text.size();
  bool negative = false;
  if constexpr (std::is_signed_v<Integral>) {
    if (position != end && *position == '-') {
      negative = true;
      ++position;
    }
  }
  if (position == end || static_cast<std::size_t>(end - position) > kMostDigits) return false;
  std::uint64_t magnitude = 0;
  for (; position != end; ++position) {
    unsigned digit;
    if (!DigitAt(position, digit)) return false;
    magnitude = magnitude * 10 + digit;
  }
  using Limits = std::numeric_limits<Integral>;
  if (negative) {
    // Eighteen digits are below 2^63: the negation is exact in 64 bits.
    const std::int64_t value = -static_cast<std::int64_t>(magnitude);
    if (value < static_cast<std::int64_t>(Limits::min())) return false;
    target = static_cast<Integral>(value);
  } else {
    if (magnitude > static_cast<std::uint64_t>(Limits::max())) return false;
    target = static_cast<Integral>(magnitude);
  }
  return true;
}

// The double nearest to digits / 10^fractionDigits (ties to even), for digits below 2^64 and at
// most 27 fraction digits, so that 5^fractionDigits is below 2^63.
inline double NearestDouble(std::uint64_t digits, unsigned fractionDigits) {
  static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExactLimit = std::uint64_t{1} << 53;
  if (digits == 0) return 0.0;
  // Both exact doubles: the one correctly rounded quotient is the answer.
  if (digits <= kExactLimit && fractionDigits <= 22) {
    return static_cast<double>(digits) / kPowersOfTen[fractionDigits];
  }
  // digits / 10^k = (digits * 2^shift / 5^k) * 2^-(shift + k): the integer quotient, scaled to
  // 63 or 64 bits, and whether a remainder was left decide the rounding to 53 bits exactly.
  static constexpr std::uint64_t kPowersOfFive[] = {1,
                                                    5,
                                                    25,
                                                    125,
                                                    625,
                                                    3125,
                                                    15625,
                                                    78125,
                                                    390625,
                                                    1953125,
                                                    9765625,
                                                    48828125,
                                                    244140625,
                                                    1220703125,
                                                    6103515625,
                                                    30517578125,
                                                    152587890625,
                                                    762939453125,
                                                    3814697265625,
                                                    19073486328125,
                                                    95367431640625,
                                                    476837158203125,
                                                    2384185791015625,
                                                    11920928955078125,
                                                    59604644775390625,
                                                    298023223876953125,
                                                    1490116119384765625,
                                                    7450580596923828125};
  const std::uint64_t fives = kPowersOfFive[fractionDigits];
  const int digitsBits = 64 - __builtin_clzll(digits);
  const int fivesBits = 64 - __builtin_clzll(fives);
  const int shift = 63 - digitsBits + fivesBits;
  const unsigned __int128 scaled = static_cast<unsigned __int128>(digits) << shift;
  const auto quotient = static_cast<std::uint64_t>(scaled / fives);
  const bool remainder = scaled != static_cast<unsigned __int128>(quotient) * fives;
  int dropped = 64 - __builtin_clzll(quotient) - 53;  // 10 or 11
  std::uint64_t significand = quotient >> dropped;
  const std::uint64_t rest = quotient & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  if (rest > half || (rest == half && (remainder || (significand & 1) != 0))) ++significand;
  if (significand == kExactLimit) {
    significand >>= 1;
    ++dropped;
  }
  // Between 10^-27 and 2^64: always a normal number.
  const int exponent = dropped - shift - static_cast<int>(fractionDigits) + 52;
  const std::uint64_t bits =
      static_cast<std::uint64_t>(exponent + 1023) << 52 | (significand & (kExactLimit / 2 - 1));
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// "-"? digits ("." digits)? with at most 19 digits, 27 of them at most after the point: read
// exactly, to the double nearest to the text.
inline bool ReadDouble(std::string_view text, double& target) {
  // Nineteen digits are below 2^64; more may have wrapped and are left to the general reader.
  constexpr std::size_t kMostDigits = 19;
  constexpr std::size_t kMostFractionDigits = 27;
  const char* position = text.data();
  const char* const end = position + text.size();
  const bool negative = position != end && *position == '-';
  if (negative) ++position;
  std::uint64_t mantissa = 0;
  const char* const integralStart = position;
  position = ReadDigitRun(position, end, mantissa);
  std::size_t digits = static_cast<std::size_t>(position - integralStart);
  if (digits == 0) return false;
  std::size_t fractionDigits = 0;
  if (position != end) {
    if (*position != '.') return false;
    ++position;
    fractionDigits = static_cast<std::size_t>(end - position);
    if (fractionDigits == 0 || !ReadDigitsToEnd(text.data(), position, end, mantissa)) return false;
    digits += fractionDigits;
  }
  if (digits > kMostDigits || fractionDigits > kMostFractionDigits) return false;
  const double value = NearestDouble(mantissa, static_cast<unsigned>(fractionDigits));
  target = negative ? -value : value;
  return true;
}

// "yyyy-mm-dd" at `text`, a day its month has.
inline bool ReadDateFields(const char* text, SQLSMALLINT& year, SQLUSMALLINT& month,
                           SQLUSMALLINT& day) {
  unsigned y;
  unsigned m;
  unsigned d;
  if (!ReadDigits<4>(text, y) || text[4] != '-' || !ReadDigits<2>(text + 5, m) || text[7] != '-' ||
      !ReadDigits<2>(text + 8, d)) {
    return false;
  }
  if (m < 1 || m > 12 || d < 1 ||
      static_cast<int>(d) > DaysInMonth(static_cast<int>(y), static_cast<int>(m))) {
    return false;
  }
  year = static_cast<SQLSMALLINT>(y);
  month = static_cast<SQLUSMALLINT>(m);
  day = static_cast<SQLUSMALLINT>(d);
  return true;
}

// "yyyy-mm-dd".
inline bool ReadDate(std::string_view text, DATE_STRUCT& target) {
  if (text.size() != 10) return false;
  DATE_STRUCT date;
  if (!ReadDateFields(text.data(), date.year, date.month, date.day)) return false;
  target = date;
  return true;
}

// "yyyy-mm-dd hh:mm:ss" with "." and one to nine fraction digits or without; every fraction digit
// is kept, as the service's own text asks. The hour 24 is read as the general reader reads it.
inline bool ReadTimestamp(std::string_view text, TIMESTAMP_STRUCT& target) {
  constexpr std::size_t kWholeSeconds = 19;
  if (text.size() != kWholeSeconds && (text.size() < kWholeSeconds + 2 || text.size() > 29)) {
    return false;
  }
  const char* const s = text.data();
  TIMESTAMP_STRUCT timestamp;
  unsigned hour;
  unsigned minute;
  unsigned second;
  if (!ReadDateFields(s, timestamp.year, timestamp.month, timestamp.day) || s[10] != ' ' ||
      !ReadDigits<2>(s + 11, hour) || s[13] != ':' || !ReadDigits<2>(s + 14, minute) ||
      s[16] != ':' || !ReadDigits<2>(s + 17, second) || hour > 24 || minute > 59 || second > 59) {
    return false;
  }
  unsigned fraction = 0;
  if (text.size() > kWholeSeconds) {
    // Nanoseconds: the digits given, scaled by the positions left of the nine.
    static constexpr unsigned kScale[] = {1000000000, 100000000, 10000000, 1000000, 100000,
                                          10000,      1000,      100,      10,      1};
    if (s[kWholeSeconds] != '.') return false;
    for (std::size_t i = kWholeSeconds + 1; i < text.size(); ++i) {
      unsigned digit;
      if (!DigitAt(s + i, digit)) return false;
      fraction = fraction * 10 + digit;
    }
    fraction *= kScale[text.size() - kWholeSeconds - 1];
  }
  timestamp.hour = static_cast<SQLUSMALLINT>(hour);
  timestamp.minute = static_cast<SQLUSMALLINT>(minute);
  timestamp.second = static_cast<SQLUSMALLINT>(second);
  timestamp.fraction = fraction;
  target = timestamp;
  return true;
}

}  // namespace plain_service_text
