#pragma once
// Digest contexts for the SDK's hashes: MD5, SHA-1 and SHA-256, and HMAC-SHA-256. A context takes
// any number of updates and one finish; after the finish (or a failed call) it refuses every call.
// Every function that can fail returns a status (0, or OpenSSL's error code; see openssl_status.h).
#include <cstddef>
#include <cstdint>

namespace quarlo::platform {

enum class HashAlgorithm { kMd5, kSha1, kSha256 };

struct HashContext;

// The digest size in bytes: 16, 20 or 32 (HMAC-SHA-256 gives 32 like SHA-256).
size_t HashDigestLength(HashAlgorithm algorithm);

// A plain digest, or with a non-null `hmacKey` (length may be 0) an HMAC over the algorithm.
long HashContextCreate(HashAlgorithm algorithm, const uint8_t* hmacKey, size_t keyLength,
                       HashContext** context);
long HashContextUpdate(HashContext* context, const void* data, size_t length);
// Writes HashDigestLength bytes.
long HashContextFinish(HashContext* context, uint8_t* digest);
void HashContextDestroy(HashContext* context);

}  // namespace quarlo::platform
