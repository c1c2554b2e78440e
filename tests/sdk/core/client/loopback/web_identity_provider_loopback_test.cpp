// The web-identity provider against the local token service over HTTPS, reached through the
// platform's host names.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sdk/core/auth/sts_assume_role_web_identity_credentials_provider.h"
#include "sdk/core/capturing_log_system.h"
#include "sdk/core/client/loopback/credentials_service_fixture.h"
#include "sdk/core/config_files_fixture.h"

namespace {

using Zyl::Auth::STSAssumeRoleWebIdentityCredentialsProvider;

// The "/", "+" and "=" in the token must be percent-encoded to survive a form body, so a call that
// succeeds with it also covers the encoding.
constexpr char kIdentityToken[] = "identity.token/with+chars=";
constexpr char kOperation[] = "AssumeRoleWithWebIdentity";

// The service speaks TLS and is given exactly one web-identity token, so a file holding other
// text, such as "forged-token" below, gets the call refused.
quarlo_local::LocalServiceOptions TokenServiceOptions() {
  quarlo_local::LocalServiceOptions options;
  options.tls = true;
  options.token_service.web_identity_tokens = {kIdentityToken};
  return options;
}

// Returns the value as sent, still percent-encoded, or "<absent>", which keeps a missing field
// apart from an empty one. The name must stand at the start of the body or right after "&", so the
// tail of a longer name does not match. For "Action=A&RoleNuv=r" and "RoleNuv", the "&" is at 8,
// the key starts at 9 and the value at 17, giving "r".
std::string FormValue(const std::string& body, const std::string& name) {
  const std::string key = name + "=";
  size_t start = body.find("&" + key);
  start = start == std::string::npos ? (body.rfind(key, 0) == 0 ? 0 : std::string::npos) : start + 1;
  if (start == std::string::npos) return "<absent>";
  start += key.size();
  // For the last field find() gives npos; the count is then still larger than what is left, and
  // substr stops at the end of the body.
  return body.substr(start, body.find('&', start) - start);
}

std::string HostOf(const quarlo_local::LoggedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "Host") return value;
  }
  return "";
}

using Zyl::testing::AnyLogLineHas;

// The constructor body runs once the config files and the service both exist. It clears the role,
// token file and session variables, so that a test sees only the values it sets itself.
class WebIdentityLoopbackTest : public ::testing::Test {
 protected:
  WebIdentityLoopbackTest() {
    for (const char* name : {"ZYL_ROLE_NUV", "ZYL_WEB_IDENTITY_TOKEN_FILE", "ZYL_ROLE_SESSION_NAME"}) {
      files.Environment().Unset(name);
    }
    // The file ends in a newline that the token known to the service does not have.
    quarlo::testing::WriteTextFile(TokenFile(), std::string(kIdentityToken) + "\n");
    files.LoadCache();
  }
  std::string TokenFile() const { return files.Directory().File("identity-token"); }
  int Calls() { return rig.Calls(kOperation); }
  // Needs at least one logged call, since back() on an empty list is undefined. SettingsPrecedence
  // reaches it only after asserting that credentials came back.
  quarlo_local::LoggedRequest LastCall() { return rig.Requests(kOperation).back(); }

  Zyl::testing::ScopedConfigFiles files;
  Zyl::testing::CredentialsServiceRig rig{TokenServiceOptions()};
};

