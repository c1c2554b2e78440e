#include "driver/conversion/character_copy.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "driver/common/application_value.h"
#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

namespace {

void RequireValidLength(const void* buffer, std::int64_t length) {
  if (buffer != nullptr && length < 0) ThrowInvalidBufferLength();
}

[[noreturn]] void BadConversion() {
  throw std::range_error(conversion_messages::kInvalidServiceUtf8);
}

// One strictly decoded code point and the octets it took.
struct Utf8CodePoint {
  char32_t value;
  std::size_t octets;
};

Utf8CodePoint DecodeUtf8CodePointAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return {lead, 1};
  std::size_t extra;
  char32_t point;
  char32_t lowest;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, point = lead & 0x1F, lowest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, point = lead & 0x0F, lowest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, point = lead & 0x07, lowest = 0x10000;
  } else {
    BadConversion();
  }
  if (text.size() - i <= extra) BadConversion();
  for (std::size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) BadConversion();
    point = point << 6 | (next & 0x3F);
  }
  if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    BadConversion();
  }
  return {point, extra + 1};
}

std::uint64_t Utf16UnitsOf(char32_t point) { return point >= 0x10000 ? 2 : 1; }

// The first or the second unit of a code point's UTF-16 form.
char16_t Utf16UnitOf(char32_t point, std::uint64_t which) {
  if (point < 0x10000) return static_cast<char16_t>(point);
  const char32_t above = point - 0x10000;
  return static_cast<char16_t>(which == 0 ? 0xD800 + (above >> 10) : 0xDC00 + (above & 0x3FF));
}

// The text's length in UTF-16 units; the whole text is checked.
std::uint64_t MeasureUtf16Units(std::string_view text) {
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8CodePoint point = DecodeUtf8CodePointAt(text, i);
    units += Utf16UnitsOf(point.value);
    i += point.octets;
  }
  return units;
}

// Moves the cursor to the code point that holds unit `unit`, from where it stands, or from the
// start when it stands past that unit.
void SeekUtf16Unit(std::string_view text, std::uint64_t unit, TextPartsCursor& cursor) {
  if (cursor.unitsBefore > unit) cursor.sourceOffset = 0, cursor.unitsBefore = 0;
  while (cursor.sourceOffset < text.size()) {
    const Utf8CodePoint point = DecodeUtf8CodePointAt(text, cursor.sourceOffset);
    const std::uint64_t units = Utf16UnitsOf(point.value);
    if (cursor.unitsBefore + units > unit) return;
    cursor.sourceOffset += point.octets;
    cursor.unitsBefore += units;
  }
}

// Writes `count` units from unit `first` on, the cursor standing at the code point that holds
// `first`; it is left at the code point that holds the unit after the last one written.
void WriteUtf16Units(std::string_view text, std::uint64_t first, std::uint64_t count,
                     unsigned char* out, TextPartsCursor& cursor) {
  std::uint64_t written = 0;
  while (written < count) {
    const Utf8CodePoint point = DecodeUtf8CodePointAt(text, cursor.sourceOffset);
    const std::uint64_t units = Utf16UnitsOf(point.value);
    for (std::uint64_t k = first + written - cursor.unitsBefore; k < units && written < count;
         ++k, ++written) {
      const char16_t unit = Utf16UnitOf(point.value, k);
      std::memcpy(out + written * sizeof(char16_t), &unit, sizeof unit);
    }
    if (first + written - cursor.unitsBefore < units) return;  // a pair cut between its halves
    cursor.sourceOffset += point.octets;
    cursor.unitsBefore += units;
  }
}

}  // namespace

void ThrowInvalidBufferLength() {
  throw SqlException(conversion_messages::kInvalidLength, conversion_messages::kInvalidLengthState);
}

std::int16_t CopyStringToWCharBuffer(std::string_view source, void* buffer, std::int64_t length,
                                     std::int64_t* lengthIndicator, std::uint64_t* offset,
                                     TextPartsCursor* cursor) {
  RequireValidLength(buffer, length);
  TextPartsCursor whole;
  if (offset == nullptr || cursor == nullptr) cursor = &whole;
  // The first part measures (and so checks) the whole value; later parts decode only what they
  // deliver, so a value read in many parts is decoded once.
  if (!cursor->measured || offset == nullptr || *offset == 0) {
    *cursor = TextPartsCursor{};
    cursor->totalUnits = MeasureUtf16Units(source);
    cursor->measured = true;
  }
  const std::uint64_t total = cursor->totalUnits;
  const std::uint64_t startUnit =
      offset != nullptr ? std::min<std::uint64_t>(*offset / 2, total) : 0;
  const std::uint64_t remainder = total - startUnit;
  const std::uint64_t capacity = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)) / 2;
  const bool fits = remainder < capacity;
  // A cut piece fills the buffer up to its terminator, even between the halves of a pair:
  // applications take a cut piece to be that long, so a shorter one would put the terminator
  // into the text they join together.
  const std::uint64_t copied = fits ? remainder : (capacity == 0 ? 0 : capacity - 1);
  auto* out = static_cast<unsigned char*>(buffer);
  if (out != nullptr && capacity != 0) {
    SeekUtf16Unit(source, startUnit, *cursor);
    WriteUtf16Units(source, startUnit, copied, out, *cursor);
    std::memset(out + copied * sizeof(char16_t), 0, sizeof(char16_t));
    if (offset != nullptr) *offset = (startUnit + copied) * sizeof(char16_t);
  }
  if (lengthIndicator != nullptr) {
    StoreApplicationValue(lengthIndicator, static_cast<std::int64_t>(remainder * sizeof(char16_t)));
  }
  return fits ? 0 : 1;
}

std::int16_t CopyBytesToBinaryBuffer(std::string_view source, void* buffer, std::int64_t length,
                                     std::int64_t* lengthIndicator, std::uint64_t* offset) {
  RequireValidLength(buffer, length);
  const std::uint64_t size = source.size();
  const std::uint64_t start = offset != nullptr ? std::min<std::uint64_t>(*offset, size) : 0;
  const std::uint64_t remainder = size - start;
  const auto capacity = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
  const std::uint64_t copied = std::min(capacity, remainder);
  if (buffer != nullptr && copied != 0) {
    std::memcpy(buffer, source.data() + start, copied);
    if (offset != nullptr) *offset = start + copied;
  }
  if (lengthIndicator != nullptr) {
    StoreApplicationValue(lengthIndicator, static_cast<std::int64_t>(remainder));
  }
  return remainder > capacity ? 1 : 0;
}
