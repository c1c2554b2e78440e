#pragma once
// The copy routines behind every character and binary target. Lengths count octets; `offset`,
// when given, is the octets of the value already delivered by earlier reads and advances by what
// this read delivered. A buffer with a negative length fails with HY090.

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/conversion/conversion_context.h"

// Octets with a terminating zero; the indicator receives the octets not yet delivered before this
// read. Returns 1 when they and their terminator did not fit.
std::int16_t CopyStringToCharBuffer(std::string_view source, void* buffer, std::int64_t length,
                                    std::int64_t* lengthIndicator, std::uint64_t* offset);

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
