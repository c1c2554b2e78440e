#pragma once
// Byte buffers for key material, IVs, tags and plain or cipher text: their bytes are overwritten
// with zeros before the block goes back to the allocator, whether the buffer is destroyed or
// assigned over.

#include <cstddef>
#include <initializer_list>

#include "sdk/core/utils/array.h"

namespace Zyl::Utils {

// Zeros that the optimiser may not drop, even when the bytes are freed right after.
void WipeBytes(void* data, size_t length);

class CryptoBuffer : public ByteBuffer {
 public:
  CryptoBuffer() = default;
  explicit CryptoBuffer(size_t arraySize) : ByteBuffer(arraySize) {}
  CryptoBuffer(const unsigned char* arrayToCopy, size_t arraySize)
      : ByteBuffer(arrayToCopy, arraySize) {}
  explicit CryptoBuffer(const ByteBuffer& toCopy) : ByteBuffer(toCopy) {}
  // The buffers one after the other, in list order; null entries are skipped.
  CryptoBuffer(std::initializer_list<const ByteBuffer*> toMerge);

  CryptoBuffer(const CryptoBuffer& other) = default;
  CryptoBuffer(CryptoBuffer&& other) noexcept = default;
  CryptoBuffer& operator=(const CryptoBuffer& other);
  CryptoBuffer& operator=(CryptoBuffer&& other) noexcept;
  ~CryptoBuffer() override { Zero(); }

  // XOR over the bytes both buffers have; the rest of this buffer stays as it is.
  CryptoBuffer& operator^=(const CryptoBuffer& operand);

  // Pieces of sliceLength bytes in order, the last one holding what remains. An empty buffer or a
  // slice length of 0 gives no pieces.
  Array<CryptoBuffer> Slice(size_t sliceLength) const;

  void Zero();
};

}  // namespace Zyl::Utils
