// "JWT_TIP" against the local service's modules: the six calls of the chain as each module sees
// them, what is resolved once and kept, the payload decoding, and the two id-token stores (the
// process's cache with its 900 s margin and refresh grant, and the encrypted cache files).

#include "driver/auth/jwt_tip_credentials_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include <string>

#include "driver/auth/auth.h"
#include "driver/auth/credentials_file_cache.h"
#include "driver/auth/jwt_payload.h"
#include "driver/auth/jwt_test_support.h"
#include "driver/driver.h"
#include "driver/driver_cache.h"
#include "driver/dsn_entries.h"
#include "platform/clock.h"
#include "sdk/core/utils/hashing_utils.h"

namespace {

using quarlo::testing::JwtFormFields;
using quarlo::testing::JwtRefusal;

// Drives JwtTipCredentialsProvider through its chain: the JWT buys first credentials, the
// application and the access role come from the settings or are looked up in tags, the JWT is
// exchanged for an id token, and the context claim in that token goes into the AssumeRole call
// that yields the caller's credentials. Cases steer the service through faults, tags and token
// shapes, then compare the error text and the logged calls. An id token can outlive its provider,
// in the process's cache or in files, so a case that counts exchanges depends on which JWT it
// uses. The free-standing cases check payload decoding and the cache text without a service.
constexpr char kTipApplication[] = "nuv:zyl:sso::app/quarlo-app";
constexpr char kTipAccessRole[] = "nuv:zyl:iam::role/quarlo-access";

// The standard-alphabet text turned into base64url without padding.
std::string TipUrlSafe(std::string text) {
  while (!text.empty() && text.back() == '=') text.pop_back();
  // The two Base64 alphabets differ in these two characters alone, so the rest of the text stays
  // as it is.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}
// The first and last parts are fixed text, since the cases vary the payload alone.
std::string TipJwtOf(const std::string& payload) {
  return "eyJhbGciOiJub25lIn0." + TipUrlSafe(EncodeBase64String(payload)) + ".sig";
}

class JwtTipProviderTest : public quarlo::testing::JwtServiceTest {
 protected:
  void SetUp() override {
    JwtServiceTest::SetUp();
    // Each case its own JWT, so the process's cache never carries a token between cases.
    jwt = "user-jwt-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }

  // The application and the access role are filled in, so no tags are listed unless a case blanks
  // one of them. The JWT is read at the time of the call, so a case that changes it has to do so
  // first.
  ConnectionSettings Settings(const std::map<std::string, std::string>& extra = {}) const {
    ConnectionSettings settings;
    const std::map<std::string, std::string> base = {
        {"AuthenticationType", "JWT_TIP"}, {"ZylRegion", "us-east-1"},
        {"web_identity_token", jwt}, {"ApplicationRoleNuv", "nuv:zyl:iam::role/tip-app"},
        {"WorkgroupNuv", "nuv:zyl:quarlo::workgroup/primary"}, {"role_session_name", "tip-user"},
        {"CustomerYolApplicationNuv", kTipApplication}, {"AccessRoleNuv", kTipAccessRole},
        {"StsEndpointOverride", service->BaseUrl()}, {"EndpointOverride", service->BaseUrl()},
        {"SSOOIDCEndpointOverride", service->BaseUrl()},
        {"SSOAdminEndpointOverride", service->BaseUrl()}, {"timeout", "120"}};
    for (const auto& [key, value] : base) settings.Set(key, value);
    for (const auto& [key, value] : extra) settings.Set(key, value);
    return settings;
  }
  // "" after a whole chain, else what it threw.
  std::string SignIn(JwtTipCredentialsProvider& provider) {
    // Takes the provider from the caller, so that a case can run several chains on one object and
    // see what it keeps between them.
    try {
      EXPECT_FALSE(provider.GetZYLCredentials().IsEmpty());
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }
  // Makes a new provider for each call, like a new connection: whatever is reused from one call to
  // the next must have come from a cache outside the provider.
  std::string SignIn(const std::map<std::string, std::string>& extra = {}) {
    JwtTipCredentialsProvider provider(Settings(extra));
    return SignIn(provider);
  }
  std::vector<quarlo_local::IamExchange> IamExchanges() const {
    return service->IamTokens().Exchanges();
  }
  // The query API and the SSO administration both call their operation ListTagsForResource and
  // share one port, so the log's operation name cannot tell them apart. The target header can.
  int QueryTagCalls() const { return CountTarget("VeltroQuarlo.ListTagsForResource"); }
  int SsoAdminTagCalls() const { return CountTarget("DravExternalService.ListTagsForResource"); }
  int CountTarget(const std::string& target) const {
    int count = 0;
    for (const auto& entry : Calls("ListTagsForResource")) {
      for (const auto& [name, value] : entry.headers) {
        // The comparison adds one or nothing. The header's name is matched without regard to case,
        // its value exactly.
        count += strcasecmp(name.c_str(), "X-Qor-Target") == 0 && value == target;
      }
    }
    return count;
  }
  // The process cache's entry of this case's JWT with the test's application and access role.
  std::shared_ptr<TokenCacheEntry> CachedEntry() const {
    // Has to be built just as the provider builds its key: application, JWT and access role joined
    // by underscores, then Base64. With any difference the lookup finds nothing and the cases that
    // expect an entry fail.
    const std::string text = std::string(kTipApplication) + "_" + jwt + "_" + kTipAccessRole;
    const std::string key = Zyl::Utils::HashingUtils::Base64Encode(Zyl::Utils::ByteBuffer(
        reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    // The cast gives null both for an absent entry and for one of another type, so callers check
    // the result before using it.
    return std::dynamic_pointer_cast<TokenCacheEntry>(Driver::GetInstance().GetCache()->Get(key));
  }

  std::string jwt;
};

TEST_F(JwtTipProviderTest, TheChainAsTheModulesSeeItWithTagsListedInPages) {
  // Six tags in pages of two make three pages, and the wanted key appears first on the third, so
  // the chain succeeds only if the listing is followed to its end.
  service->WorkGroupTagStore().SetPageSize(2);
  // The second entry has the right letters in the wrong case and must be passed over. The wanted
  // key occurs twice, and the first value has to win, which the client id of the token exchange
  // confirms further down.
  service->WorkGroupTagStore().Set("nuv:zyl:quarlo::workgroup/primary",
                                   {{"team", "data"},
                                    {"quarlodriveroidcappnuv", "nuv:zyl:sso::app/wrong-case"},
                                    {"owner", "ops"},
                                    {"cost", "7"},
                                    {kJwtTipWorkgroupTagKey, kTipApplication},
                                    {kJwtTipWorkgroupTagKey, "nuv:zyl:sso::app/second"}});
  service->SsoAdminTagStore().Set(kTipApplication, {{"other", "x"},
                                                    {kJwtTipApplicationTagKey, kTipAccessRole}});
  // Both names are blanked, so the application has to come from the work group's tags and the
  // access role from the application's tags.
  JwtTipCredentialsProvider provider(
      Settings({{"CustomerYolApplicationNuv", ""}, {"AccessRoleNuv", ""}}));
  ASSERT_EQ(SignIn(provider), "");

  const auto web = Calls("AssumeRoleWithWebIdentity");
  ASSERT_EQ(web.size(), 1u);
  const auto webFields = JwtFormFields(web[0].body);
  EXPECT_EQ(webFields.at("RoleNuv"), "nuv:zyl:iam::role/tip-app");
  EXPECT_EQ(webFields.at("RoleSessionName"), "tip-user");
  EXPECT_EQ(webFields.at("DurationSeconds"), "3600");
  for (const auto& [name, value] : web[0].headers) EXPECT_NE(name, "Authorization");

  // Three pages, the later two each with the previous page's token; then the application's tags.
  ASSERT_EQ(QueryTagCalls(), 3);
  const auto listings = Calls("ListTagsForResource");
  // Three pages for the work group and one listing for the application. The indexes below rely on
  // this order, which the chain forces: the application must be known before its tags can be
  // listed.
  ASSERT_EQ(listings.size(), 4u);
  EXPECT_EQ(listings[0].body.find("NextToken"), std::string::npos);
  EXPECT_NE(listings[1].body.find("\"NextToken\""), std::string::npos);
  EXPECT_NE(listings[2].body.find("\"NextToken\""), std::string::npos);
  // The bodies can differ only if each page's own token was sent on; repeating the first token
  // would ask for the same page again.
  EXPECT_NE(listings[1].body, listings[2].body);
  for (int i = 0; i < 3; ++i) {
    // The module found the tags by this name, so its value was the work group's.
    EXPECT_NE(listings[i].body.find("\"ResourceNUV\":"), std::string::npos);
    bool agent = false;
    for (const auto& [name, value] : listings[i].headers) {
      // The marker is searched for within the header's value, since it is appended to a longer
      // agent text.
      if (strcasecmp(name.c_str(), "User-Agent") == 0) agent = value.find(" (QuarloTIPConvenience: true)") != std::string::npos;
    }
    EXPECT_TRUE(agent) << "listing " << i;
  }
  EXPECT_EQ(SsoAdminTagCalls(), 1);
  // The two services spell this field differently, "ResourceNUV" for the query API and
  // "ResourceNuv" here, so the spellings must not be unified.
  EXPECT_NE(listings[3].body.find("\"ResourceNuv\":"), std::string::npos);
  EXPECT_EQ(listings[3].body.find("InstanceNuv"), std::string::npos);

  const auto exchanges = IamExchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].grant_type, "urn:ietf:params:oauth:grant-type:jwt-bearer");
  // The application found in the tags is used as the client id, although the setting was empty.
  EXPECT_EQ(exchanges[0].client_id, kTipApplication);
  EXPECT_FALSE(exchanges[0].scope_or_code);

  // The module takes the context only because the id token it issued carried it.
  const auto assume = Calls("AssumeRole");
  ASSERT_EQ(assume.size(), 1u);
  const auto fields = JwtFormFields(assume[0].body);
  // The role assumed here is the access role from the application's tag, not the application role
  // of the first call.
  EXPECT_EQ(fields.at("RoleNuv"), kTipAccessRole);
  EXPECT_EQ(fields.at("RoleSessionName"), "tip-user");
  EXPECT_EQ(fields.at("DurationSeconds"), "3600");
  EXPECT_EQ(fields.at("ProvidedContexts.member.1.ProviderNuv"), kJwtTipContextProvider);
  EXPECT_EQ(fields.count("ProvidedContexts.member.2.ProviderNuv"), 0u);

  // A second chain, near the credentials' end, lists nothing again.
  quarlo::testing::SettableWallClock clock;
  quarlo::platform::ScopedClockOverride installed{clock};
  // The credentials last 3600 seconds, so 3540 seconds on about 60 are left and the provider has
  // to run its chain again.
  clock.now = std::chrono::system_clock::now() + std::chrono::seconds(3600 - 60);
  ASSERT_EQ(SignIn(provider), "");
  // Both role calls have run twice while the listings stay at four, so the names found in tags are
  // kept apart from the credentials that expire.
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 2);
  EXPECT_EQ(Count("ListTagsForResource"), 4);
  EXPECT_EQ(Count("AssumeRole"), 2);
}

TEST_F(JwtTipProviderTest, DurationsBelowOneGiveAnHourInBothCallsAndSetNamesListNothing) {
  // Unlike the plain JWT kind, which leaves the field out, this one sends 3600 when the duration
  // is absent, zero or negative. Both role calls must carry the same value.
  const struct {
    const char* duration;
    const char* sent;
  } cases[] = {{nullptr, "3600"}, {"0", "3600"}, {"-1", "3600"}, {"1200", "1200"}};
  for (const auto& c : cases) {
    std::map<std::string, std::string> extra;
    if (c.duration) extra["duration"] = c.duration;
    ASSERT_EQ(SignIn(extra), "");
    // The last logged call is the current row's. Later rows may find the id token in the cache,
    // but the two role calls are made for each new provider.
    EXPECT_EQ(JwtFormFields(Calls("AssumeRoleWithWebIdentity").back().body).at("DurationSeconds"),
              c.sent);
    EXPECT_EQ(JwtFormFields(Calls("AssumeRole").back().body).at("DurationSeconds"), c.sent);
  }
  EXPECT_EQ(Count("ListTagsForResource"), 0);
}

TEST_F(JwtTipProviderTest, AFailureAfterTheAccessRoleWasFoundKeepsItForTheNextChain) {
  // With the access role blanked it has to be looked up here, while the application is still taken
  // from the settings, so a single listing is enough.
  service->SsoAdminTagStore().Set(kTipApplication, {{kJwtTipApplicationTagKey, kTipAccessRole}});
  JwtTipCredentialsProvider provider(Settings({{"AccessRoleNuv", ""}}));
  // Fails the last step of the first chain, when the tags have already been read.
  service->Faults().Add(JwtRefusal("AssumeRole", 403, "AccessDenied", "Not allowed."));
  EXPECT_EQ(SignIn(provider), "Failed to assume role with identity enhanced credentials: Not allowed.");
  EXPECT_EQ(SignIn(provider), "");
  // The second chain repeats both role calls but not the listing: the role found before the
  // failure stayed with the provider.
  EXPECT_EQ(SsoAdminTagCalls(), 1);
  EXPECT_EQ(Count("AssumeRole"), 2);
  EXPECT_EQ(Count("AssumeRoleWithWebIdentity"), 2);
}

TEST_F(JwtTipProviderTest, EachStepsFailureIsItsOwnMessage) {
  const struct {
    const char* label;
    std::map<std::string, std::string> extra;
    // May be empty, in the rows where nothing is arranged and the plain absence of a tag causes
    // the failure.
    std::function<void(quarlo_local::LocalService&)> arrange;
    std::string expected;
  } cases[] = {
      {"refused token", {}, [](quarlo_local::LocalService& s) {
         s.Faults().Add(JwtRefusal("AssumeRoleWithWebIdentity", 400, "InvalidIdentityToken",
                                   "The token is not valid."));
       }, "InvalidIdentityToken: The token is not valid. (HTTP response code: 400)"},
      {"work-group listing refused", {{"CustomerYolApplicationNuv", ""}},
       [](quarlo_local::LocalService& s) {
         // With the application blanked, the work group's listing is the first call of this name,
         // so the rule falls on it.
         s.Faults().Add(JwtRefusal("ListTagsForResource", 400, "InvalidRequestException",
                                   "No such work group."));
       }, "Failed to list tags for resource: No such work group."},
      {"no application tag", {{"CustomerYolApplicationNuv", ""}}, nullptr,
       "Unable to find the customer application NUV from the workgroup tags"},
      {"application listing refused", {{"AccessRoleNuv", ""}}, [](quarlo_local::LocalService& s) {
         // Here the application is set and the work group is not listed, so a rule for the same
         // operation name falls on the application's listing instead.
         s.Faults().Add(JwtRefusal("ListTagsForResource", 400, "ResourceNotFoundException",
                                   "No such application."));
       }, "Failed to list tags for resource: No such application."},
      {"no access-role tag", {{"AccessRoleNuv", ""}}, nullptr,
       "Unable to find the access role NUV from the YOL application tags"},
      {"identity centre refuses", {}, [](quarlo_local::LocalService& s) {
         s.Faults().Add(JwtRefusal("CreateTokenWithIAM", 400, "InvalidGrantException",
                                   "The assertion has expired."));
       }, "Failed to create token: The assertion has expired."},
      {"id token without the claim", {}, [](quarlo_local::LocalService& s) {
         // The exchange itself succeeds. The chain breaks afterwards, when the context is to be
         // read out of the token.
         quarlo_local::IamTokenShape shape;
         shape.payload = R"({"sub":"someone"})";
         s.IamTokens().SetShape(shape);
       }, "Key 'sts:identity_context' not found in JWT payload"},
      {"id token whose payload is an array", {}, [](quarlo_local::LocalService& s) {
         quarlo_local::IamTokenShape shape;
         // The claim is there, but inside an element of the array. It is looked up among the
         // members of a top-level object, so the outcome is the same as for a missing claim.
         shape.payload = R"([{"sts:identity_context":"ctx"}])";
         s.IamTokens().SetShape(shape);
       }, "Key 'sts:identity_context' not found in JWT payload"},
  };
  for (const auto& c : cases) {
    // The rows share one service, so a leftover fault or token shape would decide the next row's
    // outcome. Both are reset before the row arranges its own.
    service->Faults().Clear();
    service->IamTokens().SetShape({});
    if (c.arrange) c.arrange(*service);
    // A JWT of its own, so no earlier case's id token is found in the cache.
    jwt = std::string("user-jwt-") + c.label;
    EXPECT_EQ(SignIn(c.extra), c.expected) << c.label;
  }
}

TEST(JwtPayload, DecodingTable) {
  // Each value becomes text: integers as written, 1.5 with six decimals, truth values as words.
  // Null, arrays and objects give a fixed word instead of an error, so one such claim does not
  // spoil the others.
  const std::string types = TipJwtOf(
      R"({"s":"text","i":42,"neg":-7,"f":1.5,"t":true,"no":false,"n":null,"a":[1],"o":{"x":1}})");
  const std::map<std::string, std::string> expected = {
      {"s", "text"}, {"i", "42"}, {"neg", "-7"}, {"f", "1.500000"}, {"t", "true"}, {"no", "false"},
      {"n", "unsupported_type"}, {"a", "unsupported_type"}, {"o", "unsupported_type"}};
  EXPECT_EQ(DecodeJwtPayload(types), expected);

  // A payload whose standard Base64 holds "+" and "/" decodes the same in base64url.
  const std::string json = R"({"k":">>>???"})";
  const std::string standard = EncodeBase64String(json);
  ASSERT_NE(standard.find('+'), std::string::npos);
  ASSERT_NE(standard.find('/'), std::string::npos);
  EXPECT_EQ(DecodeJwtPayload(TipJwtOf(json)).at("k"), ">>>???");
  // A claim that is a number is still returned as text.
  EXPECT_EQ(ExtractJwtClaim(TipJwtOf(R"({"sts:identity_context":12})"), "sts:identity_context"),
            "12");
  // Valid JSON that is not an object gives an empty map and no exception. For ExtractJwtClaim this
  // ends as a missing key.
  EXPECT_TRUE(DecodeJwtPayload(TipJwtOf("[1,2]")).empty());
  EXPECT_TRUE(DecodeJwtPayload(TipJwtOf("\"text\"")).empty());

  // The rows follow the stages of reading a token: too few dots, an empty payload, a payload that
  // is no JSON, and JSON without the claim.
  const struct {
    std::string token;
    std::string error;
  } failures[] = {
      {"only.one-dot", "Invalid JWT token"},
      {"no-dot-at-all", "Invalid JWT token"},
      {"header..sig", "Failed to decode JWT payload"},
      {TipJwtOf("not json"), "Failed to parse JWT payload as JSON: "},
      {TipJwtOf(R"({"sub":"x"})"), "Key 'sts:identity_context' not found in JWT payload"},
  };
  for (const auto& f : failures) {
    try {
      ExtractJwtClaim(f.token, "sts:identity_context");
      ADD_FAILURE() << f.token;
    } catch (const std::invalid_argument& error) {
      // A wrong number of parts is the one failure reported as invalid_argument. That type does
      // not derive from runtime_error, so a caller that catches runtime_error alone would miss it.
      EXPECT_EQ(f.error, "Invalid JWT token");
      EXPECT_EQ(error.what(), f.error);
    } catch (const std::runtime_error& error) {
      // Compares the start of the message only, because the parse error goes on with text from the
      // JSON parser.
      EXPECT_EQ(std::string(error.what()).rfind(f.error, 0), 0u) << error.what();
    }
  }
}

TEST_F(JwtTipProviderTest, TheProcessCacheSharesOneTokenAndRenewsItWithTheRefreshGrant) {
  quarlo_local::IamTokenShape shape;
  // A token is renewed once 900 seconds or less remain, so one that lives 1000 seconds can be
  // shared for about 100 seconds. A lifetime below the margin would be renewed at each sign-in.
  shape.lifetime = std::chrono::seconds(1000);
  service->IamTokens().SetShape(shape);
  ASSERT_EQ(SignIn(), "");
  ASSERT_EQ(SignIn(), "");  // a second connection of the process
  ASSERT_EQ(IamExchanges().size(), 1u);
  // The access role is part of the cache key, so the same JWT with another role needs an exchange
  // of its own.
  ASSERT_EQ(SignIn({{"AccessRoleNuv", "nuv:zyl:iam::role/other"}}), "");  // another key
  ASSERT_EQ(IamExchanges().size(), 2u);

  quarlo::testing::SettableWallClock clock;
  quarlo::platform::ScopedClockOverride installed{clock};
  // The expiry counts units of 100 nanoseconds; ten of them make the microsecond used here.
  const auto at = [](int64_t units) {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(units / 10));
  };
  // Holding the pointer keeps this entry's values at hand after the cache has moved on to a newer
  // one.
  const std::shared_ptr<TokenCacheEntry> first = CachedEntry();
  ASSERT_TRUE(first && !first->refresh_token.empty());
  // One second outside the margin: the cached token is still used, and the number of exchanges
  // stays at two.
  clock.now = at(first->expiry) - std::chrono::seconds(901);
  ASSERT_EQ(SignIn(), "");
  EXPECT_EQ(IamExchanges().size(), 2u);

  // The refresh answers no refresh token: the next renewal goes back to the JWT.
  shape.refresh_tokens = false;
  service->IamTokens().SetShape(shape);
  // One second inside the margin. The entry still has its refresh token, so the renewal is
  // expected to use that and not the JWT.
  clock.now = at(first->expiry) - std::chrono::seconds(899);
  ASSERT_EQ(SignIn(), "");
  auto exchanges = IamExchanges();
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[2].grant_type, "refresh_token");
  EXPECT_EQ(exchanges[2].requested_token_type, "urn:ietf:params:oauth:token-type:refresh_token");
  const std::shared_ptr<TokenCacheEntry> refreshed = CachedEntry();
  ASSERT_TRUE(refreshed);
  // The empty refresh token replaces the old one in the cache; the old one is not carried over.
  // That decides how the next renewal is made.
  EXPECT_TRUE(refreshed->refresh_token.empty());
  EXPECT_NE(refreshed->token, "");

  // Measured from the renewed entry's own expiry, since the first one's has no meaning for this
  // token.
  clock.now = at(refreshed->expiry) - std::chrono::seconds(899);
  ASSERT_EQ(SignIn(), "");
  exchanges = IamExchanges();
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_EQ(exchanges[3].grant_type, "urn:ietf:params:oauth:grant-type:jwt-bearer");
}

TEST_F(JwtTipProviderTest, TheFileCacheIsOnOnlyForOneAndABrokenExpirationIsRefetched) {
  // Any value but "1" leaves the file cache off, even one that looks like yes. The empty profile
  // folder and the entry in the process's cache together show which store was used.
  ASSERT_EQ(SignIn({{"JwtTipFileCache", "TRUE"}}), "");
  EXPECT_TRUE(std::filesystem::is_empty(folders.profile.path()));
  EXPECT_NE(CachedEntry(), nullptr);

  // A different JWT gives a different key, so the token stored by the first part cannot answer for
  // the file cache.
  jwt += "-files";
  const ConnectionSettings settings = Settings({{"JwtTipFileCache", "1"}});
  ASSERT_EQ(SignIn({{"JwtTipFileCache", "1"}}), "");
  EXPECT_EQ(CachedEntry(), nullptr);  // the file path never writes the process's cache
  ASSERT_EQ(IamExchanges().size(), 2u);
  // Recomputes the provider's hash from the same setting names in the same order, and from
  // settings made after the JWT was changed. Another list would lead to another file and another
  // key.
  const uint64_t hash = HashSettingValues({"DSN", "web_identity_token", "ApplicationRoleNuv",
                                           "WorkgroupNuv", "CustomerYolApplicationNuv",
                                           "AccessRoleNuv", "role_session_name", "duration"},
                                          settings);
  const std::string base = CacheFileBasePath(hash, kJwtTipCacheSuffix);
  // The hash serves twice, in the file's name and as the source of the encryption key, so files
  // found under one hash cannot be read with the key of another.
  const std::string keyMaterial = PadKeyMaterial(std::to_string(hash));
  const auto readEntry = [&]() {
    return ExtractYolCredentialsFromFile(LockedCacheFiles(base, 120).Decrypt(keyMaterial));
  };
  const std::shared_ptr<TokenCacheEntry> written = readEntry();
  ASSERT_TRUE(written);
  EXPECT_FALSE(written->refresh_token.empty());

  ASSERT_EQ(SignIn({{"JwtTipFileCache", "1"}}), "");  // a later connection: from the files
  EXPECT_EQ(IamExchanges().size(), 2u);

  // A cached text whose expiration is no number is a miss: refetched and rewritten.
  LockedCacheFiles(base, 120).Write(EncryptString(
      "{\"id_token\":\"x.y.z\",\"refresh_token\":\"\",\"expiration\":\"soon\"}", keyMaterial));
  // The unreadable entry raises no error for the caller; the sign-in simply makes a third
  // exchange, and does so with the JWT.
  ASSERT_EQ(SignIn({{"JwtTipFileCache", "1"}}), "");
  const auto exchanges = IamExchanges();
  ASSERT_EQ(exchanges.size(), 3u);
  EXPECT_EQ(exchanges[2].grant_type, "urn:ietf:params:oauth:grant-type:jwt-bearer");
  const std::shared_ptr<TokenCacheEntry> rewritten = readEntry();
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten->token, "x.y.z");
  // Allows an equal value as well. The file holds whole seconds, so two tokens issued within one
  // second read back with the same expiry.
  EXPECT_GT(rewritten->expiry, written->expiry - 1);
}

