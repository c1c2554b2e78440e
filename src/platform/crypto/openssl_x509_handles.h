#pragma once
// What the X.509 handles hold; only this folder's OpenSSL code looks inside them.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <vector>

namespace quarlo::platform {

struct X509Certificate {
  X509* x509;
};

struct X509CertificateSet {
  std::vector<X509Certificate*> certificates;  // each owns its reference
};

struct PrivateKey {
  EVP_PKEY* pkey;
};

}  // namespace quarlo::platform
