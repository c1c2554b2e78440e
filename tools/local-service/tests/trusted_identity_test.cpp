// What the modules of trusted identity propagation check with their own code: the work-group
// tags in pages, the id tokens of the IAM exchange and their refresh tokens, and the token
// service taking only provided contexts that the identity centre issued.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "iam_id_tokens.h"
#include "service_fixture.h"
#include "token_service.h"

namespace quarlo_local::testing {
namespace {

// Checks trusted identity propagation at three levels: work-group tags over HTTP, IamIdTokens as
// an object, and HandleTokenService as a plain function call. Only the tag test needs the running
// service from the fixture. The token service learns which contexts were issued through a
// callback, so its test supplies a small lambda instead of an IamIdTokens object.
class TrustedIdentityTest : public ServiceTest {};

TEST_F(TrustedIdentityTest, WorkGroupTagsComeInPagesJoinedByTokensOfTheirResource) {
  service->WorkGroupTagStore().SetPageSize(1);
  service->WorkGroupTagStore().Set("wg", {{"a", "1"}, {"b", "2"}});
  const Reply first = client->Call("ListTagsForResource", R"({"ResourceNUV":"wg"})");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::string token = first.Json().GetString("NextToken").value_or("");
  ASSERT_FALSE(token.empty());
  const Reply second =
      client->Call("ListTagsForResource", "{\"ResourceNUV\":\"wg\",\"NextToken\":" + Quoted(token) + "}");
  EXPECT_EQ(second.body, R"({"Tags":[{"Key":"b","Value":"2"}]})");
  // The token came from listing "wg", so presenting it with "other" is refused instead of
  // continuing at the second tag.
  EXPECT_EQ(client->Call("ListTagsForResource",
                         "{\"ResourceNUV\":\"other\",\"NextToken\":" + Quoted(token) + "}")
                .ErrorType(),
            "InvalidRequestException");
  EXPECT_EQ(client->Call("ListTagsForResource", "{}").status, 400);
}

TEST(IamIdTokens, RefreshTokensRedeemOnceAndIssuedContextsAreKnown) {
  IamIdTokens tokens;
  const IamIdTokens::Issued first = tokens.ForAssertion();
  // Two dots separate the three parts of a compact JWT: header, payload and signature.
  EXPECT_EQ(std::count(first.id_token.begin(), first.id_token.end(), '.'), 2);
  EXPECT_TRUE(tokens.ContextIssued("local-identity-context"));
  EXPECT_FALSE(tokens.ContextIssued("forged"));
  // The first redemption uses the token up, so the same string yields nothing the second time.
  ASSERT_TRUE(tokens.ForRefreshToken(first.refresh_token).has_value());
  EXPECT_FALSE(tokens.ForRefreshToken(first.refresh_token).has_value());

  IamTokenShape shape;
  shape.payload = R"({"sts:identity_context":"shaped"})";
  shape.refresh_tokens = false;
  tokens.SetShape(shape);
  EXPECT_TRUE(tokens.ForAssertion().refresh_token.empty());
  // The context is read from the shaped payload, and is asked for only after ForAssertion has
  // issued a token with that shape.
  EXPECT_TRUE(tokens.ContextIssued("shaped"));
}

TEST(TokenServiceContexts, AssumeRoleTakesOnlyIssuedIdentityCentreContexts) {
  CredentialMint mint;
  // The contexts are appended to the form body as they stand, so each string must start with "&"
  // and already be percent-encoded.
  const auto assume = [&](const std::string& contexts, const IdentityContextCheck& check) {
    return HandleTokenService("Action=AssumeRole&Version=2011-06-15&RoleNuv=r&RoleSessionName=s" +
                                  contexts,
                              {}, std::chrono::seconds(900), mint, "req", check)
        .status;
  };
  const std::string orvane =
      "&ProvidedContexts.member.1.ProviderNuv=nuv%3Azyl%3Aiam%3A%3Azyl%3AcontextProvider%2FOrvane";
  const IdentityContextCheck known = [](const std::string& c) { return c == "ctx"; };
  EXPECT_EQ(assume(orvane + "&ProvidedContexts.member.1.ContextAssertion=ctx", known), 200);
  EXPECT_EQ(assume(orvane + "&ProvidedContexts.member.1.ContextAssertion=forged", known), 400);
  // With an empty check nothing can vouch for the context, so even "ctx" is refused.
  EXPECT_EQ(assume(orvane + "&ProvidedContexts.member.1.ContextAssertion=ctx", {}), 400);
  EXPECT_EQ(assume(orvane, known), 400);
  // A context from another provider passes although the check is empty, so the issued-context rule
  // does not apply to it.
  EXPECT_EQ(assume("&ProvidedContexts.member.1.ProviderNuv=other"
                   "&ProvidedContexts.member.1.ContextAssertion=any",
                   {}),
            200);
  EXPECT_EQ(assume("", {}), 200);
}

}  // namespace
}  // namespace quarlo_local::testing
