/*
 * Compares the name with four literals in turn, so "CRC32" or an empty name falls through to null,
 * which a caller must check before using the result.
 */
#include "sdk/core/client/checksum_hashes.h"

#include "sdk/core/utils/crypto/hash_front_ends.h"

namespace Zyl::Client {

std::shared_ptr<Utils::Crypto::Hash> CreateChecksumHash(const std::string& algorithm) {
  if (algorithm == "crc32") return std::make_shared<Utils::Crypto::CRC32>();
  if (algorithm == "crc32c") return std::make_shared<Utils::Crypto::CRC32C>();
  if (algorithm == "sha1") return std::make_shared<Utils::Crypto::Sha1>();
  if (algorithm == "sha256") return std::make_shared<Utils::Crypto::Sha256>();
  return nullptr;
}

}  // namespace Zyl::Client
