// The identity-provider module: SAML Responses issued through the control route with the roles a
// test chooses, remembered as issued, and the "/idp/" pages routed ahead of object storage.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "identity_provider.h"
#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

// Decodes base64 with OpenSSL, which turns four characters into three bytes and writes padding as
// zero bytes: "YQ==" gives 'a', 0, 0. The loop strips those zeros and leaves "a". This suits text
// such as XML, but binary data ending in zeros would lose them.
std::string DecodeIdpTestBase64(const std::string& text) {
  // The decoded text is shorter than its base64 form, so this size is enough.
  std::string decoded(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // A negative length means invalid base64; the empty result then makes the searches in the XML
  // fail.
  if (length < 0) return "";
  decoded.resize(static_cast<size_t>(length));
  while (!decoded.empty() && decoded.back() == '\0') decoded.pop_back();
  return decoded;
}

class IdentityProviderModuleTest : public ServiceTest {
 protected:
  // Sends the control token in place of a signature. The token is read from the running service's
  // options, so it fits whatever the service was started with.
  Reply Control(const std::string& body) {
    HeaderList headers = {{std::string(kControlTokenHeader), service->Options().control_token},
                          {"Content-Type", "application/json"}};
    return client->Send("POST", "/__quarlo_local/idp/saml-response", "", headers, body, {}, false);
  }
};

TEST_F(IdentityProviderModuleTest, IssuesResponsesWithTheChosenRoles) {
  const Reply issued = Control(
      "{\"Roles\":[\"nuv:qor:role/a,nuv:qor:saml-provider/idp\",\"x<&y\"]}");
  ASSERT_EQ(issued.status, 200) << issued.body;
  const std::string response = issued.Json().GetString("SAMLResponse").value_or("");
  const std::string xml = DecodeIdpTestBase64(response);
  // One list entry becomes one AttributeValue, in the order given: the comma inside the first role
  // does not split it, and "x<&y" is escaped to "x&lt;&amp;y".
  EXPECT_NE(xml.find("<saml2:Attribute Name=\"" + std::string(kIdpRoleAttributeName) + "\">"
                     "<saml2:AttributeValue>nuv:qor:role/a,nuv:qor:saml-provider/idp"
                     "</saml2:AttributeValue><saml2:AttributeValue>x&lt;&amp;y"
                     "</saml2:AttributeValue></saml2:Attribute>"),
            std::string::npos)
      << xml;
  // Issued goes by the exact encoded text, so one added character makes a response unknown.
  EXPECT_TRUE(service->IdentityProviderModule().Issued(response));
  EXPECT_FALSE(service->IdentityProviderModule().Issued(response + "x"));

  // Each response is its own.
  const std::string other = service->IdentityProviderModule().IssueSamlResponse(
      {"r,p"}, "https://other.example/Role");
  EXPECT_NE(other, response);
  // The second argument takes the place of the usual role attribute name.
  EXPECT_NE(DecodeIdpTestBase64(other).find("Name=\"https://other.example/Role\""),
            std::string::npos);

  // Roles has to be a list, and its entries have to be strings.
  EXPECT_EQ(Control("{\"Roles\":\"not a list\"}").status, 400);
  EXPECT_EQ(Control("{\"Roles\":[1]}").status, 400);
}

TEST_F(IdentityProviderModuleTest, PagesAreRoutedToTheModuleAndLogged) {
  const Reply page = client->Send("POST", "/idp/login", "",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  "user=a", {}, false);
  EXPECT_EQ(page.status, 404);
  // Object storage answers 404 too, and the path could be read as bucket "idp" with key "login".
  // The module's own text shows which of them replied.
  EXPECT_NE(page.body.find("No identity-provider page POST /idp/login."), std::string::npos);
  const auto entries = service->Requests().Entries();
  ASSERT_FALSE(entries.empty());
  // The request is logged under the module's name even though no page was found.
  EXPECT_EQ(entries.back().operation, "IdentityProvider");
}

}  // namespace
}  // namespace quarlo_local::testing
