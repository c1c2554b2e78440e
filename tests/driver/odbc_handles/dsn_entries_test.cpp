#include "driver/dsn_entries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/odbc_handles/handle_test_support.h"
#include "driver/sql_exception.h"
#include "platform/odbc_installer.h"
#include "platform/secret_protector.h"
#include "support/odbc_config_fixture.h"
#include "support/scoped_environment_variable.h"
#include "support/temp_dir.h"

namespace {

using quarlo::testing::OdbcConfigFixture;

// A password written by hand into odbc.ini, as for any other driver.

class DsnEntriesTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(quarlo::platform::OdbcInstallerAvailable());
    config_ = std::make_unique<OdbcConfigFixture>(QUARLO_DRIVER_LIBRARY_PATH);
    config_->AddDsn("sales", {{"Schema", "sales"},
                              {"PWD", "hunter2"},
                              {"Catalog", "unknown"},
                              {"Workgroup", ""},
                              {"MetadataRetrievalMethod", "ProxyAPI"},
                              {"UID", "ann"}});
  }
  std::unique_ptr<OdbcConfigFixture> config_;
};

// Entries in a temporary odbc.ini, secrets protected under a temporary user key. It needs no log
// of its own, so every case runs in the suite's process.
class DsnEntriesPasswordTest : public ::testing::Test {
 protected:
  std::string Protected(const char* key, const std::string& secret) {
    return *quarlo::platform::ProtectSecret(quarlo::platform::SecretScope::kUser, key, secret);
  }

  quarlo::testing::TempDir key_folder_;
  quarlo::testing::ScopedEnvironmentVariable keys_{quarlo::platform::kSecretKeyFolderVariable,
                                                   key_folder_.path().c_str()};
  OdbcConfigFixture config_{QUARLO_DRIVER_LIBRARY_PATH};
};

TEST_F(DsnEntriesTest, ReadsTheListedKeysWithAHandWrittenPassword) {
  const SettingsMap expected = {{"UID", "ann"}, {"PWD", "hunter2"}, {"Schema", "sales"}};
  EXPECT_EQ(CreateAttrFromDSN("sales"), expected);
  EXPECT_TRUE(CreateAttrFromDSN("missing").empty());

  EXPECT_TRUE(Logged("Retrieving information from DSN: sales\n"));
  EXPECT_TRUE(Logged("Set attribute: PWD to value: <redacted>\n"));
  EXPECT_TRUE(Logged("Set attribute: UID to value: <redacted>\n"));
  EXPECT_FALSE(Logged("hunter2"));
}

// Only the set-up's protected form is unprotected; whatever else the entry holds is the password.
TEST_F(DsnEntriesPasswordTest, APasswordReadsAsWrittenUnlessItIsProtected) {
  const struct {
    const char* dsn;
    std::string stored;
    const char* password;
  } cases[] = {
      {"handwritten", "s3cr3t/Key+value", "s3cr3t/Key+value"},
      {"base64", "aHVudGVyMg==", "aHVudGVyMg=="},  // valid Base64, still as written
      {"blanks", "pa ss=word!", "pa ss=word!"},
      {"protected", Protected("PWD", "the secret"), "the secret"},
  };
  // Every entry is written before the first read: the installer keeps what it read.
  for (const auto& c : cases) config_.AddDsn(c.dsn, {{"PWD", c.stored}});
  for (const auto& c : cases) {
    EXPECT_EQ(ConnectionSettings(std::string("DSN=") + c.dsn).GetValue("PWD"), c.password) << c.dsn;
  }
}

