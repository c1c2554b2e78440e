#pragma once
// The SDK's digest interfaces. Implementations come from the factories (factories.h); a failed
// digest is a HashResult without success and without bytes, never an empty digest that looks valid.
#include <cstddef>
#include <istream>
#include <string>

#include "sdk/core/utils/array.h"
#include "sdk/core/utils/outcome.h"

namespace Zyl::Utils::Crypto {

using HashResult = Outcome<ByteBuffer, bool>;

class Hash {
 public:
  virtual ~Hash() = default;
  // The whole stream from its first byte; its read position is restored afterwards.
  virtual HashResult Calculate(std::istream& stream) = 0;
  virtual HashResult Calculate(const std::string& str) = 0;
  virtual void Update(const unsigned char* buffer, size_t bufferSize) = 0;
  virtual HashResult GetHash() = 0;
};

class HMAC {
 public:
  virtual ~HMAC() = default;
  virtual HashResult Calculate(const ByteBuffer& toSign, const ByteBuffer& secret) = 0;
};

}  // namespace Zyl::Utils::Crypto
