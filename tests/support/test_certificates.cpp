/*
 * Builds a throwaway two-level certificate chain in memory with OpenSSL and returns it as PEM
 * text. The authority is made and signed first, because the server certificate borrows its subject
 * name and key identifier and is signed with its key. OpenSSL objects are held by owning pointers,
 * and a failed check surfaces as an exception. The authority's private key is not returned, so
 * callers cannot sign further certificates with it.
 */
#include "support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quarlo::testing {
namespace {

// The free function is a template argument, so the deleter holds no state and the aliases below
// need no deleter passed at construction.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// The context lets OpenSSL derive values from the certificates: "hash" digests the subject's
// public key, and "keyid" copies the issuer's key identifier. Both must therefore be in place
// before the call. X509_add_ext stores a copy, so the local extension is still freed here.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  Check(X509_add_ext(certificate, extension, -1) == 1, "adding an extension");
  X509_EXTENSION_free(extension);
}

Certificate NewCertificate(long serial, const char* commonName, EVP_PKEY* subjectKey) {
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  // Versions are encoded from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Starting an hour in the past tolerates small clock differences; validity ends 24 hours from
  // now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return certificate;
}

std::string Pem(const std::function<int(BIO*)>& write) {
  Bio bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && write(bio.get()) == 1, "PEM writing");
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied out before the BIO
  // is freed.
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace

TestCertificates MakeTestCertificates(const std::vector<std::string>& extraHostNames) {
  Key authorityKey = NewKey();
  Certificate authority = NewCertificate(1, "Quarlo Test Authority", authorityKey.get());
  // Issuer equals subject, which makes this a self-signed root.
  X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get()));
  AddExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names, key and extensions set above.
  Check(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()) > 0, "signing the authority");

  Key serverKey = NewKey();
  Certificate server = NewCertificate(2, "127.0.0.1", serverKey.get());
  X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get()));
  AddExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), authority.get(), NID_key_usage,
               "critical,digitalSignature,keyEncipherment");
  AddExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  std::string names = "IP:127.0.0.1,DNS:localhost";
  for (const std::string& name : extraHostNames) names += ",DNS:" + name;
  AddExtension(server.get(), authority.get(), NID_subject_alt_name, names.c_str());
  AddExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  Check(X509_sign(server.get(), authorityKey.get(), EVP_sha256()) > 0, "signing the server");

  TestCertificates certificates;
  certificates.authorityCertificatePem =
      Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, authority.get()); });
  certificates.serverCertificatePem =
      Pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
  certificates.serverPrivateKeyPem = Pem([&](BIO* bio) {
    // A null cipher writes the key unencrypted, so a server can load it without a passphrase.
    return PEM_write_bio_PrivateKey(bio, serverKey.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return certificates;
}

}  // namespace quarlo::testing

namespace quarlo::testing {

std::vector<std::string> PlatformTestHostNames() {
  // A certificate wildcard covers a single label, so "*.us-east-1.zylapis.com" does not match
  // "x.sso.us-east-1.zylapis.com"; the SSO hosts need their own entries.
  return {"*.us-east-1.zylapis.com",     "*.sso.us-east-1.zylapis.com",
          "*.us-west-2.zylapis.com",     "*.sso.us-west-2.zylapis.com",
          "*.cn-north-1.zylapis.com.cn", "*.sso.cn-north-1.zylapis.com.cn"};
}

}  // namespace quarlo::testing
