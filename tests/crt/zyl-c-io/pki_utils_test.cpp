/*
 * Checks certificate and key import from PEM text, and lookup of one certificate through a
 * Windows-style store path. The fixture owns three output handles that the import calls fill and
 * Release frees, so a test that imports more than once must call Release between successes.
 * Failure cases pair a return of -1 with the last error, one matching log line and handles that
 * are still null. The store-path test points SSL_CERT_FILE at a temporary trust file and names its
 * certificate by SHA-1 thumbprint.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/io.h>
#include <zyl/io/pki_utils.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "io_test_support.h"
#include "support/temp_dir.h"
#include "tls_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::Credential;
using io_test::IoLibraryTest;
using io_test::KeyKind;
using io_test::MakeCredential;
using io_test::TestPki;

class PkiUtilsTest : public IoLibraryTest {
 protected:
  // Frees the handles before the base teardown runs, also when an ASSERT ended the test early.
  void TearDown() override {
    Release();
    IoLibraryTest::TearDown();
  }
  // Resetting the fields to null matters because TearDown calls this again after a test already
  // has; stale pointers would then be freed twice. The free functions are therefore also called
  // with null.
  void Release() {
    zyl_close_cert_store(store);
    zyl_certificate_free(certificate);
    zyl_private_key_free(key);
    store = nullptr;
    certificate = nullptr;
    key = nullptr;
  }
  // The cursors only point into the two strings, which the caller keeps alive for the call.
  // Results land in the fixture's fields and overwrite what is there, so earlier handles must be
  // released first.
  int ImportPair(const std::string& chain, const std::string& key_text) {
    const zyl_byte_cursor chain_cursor = zyl_byte_cursor_from_array(chain.data(), chain.size());
    const zyl_byte_cursor key_cursor = zyl_byte_cursor_from_array(key_text.data(), key_text.size());
    return zyl_import_key_pair_to_cert_context(zyl_default_allocator(), &chain_cursor, &key_cursor, true, &store,
                                               &certificate, &key);
  }

  zyl_cert_store* store = nullptr;
  zyl_certificate* certificate = nullptr;
  zyl_private_key* key = nullptr;
};

TEST_F(PkiUtilsTest, TwoAuthoritiesGiveAStoreOfTwoAndAKeyInTheTextIsRefused) {
  const TestPki& pki = TestPki::Get();
  const std::string both = pki.ca.certificate_pem + pki.other_ca.certificate_pem;
  zyl_byte_cursor text = zyl_byte_cursor_from_array(both.data(), both.size());
  ASSERT_EQ(zyl_import_trusted_certificates(zyl_default_allocator(), &text, &store), 0);
  EXPECT_EQ(zyl_cert_store_certificate_count(store), 2u);

  // Capturing starts after the successful import, so the count of one belongs to the refused
  // import.
  CapturingLogger log(ZYL_LL_ERROR);
  const std::string with_key = pki.ca.certificate_pem + pki.leaf.key_pem;
  text = zyl_byte_cursor_from_array(with_key.data(), with_key.size());
  // A separate pointer keeps the fixture's store from the first import intact, so TearDown can
  // still free it.
  zyl_cert_store* refused = nullptr;
  EXPECT_EQ(zyl_import_trusted_certificates(zyl_default_allocator(), &text, &refused), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_IO_FILE_VALIDATION_FAILURE);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(log.Count("static: failed to parse certificate blob"), 1u);
}

TEST_F(PkiUtilsTest, TheFirstObjectOfTheKeyTextThatIsAKeyIsTheOneUsed) {
  const TestPki& pki = TestPki::Get();
  const Credential& rsa = TestPki::RsaLeaf();
  struct Case {
    const char* name;
    const Credential* credential;
    std::string key_text;
  };
  // The first case puts a CA certificate ahead of the key, so the import has to step over an
  // object that is not a key. The second starts with the key itself.
  const Case cases[] = {
      {"RSA key after a certificate", &rsa, pki.ca.certificate_pem + rsa.key_pem},
      {"elliptic-curve key", &pki.leaf, pki.leaf.key_pem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The chain is the leaf followed by its CA, which is why the store must hold two certificates.
    ASSERT_EQ(ImportPair(c.credential->certificate_pem + pki.ca.certificate_pem, c.key_text), 0);
    EXPECT_EQ(zyl_cert_store_certificate_count(store), 2u);
    EXPECT_NE(certificate, nullptr);
    EXPECT_NE(key, nullptr);
    Release();
  }
}

TEST_F(PkiUtilsTest, KeyPairImportFailuresLeaveNothingBehind) {
  const TestPki& pki = TestPki::Get();
  const Credential compressed = MakeCredential("localhost", &pki.ca, KeyKind::kEcCompressed);
  struct Case {
    const char* name;
    std::string chain;
    std::string key_text;
    int error;
    const char* message;
  };
  // Each row spoils one thing: the key text holds only a certificate, the key pair uses a
  // compressed point, the chain text holds a key, or the chain is not PEM at all. The last two
  // differ in error code because a key is well-formed PEM of the wrong kind.
  const Case cases[] = {
      {"no key in the key text", pki.leaf.certificate_pem, pki.ca.certificate_pem, ZYL_IO_FILE_VALIDATION_FAILURE,
       "static: no acceptable private key found, error ZYL_IO_FILE_VALIDATION_FAILURE"},
      {"compressed public point", compressed.certificate_pem, compressed.key_pem, ZYL_ERROR_INVALID_ARGUMENT,
       "static: compressed ecc public keys not yet supported."},
      {"a key where the chain should be", pki.leaf.key_pem, pki.leaf.key_pem, ZYL_IO_FILE_VALIDATION_FAILURE,
       "static: invalid certificate blob"},
      {"chain text that is not PEM", "nothing", pki.leaf.key_pem, ZYL_ERROR_PEM_MALFORMED,
       "static: failed to decode cert pem to buffer list with error 1179"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogger log(ZYL_LL_ERROR);
    EXPECT_EQ(ImportPair(c.chain, c.key_text), -1);
    EXPECT_EQ(zyl_last_error(), c.error);
    EXPECT_EQ(log.Count(c.message), 1u);
    // These checks also let the loop go without Release: a failed import leaves the fields null
    // for the next case.
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(certificate, nullptr);
    EXPECT_EQ(key, nullptr);
  }
}

// Hashes the certificate with SHA-1 and writes the 20 bytes as 40 upper-case hex digits, the form
// the store path ends with.
std::string Thumbprint(const Credential& credential) {
  unsigned char digest[20];
  unsigned int length = 0;
  X509_digest(credential.certificate.get(), EVP_sha1(), digest, &length);
  std::string hex;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits plus the terminator fill the three chars of pair. The zero padding keeps the
    // length fixed: byte 0x0A becomes "0A", not "A".
    std::snprintf(pair, sizeof(pair), "%02X", digest[i]);
    hex += pair;
  }
  return hex;
}

TEST_F(PkiUtilsTest, SystemStorePathsFindTheirCertificateOrSayWhatIsWrong) {
  const TestPki& pki = TestPki::Get();
  quarlo::testing::TempDir dir;
  const std::string trust_file = dir.File("trust.pem");
  // The wanted CA comes second in the file, so the lookup has to compare thumbprints and cannot
  // just take the first certificate.
  quarlo::testing::WriteTextFile(trust_file, pki.other_ca.certificate_pem + pki.ca.certificate_pem);
  ASSERT_EQ(setenv("SSL_CERT_FILE", trust_file.c_str(), 1), 0);

  const std::string thumbprint = Thumbprint(pki.ca);
  ASSERT_EQ(zyl_load_cert_from_system_cert_store(("CurrentUser\\My\\" + thumbprint).c_str(), &store, &certificate),
            0);
  EXPECT_NE(certificate, nullptr);

  // A valid path is location, store name and thumbprint with two separators. The rows break one
  // part each: letter case of the location, a third separator, a missing one, 39 digits instead of
  // 40, a 128-character store name, and 40 characters that are not hex. The last path is well
  // formed, but the leaf it names is not in the trust file.
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {"currentuser\\My\\" + thumbprint, "System store location 'currentuser' not recognized."},
      {"CurrentUser\\My\\" + thumbprint + "\\x", "Too many '\\' separators found."},
      {"CurrentUser\\" + thumbprint, "Expected additional '\\' separator."},
      {"CurrentUser\\My\\" + thumbprint.substr(1), "should have been 40 bytes of hex encoded data"},
      {"CurrentUser\\" + std::string(128, 'n') + "\\" + thumbprint, "Store name is too long."},
      {"CurrentUser\\My\\" + std::string(40, 'G'), "should have been a hex encoded string"},
      {"LocalMachine\\Root\\" + Thumbprint(pki.leaf), "The referenced certificate was not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CapturingLogger log(ZYL_LL_ERROR);
    zyl_cert_store* other_store = nullptr;
    zyl_certificate* other = nullptr;
    EXPECT_EQ(zyl_load_cert_from_system_cert_store(c.path.c_str(), &other_store, &other), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_FILE_INVALID_PATH);
    EXPECT_EQ(other_store, nullptr);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(log.Count(c.message), 1u);
  }
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
