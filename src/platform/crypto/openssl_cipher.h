#pragma once
// AES-256 keys for the SDK's symmetric ciphers. A key is imported once and then transforms data
// in one direction, chunk by chunk, until its last chunk; the direction is fixed by its first
// transform. Every function that can fail returns a status (0, or OpenSSL's error code; see
// openssl_status.h).
//
//   kCbc: chained blocks; `last` adds (encrypt) or checks and strips (decrypt) PKCS #7 padding.
//   kEcb: each call transforms whole 16-byte blocks on their own (the counter mode's keystream).
//   kGcm: authenticated; nonce and additional data are set before the first transform, `last`
//         produces the tag (encrypt) or checks the tag set with AesKeySetTag (decrypt).
#include <cstddef>
#include <cstdint>

namespace quarlo::platform {

enum class AesMode { kCbc, kEcb, kGcm };

struct AesKey;

long AesKeyImport(AesMode mode, const uint8_t* key, size_t keyLength, AesKey** aesKey);
// CBC: the initial chaining value (16 bytes). GCM: the nonce.
long AesKeySetIv(AesKey* aesKey, const uint8_t* iv, size_t ivLength);
long AesKeySetAad(AesKey* aesKey, const uint8_t* aad, size_t aadLength);
long AesKeySetTag(AesKey* aesKey, const uint8_t* tag, size_t tagLength);
// `output` holds at least `length` bytes, plus 16 for a padded last CBC chunk.
long AesKeyTransform(AesKey* aesKey, bool encrypt, const uint8_t* input, size_t length,
                     uint8_t* output, size_t* outputLength, bool last);
// GCM after an encrypting last chunk.
long AesKeyGetTag(AesKey* aesKey, uint8_t* tag, size_t tagLength);
void AesKeyDestroy(AesKey* aesKey);

// RFC 3394 with its default initial value under a 32-byte key-encryption key. Wrapping writes
// length + 8 bytes; unwrapping checks the integrity value and writes length - 8 bytes.
long AesKeyWrap(const uint8_t* kek, size_t kekLength, const uint8_t* keyData, size_t length,
                uint8_t* wrapped, size_t* wrappedLength);
long AesKeyUnwrap(const uint8_t* kek, size_t kekLength, const uint8_t* wrapped, size_t length,
                  uint8_t* keyData, size_t* keyDataLength);

}  // namespace quarlo::platform
