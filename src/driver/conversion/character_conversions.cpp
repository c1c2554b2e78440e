/*
 * Delivers cell contents into character and binary buffers on top of the shared copy routines.
 * Text, hexadecimal text and bytes can go out in parts: context.partsOffset, counted in octets of
 * the target form, says where a read resumes, and each delivering read moves it on. The text or
 * image of any other value is checked against the buffer before anything is written, so a refused
 * value leaves buffer and indicator untouched. The last functions build such texts and images.
 */
#include "driver/conversion/character_conversions.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "driver/common/application_value.h"
#include "driver/conversion/binary_text.h"
#include "driver/conversion/character_copy.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/conversion/decimal_number.h"
#include "driver/conversion/parameter_text.h"
#include "driver/zyl_logger.h"

namespace cm = conversion_messages;

namespace {

// DeliverValueImage relies on this check: it casts the length to unsigned, where a negative one
// would pass as huge. A null buffer is exempt, as nothing is written through it.
void RequireValidLength(const ConversionContext& context) {
  if (context.buffer != nullptr && context.bufferLength < 0) ThrowInvalidBufferLength();
}

}  // namespace

std::int16_t DeliverCharacterParts(std::string_view text, bool wide, ConversionContext& context) {
  if (!wide) return DeliverNarrowCharacterParts(text, context);
  // Without an offset the copy starts at the beginning and ignores the cursor.
  std::uint64_t* offset = context.partsEnabled ? &context.partsOffset : nullptr;
  return WarnOnTruncation(
      CopyStringToWCharBuffer(text, context.buffer, context.bufferLength, context.lengthIndicator,
                              offset, &context.partsCursor),
      context);
}

// A byte's two digits are never parted: a buffer with room for an odd count of digits leaves
// its last position before the terminator unused.
std::int64_t WholePairsBufferLength(std::int64_t bufferLength, std::int64_t unit) {
  const std::int64_t room = bufferLength / unit;
  // Also passes a negative length through unchanged, so that the copy routine can still reject it.
  if (room <= 1) return bufferLength;
  // For 10 narrow positions this gives 9: eight digits and the terminator. For 2 it gives 1, the
  // terminator alone.
  return (((room - 1) & ~std::int64_t{1}) + 1) * unit;
}

std::int16_t DeliverHexTextParts(std::string_view bytes, bool wide, ConversionContext& context) {
  const std::int64_t unit = wide ? 2 : 1;
  const std::int64_t bufferLength = WholePairsBufferLength(context.bufferLength, unit);
  if (!context.partsEnabled) {
    const std::int64_t given = context.bufferLength;
    // DeliverCharacterParts takes its length from the context, so the shortened one is lent to it
    // and the caller's put back.
    context.bufferLength = bufferLength;
    const std::int16_t rc = DeliverCharacterParts(BytesToHexText(bytes), wide, context);
    context.bufferLength = given;
    return rc;
  }
  // Two digits per byte: a part converts the bytes of the digits it can deliver and of one digit
  // more, so that it is cut where a part of the whole text would be.
  const std::uint64_t digits = std::uint64_t{bytes.size()} * 2;
  const std::uint64_t start = std::min(context.partsOffset / unit, digits);
  const std::uint64_t room =
      static_cast<std::uint64_t>(std::max<std::int64_t>(bufferLength, 0)) / unit;
  const std::uint64_t firstByte = start / 2;
  // Unless the bytes run out, the window holds more digits than the buffer has room for, even
  // after a skipped one, so the copy reports a cut exactly when the whole text would be cut. With
  // room 9 it takes 6 bytes, 12 digits, of which 8 are delivered.
  const std::string window = BytesToHexText(
      bytes.substr(firstByte, std::min<std::uint64_t>(bytes.size() - firstByte, room / 2 + 2)));
  // An odd start lies inside a byte, whose first digit is converted again but not delivered.
  const std::uint64_t skipped = start % 2;
  std::uint64_t offset = skipped * unit;
  TextPartsCursor cursor;
  // The indicator is withheld because the copy would report the window's length, not the value's.
  // The cursor is local because each read converts a different window.
  const std::int16_t copied =
      wide ? CopyStringToWCharBuffer(window, context.buffer, bufferLength, nullptr, &offset,
                                     &cursor)
           : CopyStringToCharBuffer(window, context.buffer, bufferLength, nullptr, &offset);
  // The copy's offset counts from the window's first digit, so the window's own position is added
  // back. With a null buffer it does not move.
  context.partsOffset = (start - skipped) * unit + offset;
  if (context.lengthIndicator != nullptr) {
    StoreApplicationValue(context.lengthIndicator,
                          static_cast<std::int64_t>((digits - start) * unit));
  }
  return WarnOnTruncation(copied, context);
}

