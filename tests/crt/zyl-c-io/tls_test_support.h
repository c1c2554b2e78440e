#pragma once
// Certificates made at test time: certificate authorities and the leaf certificates they sign
// (RSA or P-256 keys), as OpenSSL objects and as PEM text.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace io_test {

enum class KeyKind { kRsa, kEc, kEcCompressed };

struct Credential {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> key;
  std::string certificate_pem;
  std::string key_pem;  // "RSA PRIVATE KEY" or "EC PRIVATE KEY"
  std::vector<uint8_t> certificate_der;
};

inline std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(length));
  BIO_free(bio);
  return text;
}

inline std::shared_ptr<EVP_PKEY> NewKey(KeyKind kind) {
  EVP_PKEY* key = kind == KeyKind::kRsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  if (key != nullptr && kind == KeyKind::kEcCompressed) {
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed");
  }
  return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

inline void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr);
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `name`, signed by `issuer` (self-signed when null). A leaf names `name` and
// 127.0.0.1 as its subject alternative names and is good for server and client authentication.
inline Credential MakeCredential(const std::string& name, const Credential* issuer, KeyKind kind) {
  static long serial = 1;
  Credential result;
  result.key = NewKey(kind);
  X509* certificate = X509_new();
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
  X509_set_pubkey(certificate, result.key.get());
  X509_NAME* subject = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509* issuer_certificate = issuer != nullptr ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer_certificate));
  if (issuer == nullptr) {
    AddExtension(certificate, issuer_certificate, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, issuer_certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, issuer_certificate, NID_basic_constraints, "CA:FALSE");
    AddExtension(certificate, issuer_certificate, NID_subject_alt_name, ("DNS:" + name + ",IP:127.0.0.1").c_str());
    AddExtension(certificate, issuer_certificate, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : result.key.get();
  EXPECT_GT(X509_sign(certificate, signing_key, EVP_sha256()), 0);
  result.certificate = std::shared_ptr<X509>(certificate, X509_free);

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, certificate);
  result.certificate_pem = BioText(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(bio, result.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  result.key_pem = BioText(bio);
  unsigned char* der = nullptr;
  const int der_length = i2d_X509(certificate, &der);
  result.certificate_der.assign(der, der + der_length);
  OPENSSL_free(der);
  return result;
}

// Two authorities and a "localhost" leaf signed by the first, made once per process.
struct TestPki {
  Credential ca = MakeCredential("Test Root CA", nullptr, KeyKind::kEc);
  Credential leaf = MakeCredential("localhost", &ca, KeyKind::kEc);
  Credential other_ca = MakeCredential("Other Root CA", nullptr, KeyKind::kEc);

  static const TestPki& Get() {
    static const TestPki pki;
    return pki;
  }
  // Made on first use only: an RSA key takes a while.
  static const Credential& RsaLeaf() {
    static const Credential leaf = MakeCredential("localhost", &Get().ca, KeyKind::kRsa);
    return leaf;
  }
};

}  // namespace io_test
