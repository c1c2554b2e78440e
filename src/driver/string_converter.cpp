/*
 * Carries text between the application's buffers and the driver's UTF-8 strings. Input passes
 * through SqlCharToString or SqlWCharToString, which settle the stated length and then copy the
 * bytes or decode UTF-16; the argument, attribute and catalog readers build on these two and
 * differ in how they treat NULL, odd lengths and malformed text. Output passes through CopyNarrow
 * or CopyWide, which cut and terminate the text yet report its full length, and OutputStringBuffer
 * turns their truncation result into a warning.
 */
#include "driver/string_converter.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "driver/common/application_value.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

// CopyWide copies char16_t units into SQLWCHAR buffers with memcpy, and the surrogate arithmetic
// assumes 16-bit units, so a platform with a 32-bit SQLWCHAR must fail to build here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR is a 16-bit unit");

namespace {

constexpr char kLoneSurrogateHalf[] = "is not valid UTF-16: it holds half of a surrogate pair.";

[[noreturn]] void BadConversion() {
  throw std::range_error(std::string("The text ") + kLoneSurrogateHalf);
}
[[noreturn]] void NotUtf8() { throw std::range_error(conversion_messages::kInvalidServiceUtf8); }

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Picks the sequence length from the size of the code point and puts six bits into each
// continuation byte: U+20AC takes three bytes, E2 82 AC. It checks nothing, so the caller must
// already have joined surrogate pairs and refused lone halves.
void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string WideToUtf8(const SQLWCHAR* text, size_t count) {
  // Room for the whole text at once (a surrogate pair counts six, two more than it takes): a
  // string that grew would release partial copies of a password.
  size_t room = 0;
  for (size_t i = 0; i < count; ++i) room += text[i] < 0x80 ? 1 : text[i] < 0x800 ? 2 : 3;
  std::string out;
  out.reserve(room);
  for (size_t i = 0; i < count; ++i) {
    uint32_t unit = text[i];
    if (IsHighSurrogate(unit)) {
      // The bound is tested before the next unit is read, so a high half at the very end is
      // refused without reading past the text.
      if (i + 1 >= count || !IsLowSurrogate(text[i + 1])) BadConversion();
      // Each half carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (IsLowSurrogate(unit)) {
      BadConversion();
    }
    AppendUtf8(out, unit);
  }
  return out;
}

// Some applications count the terminator in the length they state: NULs that end the stated
// text end it there, as SQL_NTS would. A NUL with text after it stays part of the text.
template <class Unit>
size_t WithoutTerminators(const Unit* text, size_t count) {
  while (count > 0 && text[count - 1] == 0) --count;
  return count;
}

// Saturates the full length into the caller's width rather than wrapping it.
template <class Out>
Out Saturated(size_t value) {
  const auto max = static_cast<size_t>(std::numeric_limits<Out>::max());
  return static_cast<Out>(value > max ? max : value);
}

template <class Length>
void RefuseNegativeLength(const void* buffer, Length buffer_length) {
  if constexpr (std::is_signed_v<Length>) {
    if (buffer != nullptr && buffer_length < 0) {
      THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
    }
  }
}

// Unsigned, so a negative length with a NULL buffer is a huge buffer.
template <class Length>
size_t AsUnsigned(Length length) {
  // Going by way of the signed type extends the sign: a SQLSMALLINT of -1 becomes the largest
  // size_t, so a length query made with it does not count as truncated, while one made with 0
  // does.
  return static_cast<size_t>(static_cast<std::make_signed_t<Length>>(length));
}

// With "hello" and a buffer of 4, four bytes are copied, the terminator overwrites the last to
// leave "hel", the length reports 5 and the result is true. A buffer of 5 is still too short, as
// the terminator needs a sixth place.
template <class Length, class Reported>
bool CopyNarrow(const std::string& text, SQLCHAR* buffer, Length buffer_length, Reported* length) {
  RefuseNegativeLength(buffer, buffer_length);
  const size_t n = text.size();
  const size_t capacity = AsUnsigned(buffer_length);
  if (buffer != nullptr) {
    std::memcpy(buffer, text.data(), n < capacity ? n : capacity);
    if (n < capacity) {
      buffer[n] = 0;
    } else if (capacity != 0) {
      buffer[capacity - 1] = 0;
    }
  }
  StoreOutput(length, Saturated<Reported>(n));
  return capacity <= n;
}

template <class Length, class Reported>
bool CopyWide(const std::string& text, SQLWCHAR* buffer, Length buffer_length, Reported* length,
              int32_t length_unit) {
  RefuseNegativeLength(buffer, buffer_length);
  // Converted before anything is stored, so malformed UTF-8 raises its range error with the
  // application's buffer and length untouched.
  const std::u16string units = Utf8ToSqlWChar(text);
  const size_t e = units.size();
  const size_t capacity =
      length_unit == 1 ? AsUnsigned(buffer_length) : AsUnsigned(buffer_length) / 2;
  if (buffer != nullptr) {
    // Some clients hand a wide buffer at an odd address: its units and terminator go bytewise.
    std::memcpy(buffer, units.data(), (e < capacity ? e : capacity) * sizeof(SQLWCHAR));
    if (e < capacity) {
      StoreApplicationValue(buffer + e, SQLWCHAR{0});
    } else if (capacity != 0) {
      // The terminator takes the last place. For "A" followed by a surrogate pair (3 units) and a
      // capacity of 3, end starts at 2, units[1] is a high half, and the terminator moves to 1,
      // leaving "A".
      size_t end = capacity - 1;
      if (end > 0 && IsHighSurrogate(units[end - 1])) --end;  // keep the pair whole or drop it
      StoreApplicationValue(buffer + end, SQLWCHAR{0});
    }
  }
  // The two uses of length_unit differ: any value but 0 reports units here, while only 1 counts
  // the buffer in units above. A text of 3 units reports 6 under unit 0.
  StoreOutput(length, Saturated<Reported>(length_unit != 0 ? e : 2 * e));
  return capacity <= e;
}

}  // namespace

