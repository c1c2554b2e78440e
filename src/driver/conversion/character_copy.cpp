#include "driver/conversion/character_copy.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "driver/conversion/conversion_messages.h"
#include "driver/zyl_logger.h"

namespace {

void RequireValidLength(const void* buffer, std::int64_t length) {
  if (buffer != nullptr && length < 0) {
    throw SqlException(conversion_messages::kInvalidLength,
                       conversion_messages::kInvalidLengthState);
  }
}

[[noreturn]] void BadConversion() { throw std::range_error("bad conversion"); }

}  // namespace

std::u16string DecodeUtf8Strictly(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      units.push_back(lead);
      ++i;
      continue;
    }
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
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point));
    }
    i += extra + 1;
  }
  return units;
}

std::int16_t CopyStringToCharBuffer(std::string_view source, void* buffer, std::int64_t length,
                                    std::int64_t* lengthIndicator, std::uint64_t* offset) {
  RequireValidLength(buffer, length);
  const std::uint64_t size = source.size();
  const std::uint64_t start = offset != nullptr ? std::min<std::uint64_t>(*offset, size) : 0;
  const std::uint64_t remainder = size - start;
  const auto capacity = static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0));
  const std::uint64_t copied = std::min(capacity, remainder);
  const bool fits = remainder < capacity;
  auto* out = static_cast<char*>(buffer);
  if (out != nullptr && capacity != 0) {
    std::memcpy(out, source.data() + start, copied);
    // The terminator goes after the remainder, or replaces the last octet copied.
    out[fits ? remainder : capacity - 1] = '\0';
    if (offset != nullptr) *offset = start + (fits ? copied : copied - 1);
  }
  if (lengthIndicator != nullptr) {
    // Without a buffer to fill the read asks for the length, which is known.
    if (offset == nullptr || out == nullptr || capacity == 0) {
      *lengthIndicator = static_cast<std::int64_t>(remainder);
    } else {
      *lengthIndicator = fits ? static_cast<std::int64_t>(copied) : SQL_NO_TOTAL;
    }
  }
  return fits ? 0 : 1;
}

std::int16_t CopyStringToWCharBuffer(std::string_view source, void* buffer, std::int64_t length,
                                     std::int64_t* lengthIndicator, std::uint64_t* offset) {
  RequireValidLength(buffer, length);
  const std::u16string units = DecodeUtf8Strictly(source);
  const std::uint64_t total = units.size();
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
    std::memcpy(out, units.data() + startUnit, copied * sizeof(char16_t));
    std::memset(out + copied * sizeof(char16_t), 0, sizeof(char16_t));
    if (offset != nullptr) *offset = (startUnit + copied) * sizeof(char16_t);
  }
  if (lengthIndicator != nullptr) {
    if (offset == nullptr || out == nullptr || capacity == 0) {
      *lengthIndicator = static_cast<std::int64_t>(remainder * sizeof(char16_t));
    } else {
      *lengthIndicator = fits ? static_cast<std::int64_t>(copied * sizeof(char16_t)) : SQL_NO_TOTAL;
    }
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
  if (lengthIndicator != nullptr) *lengthIndicator = static_cast<std::int64_t>(remainder);
  return remainder > capacity ? 1 : 0;
}
