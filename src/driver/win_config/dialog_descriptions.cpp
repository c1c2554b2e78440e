/*
 * Builds the set-up and passcode dialogs as plain data and turns a description into a form. Small
 * helpers each return a short list of controls, Describe joins those lists into one dialog, and
 * WithItems then adds the combo box choices. The dialogs are built once, on first use, and shared
 * read-only afterwards. BuildForm copies out of them, so each form it returns starts afresh and
 * can be changed without touching the description.
 */
#include "driver/win_config/dialog_descriptions.h"

#include "driver/win_config/dsn_field_map.h"

const std::vector<std::string> kEncryptionOptionItems = {"NOT_SET", "SSE_BRELK", "SSE_KMS",
                                                         "CSE_KMS"};
const std::vector<std::string> kLogLevelItems = {"1", "0"};
const std::vector<std::string> kResultFetcherItems = {"auto", "Brelk", "GetQueryResults",
                                                      "GetQueryResultsStream"};
// The same names, in the same order, as the rows of kAuthTypes in auth_dialog.cpp. The selected
// text is saved as it stands and, after conversion to a type and back, picks the table row, so a
// name changed here has to be changed there too.
const std::vector<std::string> kAuthenticationTypeItems = {"IAM Credentials",
                                                           "Default Credentials",
                                                           "IAM Profile",
                                                           "External Credentials",
                                                           "AzureAD",
                                                           "BrowserAzureAD",
                                                           "BrowserSAML",
                                                           "Okta",
                                                           "JWT",
                                                           "JWT_TIP",
                                                           "Ping",
                                                           "Instance Profile",
                                                           "ADFS",
                                                           "BrowserSSOOIDC"};
const std::vector<std::string> kOktaMfaTypeItems = {"oktaverifywithpush", "oktaverifywithtotp",
                                                    "smsauthentication", "googleauthenticator"};

