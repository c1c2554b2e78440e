// The set-up dialog's connection test against the local test service in the same process: the
// dialog's own environment and connection through the driver's connect path.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driver/driver.h"
#include "driver/win_config/dsn_config_context.h"
#include "driver/win_config/dsn_setup_dialog.h"
#include "driver/win_config/show_dialog.h"
#include "driver/win_config/test_dialog.h"
#include "driver/zyl_sdk_init.h"
#include "local_service.h"
#include "support/odbc_config_fixture.h"
#include "support/scripted_dialog_host.h"

namespace {

using quarlo::testing::Look;
using quarlo::testing::Press;
using quarlo::testing::Type;

class ConnectionTestDialogTest : public ::testing::Test {
 protected:
  void Start(const std::string& secret) {
    quarlo_local::LocalServiceOptions options;
    options.credentials.secret_key = secret;
    service_ = std::make_unique<quarlo_local::LocalService>(options);
    service_->Start();
    settings_.SetDefaults();
    settings_.Set("ZylRegion", service_->Options().region);
    settings_.Set("EndpointOverride", service_->BaseUrl());
    settings_.Set("StreamingEndpointOverride", service_->BaseUrl());
    settings_.Set("UID", service_->Options().credentials.access_key_id);
    settings_.Set("PWD", secret);
    settings_.Set("Catalog", "ZylDataCatalog");
  }
  ~ConnectionTestDialogTest() override {
    if (service_) service_->Stop();
  }

  quarlo::testing::OdbcConfigFixture config_{"/nonexistent/libquarloodbc.so"};
  std::unique_ptr<quarlo_local::LocalService> service_;
  ConnectionSettings settings_;
};

TEST_F(ConnectionTestDialogTest, GoodKeysGiveTheDialogsValuesAndNothingStaysBehind) {
  // A secret holding what a connection string would read as syntax is tested as typed.
  Start("se;cr}et=1{");
  ASSERT_EQ(ZylSdkManager::getInstance().ReferenceCount(), 0);
  std::string text;
  EXPECT_TRUE(TestConnection(settings_, text)) << text;
  EXPECT_EQ(text, "Successfully connected to: \r\n\r\nRegion: " + service_->Options().region +
                      "\r\nCatalog: ZylDataCatalog\r\nWorkgroup: primary\r\nAuth Type: IAM "
                      "Credentials");
  EXPECT_EQ(ZylSdkManager::getInstance().ReferenceCount(), 0);  // shut down again

  // A second test starts from nothing: wrong keys fail, then good ones pass again.
  settings_.Set("PWD", "wrong");
  std::string failed;
  EXPECT_FALSE(TestConnection(settings_, failed));
  EXPECT_EQ(failed.rfind("Connection failed: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("Signature"), std::string::npos) << failed;
  settings_.Set("PWD", "se;cr}et=1{");
  std::string again;
  EXPECT_TRUE(TestConnection(settings_, again)) << again;
  EXPECT_EQ(ZylSdkManager::getInstance().ReferenceCount(), 0);
}

TEST_F(ConnectionTestDialogTest, TheStoredEntryFillsWhatTheDialogLeavesEmpty) {
  Start("secret");
  config_.AddDsn("stored", {{"Workgroup", "primary"}});
  settings_.Set("DSN", "stored");
  settings_.Set("Workgroup", "");
  std::string text;
  EXPECT_TRUE(TestConnection(settings_, text)) << text;
  // The text shows the dialog's value, not the one the attempt used.
  EXPECT_NE(text.find("\r\nWorkgroup: \r\n"), std::string::npos) << text;
}

TEST_F(ConnectionTestDialogTest, TestButtonSavesThenShowsTheOutcome) {
  Start("secret");
  quarlo::testing::ScriptedDialogHost host;
  DsnConfigContext context;
  for (const auto& [key, value] : settings_.GetAll()) context.settings.Set(key, value);
  context.settings.Set("Schema", "default");
  DsnSetupDialog dialog(context);
  std::string shown;
  host.AddScript({Type(1001, "tested"), Press(1024), Press(2)});
  host.AddScript(
      {Look([&](const Form& form) { shown = form.Find(1135)->text; }), Press(kDialogOk)});
  EXPECT_EQ(ShowDialog(101, nullptr, nullptr, dialog), kDialogCancel);
  EXPECT_EQ(shown.rfind("Successfully connected to: ", 0), 0u) << shown;
  EXPECT_EQ(context.settings.GetValue("DSN"), "tested");  // Test saved the fields first
}

}  // namespace
