/*
 * Drives the connection prompt on scripted dialogs: whether a completion mode asks at all, how
 * typed values reach the connection's settings, and what remains after a cancel or repeated
 * incomplete answers. Scripts are queued on the host before the call that opens the dialogs, and a
 * dialog opened by a button inside another takes the next script in the queue. The prompt may
 * change only the settings in memory, so some tests compare the text of the ini files before and
 * after. The passcode dialog is tested on the same host, and a second fixture without a host
 * covers the failure path.
 */
#include <sqlext.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/odbc_handles/connect_request.h"
#include "driver/odbc_handles/connect_workflows.h"
#include "driver/win_config/config_dsn_test_support.h"
#include "driver/win_config/driver_connect.h"
#include "driver/win_config/passcode_dialog.h"

namespace {

using quarlo::testing::Escape;
using quarlo::testing::Look;
using quarlo::testing::Press;
using quarlo::testing::ScriptedDialogHost;
using quarlo::testing::Type;

size_t CountOccurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping hits count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The prompt over a connection's settings, with real unixODBC files, the driver-level values and
// the log to read.
class PromptTest : public ConfigDsnTest {
 protected:
  // Everything but the password of the default sign-in kind.
  static constexpr const char* kIncomplete = "ZylRegion=eu-west-1;UID=AKIDPROMPT";

  // Its lists grow over the whole test, so a test that prompts more than once has to compare
  // against an earlier count or add up the dialogs so far.
  ScriptedDialogHost host_;
  // A folder of the case's own, for the log folder a dialog is given.
  quarlo::testing::TempDir logs_;
};

TEST_F(PromptTest, CompletionModesAskOnlyWhenTheyShould) {
  struct Case {
    SQLUSMALLINT completion;
    const char* connection_string;
    bool asked;
  };
  // SQL_DRIVER_NOPROMPT stays silent even without a password and SQL_DRIVER_PROMPT asks even when
  // nothing is missing. The two completing modes ask only when something is: the password in one
  // case, the region in the other.
  const Case cases[] = {
      {SQL_DRIVER_NOPROMPT, kIncomplete, false},
      {SQL_DRIVER_PROMPT, "ZylRegion=eu-west-1;UID=AKID;PWD=pw", true},
      {SQL_DRIVER_COMPLETE, "ZylRegion=eu-west-1;UID=AKID;PWD=pw", false},
      {SQL_DRIVER_COMPLETE, kIncomplete, true},
      {SQL_DRIVER_COMPLETE_REQUIRED, "ZylRegion=eu-west-1;UID=AKID;PWD=pw", false},
      {SQL_DRIVER_COMPLETE_REQUIRED, "UID=AKID;PWD=pw", true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.completion) + " " + test.connection_string);
    const size_t before = host_.opened().size();
    // A script is queued only where a dialog is expected. One queued for a dialog that never
    // opened would stay behind and fail the AllScriptsPlayed check after the loop.
    if (test.asked) host_.AddScript({Press(kDialogCancel)});
    ConnectionSettings settings(test.connection_string);
    ConnectRequest request;
    request.completion = test.completion;
    request.window = FakeWindow();
    EXPECT_EQ(HandleDriverConnectWorkflow(settings, request),
              test.asked ? SQL_NO_DATA : SQL_SUCCESS);
    EXPECT_EQ(host_.opened().size() - before, test.asked ? 1u : 0u);
  }
  EXPECT_TRUE(host_.AllScriptsPlayed());
}

TEST_F(PromptTest, ANullWindowShowsNothing) {
  ConnectionSettings settings(kIncomplete);
  EXPECT_EQ(HandleDialogWithUser(nullptr, settings), SQL_ERROR);
  EXPECT_TRUE(host_.opened().empty());
  EXPECT_TRUE(Logged("Windows handler is nullptr!"));
}

