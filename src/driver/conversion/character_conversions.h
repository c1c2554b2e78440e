#pragma once
// Cells into SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY. Text and bytes are delivered in parts
// with truncation as a warning (01004); every other value is delivered whole: its text may lose
// only fraction digits (01004), its image must fit (else 22003).

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/conversion/character_copy.h"
#include "driver/conversion/column_value.h"
#include "driver/conversion/conversion_context.h"
#include "driver/conversion/conversion_messages.h"

// Text or bytes into a character target, continuing at context.partsOffset when parts are
// enabled; sets allDataReturned when the rest was delivered.
std::int16_t DeliverCharacterParts(std::string_view text, bool wide, ConversionContext& context);
// A copy's result as a part's: 1 (cut) with 01004 pending, else 0 with the rest delivered.
inline std::int16_t WarnOnTruncation(std::int16_t copyResult, ConversionContext& context) {
  if (copyResult == 1) {
    context.SetWarning(conversion_messages::kRightTruncation,
                       conversion_messages::kRightTruncationState);
    return 1;
  }
  context.allDataReturned = true;
  return 0;
}
// The same into SQL_C_CHAR; inline, as every text cell read into characters comes here.
inline std::int16_t DeliverNarrowCharacterParts(std::string_view text, ConversionContext& context) {
  std::uint64_t* offset = context.partsEnabled ? &context.partsOffset : nullptr;
  return WarnOnTruncation(CopyStringToCharBuffer(text, context.buffer, context.bufferLength,
                                                 context.lengthIndicator, offset),
                          context);
}
// Bytes as their hexadecimal text into a character target, like DeliverCharacterParts on that
// text; a part converts only the bytes it delivers.
std::int16_t DeliverHexTextParts(std::string_view bytes, bool wide, ConversionContext& context);
// Text or bytes into SQL_C_BINARY, exactly the bytes, in parts like character data.
std::int16_t DeliverBinaryParts(std::string_view bytes, ConversionContext& context);
// The text of a value that is not text: whole, or cut in its fraction with 01004; a cut in its
// whole part fails with 22003. A null buffer only asks for the length.
std::int16_t DeliverValueText(std::string_view text, bool wide, ConversionContext& context);
// The memory image of a value that is not text; a shorter buffer fails with 22003.
std::int16_t DeliverValueImage(std::string_view image, ConversionContext& context);

// The text forms of values for character targets.
std::string CharacterText(const SQL_INTERVAL_STRUCT& value, const ConversionContext& context);
std::string CharacterText(const SQL_NUMERIC_STRUCT& value);

// The 19-octet SQL_NUMERIC_STRUCT image of decimal text, with the number's own precision, scale
// and sign.
std::string DecimalTextImage(const std::string& text);
