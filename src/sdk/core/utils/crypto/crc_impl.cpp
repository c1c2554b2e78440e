/*
 * Computes CRC-32 and CRC-32C, either over a complete string or stream or piecewise through Update
 * and GetHash. The two classes differ only in the routine they pass to the base class. Both ways
 * go through Fold, but only Update changes the running checksum.
 */
#include "sdk/core/utils/crypto/crc_impl.h"

#include <climits>

#include <zyl/checksums/crc.h>

namespace Zyl::Utils::Crypto {

namespace {

constexpr size_t kStreamBlock = 8192;

// Fixes the byte order independently of the platform: 0x12345678 becomes 12 34 56 78.
HashResult Result(uint32_t crc) {
  ByteBuffer bytes(4);
  bytes[0] = static_cast<unsigned char>(crc >> 24);
  bytes[1] = static_cast<unsigned char>(crc >> 16);
  bytes[2] = static_cast<unsigned char>(crc >> 8);
  bytes[3] = static_cast<unsigned char>(crc);
  return HashResult(std::move(bytes));
}

}  // namespace

CRC32Impl::CRC32Impl() : CRCImplBase(&zyl_checksums_crc32) {}
CRC32CImpl::CRC32CImpl() : CRCImplBase(&zyl_checksums_crc32c) {}

uint32_t CRCImplBase::Fold(uint32_t crc, const unsigned char* data, size_t length) const {
  // The routine's length is a signed 32-bit value.
  while (length > 0) {
    // Longer input is split, and each piece continues the checksum of the one before:
    // 3,000,000,000 bytes go in as 2,147,483,647 and 852,516,353.
    const size_t piece = length < static_cast<size_t>(INT_MAX) ? length : INT_MAX;
    crc = m_routine(data, static_cast<int>(piece), crc);
    data += piece;
    length -= piece;
  }
  return crc;
}

HashResult CRCImplBase::Calculate(std::istream& stream) {
  std::streampos position = stream.tellg();
  if (position == std::streampos(-1)) {
    position = 0;
    stream.clear();
  }
  stream.seekg(0, std::ios_base::beg);
  uint32_t crc = 0;
  char block[kStreamBlock];
  while (stream.good()) {
    stream.read(block, sizeof(block));
    const std::streamsize got = stream.gcount();
    if (got > 0) {
      crc = Fold(crc, reinterpret_cast<const unsigned char*>(block), static_cast<size_t>(got));
    }
  }
  // Reading to the end sets the eof and fail bits, and seekg would not move a failed stream.
  stream.clear();
  stream.seekg(position);
  return Result(crc);
}

HashResult CRCImplBase::Calculate(const std::string& str) {
  return Result(Fold(0, reinterpret_cast<const unsigned char*>(str.data()), str.size()));
}

void CRCImplBase::Update(const unsigned char* buffer, size_t bufferSize) {
  if (buffer == nullptr) return;
  m_runningCrc = Fold(m_runningCrc, buffer, bufferSize);
}

HashResult CRCImplBase::GetHash() { return Result(m_runningCrc); }

}  // namespace Zyl::Utils::Crypto
