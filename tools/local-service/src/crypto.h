#pragma once
// Hashes, HMAC, ECDSA verification and random values over OpenSSL, for the signature check and
// the service's ids.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarlo_local {

// Lower-case hexadecimal SHA-256 of the bytes, and the raw digest.
std::string Sha256Hex(std::string_view data);
std::string Sha256Digest(std::string_view data);

// Raw HMAC-SHA-256 of data under key.
std::string HmacSha256(std::string_view key, std::string_view data);

std::string HexEncode(std::string_view bytes);

// The uncompressed public point (0x04, x, y) of a P-256 private scalar (32 bytes, big-endian);
// empty when the scalar is no key.
std::string EcdsaP256PublicPoint(std::string_view private_scalar);

// True when the DER signature is the ECDSA signature of the digest under the public point.
bool EcdsaP256VerifyDigest(std::string_view public_point, std::string_view digest,
                           std::string_view der_signature);

// Compares without leaking where two texts first differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Lower-case hexadecimal text of `bytes` random bytes from the kernel's generator.
std::string RandomHex(std::size_t bytes);

// A unique id for one answer; not secret, so it comes from a fast generator.
std::string RequestId();

// A random version-4 UUID in lower case (query execution ids, request ids).
std::string RandomUuid();

}  // namespace quarlo_local
