#pragma once
// The runtime's certificate handles over the platform's X.509 objects, for the TLS context.
#include "platform/crypto/openssl_x509.h"

struct zyl_cert_store {
  quarlo::platform::X509CertificateSet* set;
};

struct zyl_certificate {
  quarlo::platform::X509Certificate* certificate;
};

struct zyl_private_key {
  quarlo::platform::PrivateKey* key;
};
