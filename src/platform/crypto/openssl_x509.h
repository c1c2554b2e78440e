#pragma once
// X.509 certificates, ordered certificate sets (trust anchors or a certificate chain) and private
// keys over OpenSSL, for the runtime's TLS layer. Functions that can fail return null or false
// and leave OpenSSL's error queue empty.
#include <cstddef>
#include <cstdint>

namespace quarlo::platform {

struct X509Certificate;
struct X509CertificateSet;
struct PrivateKey;

constexpr size_t kCertificateThumbprintLength = 20;  // SHA-1

// Null when the bytes are not exactly one DER certificate.
X509Certificate* X509CertificateFromDer(const uint8_t* der, size_t length);
// Another handle on the same certificate.
X509Certificate* X509CertificateDuplicate(const X509Certificate* certificate);
void X509CertificateFree(X509Certificate* certificate);
// The SHA-1 of the certificate's encoding, as certificate stores index it.
bool X509CertificateThumbprint(const X509Certificate* certificate,
                               uint8_t thumbprint[kCertificateThumbprintLength]);
bool X509CertificateHasEcKey(const X509Certificate* certificate);
// The subject public key as the certificate encodes it (for an EC key: the point, 04 || x || y
// when uncompressed). Valid while the certificate lives.
size_t X509CertificatePublicKeyBytes(const X509Certificate* certificate, const uint8_t** bytes);

X509CertificateSet* X509CertificateSetNew();
// The set takes its own reference; duplicates are kept.
bool X509CertificateSetAdd(X509CertificateSet* set, const X509Certificate* certificate);
size_t X509CertificateSetCount(const X509CertificateSet* set);
// Borrowed; null past the end.
const X509Certificate* X509CertificateSetAt(const X509CertificateSet* set, size_t index);
void X509CertificateSetFree(X509CertificateSet* set);
// The certificates of the system trust store (OpenSSL's default certificate file, or the file
// its environment variable names); null when it cannot be read.
X509CertificateSet* X509CertificateSetLoadSystemTrust();

enum class PrivateKeyFormat { kRsaPkcs1, kEcSec1 };
// Null when the bytes are not a key of that structure.
PrivateKey* PrivateKeyFromDer(PrivateKeyFormat format, const uint8_t* der, size_t length);
void PrivateKeyFree(PrivateKey* key);

}  // namespace quarlo::platform
