#pragma once
// The installer's requests against real unixODBC in temporary files, with a key folder of the
// test's own and a log to read.

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "driver/api/config_dsn.h"
#include "driver/odbc_handles/handle_test_support.h"
#include "platform/odbc_installer.h"
#include "platform/secret_protector.h"
#include "support/odbc_config_fixture.h"
#include "support/scripted_dialog_host.h"
#include "support/temp_dir.h"

// A window handle of the installer's: only ever passed on.
inline SQLHWND FakeWindow() { return reinterpret_cast<SQLHWND>(static_cast<uintptr_t>(0x5eed)); }

// An attribute list from "key=value" entries (each given without its NUL).
inline std::string AttributeList(std::initializer_list<std::string> entries) {
  std::string list;
  for (const std::string& entry : entries) list += entry + '\0';
  return list + '\0';
}

class ConfigDsnTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(quarlo::platform::OdbcInstallerAvailable());
    config_ = std::make_unique<quarlo::testing::OdbcConfigFixture>(QUARLO_DRIVER_LIBRARY_PATH);
    setenv(quarlo::platform::kSecretKeyFolderVariable, keys_.path().c_str(), 1);
  }
  void TearDown() override { unsetenv(quarlo::platform::kSecretKeyFolderVariable); }

  BOOL Request(WORD request, const std::string& list, SQLHWND window = nullptr) {
    return DriverConfigDsn(window, request, quarlo::testing::OdbcConfigFixture::kDriverName,
                           list.data(), false);
  }
  // The stored text of a key; "<absent>" when the entry lacks it.
  static std::string Stored(const std::string& dsn, const std::string& key) {
    char buffer[4096];
    const int copied = quarlo::platform::ReadOdbcProfileString(dsn.c_str(), key.c_str(), "<absent>",
                                                               buffer, sizeof buffer, "ODBC.INI");
    return std::string(buffer, static_cast<size_t>(copied));
  }
  std::string OdbcIni() const { return quarlo::testing::ReadTextFile(config_->odbc_ini()); }
  std::string DriverLevel() const {
    return quarlo::testing::ReadTextFile(config_->driver_settings());
  }

  quarlo::testing::TempDir keys_;
  std::unique_ptr<quarlo::testing::OdbcConfigFixture> config_;
};
