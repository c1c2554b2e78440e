// The results and shapes of the token service, read from small answers: where the result element
// lies, the request id, flags of present and absent elements, decoding, numbers and dates.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sdk/clients/sts/sts_service_client_model.h"
#include "sdk/core/utils/logging/logging.h"
#include "sts_test_support.h"

namespace {

using quarlo::testing::StsCapturedLog;
using quarlo::testing::StsXmlAnswer;
using Zyl::STS::Model::AssumeRoleResult;
using Zyl::STS::Model::AssumeRoleWithSAMLResult;
using Zyl::STS::Model::GetCallerIdentityResult;
using Zyl::STS::Model::GetFederationTokenResult;

// The secret holds an entity on purpose: "s&amp;k" must be read as "s&k". The tests expect
// 1714564800 seconds for this expiration, which is noon UTC on 1 May 2024.
const char kStsFullCredentials[] =
    "<Credentials><AccessKeyId>AKID</AccessKeyId><SecretAccessKey>s&amp;k</SecretAccessKey>"
    "<SessionToken>tok</SessionToken><Expiration>2024-05-01T12:00:00Z</Expiration></Credentials>";

TEST(STSResults, FindTheResultAtTheRootOrUnderItAndTheRequestIdAtTheRoot) {
  // The constant is wrapped in a std::string because adjacent literals merge only with other
  // literals, and two character pointers cannot be added.
  const std::string members =
      std::string(kStsFullCredentials) +
      "<AssumedRoleUser><AssumedRoleId>AROA:s</AssumedRoleId><Nuv>nuv:r/s</Nuv>"
      "</AssumedRoleUser><PackedPolicySize>6</PackedPolicySize>"
      "<SourceIdentity>me</SourceIdentity>";
  const struct {
    const char* what;
    std::string xml;
    // False marks an answer in which no result element is found. The members must then keep their
    // defaults, though the request id may still be there.
    bool filled;
    std::string requestId;
  } cases[] = {
      {"under a response root",
       "<AssumeRoleResponse xmlns=\"x\"><AssumeRoleResult>" + members +
           "</AssumeRoleResult><ResponseMetadata><RequestId>req-1</RequestId></ResponseMetadata>"
           "</AssumeRoleResponse>",
       true, "req-1"},
      {"the root itself, with metadata",
       "<AssumeRoleResult>" + members +
           "<ResponseMetadata><RequestId>req-2</RequestId></ResponseMetadata></AssumeRoleResult>",
       true, "req-2"},
      {"the root itself, without metadata", "<AssumeRoleResult>" + members + "</AssumeRoleResult>",
       true, ""},
      // Metadata counts only as a child of the root.
      {"metadata nested in the result",
       "<R><AssumeRoleResult>" + members +
           "<ResponseMetadata><RequestId>inner</RequestId></ResponseMetadata></AssumeRoleResult></"
           "R>",
       true, ""},
      {"neither name nor child",
       "<Other><Credentials><AccessKeyId>no</AccessKeyId></Credentials>"
       "<ResponseMetadata><RequestId>req-3</RequestId></ResponseMetadata></Other>",
       false, "req-3"},
      {"an empty document", "", false, ""},
  };
  for (const auto& c : cases) {
    // The answer is a temporary that is gone after this statement, so the checks below also rely
    // on the result holding its own copies of what it read.
    const AssumeRoleResult result(StsXmlAnswer(c.xml));
    // Checked before the branch because the two lookups are independent: the "Other" root yields
    // no result, yet its metadata still gives "req-3".
    EXPECT_EQ(result.GetResponseMetadata().GetRequestId(), c.requestId) << c.what;
    if (!c.filled) {
      // The "Other" document does contain an AccessKeyId, so this shows that credentials outside
      // the named result element are not picked up.
      EXPECT_FALSE(result.GetCredentials().AccessKeyIdHasBeenSet()) << c.what;
      EXPECT_EQ(result.GetPackedPolicySize(), 0) << c.what;
      continue;
    }
    const auto& credentials = result.GetCredentials();
    EXPECT_EQ(credentials.GetAccessKeyId(), "AKID") << c.what;
    EXPECT_EQ(credentials.GetSecretAccessKey(), "s&k") << c.what;
    EXPECT_EQ(credentials.GetSessionToken(), "tok") << c.what;
    EXPECT_EQ(credentials.GetExpiration().Seconds(), 1714564800) << c.what;
    EXPECT_EQ(result.GetAssumedRoleUser().GetAssumedRoleId(), "AROA:s") << c.what;
    EXPECT_EQ(result.GetAssumedRoleUser().GetNuv(), "nuv:r/s") << c.what;
    EXPECT_EQ(result.GetPackedPolicySize(), 6) << c.what;
    EXPECT_EQ(result.GetSourceIdentity(), "me") << c.what;
  }
}

TEST(STSResults, ReadTextsNumbersAndDatesAsTheyStand) {
  // Wraps the given elements in the response and result elements, so each check states only the
  // members it is about.
  const auto read = [](const std::string& inner) {
    return AssumeRoleWithSAMLResult(
        StsXmlAnswer("<AssumeRoleWithSAMLResponse><AssumeRoleWithSAMLResult>" + inner +
                     "</AssumeRoleWithSAMLResult></AssumeRoleWithSAMLResponse>"));
  };
  // Entities are decoded once: "&amp;lt;" is the text "&lt;".
  const auto texts = read(
      "<Subject>a &amp; b &lt;c&gt;</Subject><Issuer>&amp;lt;</Issuer>"
      "<Audience></Audience>");
  EXPECT_EQ(texts.GetSubject(), "a & b <c>");
  EXPECT_EQ(texts.GetIssuer(), "&lt;");
  EXPECT_EQ(texts.GetAudience(), "");

  const struct {
    // White space around the number is skipped and reading stops at the first character that does
    // not belong to it, so "-3x" gives -3. Text without digits gives 0, which by value alone
    // cannot be told from a size of 0 that was sent.
    const char* text;
    int32_t size;
  } sizes[] = {{" 6 ", 6}, {"\n 12\n", 12}, {"-3x", -3}, {"abc", 0}, {"", 0}};
  for (const auto& s : sizes) {
    EXPECT_EQ(read(std::string("<PackedPolicySize>") + s.text + "</PackedPolicySize>")
                  .GetPackedPolicySize(),
              s.size)
        << s.text;
  }

  // The line breaks and spaces around the date must be dropped before parsing; the expected
  // seconds are the same as for the bare text in the full credentials.
  const auto dated = read(
      "<Credentials><Expiration>\n 2024-05-01T12:00:00Z \n</Expiration>"
      "<SessionToken/></Credentials>");
  EXPECT_TRUE(dated.GetCredentials().ExpirationHasBeenSet());
  EXPECT_TRUE(dated.GetCredentials().GetExpiration().WasParseSuccessful());
  EXPECT_EQ(dated.GetCredentials().GetExpiration().Seconds(), 1714564800);
  // An empty element is present; a missing one is not.
  EXPECT_TRUE(dated.GetCredentials().SessionTokenHasBeenSet());
  EXPECT_EQ(dated.GetCredentials().GetSessionToken(), "");
  EXPECT_FALSE(dated.GetCredentials().AccessKeyIdHasBeenSet());

  const auto unparsable = read("<Credentials><Expiration>tomorrow</Expiration></Credentials>");
  // The flag reports only that the element was present, and the parse state whether its text was a
  // date. Code using the expiration needs both answers.
  EXPECT_TRUE(unparsable.GetCredentials().ExpirationHasBeenSet());
  EXPECT_FALSE(unparsable.GetCredentials().GetExpiration().WasParseSuccessful());

  // A shape nobody read keeps the default date: tick 0 and valid.
  EXPECT_EQ(AssumeRoleResult().GetCredentials().GetExpiration().Ticks(), 0);
  // Since an untouched date also counts as parsed, this state alone does not show that an
  // expiration arrived; ExpirationHasBeenSet does.
  EXPECT_TRUE(AssumeRoleResult().GetCredentials().GetExpiration().WasParseSuccessful());
}

// The same element name occurs at two depths: directly in the caller's result, and inside the
// FederatedUser structure of the other. Each must fill the member at its own level.
TEST(STSResults, NuvFillsTheMemberOfItsOwnElement) {
  const GetCallerIdentityResult caller(StsXmlAnswer(
      "<GetCallerIdentityResponse><GetCallerIdentityResult><UserId>U</UserId><Account>123</Account>"
      "<Nuv>nuv:user/u</Nuv></GetCallerIdentityResult></GetCallerIdentityResponse>"));
  EXPECT_EQ(caller.GetUserId(), "U");
  EXPECT_EQ(caller.GetAccount(), "123");
  EXPECT_EQ(caller.GetNuv(), "nuv:user/u");
  // Here the result element is itself the root, while the caller's answer above has it under a
  // response element, so nested shapes are read in that layout too.
  const GetFederationTokenResult federated(StsXmlAnswer(
      "<GetFederationTokenResult><FederatedUser><FederatedUserId>123:bob</FederatedUserId>"
      "<Nuv>nuv:federated/bob</Nuv></FederatedUser></GetFederationTokenResult>"));
  EXPECT_EQ(federated.GetFederatedUser().GetFederatedUserId(), "123:bob");
  EXPECT_EQ(federated.GetFederatedUser().GetNuv(), "nuv:federated/bob");
  EXPECT_TRUE(federated.GetFederatedUser().NuvHasBeenSet());
}

TEST(STSResults, LogTheRequestIdAtDebugAndNothingForAnEmptyDocument) {
  // The sink has to accept Debug, the level at which the request id is logged; with a stricter
  // level the check for a line would fail.
  auto log = std::make_shared<StsCapturedLog>(Zyl::Utils::Logging::LogLevel::Debug);
  // Logging is installed for the whole process, so it has to be shut down again before the test
  // ends.
  Zyl::Utils::Logging::InitializeLogging(log);
  const AssumeRoleResult empty(StsXmlAnswer(""));
  EXPECT_TRUE(log->Lines().empty());
  const AssumeRoleResult read(
      StsXmlAnswer("<X><ResponseMetadata><RequestId>req-9</RequestId></ResponseMetadata></X>"));
  // Comes before the ASSERT below because a failed ASSERT returns from the test at once, which
  // would leave this sink installed for the tests that follow. The captured lines stay readable,
  // since the test holds its own shared pointer to the sink.
  Zyl::Utils::Logging::ShutdownLogging();
  // This document has metadata but no result element, and still logs once. The exact count also
  // guards the indexing below.
  ASSERT_EQ(log->Lines().size(), 1u);
  EXPECT_NE(log->Lines()[0].find("Zyl::STS::Model::AssumeRoleResult"), std::string::npos);
  EXPECT_NE(log->Lines()[0].find("x-qorx-request-id: req-9"), std::string::npos);
}

}  // namespace
