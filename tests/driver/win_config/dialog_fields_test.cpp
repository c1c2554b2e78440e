/*
 * Checks the parts the set-up dialogs are built from without opening a dialog: the table tying
 * control ids to setting keys, the copying of values between a Form and ConnectionSettings, the
 * prefix search that selects a combo item, and the centring arithmetic. The form tests build a
 * small Form by hand, fill it directly or from settings, and read back the form, the settings or
 * the log. LoggedTest is the base where a failed look-up has to leave a log line.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "driver/odbc_handles/handle_test_support.h"
#include "driver/win_config/dialog_fields.h"
#include "driver/win_config/dsn_field_map.h"

namespace {

TEST(DsnFieldMapTest, NinetyControlsEachWithItsOwnKey) {
  const auto& fields = DsnFieldList();
  ASSERT_EQ(fields.size(), 90u);
  std::set<int> ids;
  std::set<std::string, CaseInsensitiveLess> keys;
  std::set<std::string, CaseInsensitiveLess> masked;
  // A second insert of the same id or key gives false, and keys differing only in letter case
  // count as the same. The look-up must return the table's own entry, since addresses are
  // compared.
  for (const DsnField& field : fields) {
    EXPECT_TRUE(ids.insert(field.id).second) << field.id;
    EXPECT_TRUE(keys.insert(field.key).second) << field.key;
    EXPECT_EQ(FindDsnField(field.id), &field);
    if (field.masked) masked.insert(field.key);
    EXPECT_EQ(IsProtectedDsnKey(field.key), field.masked) << field.key;
  }
  const std::set<std::string, CaseInsensitiveLess> secrets = {"PWD", "ProxyPWD", "client_secret",
                                                              "SessionToken", "web_identity_token"};
  // CaseInsensitiveLess only orders these sets; == compares the strings themselves, so the masked
  // keys must match in spelling too.
  EXPECT_EQ(masked, secrets);
  EXPECT_TRUE(IsProtectedDsnKey("pwd"));
}

class DialogFieldsTest : public LoggedTest {};

TEST_F(DialogFieldsTest, KeysOfControlIds) {
  EXPECT_EQ(GetDsnNameField(1005), "ZylRegion");
  EXPECT_EQ(GetDsnNameField(1009), "Schema");  // the "Database:" field
  EXPECT_EQ(GetDsnNameField(1001), "DSN");
  EXPECT_EQ(GetDsnNameField(0), "");
  EXPECT_EQ(GetDsnNameField(1024), "");
  EXPECT_TRUE(Logged("Couldn't find dsn name from dialog field: 0\n"));
  EXPECT_TRUE(Logged("Couldn't find dsn name from dialog field: 1024\n"));
}

TEST_F(DialogFieldsTest, TextsCheckBoxesAndCombosMoveBetweenFormAndSettings) {
  Form form;
  form.Add(Control{1050, ControlKind::kEdit});
  form.Add(Control{1045, ControlKind::kCheckBox});
  form.Add(Control{1046, ControlKind::kCheckBox});
  form.Add(Control{1025, ControlKind::kComboBox});
  ConnectionSettings settings;
  settings.Set("EnableResultReuse", "yes");
  settings.Set("QueryExternalCatalogs", "1");
  LoadCheckBoxes(settings, form, {1045, 1046});
  EXPECT_FALSE(form.Find(1045)->checked);  // a word is not "1"
  EXPECT_TRUE(form.Find(1046)->checked);
  // Saving writes the state of the box, not the text it was loaded from, so the "yes" that left it
  // unchecked comes back as "0".
  SaveCheckBoxes(settings, form, {1045, 1046});
  EXPECT_EQ(settings.GetValue("EnableResultReuse"), "0");
  EXPECT_EQ(settings.GetValue("QueryExternalCatalogs"), "1");

  // 5,000 characters typed: the first 4,095 are saved; a cut never splits a character.
  form.Find(1050)->text = std::string(5000, 'p');
  SaveFields(settings, form, {1050});
  EXPECT_EQ(settings.GetValue("LogPath"), std::string(4095, 'p'));
  // In UTF-8 "é" takes two bytes, which makes 4,096 in all; a plain cut at 4,095 would keep half
  // of it, so the whole character is dropped.
  form.Find(1050)->text = std::string(4094, 'p') + "é";
  EXPECT_EQ(GetTextFieldFromDialog(form, 1050), std::string(4094, 'p'));
  EXPECT_EQ(GetTextFieldFromDialog(form, 4242), "");

  // No item selected: nothing, and a log line with the id.
  FillComboBox(form, 1025, {"auto", "Brelk"}, "");
  EXPECT_EQ(form.Find(1025)->selected, kNoItem);
  EXPECT_EQ(GetTextFromComboBox(form, 1025), "");
  EXPECT_TRUE(Logged("CB_GETCURSEL message failed on item: 1025\n"));
  FillComboBox(form, 1025, {"auto", "Brelk"}, "brelk");
  EXPECT_EQ(GetTextFromComboBox(form, 1025), "Brelk");

  SetTextFieldInDialog(form, "x", 4242);
  EXPECT_TRUE(Logged("SetDlgItemText() is failed to set the text value in Dialog.\n"));
}

TEST(FormModelTest, PrefixSearchAsTheSelectStringRequestDoesIt) {
  const std::vector<std::string> items = {"NOT_SET", "SSE_BRELK", "SSE_KMS", "CSE_KMS"};
  // The search begins at index 1 and comes to index 0 last: "NOT" is tried on 1, 2 and 3 before it
  // matches 0, and "a" finds "ab" before "aa".
  const struct {
    std::vector<std::string> items;
    std::string prefix;
    int expected;
  } cases[] = {
      {items, "SSE_KMS", 2},
      {items, "sse_kms", 2},  // letter case ignored
      {items, "SSE", 1},      // the first match after the start item
      {items, "NOT", 0},      // wraps round to the first item
      {items, "NOT_SET_MORE", kNoItem},
      {items, "KMS", kNoItem},  // a prefix, not a substring
      {items, "", kNoItem},     // an empty value selects nothing
      {{"aa", "ab"}, "a", 1},   // starts at the second item
      {{"only"}, "o", 0},
      {{}, "x", kNoItem},
  };
  for (const auto& c : cases) {
    Form form;
    form.Add(Control{7, ControlKind::kComboBox});
    FillComboBox(form, 7, c.items, c.prefix);
    EXPECT_EQ(form.Find(7)->selected, c.expected) << c.prefix;
    if (c.expected != kNoItem) {
      EXPECT_EQ(form.Find(7)->text, c.items[static_cast<size_t>(c.expected)]);
    }
  }

  // A sorted list keeps its items in order whatever order they came in.
  Form form;
  Control sorted{9, ControlKind::kComboBox};
  sorted.sorted = true;
  form.Add(sorted);
  EXPECT_EQ(form.AddItem(9, "1"), 0);
  EXPECT_EQ(form.AddItem(9, "0"), 0);
  EXPECT_EQ(form.Find(9)->items, (std::vector<std::string>{"0", "1"}));
}

TEST(CenterDialogTest, CentresOnTheParentOrTheDesktop) {
  // The dialog keeps its size and moves by half the difference. In the second case the widths are
  // 101 and 50, so left is 10 + 51 / 2 = 35; the heights are 201 and 50, so top is 20 + 151 / 2 =
  // 95.
  const struct {
    Rect parent;
    Rect dialog;
    Rect expected;
  } cases[] = {
      {{0, 0, 100, 100}, {0, 0, 50, 20}, {25, 40, 75, 60}},
      {{10, 20, 111, 221}, {0, 0, 50, 50}, {35, 95, 85, 145}},  // odd differences: halves cut
      {{0, 0, 100, 100}, {5, 5, 106, 108}, {0, -1, 101, 102}},  // -1/2 and -3/2 round toward 0
      {{-200, -100, 0, 0}, {0, 0, 40, 40}, {-120, -70, -80, -30}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CenteredRect(c.parent, c.dialog), c.expected);
  }
  Form form;
  form.bounds = {0, 0, 200, 100};
  CenterDialog(form);  // no parent: the desktop
  EXPECT_EQ(form.bounds, (Rect{860, 490, 1060, 590}));
  // Only the form's size counts, not where the first call put it: (400 - 200) / 2 and (300 - 100)
  // / 2 are both 100.
  form.parent_bounds = Rect{0, 0, 400, 300};
  CenterDialog(form);
  EXPECT_EQ(form.bounds, (Rect{100, 100, 300, 200}));
}

}  // namespace
