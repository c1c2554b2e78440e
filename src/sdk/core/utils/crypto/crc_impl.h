#pragma once
// CRC-32 and CRC-32C over the runtime's checksum routines. Results are always successful and hold
// the checksum in 4 bytes, most significant first.
#include <cstdint>

#include "sdk/core/utils/crypto/hash.h"

namespace Zyl::Utils::Crypto {

class CRCImplBase : public Hash {
 public:
  using Routine = uint32_t (*)(const uint8_t*, int, uint32_t);
  explicit CRCImplBase(Routine routine) : m_routine(routine) {}

  // The whole stream from its first byte; the running checksum is not touched.
  HashResult Calculate(std::istream& stream) override;
  HashResult Calculate(const std::string& str) override;
  void Update(const unsigned char* buffer, size_t bufferSize) override;
  // The running checksum; it is not reset.
  HashResult GetHash() override;

 private:
  uint32_t Fold(uint32_t crc, const unsigned char* data, size_t length) const;

  Routine m_routine;
  uint32_t m_runningCrc = 0;
};

class CRC32Impl : public CRCImplBase {
 public:
  CRC32Impl();
};

class CRC32CImpl : public CRCImplBase {
 public:
  CRC32CImpl();
};

}  // namespace Zyl::Utils::Crypto
