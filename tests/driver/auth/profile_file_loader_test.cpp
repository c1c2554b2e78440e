// The driver's own reader of the shared profile files: headers, comments, key maps that ignore
// case, the credentials and SSO checks, and what stays when a line stops the parse. Every row is a
// small file of its own, read through the loader as the profile sign-in reads it.

#include "driver/auth/zyl_profile_config_file_loader.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "support/temp_dir.h"

namespace {

// Feeds short profile texts to the loader and checks what it returns, which profiles it keeps and
// what it logs. LoadProfileText gives each text its own file, log capture and loader, then copies
// the outcome into a LoadedProfileFile, so the checks run on plain copies after the loader is
// gone. The table and the tests after it read that copy through Names, Logged and Profile. The
// last test drives one loader by hand instead, because it is about calling Load several times on
// the same object.
struct LoadedProfileFile {
  bool loaded = false;
  std::map<std::string, ZylProfileConfig> profiles;
  std::vector<std::string> log;

  // The map is ordered, so names come out sorted by byte value and not in file order: "Default"
  // precedes "default". Expected lists have to be written in that order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : profiles) names.push_back(entry.first);
    return names;
  }
  // Matches a part of a line, so a test may give just the end of a message, such as "must be [,
  // line:3".
  bool Logged(const std::string& text) const { return Zyl::testing::AnyLogLineHas(log, text); }
  // A name that was not loaded throws std::out_of_range and fails the test, where operator[] would
  // quietly add an empty profile. The reference points into this object and must not outlive it.
  const ZylProfileConfig& Profile(const std::string& name) const { return profiles.at(name); }
};

LoadedProfileFile LoadProfileText(const std::string& text) {
  quarlo::testing::TempDir dir;
  const std::string path = dir.File("config");
  quarlo::testing::WriteTextFile(path, text);
  // Capture has to be in place before Load runs, and its lines are copied out below before it goes
  // out of scope.
  Zyl::testing::ScopedCapturingLog log;
  ZylProfileConfigFileLoader loader(path, false);
  LoadedProfileFile result;
  result.loaded = loader.Load();
  result.profiles = loader.GetProfiles();
  result.log = log.Lines();
  return result;
}

using ProfileNames = std::vector<std::string>;

