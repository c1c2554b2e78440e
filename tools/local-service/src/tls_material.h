#pragma once
// A test certificate authority made at start-up and a server certificate for 127.0.0.1,
// localhost and the platform hosts tests map here, signed by it, so that clients really verify
// the service's certificate; and client certificates it signs for the endpoints that ask for one.

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "held_folder.h"

namespace quarlo_local {

struct X509Deleter {
  void operator()(X509* certificate) const;
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const;
};

struct TlsMaterial {
  std::unique_ptr<X509, X509Deleter> ca_certificate;
  std::unique_ptr<EVP_PKEY, KeyDeleter> ca_key;
  std::unique_ptr<X509, X509Deleter> server_certificate;
  std::unique_ptr<EVP_PKEY, KeyDeleter> server_key;
  std::string ca_pem;  // the certificate clients trust
};

TlsMaterial MakeTlsMaterial();

// A client certificate and its key, both PEM.
struct ClientCertificate {
  std::string certificate_pem;
  std::string key_pem;
};
ClientCertificate IssueClientCertificate(const TlsMaterial& material, const std::string& common_name);

// Writes the authority's certificate as `name` in `folder`, where clients can be pointed at it.
void WriteCaCertificate(const TlsMaterial& material, const HeldFolder& folder,
                        const std::string& name);

}  // namespace quarlo_local
