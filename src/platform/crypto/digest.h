#pragma once
#include <cstddef>
#include <cstdint>

namespace quarlo::platform {

enum class DigestKind { kSha256, kSha1, kMd5 };

// One running digest or HMAC-SHA-256 over OpenSSL. Single use: Finish ends it.
struct DigestState;

size_t DigestSize(DigestKind kind);
// Null when OpenSSL cannot provide the algorithm.
DigestState* DigestNew(DigestKind kind);
DigestState* DigestNewHmacSha256(const uint8_t* key, size_t key_length);
bool DigestUpdate(DigestState* state, const void* bytes, size_t length);
// Writes the whole digest (its size as the algorithm gives it).
bool DigestFinish(DigestState* state, uint8_t* output);
void DigestFree(DigestState* state);

}  // namespace quarlo::platform