namespace {

using Controls = std::vector<ControlDescription>;

// Takes a corner and a size but stores edges: DialogUnits(7, 249, 70, 8) gives left 7, top 249,
// right 77 and bottom 257.
Rect DialogUnits(int x, int y, int width, int height) { return Rect{x, y, x + width, y + height}; }

// A control of the control map with its label: kind, label text and masking come from the map.
Controls Field(int id, int label_id, int label_x, int y, int label_width, int field_x,
               int field_width) {
  // Every id passed here needs an entry in the field map, because the label, kind and flags are
  // read straight from the result.
  const DsnField* field = FindDsnField(id);
  // The label is 8 units high and the input 12, so starting the label 2 lower centres it on the
  // input: with y = 7 it spans 9 to 17 beside 7 to 19.
  ControlDescription label{label_id, ControlKind::kStatic, field->label,
                           DialogUnits(label_x, y + 2, label_width, 8)};
  label.label_for = id;
  ControlDescription input{id, field->kind, "", DialogUnits(field_x, y, field_width, 12)};
  input.masked = field->masked;
  input.editable = field->editable;
  return {label, input};
}

// A check box is its own label.
Controls CheckBox(int id, int x, int y, int width) {
  const DsnField* field = FindDsnField(id);
  return {
      ControlDescription{id, ControlKind::kCheckBox, field->label, DialogUnits(x, y, width, 10)}};
}

Controls Button(int id, const char* text, int x, int y, int width) {
  ControlDescription button{id, ControlKind::kPushButton, text, DialogUnits(x, y, width, 14)};
  // Depends on the id alone, so the passcode dialog's Enter button, which also uses kDialogOk, is
  // a default button too.
  button.default_button = id == kDialogOk;
  return {button};
}

Controls Static(int id, const char* text, Rect bounds) {
  return {ControlDescription{id, ControlKind::kStatic, text, bounds}};
}

Controls Group(int id, const char* text, Rect bounds) {
  return {ControlDescription{id, ControlKind::kGroupBox, text, bounds}};
}

// Places the pair in the bottom right corner with a margin of 7. In a dialog of 234 by 267, OK
// spans 130 to 177 and Cancel 180 to 227, both from 246 down to 260.
Controls OkCancel(int width, int height) {
  Controls both = Button(kDialogOk, "OK", width - 104, height - 21, 47);
  const Controls cancel = Button(kDialogCancel, "Cancel", width - 54, height - 21, 47);
  both.insert(both.end(), cancel.begin(), cancel.end());
  return both;
}

// Sets the list on the control with this id and leaves the others alone; an id that is not in the
// dialog changes nothing. It is a separate step because Field takes no items.
void WithItems(Controls& controls, int id, const std::vector<std::string>& items, bool sorted) {
  for (ControlDescription& control : controls) {
    if (control.id != id) continue;
    control.items = items;
    control.sorted = sorted;
  }
}

// Flattens the rows into one list in the order given, so moving a row in a call below changes the
// tab order even if its coordinates stay the same.
DialogDescription Describe(int id, const char* caption, int width, int height,
                           const std::vector<Controls>& rows) {
  DialogDescription dialog{id, caption, width, height, {}};
  for (const Controls& row : rows) {
    dialog.controls.insert(dialog.controls.end(), row.begin(), row.end());
  }
  return dialog;
}

std::vector<DialogDescription> BuildDialogDescriptions() {
  std::vector<DialogDescription> dialogs;
  // Test ends at 127, which leaves 3 units before OK at 130. The group box is only a frame, not a
  // parent: its fields are ordinary entries in the same flat list and lie inside it by their
  // coordinates alone. The frame spans 7 to 227 across and 107 to 171 down, while its rows run
  // from 14 to 220 and end at 164.
  dialogs.push_back(Describe(101, "Veltro Quarlo ODBC Configuration", 234, 267,
                             {
                                 Button(1024, "Test", 80, 246, 47),
                                 OkCancel(234, 267),
                                 Field(1001, 1002, 7, 7, 80, 90, 137),
                                 Field(1003, 1004, 7, 23, 80, 90, 137),
                                 Field(1005, 1006, 7, 39, 80, 90, 137),
                                 Field(1007, 1008, 7, 55, 80, 90, 137),
                                 Field(1009, 1010, 7, 71, 80, 90, 137),
                                 Field(1011, 1012, 7, 87, 80, 90, 137),
                                 Group(1136, "Output Options", DialogUnits(7, 107, 220, 64)),
                                 Field(1013, 1014, 14, 120, 73, 90, 130),
                                 Field(1015, 1016, 14, 136, 73, 90, 130),
                                 Field(1017, 1018, 14, 152, 73, 90, 130),
                                 Button(1019, "Authentication Options", 7, 178, 108),
                                 Button(1020, "Advanced Options", 119, 178, 108),
                                 Button(1021, "Logging Options", 7, 196, 71),
                                 Button(1022, "Endpoint Overrides", 81, 196, 72),
                                 Button(1023, "Proxy Options", 156, 196, 71),
                                 Static(1137, "", DialogUnits(7, 249, 70, 8)),
                             }));
  // Has to follow its own push_back directly, since back() is whichever dialog was added last.
  WithItems(dialogs.back().controls, 1015, kEncryptionOptionItems, false);

  // Built by hand because Field always adds a label and this box has none. It shows text over
  // several lines and does not accept typing.
  ControlDescription result_text{1135, ControlKind::kEdit, "", DialogUnits(7, 7, 219, 100)};
  result_text.editable = false;
  result_text.multiline = true;
  dialogs.push_back(Describe(102, "Connection test", 233, 136,
                             {
                                 Button(kDialogOk, "OK", 176, 115, 50),
                                 {result_text},
                             }));

  // Fields share rows: seven of them sit at y = 53. This works because only one sign-in type's
  // fields are visible at a time, and within a type no two share a row; JWT, for example, uses 53,
  // 67, 81 and 95. A field added to a type must take a row that the type leaves free. A label id
  // is the field id plus 1, or plus 10000 where the next number already names another control:
  // 1119 has 11119 because 1120 is a field here.
  dialogs.push_back(Describe(103, "Authentication Options", 233, 300,
                             {
                                 Field(1072, 1073, 7, 7, 80, 90, 136),
                                 Field(1074, 1075, 7, 25, 80, 90, 136),
                                 Field(1076, 1077, 7, 39, 80, 90, 136),
                                 Field(1078, 1079, 7, 53, 80, 90, 136),
                                 Field(1084, 1085, 7, 53, 80, 90, 136),
                                 Field(1088, 1089, 7, 53, 80, 90, 136),
                                 Field(1104, 1105, 7, 53, 80, 90, 136),
                                 Field(1115, 1116, 7, 53, 80, 90, 136),
                                 Field(1122, 1123, 7, 53, 80, 90, 136),
                                 Field(1148, 1149, 7, 53, 80, 90, 136),
                                 Field(1080, 1081, 7, 67, 80, 90, 136),
                                 Field(1120, 1121, 7, 67, 80, 90, 136),
                                 Field(1173, 1174, 7, 67, 80, 90, 136),
                                 Field(1082, 1083, 7, 81, 80, 90, 136),
                                 Field(1124, 1125, 7, 81, 80, 90, 136),
                                 Field(1150, 11150, 7, 81, 80, 90, 136),
                                 Field(1086, 1087, 7, 95, 80, 90, 136),
                                 Field(1090, 1091, 7, 95, 80, 90, 136),
                                 Field(1106, 1107, 7, 95, 80, 90, 136),
                                 Field(1117, 1118, 7, 95, 80, 90, 136),
                                 Field(1119, 11119, 7, 95, 80, 90, 136),
                                 Field(1127, 1128, 7, 95, 80, 90, 136),
                                 Field(1092, 1093, 7, 109, 80, 90, 136),
                                 Field(1094, 1095, 7, 109, 80, 90, 136),
                                 Field(1109, 1110, 7, 109, 80, 90, 136),
                                 Field(1111, 1112, 7, 109, 80, 90, 136),
                                 Field(1113, 1114, 7, 109, 80, 90, 136),
                                 Field(1129, 1130, 7, 109, 80, 90, 136),
                                 Field(1175, 1176, 7, 109, 80, 90, 136),
                                 Field(1096, 1097, 7, 123, 80, 90, 136),
                                 Field(1131, 11131, 7, 123, 80, 90, 136),
                                 CheckBox(1153, 7, 123, 219),
                                 Field(1161, 11161, 7, 123, 80, 90, 136),
                                 Field(1177, 1178, 7, 123, 80, 90, 136),
                                 Field(1098, 1099, 7, 137, 80, 90, 136),
                                 CheckBox(1152, 7, 137, 219),
                                 Field(1179, 1180, 7, 137, 80, 90, 136),
                                 Field(1100, 1101, 7, 151, 80, 90, 136),
                                 CheckBox(1181, 7, 151, 219),
                                 Field(1102, 1103, 7, 165, 80, 90, 136),
                                 CheckBox(1132, 7, 179, 219),
                                 CheckBox(1133, 7, 193, 219),
                                 CheckBox(1134, 7, 207, 219),
                                 CheckBox(1154, 7, 221, 219),
                                 OkCancel(233, 300),
                             }));
  WithItems(dialogs.back().controls, 1072, kAuthenticationTypeItems, false);
  WithItems(dialogs.back().controls, 1100, kOktaMfaTypeItems, false);

  // OK and Cancel lead the control list here and in the next three dialogs, so they come before
  // the fields in the tab order although they sit at the bottom. In the authentication dialog they
  // come last.
  dialogs.push_back(Describe(104, "Logging Options", 234, 95,
                             {
                                 OkCancel(234, 95),
                                 Field(1048, 1049, 7, 7, 80, 90, 137),
                                 Field(1050, 1051, 7, 23, 80, 90, 137),
                                 CheckBox(1052, 7, 39, 220),
                             }));
  // The one list marked as sorted; BuildForm passes the flag on to the control along with the
  // items.
  WithItems(dialogs.back().controls, 1048, kLogLevelItems, true);

  // The check boxes stand in two columns, 7 to 115 and 119 to 227, and are listed left then right,
  // so tabbing runs across each line. The last one ends at 272, above the buttons at 314.
  dialogs.push_back(Describe(105, "Advanced options", 234, 335,
                             {
                                 OkCancel(234, 335),
                                 Field(1025, 1026, 7, 7, 90, 100, 127),
                                 Field(1027, 1028, 7, 23, 90, 100, 127),
                                 Field(1029, 1030, 7, 39, 90, 100, 127),
                                 Field(1031, 1032, 7, 55, 90, 100, 127),
                                 Field(1033, 1034, 7, 71, 90, 100, 127),
                                 Field(1035, 1036, 7, 87, 90, 100, 127),
                                 Field(1037, 1038, 7, 103, 90, 100, 127),
                                 Field(1039, 1040, 7, 119, 90, 100, 127),
                                 Field(1041, 1042, 7, 135, 90, 100, 127),
                                 Field(1043, 1044, 7, 151, 90, 100, 127),
                                 Field(1142, 11142, 7, 167, 90, 100, 127),
                                 Field(1162, 1163, 7, 183, 90, 100, 127),
                                 Field(1164, 1165, 7, 199, 90, 100, 127),
                                 CheckBox(1045, 7, 220, 108),
                                 CheckBox(1047, 119, 220, 108),
                                 CheckBox(1046, 7, 234, 108),
                                 CheckBox(1145, 119, 234, 108),
                                 CheckBox(1166, 7, 248, 108),
                                 CheckBox(1151, 119, 248, 108),
                                 CheckBox(1167, 7, 262, 108),
                             }));
  WithItems(dialogs.back().controls, 1025, kResultFetcherItems, false);

  dialogs.push_back(Describe(106, "HTTP Proxy Options", 234, 143,
                             {
                                 OkCancel(234, 143),
                                 Field(1053, 1054, 7, 7, 80, 90, 137),
                                 Field(1055, 1056, 7, 23, 80, 90, 137),
                                 Field(1057, 1058, 7, 39, 80, 90, 137),
                                 Field(1059, 1060, 7, 55, 80, 90, 137),
                                 Field(1061, 1062, 7, 71, 80, 90, 137),
                                 CheckBox(1063, 7, 95, 220),
                             }));

  // The labels are 105 wide here, so the inputs start at 115 and shrink to 112; they still end at
  // 227, as in the other dialogs of this width.
  dialogs.push_back(Describe(107, "Endpoint Overrides", 234, 175,
                             {
                                 OkCancel(234, 175),
                                 Field(1064, 1065, 7, 7, 105, 115, 112),
                                 Field(1066, 1067, 7, 23, 105, 115, 112),
                                 Field(1068, 1069, 7, 39, 105, 115, 112),
                                 Field(1070, 1071, 7, 55, 105, 115, 112),
                                 Field(1143, 1144, 7, 71, 105, 115, 112),
                                 Field(1156, 1157, 7, 87, 105, 115, 112),
                                 Field(1158, 1159, 7, 103, 105, 115, 112),
                                 Field(1169, 1170, 7, 119, 105, 115, 112),
                             }));

  // The one-time passcode: no Cancel button (Escape and the close box cancel), and the code is
  // not masked, since it is read off another device as it is typed.
  ControlDescription passcode_label{1139, ControlKind::kStatic, "Passcode:",
                                    DialogUnits(7, 20, 45, 8)};
  // Linked by hand, as this pair is not made through Field.
  passcode_label.label_for = 1138;
  // The button reads Enter but carries kDialogOk, so it reports the same id as OK does elsewhere.
  // It is centred: (215 - 47) / 2 = 84.
  dialogs.push_back(Describe(108, "One-time Passcode", 215, 75,
                             {
                                 {passcode_label},
                                 {ControlDescription{1138, ControlKind::kEdit, "",
                                                     DialogUnits(55, 18, 153, 12)}},
                                 Button(kDialogOk, "Enter", 84, 50, 47),
                             }));
  return dialogs;
}

}  // namespace

