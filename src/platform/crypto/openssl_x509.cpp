/*
 * Wraps OpenSSL's reference-counted certificates and its private keys in small heap handles. A
 * certificate handle owns one reference to its X509, and freeing the handle gives that reference
 * back. Duplicating shares the X509 rather than copying it, and a set stores such duplicates, so
 * it and the caller's handle can be freed in either order. Loading the system trust store feeds
 * each certificate it reads through the same add path.
 */
#include "platform/crypto/openssl_x509.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <new>

#include "platform/crypto/openssl_x509_handles.h"

namespace quarlo::platform {

X509Certificate* X509CertificateFromDer(const uint8_t* der, size_t length) {
  const unsigned char* cursor = der;
  X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(length));
  ERR_clear_error();
  if (x509 == nullptr) return nullptr;
  // d2i_X509 moves the cursor past what it parsed: a 900-byte certificate in a 901-byte buffer
  // leaves it at der + 900, one short of the end, so the input is refused.
  if (cursor != der + length) {  // trailing bytes: not one certificate
    X509_free(x509);
    return nullptr;
  }
  auto* certificate = new (std::nothrow) X509Certificate{x509};
  if (certificate == nullptr) X509_free(x509);
  return certificate;
}

X509Certificate* X509CertificateDuplicate(const X509Certificate* certificate) {
  auto* copy = new (std::nothrow) X509Certificate{certificate->x509};
  // The count is raised only once the new handle exists, so a failed allocation leaves no extra
  // reference behind.
  if (copy != nullptr) X509_up_ref(certificate->x509);
  return copy;
}

void X509CertificateFree(X509Certificate* certificate) {
  if (certificate == nullptr) return;
  X509_free(certificate->x509);
  delete certificate;
}

bool X509CertificateThumbprint(const X509Certificate* certificate,
                               uint8_t thumbprint[kCertificateThumbprintLength]) {
  unsigned int length = 0;
  const bool ok = X509_digest(certificate->x509, EVP_sha1(), thumbprint, &length) == 1 &&
                  length == kCertificateThumbprintLength;
  ERR_clear_error();
  return ok;
}

bool X509CertificateHasEcKey(const X509Certificate* certificate) {
  // The key is borrowed from the certificate and must not be freed here.
  const EVP_PKEY* key = X509_get0_pubkey(certificate->x509);
  ERR_clear_error();
  return key != nullptr && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC;
}

size_t X509CertificatePublicKeyBytes(const X509Certificate* certificate, const uint8_t** bytes) {
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(certificate->x509);
  if (bits == nullptr) {
    *bytes = nullptr;
    return 0;
  }
  *bytes = ASN1_STRING_get0_data(bits);
  // Counted in bytes: an uncompressed P-256 point gives 1 + 32 + 32 = 65.
  return static_cast<size_t>(ASN1_STRING_length(bits));
}

X509CertificateSet* X509CertificateSetNew() { return new (std::nothrow) X509CertificateSet(); }

bool X509CertificateSetAdd(X509CertificateSet* set, const X509Certificate* certificate) {
  X509Certificate* copy = X509CertificateDuplicate(certificate);
  if (copy == nullptr) return false;
  try {
    set->certificates.push_back(copy);
  } catch (const std::bad_alloc&) {
    // When growing the vector throws, the set has not taken the copy, so its reference is given
    // back here.
    X509CertificateFree(copy);
    return false;
  }
  return true;
}

size_t X509CertificateSetCount(const X509CertificateSet* set) { return set->certificates.size(); }

const X509Certificate* X509CertificateSetAt(const X509CertificateSet* set, size_t index) {
  return index < set->certificates.size() ? set->certificates[index] : nullptr;
}

void X509CertificateSetFree(X509CertificateSet* set) {
  if (set == nullptr) return;
  for (X509Certificate* certificate : set->certificates) X509CertificateFree(certificate);
  delete set;
}

X509CertificateSet* X509CertificateSetLoadSystemTrust() {
  const char* path = std::getenv(X509_get_default_cert_file_env());
  if (path == nullptr || *path == '\0') path = X509_get_default_cert_file();
  BIO* file = BIO_new_file(path, "r");
  if (file == nullptr) {
    ERR_clear_error();
    return nullptr;
  }
  X509CertificateSet* set = X509CertificateSetNew();
  while (set != nullptr) {
    X509* x509 = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
    if (x509 == nullptr) break;
    // A stack handle that borrows the reader's reference. Adding raises the count from 1 to 2, and
    // the X509_free below drops it to 1, the set's own.
    const X509Certificate read{x509};
    const bool added = X509CertificateSetAdd(set, &read);
    X509_free(x509);
    if (!added) {
      X509CertificateSetFree(set);
      // Ends the loop and makes the result null, so a partly filled set is never returned.
      set = nullptr;
    }
  }
  ERR_clear_error();  // the end of the file reads as "no start line"
  BIO_free(file);
  return set;
}

PrivateKey* PrivateKeyFromDer(PrivateKeyFormat format, const uint8_t* der, size_t length) {
  const unsigned char* cursor = der;
  // The key's type comes from the caller's format, and d2i_PrivateKey needs it to choose the
  // decoder.
  const int type = format == PrivateKeyFormat::kRsaPkcs1 ? EVP_PKEY_RSA : EVP_PKEY_EC;
  EVP_PKEY* pkey = d2i_PrivateKey(type, nullptr, &cursor, static_cast<long>(length));
  ERR_clear_error();
  if (pkey == nullptr) return nullptr;
  auto* key = new (std::nothrow) PrivateKey{pkey};
  if (key == nullptr) EVP_PKEY_free(pkey);
  return key;
}

void PrivateKeyFree(PrivateKey* key) {
  if (key == nullptr) return;
  EVP_PKEY_free(key->pkey);
  delete key;
}

}  // namespace quarlo::platform
