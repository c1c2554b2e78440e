// DSNs made, changed and removed through the installer's SQLConfigDataSource, which loads the
// driver named by Setup= and calls its ConfigDSN; isql then connects with what was written.
#include <dlfcn.h>
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>

#include "local_service_test_base.h"
#include "platform/secret_protector.h"
#include "shell_command.h"
#include "support/other_user_child.h"
#include "support/temp_dir.h"

namespace quarlo::testing {
namespace {

using ConfigDataSourceFunction = BOOL (*)(HWND, WORD, LPCSTR, LPCSTR);
using InstallerErrorFunction = SQLRETURN (*)(WORD, DWORD*, LPSTR, WORD, WORD*);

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
    installer_error_ =
        reinterpret_cast<InstallerErrorFunction>(dlsym(installer_, "SQLInstallerError"));
    ASSERT_NE(installer_error_, nullptr);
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
  // The first message of the installer's error queue ("" when it holds none).
  std::string InstallerMessage() {
    DWORD code = 0;
    char message[1024] = {};
    WORD length = 0;
    if (!SQL_SUCCEEDED(installer_error_(1, &code, message, sizeof message, &length))) return "";
    return message;
  }
  std::string SystemIni() const { return ReadTextFile(config_.directory() + "/sys/odbc.ini"); }

  TempDir keys_;
  void* installer_ = nullptr;
  ConfigDataSourceFunction config_data_source_ = nullptr;
  InstallerErrorFunction installer_error_ = nullptr;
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

// "missing", "link", or a regular file's permissions in octal.
std::string DsnFileState(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "missing";
  if (S_ISLNK(info.st_mode)) return "link";
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return S_ISREG(info.st_mode) ? octal : std::string("not a file ") + octal;
}

// A user DSN holds the access key id, the endpoints and the protected secret: the user's file is
// owner-only once one is written, whoever made it and however open it was. A link or another
// user's file is refused with a message and left as it was.
TEST_F(ConfigDataSourceTest, TheUsersDsnFileIsOwnerOnlyOrRefused) {
  const std::string ini = config_.odbc_ini();
  const std::string aside = config_.directory() + "/aside.ini";
  const auto plain_file = [&](const std::string& path, const std::string& text, unsigned mode) {
    unlink(path.c_str());
    WriteTextFile(path, text);
    return chmod(path.c_str(), mode) == 0;
  };
  const struct {
    const char* label;
    std::function<bool()> prepare;
    const char* refusal;  // what the message names; null when the DSN is written
    bool needs_root;      // only root can give a file away
  } cases[] = {
      {"missing", [&] { return unlink(ini.c_str()) == 0; }, nullptr, false},
      {"empty and readable by all, as the driver manager creates it",
       [&] { return plain_file(ini, "", 0644); }, nullptr, false},
      {"group-writable, with a DSN of the user's",
       [&] { return plain_file(ini, "[Other]\nDriver=elsewhere\n", 0664); }, nullptr, false},
      {"a link to a file of the user's",
       [&] {
         return plain_file(aside, "", 0644) && unlink(ini.c_str()) == 0 &&
                symlink(aside.c_str(), ini.c_str()) == 0;
       },
       "is a symbolic link", false},
      {"another user's",
       [&] { return plain_file(ini, "", 0644) && chown(ini.c_str(), kOtherUser, kOtherUser) == 0; },
       "belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_root && geteuid() != 0) continue;
    unlink(aside.c_str());
    ASSERT_TRUE(c.prepare());
    const std::string before = DsnFileState(ini) == "missing" ? "" : ReadTextFile(ini);
    const bool written = Configure(ODBC_ADD_DSN, ServiceAttributes("Made"));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(written) << InstallerMessage();
      EXPECT_EQ(DsnFileState(ini), "0600");
      const std::string after = ReadTextFile(ini);
      EXPECT_NE(after.find("[Made]"), std::string::npos);
      EXPECT_EQ(after.rfind(before, 0), 0u) << "what was there stays";
      EXPECT_EQ(after.find(service_->Options().credentials.secret_key), std::string::npos);
    } else {
      EXPECT_FALSE(written);
      const std::string message = InstallerMessage();
      EXPECT_NE(message.find(ini), std::string::npos) << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      EXPECT_EQ(ReadTextFile(ini), before) << "nothing written";
      EXPECT_EQ(DsnFileState(DsnFileState(ini) == "link" ? aside : ini), "0644") << "left as it was";
    }
  }
  plain_file(ini, "", 0600);
}

}  // namespace
}  // namespace quarlo::testing