// The token file variable decides the source: without it, role and session name come from the
// profile even when their variables are set. The region is settled separately, from the
// environment, then the profile, then us-east-1.
TEST_F(WebIdentityLoopbackTest, SettingsPrecedence) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> environment;
    std::string profile;  // the default profile's lines
    bool initialised;
    // The role is compared in its encoded form, so "nuv:env-role" is expected as "nuv%3Aenv-role".
    // Cases that are not initialised leave all three empty, as they make no call to compare.
    std::string host, role, session;  // session "<uuid>": a generated one
  };
  const std::string file = "web_identity_token_file = " + TokenFile() + "\n";
  const std::vector<Case> cases = {
      {"environment gives all",
       {{"ZYL_ROLE_NUV", "nuv:env-role"},
        {"ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile()},
        {"ZYL_DEFAULT_REGION", "us-west-2"},
        {"ZYL_ROLE_SESSION_NAME", "env-session"}},
       "region = cn-north-1\nrole_nuv = nuv:profile-role\nrole_session_name = p\n" + file, true,
       "sts.us-west-2.zylapis.com", "nuv%3Aenv-role", "env-session"},
      {"no token file in the environment: all three from the profile",
       {{"ZYL_ROLE_NUV", "nuv:env-role"}, {"ZYL_ROLE_SESSION_NAME", "env-session"}},
       "role_nuv = nuv:profile-role\nrole_session_name = profile-session\n" + file, true,
       "sts.us-east-1.zylapis.com", "nuv%3Aprofile-role", "profile-session"},
      {"region from the profile",
       {{"ZYL_ROLE_NUV", "nuv:env-role"}, {"ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile()}},
       "region = us-west-2\n", true, "sts.us-west-2.zylapis.com", "nuv%3Aenv-role", "<uuid>"},
      {"a region that is no host label counts as unset",
       {{"ZYL_ROLE_NUV", "r"},
        {"ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile()},
        {"ZYL_DEFAULT_REGION", "evil.test/x"}},
       "", true, "sts.us-east-1.zylapis.com", "r", "<uuid>"},
      {"no role anywhere", {{"ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile()}}, "", false, "", "", ""},
      {"no token file anywhere", {{"ZYL_ROLE_NUV", "r"}}, "role_nuv = r\n", false, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start without the variables of the one before: "no role anywhere" follows a
    // case that sets ZYL_ROLE_NUV and would otherwise find a role.
    Zyl::testing::ScopedEnvironment environment(
        {"ZYL_ROLE_NUV", "ZYL_WEB_IDENTITY_TOKEN_FILE", "ZYL_ROLE_SESSION_NAME",
         "ZYL_DEFAULT_REGION"});
    for (const auto& [name, value] : c.environment) environment.Set(name, value);
    files.WriteConfig("[default]\n" + c.profile);
    // The cache is loaded after the profile is written and before the provider is built, so that
    // this case's lines are the ones in force.
    files.LoadCache();
    Zyl::testing::ScopedCapturingLog log;
    // The service's log keeps growing over the cases, so "no call was made" can only be checked
    // against the count before this one.
    const int before = Calls();
    STSAssumeRoleWebIdentityCredentialsProvider provider{Zyl::testing::PatientClientConfiguration()};
    EXPECT_EQ(provider.IsInitialized(), c.initialised);
    const Zyl::Auth::ZYLCredentials credentials = provider.GetZYLCredentials();
    if (!c.initialised) {
      EXPECT_TRUE(credentials.IsEmpty());
      EXPECT_EQ(Calls(), before);
      EXPECT_TRUE(AnyLogLineHas(log.Lines(), "must be specified to use STS AssumeRole web identity"));
      continue;
    }
    ASSERT_FALSE(credentials.IsEmpty());
    const quarlo_local::LoggedRequest call = LastCall();
    EXPECT_EQ(HostOf(call), c.host);
    EXPECT_EQ(FormValue(call.body, "RoleNuv"), c.role);
    if (c.session == "<uuid>") {
      // A UUID in text form is 32 hex digits and 4 hyphens, 36 characters.
      EXPECT_EQ(FormValue(call.body, "RoleSessionName").size(), 36u);
    } else {
      EXPECT_EQ(FormValue(call.body, "RoleSessionName"), c.session);
    }
  }
}

TEST_F(WebIdentityLoopbackTest, RenewsNearExpiryWithTheSameSessionName) {
  files.Environment().Set("ZYL_ROLE_NUV", "nuv:role");
  files.Environment().Set("ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile());
  STSAssumeRoleWebIdentityCredentialsProvider lasting{Zyl::testing::PatientClientConfiguration()};
  const std::string key = lasting.GetZYLCredentials().GetZYLAccessKeyId();
  // With the service's usual lifetime the second request is answered from the held credentials:
  // same key id, and still one call.
  EXPECT_EQ(lasting.GetZYLCredentials().GetZYLAccessKeyId(), key);
  EXPECT_EQ(Calls(), 1);

  // Four seconds is already near enough to expiry for the provider to renew on each request. It
  // applies to credentials minted from here on, so the ones held by the first provider keep their
  // longer life.
  rig.Service().SetMintedLifetime(std::chrono::seconds(4));
  STSAssumeRoleWebIdentityCredentialsProvider renewing{Zyl::testing::PatientClientConfiguration()};
  const std::string first = renewing.GetZYLCredentials().GetZYLAccessKeyId();
  const std::string second = renewing.GetZYLCredentials().GetZYLAccessKeyId();
  EXPECT_NE(first, second);
  const auto calls = rig.Requests(kOperation);
  // One call came from the first provider and two from the second, so calls[1] and calls[2] are
  // the pair that must share a session name.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(FormValue(calls[1].body, "RoleSessionName"), FormValue(calls[2].body, "RoleSessionName"));
  EXPECT_EQ(FormValue(calls[2].body, "RoleSessionName"), renewing.SessionName());

  // The token file gone at the next renewal: the old credentials stay.
  std::remove(TokenFile().c_str());
  Zyl::testing::ScopedCapturingLog log;
  EXPECT_EQ(renewing.GetZYLCredentials().GetZYLAccessKeyId(), second);
  EXPECT_TRUE(AnyLogLineHas(log.Lines(), "Can't open token file: " + TokenFile()));
  // The count stays at 3 because the unreadable file stops the renewal before a request is sent.
  EXPECT_EQ(Calls(), 3);
}

TEST_F(WebIdentityLoopbackTest, NamedErrorsAreRetriedToTheLimit) {
  files.Environment().Set("ZYL_ROLE_NUV", "nuv:role");
  files.Environment().Set("ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile());
  quarlo_local::FaultRule rule;
  rule.operation = kOperation;
  rule.status = 400;
  rule.error_name = "IDPCommunicationError";
  // One first attempt and three retries use up the rule exactly. With a smaller count a later
  // attempt would succeed; with a larger one the second request below would still meet the fault.
  rule.times = 4;
  rig.Service().Faults().Add(rule);
  STSAssumeRoleWebIdentityCredentialsProvider provider{Zyl::testing::PatientClientConfiguration()};
  EXPECT_TRUE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(Calls(), 4);
  // Every call renews again while the credentials are empty; the service answers again.
  EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(Calls(), 5);

  quarlo::testing::WriteTextFile(TokenFile(), "forged-token");
  // A new provider is needed, as the first one already holds credentials. Its four refused
  // attempts take the count from 5 to 9.
  STSAssumeRoleWebIdentityCredentialsProvider refused{Zyl::testing::PatientClientConfiguration()};
  EXPECT_TRUE(refused.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(Calls(), 9);  // InvalidIdentityToken, also retried three times
}

TEST_F(WebIdentityLoopbackTest, MintedCredentialsSignAQueryCallAndNoSecretNorKeyIdIsLogged) {
  files.Environment().Set("ZYL_ROLE_NUV", "nuv:role");
  files.Environment().Set("ZYL_WEB_IDENTITY_TOKEN_FILE", TokenFile());
  // Opened before the provider is built and read after the signed call, so the check covers
  // construction, fetching and use.
  Zyl::testing::ScopedCapturingLog log;
  auto provider = std::make_shared<STSAssumeRoleWebIdentityCredentialsProvider>(
      Zyl::testing::PatientClientConfiguration());
  const Zyl::Auth::ZYLCredentials credentials = provider->GetZYLCredentials();
  ASSERT_FALSE(credentials.IsEmpty());
  EXPECT_TRUE(rig.QueryCallSucceeds(provider));
  const auto lines = log.Lines();
  EXPECT_FALSE(AnyLogLineHas(lines, credentials.GetZYLAccessKeyId()));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find(credentials.GetZYLSecretKey()), std::string::npos) << line;
    EXPECT_EQ(line.find(credentials.GetSessionToken()), std::string::npos) << line;
    // Only the start of the token is searched for, because encoding leaves it unchanged while "/",
    // "+" and "=" would differ. The token file's name has a hyphen there, so a logged path does
    // not match.
    EXPECT_EQ(line.find("identity.token"), std::string::npos) << line;
  }
}

}  // namespace
