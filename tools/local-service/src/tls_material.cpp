/*
 * Makes a test authority and a server certificate signed by it, in memory with OpenSSL, and issues
 * client certificates from the same authority on request. MakeTlsMaterial has to run first:
 * IssueClientCertificate signs with its authority key, and WriteCaCertificate stores its ca_pem
 * for clients to trust. All certificates are built by NewCertificate, which picks the extensions
 * by use. Checked steps that fail throw a runtime_error.
 */
#include "tls_material.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quarlo_local {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("cannot make the test certificates: ") + what);
  }
}

std::unique_ptr<EVP_PKEY, KeyDeleter> NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "key generation");
  return std::unique_ptr<EVP_PKEY, KeyDeleter>(key);
}

// The context tells OpenSSL whose keys the value refers to: "hash" is computed from the
// certificate's own public key, "keyid" is taken from the issuer's subject key identifier.
// X509_add_ext stores a copy, so the extension made here must be freed.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  Check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

enum class CertificateUse { kAuthority, kServer, kClient };

// A null `issuer` makes a self-signed certificate, and `issuer_key` must then be `key` itself.
// Otherwise `issuer_key` must be the private key of `issuer`, or the signature will not verify.
std::unique_ptr<X509, X509Deleter> NewCertificate(EVP_PKEY* key, const char* common_name,
                                                  X509* issuer, EVP_PKEY* issuer_key,
                                                  CertificateUse use) {
  std::unique_ptr<X509, X509Deleter> certificate(X509_new());
  Check(certificate != nullptr, "certificate");
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(certificate.get(), 2);
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial number");
  // Clearing the top bit keeps the serial a positive number that fits in 16 bytes; a first byte of
  // 0x9c, for example, becomes 0x1c. With the bit set, the encoding would need a leading zero
  // byte.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  // Starting an hour in the past lets a client whose clock runs a little behind accept the
  // certificate. It ends 30 days (2592000 s) from now.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quarlo-local test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // When self-signed, the certificate is its own signer, so its subject name must be complete
  // before it is copied as the issuer name below.
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
  if (use == CertificateUse::kClient) {
    AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), signer, NID_ext_key_usage, "clientAuth");
    // Takes the identifier that the authority branch below puts into the authority's certificate,
    // which lets a verifier match the two.
    AddExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
  } else if (use == CertificateUse::kAuthority) {
    AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the certificate's public key, so X509_set_pubkey must have run before.
    AddExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    // In the names below a wildcard stands for a single label: "*.us-east-1.zylapis.com" covers
    // "a.us-east-1.zylapis.com" but not "a.sso.us-east-1.zylapis.com", which is why the sso names
    // have entries of their own. A new region needs both.
    AddExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
    // Also the platform's hosts that tests send here through a host mapping (the token
    // service's and the SSO hosts of the regions tests use).
    AddExtension(certificate.get(), signer, NID_subject_alt_name,
                 "IP:127.0.0.1,DNS:localhost,DNS:*.us-east-1.zylapis.com,"
                 "DNS:*.sso.us-east-1.zylapis.com,DNS:*.us-west-2.zylapis.com,"
                 "DNS:*.sso.us-west-2.zylapis.com,DNS:*.cn-north-1.zylapis.com.cn,"
                 "DNS:*.sso.cn-north-1.zylapis.com.cn,DNS:kalvora.localhost,"
                 "DNS:query-kalvora.localhost,DNS:data-kalvora.localhost,"
                 "DNS:login.microsoftonline.com");
    AddExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers all fields and extensions; a change after it
  // would invalidate the certificate. X509_sign returns the signature's size, hence the test for
  // more than 0.
  Check(X509_sign(certificate.get(), issuer_key, EVP_sha256()) > 0, "signature");
  return certificate;
}

// Runs a PEM writer against a memory BIO and returns the text. `write` must return 1 on success,
// as the PEM_write_bio functions do.
template <typename Write>
std::string TlsMaterialPem(Write write) {
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
  Check(bio && write(bio.get()) == 1, "PEM");
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied into the string before the BIO
  // is freed on return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

void X509Deleter::operator()(X509* certificate) const { X509_free(certificate); }
void KeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

// The authority comes first, since the server certificate takes its issuer name, key identifier
// and signature from it.
TlsMaterial MakeTlsMaterial() {
  TlsMaterial material;
  material.ca_key = NewKey();
  material.ca_certificate = NewCertificate(material.ca_key.get(), "quarlo-local test authority",
                                           nullptr, material.ca_key.get(), CertificateUse::kAuthority);
  material.server_key = NewKey();
  material.server_certificate =
      NewCertificate(material.server_key.get(), "127.0.0.1", material.ca_certificate.get(),
                     material.ca_key.get(), CertificateUse::kServer);
  material.ca_pem = TlsMaterialPem([&](BIO* bio) { return PEM_write_bio_X509(bio, material.ca_certificate.get()); });
  return material;
}

ClientCertificate IssueClientCertificate(const TlsMaterial& material, const std::string& common_name) {
  // Stops material without an authority key here, before a key pair is made for nothing.
  Check(material.ca_key != nullptr, "the authority's key");
  auto key = NewKey();
  auto certificate = NewCertificate(key.get(), common_name.c_str(), material.ca_certificate.get(),
                                    material.ca_key.get(), CertificateUse::kClient);
  ClientCertificate issued;
  issued.certificate_pem = TlsMaterialPem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
  // The null cipher writes the private key unencrypted, so the caller needs no passphrase and has
  // to guard the text itself. The key object is freed on return and this PEM is what remains of
  // it.
  issued.key_pem = TlsMaterialPem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return issued;
}

// The file is opened relative to the folder's descriptor, so the folder's path is not looked up
// again; the path built here serves only the error message.
void WriteCaCertificate(const TlsMaterial& material, const HeldFolder& folder,
                        const std::string& name) {
  const std::filesystem::path file = folder.Shown() / name;
  // Never through a link: the file is rewritten in place at every start.
  const int fd = ::openat(folder.Fd(), name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool written = fd >= 0;
  // A write may take only part of the data: if 800 of 1200 bytes go through, the next round starts
  // at byte 800 with 400 left. An interrupted write is tried again, and one that takes 0 bytes
  // counts as a failure, so the loop cannot spin forever.
  for (std::size_t done = 0; written && done < material.ca_pem.size();) {
    const ssize_t n = ::write(fd, material.ca_pem.data() + done, material.ca_pem.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (fd >= 0 && ::close(fd) != 0) written = false;
  if (!written) {
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
  }
}

}  // namespace quarlo_local