std::int16_t DeliverBinaryParts(std::string_view bytes, ConversionContext& context) {
  std::uint64_t* offset = context.partsEnabled ? &context.partsOffset : nullptr;
  // No terminator is needed here, so 8 bytes into a buffer of 8 count as fully delivered.
  return WarnOnTruncation(CopyBytesToBinaryBuffer(bytes, context.buffer, context.bufferLength,
                                                  context.lengthIndicator, offset),
                          context);
}

std::int16_t DeliverValueText(std::string_view text, bool wide, ConversionContext& context) {
  RequireValidLength(context);
  // The rule is the first part's: what follows a part that passed it holds fraction digits only.
  const bool firstPart = !context.partsEnabled || context.partsOffset == 0;
  // The texts of values are ASCII, so characters and code units coincide.
  const std::int64_t unitSize = wide ? 2 : 1;
  const std::int64_t capacity = std::max<std::int64_t>(context.bufferLength, 0) / unitSize;
  const auto length = static_cast<std::int64_t>(text.size());
  // Equality counts as too long, since the terminator needs a position as well.
  if (firstPart && length >= capacity && context.buffer != nullptr) {
    // Only fraction digits may be cut: the whole part and the terminator must fit.
    const std::size_t point = text.find('.');
    // "123.45" with capacity 4 becomes "123" with a warning, while capacity 3 fails because the
    // point sits at index 3. Text with an exponent is never cut, as losing its end would change
    // the magnitude.
    if (point == std::string_view::npos || text.find_first_of("eE") != std::string_view::npos ||
        static_cast<std::int64_t>(point) >= capacity) {
      LOG_MSG("Text of the value does not fit, buffer characters:", capacity,
              "text length:", text.size());
      THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
    }
  }
  return wide ? DeliverCharacterParts(text, true, context)
              : DeliverNarrowCharacterParts(text, context);
}

std::int16_t DeliverValueImage(std::string_view image, ConversionContext& context) {
  RequireValidLength(context);
  if (context.buffer != nullptr) {
    if (static_cast<std::uint64_t>(context.bufferLength) < image.size()) {
      LOG_MSG("Binary size:", image.size(), "Buffer size:", context.bufferLength);
      THROW_SQL_EXCEPTION(cm::kOutOfRange, cm::kOutOfRangeState);
    }
    std::memcpy(context.buffer, image.data(), image.size());
  }
  if (context.lengthIndicator != nullptr) {
    StoreApplicationValue(context.lengthIndicator, static_cast<std::int64_t>(image.size()));
  }
  return 0;
}

std::string CharacterText(const SQL_INTERVAL_STRUCT& value, const ConversionContext& context) {
  // The form follows the interval's own kind where the column type does not name one.
  ConversionContext form = context;
  // An interval of any other kind, such as days alone, keeps the source type it came with.
  if (form.sourceType != SQL_INTERVAL_YEAR_TO_MONTH &&
      form.sourceType != SQL_INTERVAL_DAY_TO_SECOND) {
    if (value.interval_type == SQL_IS_YEAR_TO_MONTH) form.sourceType = SQL_INTERVAL_YEAR_TO_MONTH;
    if (value.interval_type == SQL_IS_DAY_TO_SECOND) form.sourceType = SQL_INTERVAL_DAY_TO_SECOND;
  }
  std::string text;
  ToString(value, text, form);
  return text;
}

std::string CharacterText(const SQL_NUMERIC_STRUCT& value) { return NumericStructToString(value); }

std::string DecimalTextImage(const std::string& text) {
  DecimalNumber number;
  ParseDecimalText(text, number);
  if (number.digits.empty()) number.digits = "0";
  SQL_NUMERIC_STRUCT numeric{};
  // Any 18 digits fit a 64-bit integer, whose signed maximum is about 9.22e18; 19 digits may not.
  if (number.digits.size() <= 18) {
    TransformToNumeric64(number, numeric);
  } else {
    TransformToNumeric128(number, numeric);
  }
  // Set after the transform, so the parsed number's own values stand whatever the transform left
  // in these fields.
  numeric.precision = static_cast<SQLCHAR>(number.precision);
  numeric.scale = static_cast<SQLSCHAR>(number.scale);
  numeric.sign = static_cast<SQLCHAR>(number.sign);
  // The size is passed explicitly because the image may contain zero octets, which would otherwise
  // end the string early.
  return std::string(reinterpret_cast<const char*>(&numeric), sizeof numeric);
}