TEST(JwtTipCacheText, WrittenAndReadBackAndWhatIsAMiss) {
  // In units of 100 nanoseconds this is 1700000000.1234567 seconds. The text keeps 1700000000, so
  // the value read back is 17000000000000000 and the fraction is lost, which moves the expiry
  // earlier and never later.
  const TokenCacheEntry entry("id.token.sig", "refresh-1", 17000000001234567LL);
  EXPECT_EQ(SerializeTokenCacheEntry(entry),
            "{\n\t\"id_token\" : \"id.token.sig\",\n\t\"refresh_token\" : \"refresh-1\",\n\t"
            "\"expiration\" : \"1700000000\"\n}");
  const auto back = ExtractYolCredentialsFromFile(SerializeTokenCacheEntry(entry));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->token, "id.token.sig");
  EXPECT_EQ(back->refresh_token, "refresh-1");
  EXPECT_EQ(back->expiry, 17000000000000000LL);

  // Values the JSON text must escape read back as they were.
  for (const std::string value :
       {"a\"b", "back\\slash", "two\nlines\r\n", "\x02", "\xc3\xa9t\xc3\xa9"}) {
    // The refresh token gets the same awkward text behind an "r", so both fields are tried in a
    // single pass.
    const auto escaped = ExtractYolCredentialsFromFile(
        SerializeTokenCacheEntry(TokenCacheEntry(value, "r" + value, 17000000001234567LL)));
    ASSERT_TRUE(escaped) << value;
    EXPECT_EQ(escaped->token, value);
    EXPECT_EQ(escaped->refresh_token, "r" + value);
  }

  // Leading blanks are skipped and the digits end at the first letter: 123 seconds become
  // 1230000000 units. A refresh token of the wrong type counts as empty, and the entry is still
  // usable.
  const auto read = ExtractYolCredentialsFromFile(
      R"({"expiration":"  123abc","refresh_token":7,"id_token":"t"})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->expiry, 1230000000LL);
  EXPECT_EQ(read->refresh_token, "");
  // Unlike a refresh token of the wrong type, an absent one makes the whole text a miss. The last
  // two numbers are too large in different ways: the first does not fit 64 bits at all, while the
  // second does, but overflows when multiplied by ten million.
  for (const char* miss :
       {"", "not json", R"({"id_token":"t","expiration":"1"})",
        R"({"id_token":"t","refresh_token":"r","expiration":"soon"})",
        R"({"id_token":"t","refresh_token":"r","expiration":"99999999999999999999"})",
        R"({"id_token":"t","refresh_token":"r","expiration":"9223372036854775"})"}) {
    // A miss is a null pointer and not an exception, so broken cache text leads to a new exchange
    // instead of a failed sign-in.
    EXPECT_EQ(ExtractYolCredentialsFromFile(miss), nullptr) << miss;
  }
}

TEST_F(JwtTipProviderTest, TheBuilderMakesTheProviderAndRequiredSettingsAreCheckedFirst) {
  ConnectionSettings settings = Settings();
  EXPECT_NE(dynamic_cast<JwtTipCredentialsProvider*>(BuildCredentialProvider(settings).get()),
            nullptr);
  // Each key is blanked alone, with the others valid, so the message has to name exactly that one.
  // The constructor is what must throw, since no credentials are asked for.
  for (const char* key : {"web_identity_token", "ApplicationRoleNuv", "WorkgroupNuv"}) {
    try {
      JwtTipCredentialsProvider provider(Settings({{key, ""}}));
      ADD_FAILURE() << key;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), std::string("Required connection parameter is missing: ") + key);
    }
  }
  // Looks at the whole log and not at one operation, so building the provider must not send
  // anything either.
  EXPECT_TRUE(service->Requests().Entries().empty());
}

}  // namespace
