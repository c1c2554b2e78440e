// The AzureAD assertion fix-up and wrapping, over arbitrary tokens and over tokens that carry the
// input as their assertion.
//
// Properties: the fix-up of any text is standard Base64 in shape (no "-", "_" or escaped padding,
// a length that is a multiple of four) and decodes without harm; an assertion sent as base64url,
// unpadded or with its padding escaped as "&#x3d;", comes back byte for byte, and the SAML
// response made of it decodes to the fixed Response element around exactly that assertion.

#include <zyl/common/allocator.h>
#include <zyl/common/common_library.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/auth/azure_assertion.h"
#include "driver/dsn_entries.h"
#include "fuzz_check.h"

namespace {

constexpr char kResponseStart[] =
    "<samlp:Response xmlns:samlp=\"urn:oasis:names:tc:SAML:2.0:protocol\"><samlp:Status>"
    "<samlp:StatusCode Value=\"urn:oasis:names:tc:SAML:2.0:status:Success\"/></samlp:Status>";
constexpr char kResponseEnd[] = "</samlp:Response>";

void CheckFixUp(const std::string& token) {
  const std::string fixed = FixAzureEncodedAssertion(token);
  FUZZ_CHECK(fixed.size() % 4 == 0);
  FUZZ_CHECK(fixed.find_first_of("-_") == std::string::npos);
  FUZZ_CHECK(fixed.find("&#x3d;") == std::string::npos);
  (void)DecodeBase64String(fixed);
}

void CheckAssertion(const std::string& assertion, bool escapedPadding) {
  std::string token = EncodeBase64String(assertion);
  std::replace(token.begin(), token.end(), '+', '-');
  std::replace(token.begin(), token.end(), '/', '_');
  const size_t padding = token.find('=');
  if (padding != std::string::npos) {
    const size_t count = token.size() - padding;
    token.erase(padding);
    if (escapedPadding) {
      for (size_t i = 0; i < count; ++i) token += "&#x3d;";
    }
  }
  const std::string decoded = DecodeBase64String(FixAzureEncodedAssertion(token));
  FUZZ_CHECK(decoded == assertion);
  const std::string response =
      DecodeBase64String(EncodeBase64String(WrapAzureSamlAssertion(decoded)));
  FUZZ_CHECK(response == kResponseStart + assertion + kResponseEnd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckFixUp(input);
  CheckAssertion(input, size % 2 == 0);
  return 0;
}
