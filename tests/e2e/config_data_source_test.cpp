// DSNs made, changed and removed through the installer's SQLConfigDataSource, which loads the
// driver named by Setup= and calls its ConfigDSN; isql then connects with what was written.
#include <dlfcn.h>
#include <odbcinst.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "local_service_test_base.h"
#include "platform/secret_protector.h"
#include "shell_command.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using ConfigDataSourceFunction = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);

std::string AttributeListOf(std::initializer_list<std::string> entries) {
  std::string list;
  for (const std::string& entry : entries) list += entry + '\0';
  return list + '\0';
}

// Lines of the form key=value.
size_t CountEntries(const std::string& text) {
  size_t entries = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.find('=', start) < end) ++entries;
    start = end + 1;
  }
  return entries;
}

class ConfigDataSourceTest : public LocalServiceTest {
 protected:
  void SetUp() override {
    setenv(platform::kSecretKeyFolderVariable, keys_.path().c_str(), 1);
    // The driver doubles as its own set-up library.
    config_.RegisterSetupLibrary(DriverLibrary::DefaultPath());
    installer_ = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(installer_, nullptr);
    config_data_source_ =
        reinterpret_cast<ConfigDataSourceFunction>(dlsym(installer_, "SQLConfigDataSource"));
    ASSERT_NE(config_data_source_, nullptr);
    StartService();
  }
  void TearDown() override {
    unsetenv(platform::kSecretKeyFolderVariable);
    if (installer_ != nullptr) dlclose(installer_);
  }

  BOOL Configure(WORD request, const std::string& entries) {
    return config_data_source_(nullptr, request, OdbcConfigFixture::kDriverName, entries.data());
  }
  // The service's address and keys as an attribute list for the DSN `name`.
  std::string ServiceAttributes(const std::string& name) const {
    const auto& options = service_->Options();
    std::string list;
    for (const std::string& entry :
         {"DSN=" + name, "ZylRegion=" + options.region, "EndpointOverride=" + service_->BaseUrl(),
          "StreamingEndpointOverride=" + service_->BaseUrl(),
          "BrelkEndpointOverride=" + service_->BaseUrl(),
          "UID=" + options.credentials.access_key_id, "PWD=" + options.credentials.secret_key}) {
      list += entry + '\0';
    }
    return list + '\0';
  }
  std::string Isql(const std::string& dsn) {
    return RunCommand(SanitizerEnvironment() + "isql -v " + dsn + " </dev/null 2>&1");
  }
  std::string SystemIni() const { return ReadTextFile(config_.directory() + "/sys/odbc.ini"); }

  TempDir keys_;
  void* installer_ = nullptr;
  ConfigDataSourceFunction config_data_source_ = nullptr;
};

TEST_F(ConfigDataSourceTest, UserAndSystemDsnsAreWrittenConnectAndGo) {
  const std::string secret = service_->Options().credentials.secret_key;
  ASSERT_TRUE(Configure(ODBC_ADD_DSN, ServiceAttributes("Made")));
  const std::string user_ini = ReadTextFile(config_.odbc_ini());
  EXPECT_EQ(user_ini.find(secret), std::string::npos);
  // Driver= and the 90 keys of the control map.
  EXPECT_EQ(CountEntries(user_ini), 91u) << user_ini;
  std::string connected = Isql("Made");
  EXPECT_NE(connected.find("Connected!"), std::string::npos) << connected;

  // A configure naming one key keeps the stored password: isql still signs in.
  ASSERT_TRUE(Configure(ODBC_CONFIG_DSN, AttributeListOf({"DSN=Made", "Description=changed"})));
  EXPECT_NE(ReadTextFile(config_.odbc_ini()).find("Description=changed"), std::string::npos);
  connected = Isql("Made");
  EXPECT_NE(connected.find("Connected!"), std::string::npos) << connected;

  // System requests land in the system file, protected for the machine.
  ASSERT_TRUE(Configure(ODBC_ADD_SYS_DSN, ServiceAttributes("Shared")));
  EXPECT_NE(SystemIni().find("[Shared]"), std::string::npos);
  EXPECT_EQ(SystemIni().find(secret), std::string::npos);
  EXPECT_NE(SystemIni().find("PWD=~QDP1M"), std::string::npos);
  EXPECT_EQ(ReadTextFile(config_.odbc_ini()).find("[Shared]"), std::string::npos);
  connected = Isql("Shared");
  EXPECT_NE(connected.find("Connected!"), std::string::npos) << connected;

  EXPECT_TRUE(Configure(ODBC_REMOVE_DSN, AttributeListOf({"DSN=Made"})));
  EXPECT_TRUE(Configure(ODBC_REMOVE_SYS_DSN, AttributeListOf({"DSN=Shared"})));
  EXPECT_EQ(ReadTextFile(config_.odbc_ini()).find("[Made]"), std::string::npos);
  EXPECT_EQ(SystemIni().find("[Shared]"), std::string::npos);
  EXPECT_FALSE(Configure(ODBC_REMOVE_DSN, AttributeListOf({"Description=no name"})));
}

}  // namespace
}  // namespace quarlo::testing
