#pragma once
#include <cstddef>
#include <cstdint>

namespace quarlo::platform {

enum class EcCurve { kP256, kP384 };

// An ECDSA key over OpenSSL: a private scalar (its public point computed), a public point, or both.
struct EcKey;

// Components are big-endian, `coordinate_size` bytes each; x and y come together or not at all.
// Null when the components do not make a key of the curve (off-curve point, zero scalar, ...).
EcKey* EcKeyNew(EcCurve curve, const uint8_t* x, const uint8_t* y, const uint8_t* d,
                size_t coordinate_size);
bool EcKeyHasPrivate(const EcKey* key);
// The public point's coordinates, `coordinate_size` bytes each.
bool EcKeyPublicCoordinates(const EcKey* key, uint8_t* x, uint8_t* y);
// Signs a digest; writes r then s, `coordinate_size` bytes each, big-endian.
bool EcKeySignDigest(const EcKey* key, const uint8_t* digest, size_t digest_length, uint8_t* r_s);
// 1 valid, 0 not valid, -1 OpenSSL failed. `r_s` as EcKeySignDigest writes it.
int EcKeyVerifyDigest(const EcKey* key, const uint8_t* digest, size_t digest_length,
                      const uint8_t* r_s);
void EcKeyFree(EcKey* key);

}  // namespace quarlo::platform
