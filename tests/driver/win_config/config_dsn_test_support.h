#pragma once
// The installer's requests against real unixODBC in temporary files, with a key folder of the
// test's own, a log to read, and a stand-in for the set-up dialog (name and description only).

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "driver/api/config_dsn.h"
#include "driver/odbc_handles/handle_test_support.h"
#include "driver/win_config/dialog_fields.h"
#include "driver/win_config/dsn_setup_dialog.h"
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

// Name and description, OK and Cancel: enough to drive the worker's window path.
class StandInSetupDialog : public DialogProcedure {
 public:
  explicit StandInSetupDialog(DsnConfigContext& context) : context_(context) {}
  void OnInit(Form& form) override { LoadFields(context_.settings, form, {1001, 1003}); }
  void OnCommand(Form& form, int id, int) override {
    if (id == kDialogOk) {
      SaveFields(context_.settings, form, {1001, 1003});
      form.End(kDialogOk);
    } else if (id == kDialogCancel) {
      form.End(kDialogCancel);
    }
  }

  static int Run(DialogHost& host, DsnConfigContext& context) {
    Form form;
    form.Add(Control{1001, ControlKind::kEdit});
    form.Add(Control{1003, ControlKind::kEdit});
    form.Add(Control{kDialogOk, ControlKind::kPushButton, "OK"});
    form.Add(Control{kDialogCancel, ControlKind::kPushButton, "Cancel"});
    StandInSetupDialog procedure(context);
    return host.RunModal(context.parent_window, nullptr, form, procedure);
  }

 private:
  DsnConfigContext& context_;
};

class ConfigDsnTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(quarlo::platform::OdbcInstallerAvailable());
    config_ = std::make_unique<quarlo::testing::OdbcConfigFixture>(QUARLO_DRIVER_LIBRARY_PATH);
    setenv(quarlo::platform::kSecretKeyFolderVariable, keys_.path().c_str(), 1);
    ReplaceDsnSetupDialog(&StandInSetupDialog::Run);
  }
  void TearDown() override {
    ReplaceDsnSetupDialog(nullptr);
    unsetenv(quarlo::platform::kSecretKeyFolderVariable);
  }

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
