// The setup library as unixODBC uses it: SQLConfigDataSource loads it through Setup= and its
// ConfigDSN reaches the driver's set-up dialog; SQLDriverConnect's prompt loads it from the
// driver's folder. A user made of toolkit calls fills in the dialogs.
#include <dlfcn.h>
#include <odbcinst.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "gtk_test_driving.h"
#include "local_service_test_base.h"
#include "platform/secret_protector.h"
#include "shell_command.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using ConfigDataSourceFunction = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);

constexpr const char* kSetupCaption = "Veltro Quarlo ODBC Configuration";

// Both cases pass this as the parent window. It is just a non-null number and not the address of
// an object, so it must not be dereferenced.
HWND InstallerWindow() { return reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5eed)); }

class SetupLibraryTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    // setenv changes the whole process, so child processes started during a case inherit the key
    // folder as well. TearDown has to unset it, or a later case would keep a path into a folder
    // that is gone.
    setenv(platform::kSecretKeyFolderVariable, keys_.path().c_str(), 1);
    config_.RegisterSetupLibrary(QUARLO_SETUP_LIBRARY_PATH);
    StartService();
  }
  void TearDown() override { unsetenv(platform::kSecretKeyFolderVariable); }

  TempDir keys_;
};

TEST_F(SetupLibraryTest, ConfigDataSourceWithAWindowWritesWhatWasTypedAndIsqlConnects) {
  void* installer = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(installer, nullptr);
  auto configure =
      reinterpret_cast<ConfigDataSourceFunction>(dlsym(installer, "SQLConfigDataSource"));
  ASSERT_NE(configure, nullptr);
  const quarlo_local::LocalServiceOptions& options = service_->Options();
  std::string attributes;
  // The attribute list is a run of NUL-terminated entries closed by one more NUL: a=1\0b=2\0\0.
  // The NULs are appended as characters because a string literal would stop at the first one.
  for (const std::string& entry : {"EndpointOverride=" + service_->BaseUrl(),
                                   "StreamingEndpointOverride=" + service_->BaseUrl()}) {
    attributes += entry + '\0';
  }
  attributes += '\0';

  // Queued before configure() because that call runs the dialog and returns only when it has
  // ended. The steps run inside it, so capturing locals by reference holds.
  WhenShown(kSetupCaption, [&](GtkWidget* window) {
    TypeInto(window, 1001, "Typed");
    TypeInto(window, 1005, options.region);
    // The nested watcher must be queued before the click on 1019: that click does not return until
    // the inner dialog closes, so anything placed after it would come too late to fill it in.
    WhenShown("Authentication Options", [&](GtkWidget* auth) {
      TypeInto(auth, 1074, options.credentials.access_key_id);
      TypeInto(auth, 1076, options.credentials.secret_key);
      Click(auth, 1);
    });
    Click(window, 1019);  // returns once the nested dialog has ended
    Click(window, 1);
  });
  ASSERT_TRUE(configure(InstallerWindow(), ODBC_ADD_DSN, OdbcConfigFixture::kDriverName,
                        attributes.data()));
  dlclose(installer);

  const std::string ini = ReadTextFile(config_.odbc_ini());
  EXPECT_NE(ini.find("[Typed]"), std::string::npos) << ini;
  // The stored password has to carry this prefix, and the secret as typed may not appear anywhere
  // in the file.
  EXPECT_NE(ini.find("PWD=~QDP1U"), std::string::npos);
  EXPECT_EQ(ini.find(options.credentials.secret_key), std::string::npos);
  // With /dev/null as input isql meets end of file after connecting instead of waiting for a
  // query; 2>&1 puts its errors into the failure message.
  const std::string connected =
      RunCommand(SanitizerEnvironment() + "isql -v Typed </dev/null 2>&1");
  EXPECT_NE(connected.find("Connected!"), std::string::npos) << connected;
}

TEST_F(SetupLibraryTest, DriverConnectPromptsForTheMissingSettingAndConnectsWithIt) {
  const quarlo_local::LocalServiceOptions& options = service_->Options();
  // The region is the one setting left out on purpose: SQL_DRIVER_COMPLETE prompts only when the
  // string is not enough to connect.
  std::string text = std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
                     "};EndpointOverride=" + service_->BaseUrl() +
                     ";StreamingEndpointOverride=" + service_->BaseUrl() +
                     ";UID=" + options.credentials.access_key_id +
                     ";PWD=" + options.credentials.secret_key;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
  // The driver manager refuses to allocate a connection handle until the environment has its ODBC
  // version.
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);

  WhenShown(kSetupCaption, [&](GtkWidget* window) {
    // No DSN: the name is locked.
    EXPECT_FALSE(gtk_widget_get_sensitive(FindControl(window, 1001)));
    TypeInto(window, 1005, options.region);
    Click(window, 1);
  });
  SQLCHAR out[4096] = {};
  SQLSMALLINT out_length = 0;
  const SQLRETURN rc = SQLDriverConnect(dbc_, InstallerWindow(),
                                        reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, out,
                                        sizeof out, &out_length, SQL_DRIVER_COMPLETE);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Diagnostic(SQL_HANDLE_DBC, dbc_);
  // The input string held no region, so finding it here shows that the dialog's value reached the
  // completed connection string.
  EXPECT_NE(std::string(reinterpret_cast<char*>(out)).find("ZylRegion=" + options.region),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace quarlo::testing
