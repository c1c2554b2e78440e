#pragma once
// The copy routines behind every character and binary target. Lengths count octets; `offset`,
// when given, is the octets of the value already delivered by earlier reads and advances by what
// this read delivered. A buffer with a negative length fails with HY090.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "driver/common/application_value.h"
#include "driver/conversion/conversion_context.h"

// Fails with HY090.
[[noreturn]] void ThrowInvalidBufferLength();

// Octets with a terminating zero; the indicator receives the octets not yet delivered before this
// read. Returns 1 when they and their terminator did not fit. Inline: every text cell read into
// characters comes here.
inline std::int16_t CopyStringToCharBuffer(std::string_view source, void* buffer,
                                           std::int64_t length, std::int64_t* lengthIndicator,
                                           std::uint64_t* offset) {
  if (buffer != nullptr && length < 0) ThrowInvalidBufferLength();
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
  // The value is held whole, so every part tells what remained before it was cut.
  if (lengthIndicator != nullptr) {
    StoreApplicationValue(lengthIndicator, static_cast<std::int64_t>(remainder));
  }
  return fits ? 0 : 1;
}

// UTF-8 text as UTF-16 with a terminating zero unit; the indicator receives the octets of UTF-16
// not yet delivered before this read. Returns 1 when they and their terminator did not fit. Text
// that is not UTF-8 fails with a range error that says so. With an offset, `cursor` keeps
// the reads of one value linear (see TextPartsCursor).
std::int16_t CopyStringToWCharBuffer(std::string_view source, void* buffer, std::int64_t length,
                                     std::int64_t* lengthIndicator, std::uint64_t* offset,
                                     TextPartsCursor* cursor = nullptr);

// Exactly the bytes, without a terminator; the indicator receives the octets not yet delivered
// before this read. Returns 1 when they did not all fit.
std::int16_t CopyBytesToBinaryBuffer(std::string_view source, void* buffer, std::int64_t length,
                                     std::int64_t* lengthIndicator, std::uint64_t* offset);
