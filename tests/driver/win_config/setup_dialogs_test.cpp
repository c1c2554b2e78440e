/*
 * Runs the set-up dialogs through a scripted host, after first checking the descriptions their
 * forms are built from. A script types, selects, checks and presses controls by id, with Look
 * steps that inspect the form in between. The tests put values into context_.settings, run a
 * dialog on that context and read the settings again: OK saves the form into them, while Cancel
 * must leave them alone. Whether a control is enabled matters as much as its text, because the
 * host refuses a step on a locked control and records it. The last test runs the connection test
 * dialog against an endpoint that cannot answer.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "driver/win_config/auth_dialog.h"
#include "driver/win_config/dialog_test_support.h"
#include "driver/win_config/dsn_setup_dialog.h"
#include "driver/win_config/option_dialogs.h"
#include "driver/win_config/test_dialog.h"
#include "driver/zyl_sdk_init.h"

namespace {

using quarlo::testing::Check;
using quarlo::testing::Look;
using quarlo::testing::Press;
using quarlo::testing::Select;
using quarlo::testing::Type;

TEST(DialogDescriptionsTest, EveryMapControlOnceWithItsLabelAndNothingCovered) {
  std::map<int, int> seen;  // control id -> dialogs holding it
  for (const DialogDescription& dialog : DialogDescriptions()) {
    SCOPED_TRACE(dialog.id);
    const Form form = BuildForm(dialog);
    for (const ControlDescription& control : dialog.controls) {
      const DsnField* field = FindDsnField(control.id);
      // Controls that hold no setting are not in the map and are skipped, so seen collects mapped
      // ids only.
      if (field == nullptr) continue;
      ++seen[control.id];
      EXPECT_EQ(field->dialog, dialog.id) << control.id;
      EXPECT_EQ(control.kind, field->kind) << control.id;
      EXPECT_EQ(control.masked, field->masked) << control.id;
      // A control's own text is its label unless another control points to it through label_for,
      // in which case that control's text is used.
      std::string label = control.text;
      for (const ControlDescription& other : dialog.controls) {
        if (other.label_for == control.id) label = other.text;
      }
      EXPECT_EQ(label, field->label) << control.id;
    }
    // Dialog 103 shows its controls by type (its own test); the others all at once.
    if (dialog.id != 103) {
      EXPECT_TRUE(LayoutFaults(form).empty()) << ::testing::PrintToString(LayoutFaults(form));
    }
  }
  // The ids in seen all come from the map, so equal sizes mean no mapped field is without a
  // control, and a count of 1 means none is on two dialogs or twice on one.
  EXPECT_EQ(seen.size(), DsnFieldList().size());
  for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
  // No host shows a secret: the masked edits are those of the secrets.
  for (const DsnField& field : DsnFieldList()) {
    // The loop above ties the masking of each control to the map; this ties the map to the
    // protected keys, so together they cover the controls.
    EXPECT_EQ(field.masked, IsProtectedDsnKey(field.key)) << field.key;
  }
}

TEST_F(DialogTest, SetupDialogNeedsNameRegionCatalogAndDatabase) {
  // Starting with no values makes the expected map below exactly what the script typed.
  context_.settings.Clear();
  DsnSetupDialog dialog(context_);
  // Builds a Look step that expects OK and button 1024 to be in the same state. The flag is
  // captured by value because the step runs after this helper has returned.
  auto ok_and_test = [](bool enabled) {
    return Look([enabled](const Form& form) {
      EXPECT_EQ(form.IsEnabled(kDialogOk), enabled);
      EXPECT_EQ(form.IsEnabled(1024), enabled);
    });
  };
  // Name, description, workgroup and output location are not enough, nor are region and catalog on
  // top; the database completes the set. Emptying the region locks the buttons again, so the check
  // has to run on each change and not just until it first passes.
  ASSERT_EQ(
      Run(101, dialog,
          {Look([](const Form& form) { EXPECT_EQ(form.Find(1137)->text, "v2.0.5.0 (64-bit)"); }),
           ok_and_test(false), Type(1001, "web"), Type(1003, "a description"),
           Type(1011, "primary"), Type(1013, "brelk://out/"), ok_and_test(false),
           Type(1005, "eu-west-1"), Type(1007, "Catalog"), ok_and_test(false), Type(1009, "sales"),
           ok_and_test(true), Type(1005, ""), ok_and_test(false), Type(1005, "eu-west-1"),
           Press(kDialogOk)}),
      kDialogOk);
  const std::map<std::string, std::string> expected = {{"DSN", "web"},
                                                       {"Description", "a description"},
                                                       {"ZylRegion", "eu-west-1"},
                                                       {"Catalog", "Catalog"},
                                                       {"Schema", "sales"},
                                                       {"Workgroup", "primary"},
                                                       {"BrelkOutputLocation", "brelk://out/"}};
  // Fields nobody filled may be stored, but only as empty values, which NonEmpty leaves out.
  EXPECT_EQ(NonEmpty(context_.settings), expected);

  // Under the prompt flag the name and description cannot be edited and are not needed.
  context_.settings.Clear();
  // The same dialog object is used again, so the flag and the cleared settings have to be read
  // when the dialog opens, not when the object is made.
  context_.prompt = true;
  ASSERT_EQ(Run(101, dialog,
                {Type(1001, "web"), Type(1003, "d"), Type(1005, "eu-west-1"), Type(1007, "c"),
                 ok_and_test(false), Type(1009, "s"), ok_and_test(true), Press(kDialogOk)}),
            kDialogOk);
  // The two refused steps show the fields were locked, and the empty DSN shows that "web" did not
  // get through.
  EXPECT_EQ(host_.refused(), (std::vector<std::string>{"type 1001", "type 1003"}));
  EXPECT_TRUE(context_.settings.IsValueEmpty("DSN"));
}

TEST_F(DialogTest, KmsKeyFieldFollowsTheExactEncryptionOption) {
  // In these cases only the exact texts NOT_SET and SSE_BRELK lock the key field. The typed
  // "sse_brelk" differs in letter case and leaves it open, as does an empty option.
  const struct {
    bool select;  // choose the item, or type the text
    std::string option;
    bool enabled;
  } cases[] = {
      {true, "SSE_KMS", true},    {true, "CSE_KMS", true},    {true, "NOT_SET", false},
      {true, "SSE_BRELK", false}, {false, "sse_brelk", true}, {false, "NOT_SET", false},
      {false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // SSE_KMS leaves the key field open, so where a case expects it locked, the step itself must
    // have locked it.
    context_.settings.Set("BrelkOutputEncOption", "SSE_KMS");
    DsnSetupDialog dialog(context_);
    Run(101, dialog,
        {c.select ? Select(1015, c.option) : Type(1015, c.option),
         Look([&](const Form& form) { EXPECT_EQ(form.IsEnabled(1017), c.enabled); })});
  }
  // A key typed while the field was open is kept and saved with "NOT_SET".
  context_.settings.Set("BrelkOutputEncOption", "");
  DsnSetupDialog dialog(context_);
  // The key has to be typed while CSE_KMS is selected, since a locked field would refuse it. The
  // last four entries fill the required fields, without which OK could not be pressed.
  ASSERT_EQ(
      Run(101, dialog,
          {Look([](const Form& form) { EXPECT_TRUE(form.IsEnabled(1017)); }),
           Select(1015, "CSE_KMS"), Type(1017, "key-1"), Select(1015, "NOT_SET"), Type(1001, "n"),
           Type(1005, "r"), Type(1007, "c"), Type(1009, "d"), Press(kDialogOk)}),
      kDialogOk);
  EXPECT_EQ(context_.settings.GetValue("BrelkOutputEncKMSKey"), "key-1");
  EXPECT_EQ(context_.settings.GetValue("BrelkOutputEncOption"), "NOT_SET");
}

TEST_F(DialogTest, LoggingAndAdvancedOptions) {
  // The list has no "3", so the dialog falls back to "0". OK saves what is shown, and merely
  // opening and confirming turns the stored 3 into 0.
  context_.settings.Set("LogLevel", "3");
  LoggingDialog logging(context_);
  ASSERT_EQ(Run(104, logging,
                {Look([](const Form& form) {
                   EXPECT_EQ(form.Find(1048)->items, (std::vector<std::string>{"0", "1"}));
                   EXPECT_EQ(form.Find(1048)->text, "0");
                 }),
                 Press(kDialogOk)}),
            kDialogOk);
  EXPECT_EQ(context_.settings.GetValue("LogLevel"), "0");
  EXPECT_EQ(context_.settings.GetValue("UseZylLogger"), "0");
  context_.settings.Set("LogLevel", "1");
  ASSERT_EQ(Run(104, logging,
                {Look([](const Form& form) { EXPECT_EQ(form.Find(1048)->text, "1"); }),
                 Type(1048, "5"), Press(kDialogOk)}),
            kDialogOk);
  EXPECT_EQ(context_.settings.GetValue("LogLevel"), "5");  // typed, stored as typed

  AdvancedDialog advanced(context_);
  context_.settings.Set("ResultFetcher", "GetQueryResults");
  Run(105, advanced, {Look([](const Form& form) {
        EXPECT_EQ(form.Find(1025)->text, "GetQueryResults");
        EXPECT_FALSE(form.Find(1025)->editable);
      })});
  // Empty fetcher, every box unchecked: "auto" and "0" under each box's key, nothing else.
  context_.settings.Set("ResultFetcher", "");
  // These start as "1" so that the "0" expected later can only come from unchecking the box.
  for (const char* key : {"EnableResultReuse", "VerifySSL", "QueryExternalCatalogs"}) {
    context_.settings.Set(key, "1");
  }
  // Taken from the settings before the run and then changed key by key, so a value the dialog
  // altered beyond these keys makes the comparison fail.
  auto expected = NonEmpty(context_.settings);
  expected["ResultFetcher"] = "auto";
  for (const char* key :
       {"EnableResultReuse", "VerifySSL", "QueryExternalCatalogs", "UseSingleCatalogAndSchema",
        "UseQueryToListTables", "UseMultipleBrelkThreads", "UseWCharForStringTypes"}) {
    expected[key] = "0";
  }
  ASSERT_EQ(Run(105, advanced,
                {Check(1045, false), Check(1047, false), Check(1046, false), Check(1145, false),
                 Check(1166, false), Check(1151, false), Check(1167, false), Press(kDialogOk)}),
            kDialogOk);
  EXPECT_EQ(NonEmpty(context_.settings), expected);
}

TEST_F(DialogTest, ProxyOptionsAndEndpointOverrides) {
  context_.settings.Set("UseProxy", "1");
  context_.settings.Set("ProxyHost", "proxy.example");
  ProxyDialog proxy(context_);
  // The stored settings have the proxy on and a host but no port, so OK waits for 1055. After the
  // port is emptied again, unchecking 1063 is enough to enable OK, because host and port are
  // required only while the proxy is in use.
  ASSERT_EQ(Run(106, proxy,
                {Look([](const Form& form) {
                   EXPECT_FALSE(form.IsEnabled(kDialogOk));  // no port
                   EXPECT_TRUE(form.Find(1059)->masked);
                 }),
                 Type(1057, "user"), Type(1055, "3128"),
                 Look([](const Form& form) { EXPECT_TRUE(form.IsEnabled(kDialogOk)); }),
                 Type(1055, ""), Check(1063, false), Look([](const Form& form) {
                   EXPECT_TRUE(form.IsEnabled(kDialogOk));
                   for (const int id : {1053, 1055, 1057, 1059, 1061}) {
                     EXPECT_FALSE(form.IsEnabled(id)) << id;
                   }
                 }),
                 Press(kDialogOk)}),
            kDialogOk);
  EXPECT_EQ(context_.settings.GetValue("UseProxy"), "0");
  EXPECT_EQ(context_.settings.GetValue("ProxyHost"), "proxy.example");  // saved while disabled
  EXPECT_EQ(context_.settings.GetValue("ProxyUID"), "user");

  EndpointDialog endpoints(context_);
  // OK is enabled from the start: no endpoint has to be given, and 1169 is left empty on purpose.
  ASSERT_EQ(Run(107, endpoints,
                {Look([](const Form& form) { EXPECT_TRUE(form.IsEnabled(kDialogOk)); }),
                 Type(1064, "https://quarlo.example"), Type(1169, ""), Press(kDialogOk)}),
            kDialogOk);
  EXPECT_EQ(context_.settings.GetValue("EndpointOverride"), "https://quarlo.example");
}

TEST_F(DialogTest, CancelAnywhereLeavesEverySetting) {
  context_.settings.Set("DSN", "web");
  context_.settings.Set("AuthenticationType", "Okta");
  const SettingsMap before = context_.settings.GetAll();
  // From the set-up dialog: each option dialog changed and cancelled, then the set-up dialog too.
  DsnSetupDialog dialog(context_);
  // Each press takes the next script in the queue, so the scripts below follow the buttons and not
  // the dialog numbers: 1019 opens 103, 1020 opens 105, 1021 opens 104, 1022 opens 107 and 1023
  // opens 106.
  host_.AddScript({Type(1001, "renamed"), Press(1019), Press(1020), Press(1021), Press(1022),
                   Press(1023), Press(kDialogCancel)});
  host_.AddScript({Select(1072, "Ping"), Type(1084, "idp"), Press(kDialogCancel)});
  host_.AddScript({Select(1025, "Brelk"), Check(1047, true), Press(kDialogCancel)});
  host_.AddScript({Type(1050, "/tmp/logs"), Check(1052, true), Press(kDialogCancel)});
  host_.AddScript({Type(1064, "https://x"), Press(kDialogCancel)});
  host_.AddScript({Check(1063, true), Type(1053, "p"), Press(kDialogCancel)});
  EXPECT_EQ(ShowDialog(101, nullptr, nullptr, dialog), kDialogCancel);
  EXPECT_TRUE(host_.AllScriptsPlayed());
  // Without this check, unchanged settings would prove little: a refused step changes nothing even
  // when Cancel is broken.
  EXPECT_TRUE(host_.refused().empty()) << ::testing::PrintToString(host_.refused());
  EXPECT_EQ(context_.settings.GetAll(), before);
  // The option dialogs open over the set-up dialog.
  ASSERT_EQ(host_.opened().size(), 6u);
  // Index 0 is the set-up dialog itself, opened first and without a parent; the five after it are
  // the option dialogs.
  for (size_t i = 1; i < 6; ++i) EXPECT_TRUE(host_.opened()[i].parent_bounds.has_value());
}

TEST_F(DialogTest, AFailedConnectionTestShowsAndLogsTheMessage) {
  // A closed port: the connect path fails at once.
  context_.settings.Set("EndpointOverride", "http://127.0.0.1:1");
  context_.settings.Set("StreamingEndpointOverride", "http://127.0.0.1:1");
  context_.settings.Set("UID", "AKIDTEST");
  context_.settings.Set("PWD", "never-logged");
  TestDialog dialog(context_);
  // The message is there before any step has been played, so the connection is tried as the dialog
  // opens and not on a press.
  ASSERT_EQ(Run(102, dialog,
                {Look([](const Form& form) {
                   const std::string text = form.Find(1135)->text;
                   // Searching backwards from position 0 can match only at the start, so this
                   // tests for a prefix. The length check after it makes sure that a reason
                   // follows.
                   EXPECT_EQ(text.rfind("Connection failed: ", 0), 0u) << text;
                   EXPECT_GT(text.size(), std::string("Connection failed: ").size());
                   EXPECT_FALSE(form.Find(1135)->editable);
                 }),
                 Press(kDialogOk)}),
            kDialogOk);
  EXPECT_TRUE(Logged("TestConnection"));
  EXPECT_TRUE(Logged("Exception: "));
  EXPECT_FALSE(Logged("never-logged"));
  // The failed attempt must give back any SDK reference it took; a count left above 0 would mean
  // the error path skipped the release.
  EXPECT_EQ(ZylSdkManager::getInstance().ReferenceCount(), 0);
}

}  // namespace
