/*
 * Converts between hexadecimal text and the bytes it denotes. NormalizeBinaryText pairs digits
 * into a local string and hands it to the target at the end, so a failed conversion leaves the
 * target untouched; BytesToHexText goes the other way.
 */
#include "driver/conversion/binary_text.h"

#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBinarySpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

void NormalizeBinaryText(std::string_view text, ByteString& target) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // Holds the first digit of a pair, or -1 when none is waiting. For "1b", 1 waits until 11
  // arrives and 1 * 16 + 11 gives byte 27. Blanks may even split a pair.
  int high = -1;
  for (const char c : text) {
    if (IsBinarySpace(c)) continue;
    const int digit = HexDigitValue(c);
    if (digit < 0) {
      LOG_MSG("Invalid character value, binary text of length", text.size());
      THROW_SQL_EXCEPTION(conversion_messages::kInvalidCharacterValue,
                          conversion_messages::kInvalidCharacterValueState);
    }
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) {
    LOG_MSG("Invalid character value, binary text of odd digit count, length", text.size());
    THROW_SQL_EXCEPTION(conversion_messages::kInvalidCharacterValue,
                        conversion_messages::kInvalidCharacterValueState);
  }
  target.bytes = std::move(bytes);
}

std::string BytesToHexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast, a byte above 0x7F could be negative as a char and index before the table.
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}