const std::vector<DialogDescription>& DialogDescriptions() {
  // Built on the first call and never changed, so references and pointers into the list stay valid
  // until the program exits. Do not call this from another file's static initialiser: the item
  // lists above might not be constructed yet.
  static const std::vector<DialogDescription> dialogs = BuildDialogDescriptions();
  return dialogs;
}

const DialogDescription* FindDialogDescription(int id) {
  for (const DialogDescription& dialog : DialogDescriptions()) {
    if (dialog.id == id) return &dialog;
  }
  return nullptr;
}

Form BuildForm(const DialogDescription& description) {
  Form form;
  form.caption = description.caption;
  // Only the size matters at this point; CenterDialog moves the rectangle away from the origin
  // later.
  form.bounds = Rect{0, 0, description.width, description.height};
  // Members are copied one by one, so a new member of ControlDescription has no effect on a form
  // until it is copied here as well.
  for (const ControlDescription& described : description.controls) {
    Control control;
    control.id = described.id;
    control.kind = described.kind;
    control.text = described.text;
    control.masked = described.masked;
    control.editable = described.editable;
    control.sorted = described.sorted;
    control.multiline = described.multiline;
    control.default_button = described.default_button;
    control.items = described.items;
    control.bounds = described.bounds;
    control.label_for = described.label_for;
    form.Add(std::move(control));
  }
  return form;
}
