/*
 * Feeds short profile texts to the parser and checks the resulting profiles together with the log,
 * then checks that FormatProfiles writes text that parses back into the same fields. Parse runs a
 * text under a capturing log and returns both results in a Parsed, which the tests query by
 * profile name and by log substring. A flag picks the file kind: in configuration files a header
 * needs the profile keyword, except for default, while in credentials files the bracketed text is
 * the name itself. Line numbers in expected messages count from 1.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/config/config_file_profile_fsm.h"
#include "sdk/core/config/profile_file_writer.h"

namespace {

using Zyl::Config::ConfigFileProfileFSM;
using Zyl::Config::Profile;

// Values for the parser's useProfilePrefix and for the matching argument of FormatProfiles, so
// that a call shows which header grammar applies.
constexpr bool kConfigFile = true;
constexpr bool kCredentialsFile = false;

struct Parsed {
  std::map<std::string, Profile> profiles;
  std::vector<std::string> log;

  // Looks for the text inside one captured line at a time, so a message spread over two log lines
  // would not be found.
  bool Logged(const std::string& text) const {
    for (const std::string& line : log) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Adds no separator, so line breaks appear only where the captured lines carry them.
  std::string AllLog() const {
    std::string all;
    for (const std::string& line : log) all += line;
    return all;
  }
};

Parsed Parse(const std::string& text, bool useProfilePrefix) {
  // Declared before the parser, so the capture covers its construction and the whole parse, and
  // ends on return. Parsed holds its own map and log lines and therefore outlives both objects.
  Zyl::testing::ScopedCapturingLog log;
  ConfigFileProfileFSM parser(useProfilePrefix);
  std::istringstream stream(text);
  parser.ParseStream(stream);
  return {parser.GetProfiles(), log.Lines()};
}

TEST(ConfigFileGrammar, SectionHeadersOfBothFileKinds) {
  // An accepted profile header has a name and no message, a rejected one a message and no name.
  // [sso-session s] has neither in a configuration file, because a session is valid but is not a
  // profile. Keywords are case-sensitive there: [Profile x] and [DEFAULT] are rejected. In a
  // credentials file the same words are ordinary names, so [sso-session] yields a profile called
  // sso-session.
  const struct {
    bool configFile;
    const char* header;
    const char* profile;  // "" when no profile results
    const char* message;  // "" when nothing is logged at Error
  } cases[] = {
      {kConfigFile, "[default]", "default", ""},
      {kConfigFile, "[profile default]", "default", ""},
      {kConfigFile, "[profile  dev ]", "dev", ""},
      {kConfigFile, "  [ profile x.y-z:1 ]  ", "x.y-z:1", ""},
      {kConfigFile, "[sso-session s]", "", ""},
      {kConfigFile, "[dev]", "",
       "In configuration files, the profile name must start with profile keyword (except default "
       "profile): line 1"},
      {kConfigFile, "[Profile x]", "",
       "In configuration files, the profile name must start with profile keyword (except default "
       "profile): line 1"},
      {kConfigFile, "[DEFAULT]", "",
       "In configuration files, the profile name must start with profile keyword (except default "
       "profile): line 1"},
      {kConfigFile, "[profilex]", "", "Expected a blank space after \"profile\" keyword: line 1"},
      {kConfigFile, "[profile my name]", "",
       "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank "
       "characters before \"]\"): line 1"},
      {kConfigFile, "[profile dev] x]", "",
       "Found unexpected characters after closing bracket of Section Identifier line 1"},
      {kConfigFile, "[profile ]", "",
       "Failed to parse section identifier: identifier is missing line 1"},
      {kConfigFile, "[sso-session]", "",
       "Failed to parse section identifier: identifier is missing line 1"},
      {kConfigFile, "[profile dev!]", "",
       "Failed to parse section identifier: a blank space character or closing bracket is "
       "expected after Identifier line 1"},
      {kConfigFile, "x [profile dev]", "",
       "First non-blank space character of a section definition must be [, line:1"},
      {kCredentialsFile, "[dev]", "dev", ""},
      {kCredentialsFile, "[DEFAULT]", "DEFAULT", ""},
      {kCredentialsFile, "[sso-session]", "sso-session", ""},
      {kCredentialsFile, "[profile dev]", "",
       "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank "
       "characters before \"]\"): line 1"},
      {kCredentialsFile, "[sso-session s]", "",
       "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank "
       "characters before \"]\"): line 1"},
  };
  for (const auto& c : cases) {
    const Parsed parsed = Parse(std::string(c.header) + "\nregion = r1\n", c.configFile);
    const std::string label = std::string(c.configFile ? "config " : "credentials ") + c.header;
    if (*c.profile != '\0') {
      // ASSERT ends the test here, because begin() of an empty map must not be dereferenced below.
      ASSERT_EQ(parsed.profiles.size(), 1u) << label;
      EXPECT_EQ(parsed.profiles.begin()->first, c.profile) << label;
      EXPECT_EQ(parsed.profiles.begin()->second.GetName(), c.profile) << label;
      EXPECT_EQ(parsed.profiles.begin()->second.GetRegion(), "r1") << label;
    } else {
      EXPECT_TRUE(parsed.profiles.empty()) << label;
    }
    if (*c.message != '\0') {
      EXPECT_TRUE(parsed.Logged(c.message)) << label << "\n" << parsed.AllLog();
      // A rejected header skips its section; the parse goes on.
      EXPECT_FALSE(parsed.Logged("Unexpected line")) << label;
      EXPECT_FALSE(parsed.Logged(c.header)) << label << ": the line itself is never logged";
    } else {
      // [ERROR] matches the level tag, so lines logged at other levels do not fail an accepted
      // header.
      EXPECT_FALSE(parsed.Logged("[ERROR]")) << label << "\n" << parsed.AllLog();
    }
  }
}

TEST(ConfigFileGrammar, CommentsShortLinesAndRepeatedSections) {
  // Neither the carriage return after the header nor the blanks before # reach a stored name or
  // value. A semicolon starts a comment even with no blank before it, so "tool --flag;rest" is
  // read as "tool --flag".
  const Parsed parsed = Parse(
      "# leading comment\n"
      "; another\n"
      "[profile p]\r\n"
      "region = us-west-2   # trailing\n"
      "credential_process = tool --flag;rest\n"
      "a=b\n"
      "a=\n"
      "ab=\n"
      "external_id = e1\n"
      "\t  \n"
      "[profile p]\n"
      "role_nuv = n\n",
      kConfigFile);
  ASSERT_EQ(parsed.profiles.count("p"), 1u);
  const Profile& p = parsed.profiles.at("p");
  // Fields set by either section remain; the pairs are the later section's only.
  EXPECT_EQ(p.GetRegion(), "us-west-2");
  EXPECT_EQ(p.GetCredentialProcess(), "tool --flag");
  EXPECT_EQ(p.GetExternalId(), "e1");
  EXPECT_EQ(p.GetRoleNuv(), "n");
  // Known keys appear among the pairs as well: role_nuv is found here and through GetRoleNuv.
  EXPECT_EQ(p.GetAllKeyValPairs(), (std::map<std::string, std::string>{{"role_nuv", "n"}}));

  // Length decides what happens to an empty value: the two-character line "a=" leaves the earlier
  // a at b, while the three-character "ab=" stores ab with an empty string.
  const Parsed first = Parse("[profile p]\na=b\na=\nab=\n", kConfigFile);
  EXPECT_EQ(first.profiles.at("p").GetAllKeyValPairs(),
            (std::map<std::string, std::string>{{"a", "b"}, {"ab", ""}}));
  // An unknown property is logged by name but still kept among the pairs.
  EXPECT_TRUE(first.Logged("Unknown property: a in the profile: p"));
}

TEST(ConfigFileGrammar, BracketsInAValueSkipTheRestOfItsSection) {
  const Parsed parsed = Parse(
      "[profile p]\n"
      "region = r\n"
      "credential_process = tool [x]\n"
      "external_id = e\n"
      "[profile q]\n"
      "region = q1\n",
      kConfigFile);
  EXPECT_EQ(parsed.profiles.at("p").GetRegion(), "r");
  EXPECT_EQ(parsed.profiles.at("p").GetCredentialProcess(), "");
  EXPECT_EQ(parsed.profiles.at("p").GetExternalId(), "");
  EXPECT_EQ(parsed.profiles.at("q").GetRegion(), "q1");
  EXPECT_TRUE(
      parsed.Logged("First non-blank space character of a section definition must be [, line:3"));
}

TEST(ConfigFileGrammar, StrayLineStopsTheParseAndKeepsWhatWasStored) {
  const Parsed parsed = Parse(
      "[profile a]\nregion = 1\n[profile b]\nregion = 2\n[profile c]\nregion = 3\n[profile d\n",
      kConfigFile);
  EXPECT_EQ(parsed.profiles.size(), 2u);
  EXPECT_EQ(parsed.profiles.count("a") + parsed.profiles.count("b"), 2u);
  EXPECT_TRUE(parsed.Logged("Unexpected line in the zyl shared profile: line 7"));
  EXPECT_TRUE(parsed.Logged("Unknown parser error: unexpected state 4"));
  EXPECT_TRUE(parsed.Logged("ZYL shared profile config parsing failed"));

  const Parsed before = Parse("region = x\n[default]\nregion = y\n", kConfigFile);
  EXPECT_TRUE(before.profiles.empty());
  EXPECT_TRUE(before.Logged("Unexpected line in the zyl shared profile: line 1"));
}

// The access key ID decides whether a profile gets credentials. An ID alone gives credentials with
// an empty secret and a logged message, while a secret and token without an ID are dropped
// together.
TEST(ConfigFileGrammar, CredentialsNeedTheAccessKeyId) {
  const Parsed parsed = Parse(
      "[full]\nzyl_access_key_id = AKID\nzyl_secret_access_key = SECRET\nzyl_session_token = T\n"
      "[idonly]\nzyl_access_key_id = AKID2\n"
      "[secretonly]\nzyl_secret_access_key = S\nzyl_session_token = T\n",
      kCredentialsFile);
  const auto& full = parsed.profiles.at("full").GetCredentials();
  EXPECT_EQ(full.GetZYLAccessKeyId(), "AKID");
  EXPECT_EQ(full.GetZYLSecretKey(), "SECRET");
  EXPECT_EQ(full.GetSessionToken(), "T");
  // The text gives no expiry, and the expiration then holds the largest signed 64-bit value.
  EXPECT_EQ(full.GetExpiration().Ticks(), INT64_MAX);
  EXPECT_EQ(parsed.profiles.at("idonly").GetCredentials().GetZYLAccessKeyId(), "AKID2");
  EXPECT_EQ(parsed.profiles.at("idonly").GetCredentials().GetZYLSecretKey(), "");
  EXPECT_TRUE(parsed.Logged(
      "No secret access key found even though an access key was specified. This will cause all "
      "signed ZYL calls to fail."));
  EXPECT_TRUE(parsed.profiles.at("secretonly").GetCredentials().HoldsNoKey());
}

// The values are upper-case words that occur in no key name, so a match in the log could only come
// from a value or from the stray line's text.
TEST(ConfigFileGrammar, NoValueAndNoLineIsEverLogged) {
  const Parsed parsed = Parse(
      "[p]\n"
      "zyl_access_key_id = AKIDVALUE\n"
      "zyl_secret_access_key = SECRETVALUE\n"
      "zyl_session_token = TOKENVALUE\n"
      "region = REGIONVALUE\n"
      "[q]\n"
      "SECRETLINE without an equals sign\n",
      kCredentialsFile);
  EXPECT_TRUE(parsed.Logged("Unexpected line in the zyl shared profile: line 7"));
  // Shows that properties are logged by key, so the checks below do not pass merely because the
  // log is empty.
  EXPECT_TRUE(parsed.Logged("Found region"));
  for (const char* value :
       {"AKIDVALUE", "SECRETVALUE", "TOKENVALUE", "REGIONVALUE", "SECRETLINE"}) {
    EXPECT_FALSE(parsed.Logged(value)) << value << "\n" << parsed.AllLog();
  }
}

// Profile full has all four direct settings and three lacks sso_role_name. Profile linked takes
// its region and start URL from session s, while conflict names s but gives another start URL. The
// session section comes last, so a link can be resolved only after the profiles that name it have
// been read.
constexpr const char* kSsoFixture =
    "[profile full]\n"
    "sso_start_url = https://start\nsso_region = us-east-1\nsso_account_id = 1\n"
    "sso_role_name = r\n"
    "[profile three]\n"
    "sso_start_url = https://start\nsso_region = us-east-1\nsso_account_id = 1\n"
    "[profile linked]\n"
    "sso_session = s\nsso_account_id = 2\nsso_role_name = r2\n"
    "[profile conflict]\n"
    "sso_session = s\nsso_start_url = https://other\nsso_account_id = 3\nsso_role_name = r3\n"
    "[sso-session s]\n"
    "sso_region = eu-west-1\nsso_start_url = https://start\n";

TEST(ConfigFileGrammar, SsoSettingsAndSessionLinks) {
  const Parsed parsed = Parse(kSsoFixture, kConfigFile);
  const Profile& full = parsed.profiles.at("full");
  EXPECT_EQ(full.GetSsoAccountId(), "1");
  EXPECT_FALSE(full.IsSsoSessionSet());

  const Profile& three = parsed.profiles.at("three");
  // One missing setting out of four clears the other three. Joining the getters lets one
  // comparison show that all are empty.
  EXPECT_EQ(three.GetSsoStartUrl() + three.GetSsoRegion() + three.GetSsoAccountId(), "");
  EXPECT_TRUE(parsed.Logged("invalid SSO configuration for zyl profile three"));

  const Profile& linked = parsed.profiles.at("linked");
  ASSERT_TRUE(linked.IsSsoSessionSet());
  EXPECT_EQ(linked.GetSsoSession().GetName(), "s");
  EXPECT_EQ(linked.GetSsoSession().GetSsoRegion(), "eu-west-1");
  EXPECT_EQ(linked.GetSsoSession().GetSsoStartUrl(), "https://start");
  EXPECT_EQ(linked.GetSsoAccountId(), "2");

  const Profile& conflict = parsed.profiles.at("conflict");
  EXPECT_FALSE(conflict.IsSsoSessionSet());
  // A conflict drops the account and role along with the session link, so no half-filled SSO setup
  // remains.
  EXPECT_EQ(conflict.GetSsoStartUrl() + conflict.GetSsoAccountId() + conflict.GetSsoRoleName(), "");
  EXPECT_TRUE(parsed.Logged("SSO profile has a start url or region conflict with sso session"));
  // Neither the incomplete profile nor the conflict counts as a failed parse, unlike the missing
  // session below.
  EXPECT_FALSE(parsed.Logged("parsing failed"));

  const Parsed missing = Parse(
      "[profile m]\nsso_session = nope\nsso_account_id = 1\nsso_role_name = r\n"
      "[profile other]\nregion = x\n",
      kConfigFile);
  // A link to an undefined session reports the parse as failed, yet the profiles are kept: at()
  // would throw if m or other were absent.
  EXPECT_FALSE(missing.profiles.at("m").IsSsoSessionSet());
  EXPECT_EQ(missing.profiles.at("other").GetRegion(), "x");
  EXPECT_TRUE(missing.Logged("ZYL profile has reference to a missing sso_session: nope"));
  EXPECT_TRUE(missing.Logged("ZYL shared profile config parsing failed"));

  // A blank session name links no session: the role alone is no SSO configuration.
  const Parsed blank =
      Parse("[profile b]\nsso_session =\nsso_account_id = 2\nsso_role_name = r\n", kConfigFile);
  EXPECT_EQ(blank.profiles.at("b").GetSsoAccountId() + blank.profiles.at("b").GetSsoRoleName(), "");
  EXPECT_TRUE(blank.Logged("invalid SSO configuration for zyl profile b"));
}

TEST(ProfileWriter, WrittenFormReadsBackIntoTheSameFields) {
  Profile plain;
  plain.SetName("default");
  plain.SetRegion("us-east-1");
  // In a configuration file the writer puts the profile keyword before default as well, though the
  // parser also accepts plain [default]. A blank line ends each section.
  EXPECT_EQ(Zyl::Config::FormatProfiles({{"default", plain}}, kConfigFile),
            "[profile default]\nregion=us-east-1\n\n");
  EXPECT_EQ(Zyl::Config::FormatProfiles({{"default", plain}}, kCredentialsFile),
            "[default]\nregion=us-east-1\n\n");

  // Profiles three and conflict come out of this parse without their SSO settings. They must still
  // be written as sections, or the profile count after rereading would not match.
  std::map<std::string, Profile> profiles = Parse(kSsoFixture, kConfigFile).profiles;
  // operator[] creates the profile. Its name is a field separate from the map key, so it is set
  // too.
  profiles["keys"].SetName("keys");
  profiles["keys"].SetCredentials(Zyl::Auth::ZYLCredentials("AKID", "SECRET", "TOKEN"));
  profiles["keys"].SetCredentialProcess("tool --json");
  profiles["keys"].SetAllKeyValPairs({{"role_session_name", "not written"}});
  const std::string text = Zyl::Config::FormatProfiles(profiles, kConfigFile);
  // role_session_name was put only into the raw pairs, so its absence shows that the writer takes
  // its output from the typed fields.
  EXPECT_EQ(text.find("role_session_name"), std::string::npos);

  const Parsed reread = Parse(text, kConfigFile);
  EXPECT_FALSE(reread.Logged("[ERROR]")) << text << reread.AllLog();
  ASSERT_EQ(reread.profiles.size(), profiles.size());
  for (const auto& [name, original] : profiles) {
    const Profile& back = reread.profiles.at(name);
    EXPECT_EQ(back.GetCredentials().GetZYLAccessKeyId(),
              original.GetCredentials().GetZYLAccessKeyId());
    EXPECT_EQ(back.GetCredentials().GetZYLSecretKey(), original.GetCredentials().GetZYLSecretKey());
    EXPECT_EQ(back.GetCredentials().GetSessionToken(), original.GetCredentials().GetSessionToken());
    // Each table entry holds a pointer to its getter, so a property added to the table is compared
    // here without a change to this test. Credentials are compared on their own above.
    for (const auto& binding : Zyl::Config::ProfileKeyTable()) {
      EXPECT_EQ((back.*(binding.get))(), (original.*(binding.get))()) << name << " " << binding.key;
    }
    EXPECT_EQ(back.IsSsoSessionSet(), original.IsSsoSessionSet()) << name;
    EXPECT_TRUE(back.GetSsoSession().GetSsoRegion() == original.GetSsoSession().GetSsoRegion())
        << name;
  }
}

// Sessions are written once per name, after the profiles, which refer to them by name only. When
// two profiles carry different sessions under one name, a single section cannot hold both, so one
// set of properties is lost and a message says so.
TEST(ProfileWriter, SameNamedSessionsThatDifferWriteTheFirstAndWarn) {
  Profile::SsoSession first;
  first.SetName("s");
  first.SetSsoRegion("eu-west-1");
  Profile::SsoSession second = first;
  second.SetSsoRegion("us-west-2");
  Profile a;
  a.SetName("a");
  a.SetSsoSession(first);
  Profile b;
  b.SetName("b");
  b.SetSsoSession(second);

  Zyl::testing::ScopedCapturingLog log;
  const std::string text = Zyl::Config::FormatProfiles({{"a", a}, {"b", b}}, kConfigFile);
  // The map puts a before b, so the session of a is written with eu-west-1, and us-west-2 from b
  // appears nowhere in the text.
  EXPECT_EQ(text,
            "[profile a]\nsso_session=s\n\n[profile b]\nsso_session=s\n\n"
            "[sso-session s]\nsso_region=eu-west-1\n\n");
  bool warned = false;
  for (const std::string& line : log.Lines()) {
    warned |= line.find(
                  "2 or more profiles reference 'sso-session' section with the same name "
                  "but different properties: s") != std::string::npos;
  }
  EXPECT_TRUE(warned);
}

}  // namespace