std::string SqlCharToString(const SQLCHAR* text, int64_t length) {
  if (text == nullptr) return {};
  const char* chars = reinterpret_cast<const char*>(text);
  // SQL_NTS is itself negative (-3), so it must be recognised before the test that reads lengths
  // of 0 or less as empty.
  if (length == SQL_NTS) return std::string(chars);
  if (length <= 0) return {};
  return std::string(chars, WithoutTerminators(chars, static_cast<size_t>(length)));
}

std::string SqlWCharToString(const SQLWCHAR* text, int64_t length) {
  if (text == nullptr) return {};
  size_t count = 0;
  if (length == SQL_NTS) {
    while (text[count] != 0) ++count;
  } else if (length < 1) {
    return {};
  } else {
    count = WithoutTerminators(text, static_cast<size_t>(length));
  }
  return WideToUtf8(text, count);
}

void CheckTextArgumentLength(const void* text, int64_t length) {
  if (text != nullptr && length < 0 && length != SQL_NTS) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length.", "HY090");
  }
}

void RefuseInnerNul(const std::string& text, const std::string& subject, const char* state) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string::npos) return;
  THROW_SQL_EXCEPTION("The " + subject + " holds the character U+0000 at byte " +
                          std::to_string(nul + 1) + ", which the service cannot carry.",
                      state);
}

std::string AttributeText(const void* value, int64_t octets, bool wide) {
  // Must come before the halving below: -6 octets would become -3, the value of SQL_NTS, and the
  // text would be read up to a NUL instead of being refused.
  CheckTextArgumentLength(value, octets);
  if (!wide) return SqlCharToString(static_cast<const SQLCHAR*>(value), octets);
  // An odd count of bytes ends inside a character.
  if (value != nullptr && octets != SQL_NTS && octets % 2 != 0) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length.", "HY090");
  }
  const int64_t units = octets == SQL_NTS ? SQL_NTS : octets / 2;
  return SqlWCharToString(static_cast<const SQLWCHAR*>(value), units);
}

std::string WideArgumentToString(const SQLWCHAR* text, int64_t length, const char* argument) {
  // The range error from the conversion knows no argument name, so it is caught here and raised
  // anew as a SqlException that has one.
  try {
    return SqlWCharToString(text, length);
  } catch (const std::range_error&) {
    THROW_SQL_EXCEPTION(std::string("The argument ") + argument + " " + kLoneSurrogateHalf,
                        "HY000");
  }
}