TEST_F(PromptTest, CompletedSettingsReplaceTheConnectionsAndReachNoFile) {
  const std::string ini_before = OdbcIni();
  const std::string driver_level_before = DriverLevel();
  ConnectionSettings settings(std::string(kIncomplete) + ";Workgroup=before");
  // The presses of 1019 and 1021 open further dialogs while this script is still running. Those
  // play the two scripts added next, so the scripts must be queued in the order of the presses.
  host_.AddScript({Look([](const Form& form) {
                     // No DSN: the name and description are locked and not needed.
                     EXPECT_FALSE(form.IsEnabled(1001));
                     EXPECT_FALSE(form.IsEnabled(1003));
                     EXPECT_EQ(form.Find(1005)->text, "eu-west-1");
                     EXPECT_TRUE(form.IsEnabled(kDialogOk));
                   }),
                   Type(1011, "after"), Press(1019), Press(1021), Press(kDialogOk)});
  host_.AddScript({Type(1076, "typed secret"), Press(kDialogOk)});       // 103
  host_.AddScript({Type(1050, logs_.path() + "/x"), Press(kDialogOk)});  // 104
  ASSERT_EQ(HandleDialogWithUser(FakeWindow(), settings), SQL_SUCCESS);
  EXPECT_EQ(host_.opened().size(), 3u);
  EXPECT_EQ(host_.parents().front(), FakeWindow());
  EXPECT_EQ(settings.GetValue("PWD"), "typed secret");
  EXPECT_EQ(settings.GetValue("Workgroup"), "after");
  EXPECT_EQ(settings.GetValue("LogPath"), logs_.path() + "/x");
  EXPECT_EQ(settings.GetValue("UID"), "AKIDPROMPT");
  EXPECT_EQ(OdbcIni(), ini_before);
  EXPECT_EQ(DriverLevel(), driver_level_before);
  EXPECT_FALSE(Logged("typed secret"));
}

TEST_F(PromptTest, ADsnNameStaysEditableAndItsEntryUnchanged) {
  config_->AddDsn("stored", {{"ZylRegion", "eu-west-1"}, {"Workgroup", "kept"}});
  const std::string ini_before = OdbcIni();
  // The connection string has no Workgroup; the "kept" that the dialog shows comes from the stored
  // entry.
  ConnectionSettings settings("DSN=stored;UID=AKID");
  host_.AddScript({Look([](const Form& form) {
                     EXPECT_EQ(form.Find(1001)->text, "stored");
                     EXPECT_TRUE(form.IsEnabled(1001));
                     EXPECT_TRUE(form.IsEnabled(1003));
                     EXPECT_EQ(form.Find(1011)->text, "kept");
                   }),
                   Type(1001, "renamed"), Type(1011, "changed"), Press(1019), Press(kDialogOk)});
  host_.AddScript({Type(1076, "pw"), Press(kDialogOk)});
  ASSERT_EQ(HandleDialogWithUser(FakeWindow(), settings), SQL_SUCCESS);
  // The new name goes to this connection's DSN setting only. The unchanged file shows that
  // "stored" was not renamed and that no entry "renamed" was added.
  EXPECT_EQ(settings.GetValue("DSN"), "renamed");
  EXPECT_EQ(settings.GetValue("Workgroup"), "changed");
  EXPECT_EQ(OdbcIni(), ini_before);
}

TEST_F(PromptTest, TenIncompleteDialogsOrCancelLeaveTheSettingsAsTheyWere) {
  const ConnectionSettings original(kIncomplete);
  // Ten times OK without the password; each dialog opens with what the last one left.
  {
    ConnectionSettings settings(kIncomplete);
    for (int attempt = 0; attempt < 10; ++attempt) {
      const std::string region = "region-" + std::to_string(attempt);
      const std::string last = attempt == 0 ? "eu-west-1" : "region-" + std::to_string(attempt - 1);
      // The step runs later, inside HandleDialogWithUser, when this pass of the loop is long over,
      // so it has to hold its own copy of last. The first dialog expects "eu-west-1" and types
      // "region-0", the second expects "region-0", and so on up to "region-9".
      host_.AddScript({Look([last](const Form& form) { EXPECT_EQ(form.Find(1005)->text, last); }),
                       Type(1005, region), Press(kDialogOk)});
    }
    EXPECT_EQ(HandleDialogWithUser(FakeWindow(), settings), SQL_ERROR);
    EXPECT_EQ(host_.opened().size(), 10u);
    // What was typed passes from one dialog to the next, yet after the tenth failure the
    // connection's own settings hold none of it.
    EXPECT_EQ(settings.GetAll(), original.GetAll());
    const std::string log = Log();
    EXPECT_EQ(CountOccurrences(log, "Get connection parameter from dialog box:"), 10u);
    EXPECT_NE(log.find("Get connection parameter from dialog box: 9"), std::string::npos);
    EXPECT_EQ(CountOccurrences(log, "Reached the limit for the get parameters attempts."), 1u);
  }
  // Cancel on the third dialog: nothing of the first two arrives.
  {
    ConnectionSettings settings(kIncomplete);
    host_.AddScript({Type(1011, "first"), Press(kDialogOk)});
    host_.AddScript({Type(1013, "brelk://second/"), Press(kDialogOk)});
    host_.AddScript({Press(kDialogCancel)});
    EXPECT_EQ(HandleDialogWithUser(FakeWindow(), settings), SQL_NO_DATA);
    // The ten dialogs of the block above are on the same host, and three more make 13.
    EXPECT_EQ(host_.opened().size(), 13u);
    // The third dialog shows what the second one took, so the cancel really had earlier answers to
    // discard.
    EXPECT_EQ(host_.opened().back().Find(1013)->text, "brelk://second/");
    EXPECT_EQ(settings.GetAll(), original.GetAll());
  }
  EXPECT_TRUE(host_.AllScriptsPlayed());
}

