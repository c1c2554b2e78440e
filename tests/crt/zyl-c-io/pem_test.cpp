#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/io/io.h>
#include <zyl/io/pem.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_test_support.h"
#include "tls_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::IoLibraryTest;
using io_test::TestPki;

class PemTest : public IoLibraryTest {
 protected:
  // The text lives in a block of exactly its size, so a read past its end is caught.
  int Parse(const std::string& text) {
    bytes.assign(text.begin(), text.end());
    return zyl_pem_objects_init_from_file_contents(
        &objects, zyl_default_allocator(), zyl_byte_cursor_from_array(bytes.data(), bytes.size()));
  }
  zyl_pem_object At(size_t index) {
    zyl_pem_object object{};
    EXPECT_EQ(zyl_array_list_get_at(&objects, &object, index), 0);
    return object;
  }
  static std::vector<uint8_t> Bytes(const zyl_pem_object& object) {
    return std::vector<uint8_t>(object.data.buffer, object.data.buffer + object.data.len);
  }
  void TearDown() override {
    zyl_pem_objects_clean_up(&objects);
    IoLibraryTest::TearDown();
  }

  std::vector<char> bytes;
  zyl_array_list objects{};
};

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST_F(PemTest, TwoCertificatesWithCrLfLinesAndTextAroundThemDecodeInOrder) {
  const TestPki& pki = TestPki::Get();
  const std::string text = "leading words\n" + WithCrLf(pki.ca.certificate_pem) + "between\n" +
                           pki.leaf.certificate_pem + "trailing words";
  ASSERT_EQ(Parse(text), 0);
  ASSERT_EQ(zyl_array_list_length(&objects), 2u);
  EXPECT_EQ(At(0).type, ZYL_PEM_TYPE_X509);
  EXPECT_STREQ(zyl_string_c_str(At(0).type_string), "CERTIFICATE");
  EXPECT_EQ(Bytes(At(0)), pki.ca.certificate_der);
  EXPECT_EQ(Bytes(At(1)), pki.leaf.certificate_der);
}

TEST_F(PemTest, MalformedTextFailsWithItsReasonAndLeavesNoObjects) {
  const std::string good = TestPki::Get().ca.certificate_pem;
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"begin line without closing dashes", "-----BEGIN CERTIFICATE\nQUJD\n-----END CERTIFICATE-----\n",
       "Invalid PEM buffer: invalid end token"},
      {"begin line shorter than its markers, at the end of the text", "-----BEGIN",
       "Invalid PEM buffer: invalid end token"},
      {"begin line without an end line", "-----BEGIN CERTIFICATE-----\nQUJD\n", "Invalid PEM buffer."},
      {"no begin line at all", "just some words\n", "Invalid PEM buffer."},
      {"an object whose end line is missing after a good one", good + "-----BEGIN CERTIFICATE-----\nQUJD",
       "Invalid PEM buffer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogger log(ZYL_LL_ERROR);
    EXPECT_EQ(Parse(c.text), -1);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_PEM_MALFORMED);
    EXPECT_EQ(zyl_array_list_length(&objects), 0u);
    EXPECT_EQ(log.Count(c.reason), 1u);
  }
}

TEST_F(PemTest, AMalformedBeginLineAfterAGoodObjectKeepsTheObjectsBeforeIt) {
  ASSERT_EQ(Parse(TestPki::Get().ca.certificate_pem + "-----BEGIN\n"), 0);
  EXPECT_EQ(zyl_array_list_length(&objects), 1u);
}

TEST_F(PemTest, LabelsNameTheirTypeExactlyAndUnknownLabelsAreKept) {
  const struct {
    const char* label;
    zyl_pem_object_type type;
  } cases[] = {
      {"RSA PRIVATE KEY", ZYL_PEM_TYPE_PRIVATE_RSA_PKCS1}, {"EC PRIVATE KEY", ZYL_PEM_TYPE_EC_PRIVATE},
      {"X509 CERTIFICATE", ZYL_PEM_TYPE_X509_OLD},        {"SM2 PARAMETERS", ZYL_PEM_TYPE_SM2_PARAMETERS},
      {"certificate", ZYL_PEM_TYPE_UNKNOWN},               {"CERTIFICATE X", ZYL_PEM_TYPE_UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zyl_pem_object_type_from_label(zyl_byte_cursor_from_c_str(c.label)), c.type) << c.label;
  }
  ASSERT_EQ(Parse("-----BEGIN MY OWN THING-----\nQUJD\n-----END MY OWN THING-----\n"
                  "-----BEGIN RSA PRIVATE KEY-----\nQUJDRA==\n-----END RSA PRIVATE KEY-----\n"),
            0);
  ASSERT_EQ(zyl_array_list_length(&objects), 2u);
  EXPECT_EQ(At(0).type, ZYL_PEM_TYPE_UNKNOWN);
  EXPECT_STREQ(zyl_string_c_str(At(0).type_string), "MY OWN THING");
  EXPECT_EQ(Bytes(At(0)), (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(At(1).type, ZYL_PEM_TYPE_PRIVATE_RSA_PKCS1);
  EXPECT_EQ(Bytes(At(1)), (std::vector<uint8_t>{'A', 'B', 'C', 'D'}));
}

TEST_F(PemTest, BadBase64FailsInTheDecodingStep) {
  const struct {
    const char* body;
    const char* reason;
  } cases[] = {
      {"QUJ", "Failed to get length for decoded base64 pem object."},
      {"QU$D", "Failed to base 64 decode pem object."},
  };
  for (const auto& c : cases) {
    CapturingLogger log(ZYL_LL_ERROR);
    const std::string text = TestPki::Get().ca.certificate_pem + "-----BEGIN CERTIFICATE-----\n" + c.body +
                             "\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(Parse(text), -1) << c.body;
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_PEM_MALFORMED);
    EXPECT_EQ(zyl_array_list_length(&objects), 0u);
    EXPECT_EQ(log.Count(c.reason), 1u);
  }
}

}  // namespace