// Only NULL stands for the pattern; a text of length 0 stays an empty string. The argument name
// goes unused because narrow bytes are not validated.
std::string CatalogArgumentToString(const SQLCHAR* text, SQLSMALLINT length, const char*) {
  return text == nullptr ? std::string("%") : SqlCharToString(text, length);
}

std::string CatalogArgumentToString(const SQLWCHAR* text, SQLSMALLINT length,
                                    const char* argument) {
  return text == nullptr ? std::string("%") : WideArgumentToString(text, length, argument);
}

std::u16string Utf8ToSqlWChar(const std::string& text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes gives one unit and one of four bytes
  // gives two, so the units never outnumber the bytes.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    const unsigned lead = bytes[i];
    uint32_t code_point;
    size_t extra;
    uint32_t minimum;
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code_point = lead & 0x1F, extra = 1, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code_point = lead & 0x0F, extra = 2, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code_point = lead & 0x07, extra = 3, minimum = 0x10000;
    } else {
      NotUtf8();  // a continuation byte, an overlong lead or a value past U+10FFFF
    }
    if (i + extra >= size) NotUtf8();  // cut short by the end of the text
    for (size_t k = 1; k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) NotUtf8();
      code_point = (code_point << 6) | (bytes[i + k] & 0x3F);
    }
    // Catches what the lead byte alone cannot tell: E0 80 80 decodes to 0, below its minimum of
    // 0x800; F4 90 80 80 to 0x110000, past the last code point; ED A0 80 to 0xD800, a surrogate
    // half.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      NotUtf8();
    }
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
    i += extra + 1;
  }
  return out;
}

bool CopyStringToBuffer(const std::string& text, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                        SQLSMALLINT* length) {
  return CopyNarrow(text, buffer, buffer_length, length);
}
bool CopyStringToBuffer(const std::string& text, SQLCHAR* buffer, SQLINTEGER buffer_length,
                        SQLINTEGER* length) {
  return CopyNarrow(text, buffer, buffer_length, length);
}
bool CopyStringToBuffer(const std::string& text, SQLCHAR* buffer, SQLULEN buffer_length,
                        SQLLEN* length) {
  return CopyNarrow(text, buffer, buffer_length, length);
}

bool CopyStringToWideBuffer(const std::string& text, SQLWCHAR* buffer, SQLSMALLINT buffer_length,
                            SQLSMALLINT* length, int32_t length_unit) {
  return CopyWide(text, buffer, buffer_length, length, length_unit);
}
bool CopyStringToWideBuffer(const std::string& text, SQLWCHAR* buffer, SQLINTEGER buffer_length,
                            SQLINTEGER* length, int32_t length_unit) {
  return CopyWide(text, buffer, buffer_length, length, length_unit);
}
bool CopyStringToWideBuffer(const std::string& text, SQLWCHAR* buffer, SQLULEN buffer_length,
                            SQLLEN* length, int32_t length_unit) {
  return CopyWide(text, buffer, buffer_length, length, length_unit);
}

template <class Length>
SQLRETURN OutputStringBuffer<Length>::operator()(const std::string& text) const {
  const bool truncated = wide ? CopyStringToWideBuffer(text, static_cast<SQLWCHAR*>(destination),
                                                       buffer_length, length_pointer, length_unit)
                              : CopyStringToBuffer(text, static_cast<SQLCHAR*>(destination),
                                                   buffer_length, length_pointer);
  // Thrown after the cut text and its full length are stored, so the application has both along
  // with the warning. A buffer length of 0 counts as truncated even for an empty text.
  if (truncated) THROW_SQL_EXCEPTION_WITH_CODE("String data, right-truncated", "01004", 1);
  return SQL_SUCCESS;
}

// The operator's body is defined here and not in the header, which declares these two as extern
// templates, so another Length type needs its own instantiation in this place.
template struct OutputStringBuffer<SQLSMALLINT>;
template struct OutputStringBuffer<SQLINTEGER>;