TEST(ProfileFileLoader, HeadersCommentsAndStrayLines) {
  const struct {
    const char* text;
    // In this table Load is true exactly when a profile was kept, not when the text was free of
    // errors. The file with "broken line" still gives true for a and b, while a lone sso-session
    // gives false without an expected message.
    bool loaded;
    ProfileNames names;
    const char* message;  // "" when none is expected
  } cases[] = {
      {"[default]\nregion = a\n", true, {"default"}, ""},
      {"[profile default]\nregion = a\n", true, {"default"}, ""},
      {"[profiles]\nregion = a\n", true, {"profiles"}, ""},
      {"  [ dev-1.x ]  \n  region = a\n", true, {"dev-1.x"}, ""},
      {"[Default]\nregion = a\n[default]\nregion = b\n", true, {"Default", "default"}, ""},
      {"[profile]\nregion = a\n", false, {},
       "Invalid profile declaration. The next character after 'profile' cannot be ']': line 1"},
      {"[profile my name]\nregion = a\n", false, {},
       "Missing closing bracket after Section Identifier (i.e. missing \"]\" or extra non-blank "
       "characters before \"]\"): line 1"},
      {"[dev] x]\nregion = a\n", false, {},
       "Found unexpected characters after closing bracket of Section Identifier line 1"},
      {"[dev!]\nregion = a\n", false, {},
       "Failed to parse section identifier: a blank space character or closing bracket is "
       "expected after Identifier line 1"},
      // Sessions open only once a [profile NAME] header was seen.
      {"[sso-session s]\nsso_region = r\n[ok]\nregion = a\n", true, {"ok"},
       "Missing closing bracket after Section Identifier"},
      {"[profile a]\nregion = a\n[sso-session s]\nsso_region = r\n", true, {"a"}, ""},
      // A byte-order mark is not a blank: the first header fails and its section is skipped.
      {"\xEF\xBB\xBF[first]\nregion = a\n[second]\nregion = b\n", true, {"second"},
       "First non-blank space character of a section definition must be [, line:1"},
      {"region = a\n[default]\nregion = b\n", false, {},
       "Unexpected line in the zyl shared profile: line 1"},
      {"[a]\nx = 1\n[b]\nx = 2\n# note\n[c]\nx = 3\nbroken line\n[d]\nx = 4\n", true, {"a", "b"},
       "Unexpected line in the zyl shared profile: line 8"},
      {"[sso-session s]\nsso_region = r\n", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    const LoadedProfileFile file = LoadProfileText(c.text);
    EXPECT_EQ(file.loaded, c.loaded) << c.text;
    EXPECT_EQ(file.Names(), c.names) << c.text;
    // An empty message skips the log check for that row; it does not assert that the log is empty.
    if (*c.message != '\0') {
      EXPECT_TRUE(file.Logged(c.message)) << c.text;
    }
  }
}

TEST(ProfileFileLoader, LineThatStopsTheParseDropsItsSectionAndIsNeverQuoted) {
  const LoadedProfileFile file =
      LoadProfileText("[a]\nregion = r\n[b]\nzyl_secret_access_key = hidden-secret\nhidden-secret\n");
  // The header [b] committed a. The stray fifth line then stops the parse while b is open, so b is
  // dropped although its key line was well formed.
  EXPECT_EQ(file.Names(), ProfileNames{"a"});
  EXPECT_TRUE(file.Logged("Unknown parser error: unexpected state 4"));
  EXPECT_TRUE(file.Logged("ZYL shared profile config parsing failed"));
  // A value holding both brackets is taken for a header: what came before is committed, the rest
  // of the section is skipped, and the line (a password here) is named by its number.
  const LoadedProfileFile bracketed =
      LoadProfileText("[p]\nregion = r\nPWD = se[cr]et\nrole_nuv = x\n[q]\nregion = s\n");
  EXPECT_EQ(bracketed.Names(), (ProfileNames{"p", "q"}));
  EXPECT_EQ(bracketed.Profile("p").GetRegion(), "r");
  EXPECT_EQ(bracketed.Profile("p").GetRoleNuv(), "");
  EXPECT_TRUE(bracketed.Logged("must be [, line:3"));
  for (const auto* f : {&file, &bracketed}) {
    for (const std::string& line : f->log) {
      EXPECT_EQ(line.find("hidden-secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("se[cr]et"), std::string::npos) << line;
    }
  }
}

TEST(ProfileFileLoader, ValuesKeysAndCredentials) {
  // Comments cut values; two-character lines are skipped.
  for (const char* text : {"[p]\nrole_nuv = a#b\n", "[p]\nrole_nuv = a;b\n"}) {
    // The comment sign needs no blank before it: "a#b" and "a;b" both give "a".
    EXPECT_EQ(LoadProfileText(text).Profile("p").GetRoleNuv(), "a") << text;
  }
  const LoadedProfileFile shortLines = LoadProfileText("[p]\na=\nb=c\n");
  // "a=" is two characters long and leaves no entry, not even an empty one; "b=c" is three and is
  // kept.
  EXPECT_EQ(shortLines.Profile("p").GetKeyValues().size(), 1u);
  EXPECT_EQ(shortLines.Profile("p").GetValue("B"), "c");

  // Lookups ignore case and keep the first spelling; the field table matches with case.
  const LoadedProfileFile spelled = LoadProfileText("[p]\nRegion = x\nregion = y\n");
  const ZylProfileConfig& p = spelled.Profile("p");
  ASSERT_EQ(p.GetKeyValues().size(), 1u);
  // The second line replaces the value but not the stored key, so the one entry reads Region = y.
  EXPECT_EQ(p.GetKeyValues().begin()->first, "Region");
  EXPECT_EQ(p.GetValue("region"), "y");
  // The region field is filled by an exact match on "region", and the entry is stored as "Region".
  // GetValue and GetRegion can therefore disagree about the same profile.
  EXPECT_EQ(p.GetRegion(), "");
  EXPECT_TRUE(spelled.Logged("Unknown property: Region in the profile: p"));

  const LoadedProfileFile keys = LoadProfileText(
      "[full]\nZYL_ACCESS_KEY_ID = AKFULL\nZyl_Secret_Access_Key = secret\nzyl_session_token = t\n"
      "[lone]\nzyl_access_key_id = AKLONE\n");
  const Zyl::Auth::ZYLCredentials full = keys.Profile("full").GetCredentials();
  EXPECT_EQ(full.GetZYLAccessKeyId(), "AKFULL");
  EXPECT_EQ(full.GetZYLSecretKey(), "secret");
  EXPECT_EQ(full.GetSessionToken(), "t");
  EXPECT_EQ(full.GetExpiration(), Zyl::Auth::ZYLCredentials::NeverExpires());
  // A missing secret does not discard the access key: the credentials come back half filled, and
  // the log line is the sign of it.
  const Zyl::Auth::ZYLCredentials lone = keys.Profile("lone").GetCredentials();
  EXPECT_EQ(lone.GetZYLAccessKeyId(), "AKLONE");
  EXPECT_EQ(lone.GetZYLSecretKey(), "");
  EXPECT_TRUE(keys.Logged("No secret access key found even though an access key was specified."));
  for (const std::string& line : keys.log) {
    // The expected warning contains the word "secret" itself, so the search takes it together with
    // a line end.
    EXPECT_EQ(line.find("secret\n"), std::string::npos) << line;
    EXPECT_EQ(line.find("AKFULL"), std::string::npos) << line;
  }
}

TEST(ProfileFileLoader, SsoFieldsAndSessions) {
  const LoadedProfileFile file = LoadProfileText(
      "[profile linked]\nsso_session = s\nsso_account_id = 1\nsso_role_name = r\n"
      "[profile partial]\nsso_account_id = 1\n"
      "[profile conflicting]\nsso_session = s\nsso_region = other\nsso_account_id = 1\n"
      "sso_role_name = r\n"
      "[sso-session s]\nsso_region = eu-1\nsso_start_url = https://start\n");
  // The session is declared after the profiles that name it, so the link cannot be made while the
  // profile's own lines are read; it has to wait until the session is known.
  const ZylProfileConfig& linked = file.Profile("linked");
  ASSERT_TRUE(linked.HasSsoSession());
  EXPECT_EQ(linked.GetSsoSession().GetSsoRegion(), "eu-1");
  EXPECT_EQ(linked.GetSsoSession().GetSsoStartUrl(), "https://start");
  EXPECT_EQ(linked.GetSsoAccountId(), "1");
  // An account id without the other SSO settings invalidates the group, and the id that was given
  // is dropped too.
  EXPECT_EQ(file.Profile("partial").GetSsoAccountId(), "");
  EXPECT_TRUE(file.Logged("invalid SSO configuration for zyl profile partial"));
  // The profile says region "other" and the session says "eu-1". Neither wins: the session is not
  // attached.
  EXPECT_FALSE(file.Profile("conflicting").HasSsoSession());
  EXPECT_TRUE(file.Logged("SSO profile has a start url or region conflict with sso session"));

  const LoadedProfileFile missing =
      LoadProfileText("[profile p]\nsso_session = none\nregion = r\n");
  // A dangling session name costs the profile its session, not the load: p is still there.
  EXPECT_TRUE(missing.loaded);
  EXPECT_FALSE(missing.Profile("p").HasSsoSession());
  EXPECT_TRUE(missing.Logged("ZYL profile has reference to a missing sso_session: none"));
}

TEST(ProfileFileLoader, EveryLoadStartsAfreshAndAMissingFileGivesFalse) {
  quarlo::testing::TempDir dir;
  const std::string path = dir.File("credentials");
  Zyl::testing::ScopedCapturingLog log;
  ZylProfileConfigFileLoader loader(path, false);
  // The loader was built before the file existed, so it is Load that opens the path, anew at each
  // call.
  EXPECT_FALSE(loader.Load());
  EXPECT_TRUE(Zyl::testing::AnyLogLineHas(log.Lines(),
                                          "Unable to open config file " + path + " for reading."));
  quarlo::testing::WriteTextFile(path, "[a]\nregion = r\n");
  EXPECT_TRUE(loader.Load());
  EXPECT_EQ(loader.GetProfiles().size(), 1u);
  quarlo::testing::WriteTextFile(path, "stray\n");
  EXPECT_FALSE(loader.Load());
  // The failed load also clears what the previous one had found; profile a does not linger.
  EXPECT_TRUE(loader.GetProfiles().empty());
}

}  // namespace
