#include "driver/dsn_entries.h"

#include <gtest/gtest.h>

#include <memory>

#include "driver/odbc_handles/handle_test_support.h"
#include "platform/odbc_installer.h"
#include "support/odbc_config_fixture.h"

namespace {

using quarlo::testing::OdbcConfigFixture;

// "hunter2" in Base64.
constexpr const char* kStoredPassword = "aHVudGVyMg==";

class DsnEntriesTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(quarlo::platform::OdbcInstallerAvailable());
    config_ = std::make_unique<OdbcConfigFixture>(QUARLO_DRIVER_LIBRARY_PATH);
    config_->AddDsn("sales", {{"Schema", "sales"},
                              {"PWD", kStoredPassword},
                              {"Catalog", "unknown"},
                              {"Workgroup", ""},
                              {"MetadataRetrievalMethod", "ProxyAPI"},
                              {"UID", "ann"}});
  }
  std::unique_ptr<OdbcConfigFixture> config_;
};

TEST_F(DsnEntriesTest, ReadsTheListedKeysAndDecodesThePassword) {
  const SettingsMap expected = {{"UID", "ann"}, {"PWD", "hunter2"}, {"Schema", "sales"}};
  EXPECT_EQ(CreateAttrFromDSN("sales"), expected);
  EXPECT_TRUE(CreateAttrFromDSN("missing").empty());

  EXPECT_TRUE(Logged("Retrieving information from DSN: sales\n"));
  EXPECT_TRUE(Logged("Set attribute: PWD to value: <redacted>\n"));
  EXPECT_TRUE(Logged("Set attribute: UID to value: <redacted>\n"));
  EXPECT_FALSE(Logged("hunter2"));
  EXPECT_FALSE(Logged(kStoredPassword));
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
  EXPECT_EQ(EncodeBase64String("hunter2"), kStoredPassword);
  EXPECT_EQ(DecodeBase64String(kStoredPassword), "hunter2");
  EXPECT_EQ(DecodeBase64String(EncodeBase64String(std::string("a\0b;}", 5))),
            std::string("a\0b;}", 5));
  EXPECT_EQ(DecodeBase64String("not base64!"), "");
  EXPECT_EQ(DecodeBase64String(""), "");
}

}  // namespace
