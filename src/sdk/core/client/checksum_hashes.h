#pragma once
// The running hashes behind request checksums and response-checksum validation, one fresh object
// per request.

#include <memory>
#include <string>

#include "sdk/core/utils/crypto/hash.h"

namespace Zyl::Client {

// "crc32", "crc32c", "sha1" or "sha256" (exact, lower case); null for any other name.
std::shared_ptr<Utils::Crypto::Hash> CreateChecksumHash(const std::string& algorithm);

}  // namespace Zyl::Client