TEST_F(PromptTest, PasscodeIsTakenAsTypedAndEmptyWhenEscaped) {
  // With no Cancel button in the form, Escape is the way to leave without OK, which the second
  // script uses.
  host_.AddScript({Look([](const Form& form) {
                     EXPECT_FALSE(form.Find(1138)->masked);
                     EXPECT_EQ(form.Find(1138)->text, "");
                     EXPECT_EQ(form.Find(kDialogCancel), nullptr);
                     EXPECT_TRUE(form.Find(kDialogOk)->default_button);
                   }),
                   Type(1138, "  12 34  "), Press(kDialogOk)});
  EXPECT_EQ(ShowPasscodeDialog(), "  12 34  ");
  // The "567" is in the field when Escape closes the dialog, so the empty result means the text
  // was dropped.
  host_.AddScript({Type(1138, "567"), Escape()});
  EXPECT_EQ(ShowPasscodeDialog(), "");
  // Centred on the desktop: there is no parent.
  EXPECT_EQ(host_.parents().back(), nullptr);
  const Form& shown = host_.opened().back();
  // The dialog is 215 wide; on a desktop 1920 wide, for example, left is 1705 / 2 = 852 with the
  // half cut off.
  EXPECT_EQ(shown.bounds.left, (shown.desktop_bounds.Width() - 215) / 2);
  EXPECT_FALSE(Logged("12 34"));
}

// Without any host and without a display every dialog gives -1 at once, and no toolkit is loaded.
class HeadlessPromptTest : public ConfigDsnTest {
 protected:
  // The base set-up has to run because the test also reads the ini files and sends an installer's
  // request. Dropping both variables keeps a desktop session on the test machine from being found
  // through them.
  void SetUp() override {
    ConfigDsnTest::SetUp();
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
};

// Linux lists every file mapped into the process here, libraries loaded at run time included. A
// part of the file name is enough to match, whatever the folder or version suffix.
bool ToolkitMapped() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libgtk-3") != std::string::npos ||
        line.find("libquarloodbcsetup") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST_F(HeadlessPromptTest, EveryDialogFailsAtOnce) {
  ConnectionSettings settings("ZylRegion=eu-west-1;UID=AKID");
  const SettingsMap before = settings.GetAll();
  EXPECT_EQ(HandleDialogWithUser(FakeWindow(), settings), SQL_ERROR);
  EXPECT_EQ(settings.GetAll(), before);
  // A dialog that fails to open uses up an attempt just as an incomplete one does, and the outcome
  // is SQL_ERROR rather than the SQL_NO_DATA of a cancel.
  EXPECT_EQ(CountOccurrences(Log(), "Get connection parameter from dialog box:"), 10u);
  EXPECT_TRUE(Logged("Reached the limit for the get parameters attempts."));
  EXPECT_EQ(ShowPasscodeDialog(), "");
  // The installer's request with a window writes nothing at all.
  const std::string ini_before = OdbcIni();
  const std::string driver_level_before = DriverLevel();
  EXPECT_FALSE(Request(1, AttributeList({"DSN=never", "ZylRegion=eu-west-1"}), FakeWindow()));
  EXPECT_EQ(OdbcIni(), ini_before);
  EXPECT_EQ(DriverLevel(), driver_level_before);
  // This comes last so that it covers the prompt, the passcode dialog and the installer's request
  // together.
  EXPECT_FALSE(ToolkitMapped());
}

}  // namespace