TEST_F(DsnEntriesPasswordTest, AProtectedSecretThatDoesNotUnprotectFailsTheConnect) {
  std::string tampered = Protected("PWD", "the secret");
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  std::string foreign;
  {
    quarlo::testing::TempDir other_keys;
    quarlo::testing::ScopedEnvironmentVariable other(quarlo::platform::kSecretKeyFolderVariable,
                                                     other_keys.path().c_str());
    foreign = Protected("ProxyPWD", "theirs");
  }
  const struct {
    const char* dsn;
    const char* key;
    std::string stored;
  } cases[] = {{"tampered", "PWD", tampered},
               {"foreign", "ProxyPWD", foreign},  // another user's key
               {"moved", "PWD", Protected("SessionToken", "x")}};
  for (const auto& c : cases) config_.AddDsn(c.dsn, {{"UID", "ann"}, {c.key, c.stored}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    try {
      const ConnectionSettings settings(std::string("DSN=") + c.dsn);
      ADD_FAILURE() << "connected without the stored " << c.key;
    } catch (const SqlException& error) {
      EXPECT_EQ(error.GetSqlState(), "HY000");
      EXPECT_EQ(std::string(error.what())
                    .find(std::string("The ") + c.key + " stored in the DSN \"" + c.dsn +
                          "\" could not be unprotected"),
                0u)
          << error.what();
    }
    // The connection's own value replaces the stored one; the set-up still opens the entry.
    const ConnectionSettings given(std::string("DSN=") + c.dsn + ";" + c.key + "=given");
    EXPECT_EQ(given.GetValue(c.key), "given");
    EXPECT_EQ(CreateAttrFromDSN(c.dsn), (SettingsMap{{"UID", "ann"}}));
  }
}

TEST_F(DsnEntriesTest, ConnectionStringWinsOverTheDsnWhichWinsOverDefaults) {
  const ConnectionSettings settings(std::string("DSN=sales;Schema=mine"));
  EXPECT_EQ(settings.GetValue("Schema"), "mine");
  EXPECT_EQ(settings.GetValue("PWD"), "hunter2");
  EXPECT_EQ(settings.GetValue("Catalog"), "ZylDataCatalog");    // "unknown" reads as absent
  EXPECT_EQ(settings.GetValue("Workgroup"), "primary");         // an empty value too
  EXPECT_TRUE(settings.IsValueEmpty("QueryExternalCatalogs"));  // the key is not read from a DSN
  // The stored secrets come back through the DSN key, never in the text.
  const std::string text = settings.ToString();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  EXPECT_EQ(text.find("ann"), std::string::npos) << text;
  EXPECT_EQ(ConnectionSettings(text).GetAll(), settings.GetAll());

  // DRIVER before DSN: the DSN is refused and not read.
  EXPECT_TRUE(ConnectionSettings(std::string("DRIVER=x;DSN=sales")).IsValueEmpty("PWD"));

  ConnectionSettings loaded;
  LoadAttrFromDSN(loaded, "missing");
  EXPECT_TRUE(loaded.GetAll().empty());
  LoadAttrFromDSN(loaded, "sales");
  EXPECT_EQ(loaded.GetAll().size(), 3u);
}

// An empty name is no section: the installer would answer it from the first one in odbc.ini.
TEST_F(DsnEntriesTest, AnEmptyDsnReadsNoSection) {
  EXPECT_TRUE(CreateAttrFromDSN("").empty());
  const ConnectionSettings settings(std::string("DSN=;Schema=mine"));
  EXPECT_EQ(settings.GetValue("Schema"), "mine");
  EXPECT_TRUE(settings.IsValueEmpty("UID"));
  EXPECT_TRUE(settings.IsValueEmpty("PWD"));
  ConnectionSettings loaded;
  LoadAttrFromDSN(loaded, "");
  EXPECT_TRUE(loaded.GetAll().empty());
}

TEST_F(DsnEntriesTest, DriverLevelValuesMoveBetweenStoreAndSettings) {
  config_->SetDriverSettings({{"LogLevel", "0"}, {"UseZylLogger", "1"}});
  ConnectionSettings settings;
  GetDriverAttributesFromReg(settings);
  const SettingsMap expected = {{"LogPath", ""}, {"LogLevel", "0"}, {"UseZylLogger", "1"}};
  EXPECT_EQ(settings.GetAll(), expected);
  settings.Set("LogPath", "/tmp/logs");
  SetDriverAttributesInReg(settings);
  ConnectionSettings reread;
  GetDriverAttributesFromReg(reread);
  EXPECT_EQ(reread.GetValue("LogPath"), "/tmp/logs");
  EXPECT_EQ(reread.GetValue("UseZylLogger"), "1");
}

TEST(Base64Strings, RoundTripAndRefuseMalformedText) {
  EXPECT_EQ(EncodeBase64String("hunter2"), "aHVudGVyMg==");
  EXPECT_EQ(DecodeBase64String("aHVudGVyMg=="), "hunter2");
  EXPECT_EQ(DecodeBase64String(EncodeBase64String(std::string("a\0b;}", 5))),
            std::string("a\0b;}", 5));
  EXPECT_EQ(DecodeBase64String("not base64!"), "");
  EXPECT_EQ(DecodeBase64String(""), "");
}

}  // namespace
