/*
 * Tests the entry point through which an ODBC installer adds, changes and removes data sources,
 * from the attribute list to the stored settings. Without a window a request is carried out at
 * once; with one it goes through a dialog whose user is played by a ScriptedDialogHost, and each
 * script must be added before its request. Many tests compare the files before and after, because
 * a refused or cancelled request must leave them as they were. Secrets are protected with keys
 * from a folder named by an environment variable, so writing and reading must see the same folder.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/dsn_entries.h"
#include "driver/win_config/config_dsn_test_support.h"
#include "driver/win_config/dsn_attributes.h"
#include "driver/win_config/dsn_field_map.h"
#include "platform/driver_settings_store.h"

namespace {

using quarlo::testing::Press;
using quarlo::testing::ScriptedDialogHost;
using quarlo::testing::Type;

TEST_F(ConfigDsnTest, UnknownRequestsAndRemovals) {
  config_->AddDsn("sales", {{"Schema", "sales"}});
  config_->AddDsn("other", {{"Schema", "other"}});
  // 1 to 6 are add, configure and remove, first for user and then for system DSNs. 7 is the
  // installer's request to remove the default DSN, which is not supported.
  for (const WORD request : {0, 7, 8, 0xFFFF}) {
    EXPECT_FALSE(Request(request, AttributeList({"DSN=sales"}))) << request;
  }
  EXPECT_TRUE(Logged("Request not supported.\n"));

  // A remove without a valid name calls nothing.
  for (const std::string& list :
       {AttributeList({"Schema=x"}), AttributeList({"DSN=bad[name"}), std::string(2, '\0')}) {
    // The lists have no DSN entry, a name with a bracket, which would upset the section headers of
    // an ini file, and no entries at all.
    EXPECT_FALSE(Request(3, list));
  }
  // Request 6 removes a system DSN; a null list counts as having no name and is refused too.
  EXPECT_FALSE(DriverConfigDsn(nullptr, 6, "driver", nullptr, false));
  EXPECT_EQ(Stored("sales", "Schema"), "sales");

  EXPECT_TRUE(Request(3, AttributeList({"DSN=sales"})));
  // Each stored entry has a Driver key, so its absence is used here and below as the sign that the
  // whole entry is missing.
  EXPECT_EQ(Stored("sales", "Driver"), "<absent>");
  EXPECT_EQ(Stored("other", "Schema"), "other");
}

TEST_F(ConfigDsnTest, WindowlessAddWritesEveryKeyOfTheMap) {
  const std::string before = DriverLevel();
  ASSERT_TRUE(Request(1, AttributeList({"DSN=new", "ZylRegion=eu-west-1"})));
  for (const DsnField& field : DsnFieldList()) {
    // Keys without a value must be written too. Stored tells an empty value from a missing key by
    // answering "<absent>" for the latter.
    EXPECT_NE(Stored("new", field.key), "<absent>") << field.key;
  }
  EXPECT_EQ(Stored("new", "Driver"), quarlo::testing::OdbcConfigFixture::kDriverName);
  EXPECT_EQ(Stored("new", "DSN"), "new");
  EXPECT_EQ(Stored("new", "ZylRegion"), "eu-west-1");
  EXPECT_EQ(Stored("new", "Schema"), "default");     // a default
  EXPECT_EQ(Stored("new", "Workgroup"), "primary");  // a default
  EXPECT_EQ(Stored("new", "Description"), "");       // no default: empty
  EXPECT_EQ(Stored("new", "PWD"), "");               // an empty secret stays empty
  // Adding a user DSN leaves the driver-wide settings alone.
  EXPECT_EQ(DriverLevel(), before);
}

TEST_F(ConfigDsnTest, SecretsAreStoredProtectedAndReadBackUnchanged) {
  // The values hold characters with a meaning in connection strings, such as semicolons, braces
  // and equals signs, and text beyond ASCII, so any quoting or conversion on the way would show.
  const std::map<std::string, std::string> secrets = {{"PWD", "pa;ss{w}o=rd"},
                                                      {"ProxyPWD", "Grüße;}"},
                                                      {"client_secret", "{s}e=c;"},
                                                      {"SessionToken", "token=;{}"},
                                                      {"web_identity_token", "eyJ.ü.日本"}};
  std::string list = std::string("DSN=safe") + '\0' + "UID=ann" + '\0';
  for (const auto& [key, value] : secrets) list += key + "=" + value + '\0';
  // Each entry ends with its own NUL, and one more ends the list.
  list += '\0';
  ASSERT_TRUE(Request(1, list));

  const std::string file = OdbcIni();
  // Reads the entry back as settings, with the secrets unprotected, whereas Stored returns the
  // text as it stands in the file.
  const SettingsMap read = CreateAttrFromDSN("safe");
  for (const auto& [key, value] : secrets) {
    // The clear text must not appear anywhere in the file, under whatever key.
    EXPECT_EQ(file.find(value), std::string::npos) << key;
    EXPECT_TRUE(quarlo::platform::IsProtectedSecretText(Stored("safe", key))) << key;
    ASSERT_EQ(read.count(key), 1u) << key;
    EXPECT_EQ(read.at(key), value) << key;
  }
  // A configure that names only a description keeps what is stored.
  ASSERT_TRUE(Request(2, AttributeList({"DSN=safe", "Description=renamed"})));
  const SettingsMap again = CreateAttrFromDSN("safe");
  EXPECT_EQ(again.at("Description"), "renamed");
  EXPECT_EQ(again.at("UID"), "ann");
  for (const auto& [key, value] : secrets) EXPECT_EQ(again.at(key), value) << key;
  // The secrets must not reach the log either, in clear text, through any of the requests above.
  for (const auto& [key, value] : secrets) EXPECT_FALSE(Logged(value)) << key;
}

TEST_F(ConfigDsnTest, HandWrittenSecretsReadAsWrittenAndUnreadableOnesAreAbsent) {
  std::string foreign;
  {
    quarlo::testing::TempDir other_keys;
    // The secret is protected with keys from another folder, so the keys in use when it is read do
    // not fit it.
    setenv(quarlo::platform::kSecretKeyFolderVariable, other_keys.path().c_str(), 1);
    foreign = *quarlo::platform::ProtectSecret(quarlo::platform::SecretScope::kUser,
                                               "client_secret", "theirs");
    // Must come before the calls below, which need the test's own keys: their values are to fail
    // for the change and for the key name, not for the folder.
    setenv(quarlo::platform::kSecretKeyFolderVariable, keys_.path().c_str(), 1);
  }
  std::string tampered =
      *quarlo::platform::ProtectSecret(quarlo::platform::SecretScope::kUser, "ProxyPWD", "mine");
  // Changes one character near the end. An "A" becomes "B" and anything else "A", so the text
  // really differs whatever was there.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  // Protected under the name PWD but stored below as web_identity_token. The name is part of the
  // protection, so a value moved to another key cannot be read.
  const std::string moved =
      *quarlo::platform::ProtectSecret(quarlo::platform::SecretScope::kUser, "PWD", "moved");
  config_->AddDsn("old", {{"PWD", "aHVudGVyMg=="},  // Base64 text is no stored form of its own
                          {"SessionToken", "plain-token"},
                          {"client_secret", foreign},
                          {"ProxyPWD", tampered},
                          {"web_identity_token", moved}});  // protected for another key
  const SettingsMap read = CreateAttrFromDSN("old");
  const SettingsMap expected = {{"PWD", "aHVudGVyMg=="}, {"SessionToken", "plain-token"}};
  // The three unreadable values are left out altogether: their stored text is not passed on as if
  // it were the secret.
  EXPECT_EQ(read, expected);
  for (const char* key : {"client_secret", "ProxyPWD", "web_identity_token"}) {
    EXPECT_TRUE(
        Logged(std::string("The stored value could not be unprotected; it is ignored. Key: ") +
               key + "\n"))
        << key;
  }
}

TEST_F(ConfigDsnTest, ValuesThatWouldNotReadBackWholeWriteNothing) {
  config_->AddDsn("kept", {{"Schema", "kept"}});
  // Taken once for all cases, so an entry written by any one of them shows in the comparison after
  // the loop.
  const std::string before = OdbcIni();
  // The secret of 740 characters would fit as it stands and is too long only in its protected
  // form, so its logged length is left open. The line break would put VerifySSL=0 on a line of its
  // own, where it would read as a separate setting; the 13 counts "a", the break and the 11
  // characters after it.
  const struct {
    const char* name;
    std::string entry;
    const char* logged;
  } cases[] = {
      {"a long description", "Description=" + std::string(990, 'd'),
       "Key: Description length: 990\n"},
      {"a secret too long once protected", "PWD=" + std::string(740, 'p'), "Key: PWD length: "},
      {"a line break", "Catalog=a\nVerifySSL=0", "Key: Catalog length: 13\n"},
      {"a trailing blank", "Schema=web ", "Key: Schema length: 4\n"},
  };
  for (const auto& c : cases) {
    // Adding and configuring are both tried, since one starts from nothing and the other has an
    // entry that must survive.
    EXPECT_FALSE(Request(1, AttributeList({"DSN=fresh", c.entry}))) << c.name;
    EXPECT_FALSE(Request(2, AttributeList({"DSN=kept", c.entry}))) << c.name;
    EXPECT_TRUE(
        Logged(std::string("The value would not read back whole; nothing is written. ") + c.logged))
        << c.name;
  }
  // One bad value stops the whole request: no "fresh" entry appears with the remaining keys, and
  // "kept" is unchanged.
  EXPECT_EQ(OdbcIni(), before);
  // The longest description that fits still goes.
  EXPECT_TRUE(Request(1, AttributeList({"DSN=fresh", "Description=" + std::string(987, 'd')})));
  EXPECT_EQ(Stored("fresh", "Description"), std::string(987, 'd'));
}

TEST(ParseAttributesTest, EntriesAsTheInstallerListsThem) {
  using Entries = std::map<std::string, std::string>;
  // A refused list leaves the settings empty, even when a good entry such as DSN=a came before the
  // overlong one. An entry without an equals sign only ends the reading, and what came before it
  // is kept.
  const struct {
    const char* name;
    std::string list;
    bool accepted;
    Entries expected;
  } cases[] = {
      {"two entries", AttributeList({"DSN=a", "Schema=s"}), true, {{"DSN", "a"}, {"Schema", "s"}}},
      {"an entry without = ends the list",
       AttributeList({"DSN=a", "broken", "Schema=s"}),
       true,
       {{"DSN", "a"}}},
      {"the later entry wins, keys ignore case",
       AttributeList({"DSN=a", "dsn=b"}),
       true,
       {{"DSN", "b"}}},
      {"an empty list", std::string(2, '\0'), true, {}},
      {"blanks, braces and empty values stand",
       AttributeList({" k = {v} ", "E="}),
       true,
       {{" k ", " {v} "}, {"E", ""}}},
      {"the longest key and value",
       AttributeList({std::string(1023, 'k') + "=" + std::string(4095, 'v')}),
       true,
       {{std::string(1023, 'k'), std::string(4095, 'v')}}},
      {"a key of 1,024", AttributeList({"DSN=a", std::string(1024, 'k') + "=v"}), false, {}},
      {"a value of 4,096",
       AttributeList({"DSN=a", "Description=" + std::string(4096, 'v')}),
       false,
       {}},
  };
  for (const auto& c : cases) {
    ConnectionSettings narrow;
    EXPECT_EQ(ParseAttributes(c.list.data(), narrow), c.accepted) << c.name;
    const SettingsMap got = narrow.GetAll();
    EXPECT_EQ(Entries(got.begin(), got.end()), c.expected) << c.name;

    // Widening byte by byte is correct only because the lists in the table are plain ASCII; the
    // conversion of other text is checked at the end.
    std::u16string wide_list(c.list.begin(), c.list.end());
    ConnectionSettings wide;
    EXPECT_EQ(ParseAttributesW(reinterpret_cast<const SQLWCHAR*>(wide_list.data()), wide),
              c.accepted)
        << c.name;
    EXPECT_EQ(wide.GetAll(), got) << c.name;
  }
  ConnectionSettings untouched;
  // A null list is accepted and read as one without entries.
  EXPECT_TRUE(ParseAttributes(nullptr, untouched));
  EXPECT_TRUE(untouched.GetAll().empty());
  // Wide text arrives as UTF-16 and is kept as UTF-8.
  const char16_t wide_list[] = u"Description=Grüße 世界\0";  // the literal adds the last NUL
  ConnectionSettings converted;
  ASSERT_TRUE(ParseAttributesW(reinterpret_cast<const SQLWCHAR*>(wide_list), converted));
  EXPECT_EQ(converted.GetValue("Description"), "Grüße 世界");
}

TEST_F(ConfigDsnTest, TheDialogPathRenamesSavesAndCancels) {
  config_->AddDsn("sales",
                  {{"Schema", "sales"}, {"Description", "old"}, {"ZylRegion", "eu-west-1"}});
  // Differs from the LogLevel=0 passed in the requests below, so a write to the driver-wide
  // settings would show.
  config_->SetDriverSettings({{"LogLevel", "1"}});
  ScriptedDialogHost host;

  // Cancel: nothing written anywhere.
  const std::string ini_before = OdbcIni();
  // 1001 is the field for the data source name and 1003, used further down, the description.
  host.AddScript({Type(1001, "books"), Press(kDialogCancel)});
  EXPECT_FALSE(Request(2, AttributeList({"DSN=sales", "LogLevel=0"}), FakeWindow()));
  EXPECT_EQ(OdbcIni(), ini_before);
  EXPECT_EQ(DriverLevel(), "[Driver]\nLogLevel=1\n\n");

  // The dialog opens with the stored entry and the installer's values over it.
  host.AddScript({Type(1001, "books"), Press(kDialogOk)});
  EXPECT_TRUE(Request(2, AttributeList({"DSN=sales", "LogLevel=0"}), FakeWindow()));
  // The first is the dialog that was cancelled, hence index 1 for this one.
  ASSERT_EQ(host.opened().size(), 2u);
  // The form as it was on opening, before "books" was typed.
  EXPECT_EQ(host.opened()[1].Find(1001)->text, "sales");
  EXPECT_EQ(host.opened()[1].Find(1003)->text, "old");
  EXPECT_EQ(host.parents()[1], FakeWindow());
  // The schema was neither typed nor in the request: it comes from the old entry and moves along
  // with the rename.
  EXPECT_EQ(Stored("books", "Schema"), "sales");
  EXPECT_EQ(Stored("books", "DSN"), "books");
  EXPECT_EQ(Stored("sales", "Driver"), "<absent>");
  EXPECT_EQ(DriverLevel(), "[Driver]\nLogLevel=1\n\n");  // a user DSN's: the machine's stay

  // Letter case alone is no rename: the entry stays.
  host.AddScript({Type(1001, "BOOKS"), Press(kDialogOk)});
  // The entry must still be found afterwards; removing an old name that differs only in case could
  // take the new entry with it.
  EXPECT_TRUE(Request(2, AttributeList({"DSN=books"}), FakeWindow()));
  EXPECT_EQ(Stored("books", "Schema"), "sales");

  // A rename whose write fails keeps the old entry.
  host.AddScript({Type(1001, "maps"), Type(1003, std::string(990, 'd')), Press(kDialogOk)});
  // 990 characters are too long a description, as tested above. The old entry may be removed only
  // once the new one has been written, otherwise this failure would lose both.
  EXPECT_FALSE(Request(2, AttributeList({"DSN=books"}), FakeWindow()));
  EXPECT_EQ(Stored("books", "Schema"), "sales");
  EXPECT_EQ(Stored("maps", "Driver"), "<absent>");

  // An emptied name leaves OK disabled: the dialog can only be cancelled, nothing is written.
  host.AddScript({Type(1001, ""), Press(kDialogOk)});
  // The press is refused, the script has no further step, and the dialog ends as cancelled.
  EXPECT_FALSE(Request(1, AttributeList({"DSN=web"}), FakeWindow()));
  EXPECT_EQ(Stored("web", "Driver"), "<absent>");
  EXPECT_TRUE(host.AllScriptsPlayed());
  // The only refusal in all five dialogs: the press on OK, whose id is 1.
  EXPECT_EQ(host.refused(), (std::vector<std::string>{"press 1"}));
}

// The machine's settings file and its folder, missing at first: a user DSN's set-up never makes
// them, a system DSN's only for a value that changed, open to every account whatever the umask.
TEST_F(ConfigDsnTest, OnlyASystemDsnsChangedLogSettingsReachTheMachineFiles) {
  quarlo::testing::TempDir etc;
  const std::string folder = etc.File("veltro-quarlo");
  const std::string file = folder + "/odbc-driver.ini";
  // Points the driver-wide settings at a file whose folder does not exist yet.
  setenv(quarlo::platform::kDriverSettingsPathVariable, file.c_str(), 1);
  // Under this mask a plain create would give 0700 and 0600. The modes 0755 and 0644 expected
  // below therefore have to be set explicitly.
  const mode_t umask_before = umask(077);
  ScriptedDialogHost host;
  const std::string service = "ZylRegion=eu-west-1";
  struct Step {
    WORD request;
    std::string dsn;
    std::string log_level;  // given by the installer, as the dialog's Logging Options would
    // Whether the folder exists after this step. The steps share one folder, so the one that
    // creates it must come last.
    bool folder_made;
  };
  const Step steps[] = {
      {1, "mine", "1", false},   // a user DSN, a changed value
      {4, "shared", "", false},  // a system DSN, nothing changed
      {4, "logged", "1", true},  // a system DSN, a changed value
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.dsn);
    // The user changes nothing and presses OK; the log level comes from the attribute list alone.
    host.AddScript({Press(kDialogOk)});
    EXPECT_TRUE(Request(step.request,
                        AttributeList({"DSN=" + step.dsn, service, "LogLevel=" + step.log_level}),
                        FakeWindow()));
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info) == 0, step.folder_made);
  }
  // The mask belongs to the whole process, so it is put back for the tests that follow.
  umask(umask_before);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Only the setting that changed is written, not the full set of driver-wide settings.
  EXPECT_EQ(quarlo::testing::ReadTextFile(file), "[Driver]\nLogLevel=1\n");
  EXPECT_TRUE(host.AllScriptsPlayed());
}

TEST_F(ConfigDsnTest, ADialogThatCannotBeShownWritesNothing) {
  const std::string before = OdbcIni();
  // No host installed: the null host cannot show it.
  EXPECT_FALSE(Request(1, AttributeList({"DSN=web"}), FakeWindow()));
  // With a window given, neither adding nor configuring falls back to the direct write that a
  // request without a window makes.
  EXPECT_FALSE(Request(2, AttributeList({"DSN=web"}), FakeWindow()));
  EXPECT_EQ(OdbcIni(), before);
}

}  // namespace
