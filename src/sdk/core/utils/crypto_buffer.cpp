/*
 * Wipes, joins, XORs and slices byte buffers that may hold secrets. Zero does its clearing through
 * WipeBytes and is run by the destructor and by both assignments, while the storage itself is
 * managed by ByteBuffer. Merging and slicing answer a request they cannot meet with an empty
 * result.
 */
#include "sdk/core/utils/crypto_buffer.h"

#include <string.h>

#include <algorithm>
#include <cstdint>

namespace Zyl::Utils {

void WipeBytes(void* data, size_t length) {
  if (data != nullptr && length > 0) explicit_bzero(data, length);
}

namespace {

size_t MergedLength(std::initializer_list<const ByteBuffer*> toMerge) {
  size_t total = 0;
  for (const ByteBuffer* buffer : toMerge) {
    if (buffer == nullptr) continue;
    // Tested by subtraction because the sum itself could wrap; returning 0 gives an empty buffer
    // instead of one too short for the copies.
    if (buffer->GetLength() > SIZE_MAX - total) return 0;
    total += buffer->GetLength();
  }
  return total;
}

}  // namespace

CryptoBuffer::CryptoBuffer(std::initializer_list<const ByteBuffer*> toMerge)
    : ByteBuffer(MergedLength(toMerge)) {
  if (GetUnderlyingData() == nullptr) return;
  size_t offset = 0;
  for (const ByteBuffer* buffer : toMerge) {
    if (buffer == nullptr || buffer->GetLength() == 0) continue;
    std::memcpy(GetUnderlyingData() + offset, buffer->GetUnderlyingData(), buffer->GetLength());
    offset += buffer->GetLength();
  }
}

CryptoBuffer& CryptoBuffer::operator=(const CryptoBuffer& other) {
  // Without this test, assigning a buffer to itself would wipe the very bytes it should keep.
  if (this != &other) {
    // The wipe comes first, while this object still holds its old bytes and their length.
    Zero();
    ByteBuffer::operator=(other);
  }
  return *this;
}

CryptoBuffer& CryptoBuffer::operator=(CryptoBuffer&& other) noexcept {
  if (this != &other) {
    Zero();
    ByteBuffer::operator=(std::move(other));
  }
  return *this;
}

CryptoBuffer& CryptoBuffer::operator^=(const CryptoBuffer& operand) {
  const size_t length = std::min(GetLength(), operand.GetLength());
  unsigned char* bytes = GetUnderlyingData();
  const unsigned char* other = operand.GetUnderlyingData();
  for (size_t i = 0; i < length; ++i) bytes[i] ^= other[i];
  return *this;
}

Array<CryptoBuffer> CryptoBuffer::Slice(size_t sliceLength) const {
  if (sliceLength == 0 || GetLength() == 0) return Array<CryptoBuffer>();
  // Rounds up without an addition that could overflow: 10 bytes in slices of 4 give 2 + 1 = 3
  // pieces, of 4, 4 and 2 bytes.
  const size_t count = GetLength() / sliceLength + (GetLength() % sliceLength == 0 ? 0 : 1);
  Array<CryptoBuffer> slices(count);
  if (slices.GetLength() != count) return Array<CryptoBuffer>();
  for (size_t i = 0; i < count; ++i) {
    const size_t offset = i * sliceLength;
    const size_t length = std::min(sliceLength, GetLength() - offset);
    slices[i] = CryptoBuffer(GetUnderlyingData() + offset, length);
  }
  return slices;
}

void CryptoBuffer::Zero() { WipeBytes(GetUnderlyingData(), GetLength()); }

}  // namespace Zyl::Utils
