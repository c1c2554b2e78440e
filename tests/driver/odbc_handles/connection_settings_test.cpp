/*
 * Covers the settings behind a connection: the grammar of the connection string, the order in
 * which its values, the DSN's and the defaults override each other, the integer and switch
 * readings, and the text form. Parsing yields a map, the store is built from such maps, and
 * ToString must give text that parses back to the same non-empty settings. Secrets are the
 * exception: they stay usable in the store but appear neither in the text form nor in the log.
 */
#include "driver/connection_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "driver/odbc_handles/handle_test_support.h"

namespace {

TEST(ConnectionStringGrammar, ParsesOrFailsAsTheGrammarSays) {
  // Blanks around an unbraced value are dropped, while braces keep them. Inside braces a doubled
  // closing brace stands for one, so {a}}b} gives a}b, and {x}} fails because its only closing
  // braces count as such a pair. Of two keys that differ in letter case the first wins, and so
  // does the first of DSN, DRIVER and FILEDSN.
  const struct {
    const char* text;
    SettingsMap expected;
    const char* error;  // null: parses
  } cases[] = {
      {"", {}, nullptr},
      {";;; \t", {}, nullptr},
      {" ;", {}, "Parsing error: key couldn't be found!"},
      {"schema = sales ;", {{"schema", "sales"}}, nullptr},
      {"Description={one;two}", {{"Description", "one;two"}}, nullptr},
      {"A={ x = {y} ;B=2", {{"A", " x = {y"}, {"B", "2"}}, nullptr},
      {"A={a}}b};B=c", {{"A", "a}b"}, {"B", "c"}}, nullptr},
      {"A=x=y{z};", {{"A", "x=y{z}"}}, nullptr},
      {"=v;K=", {{"", "v"}, {"K", ""}}, nullptr},
      {"Catalog=A;catalog=B", {{"Catalog", "A"}}, nullptr},
      {"DSN=x;DRIVER={y}", {{"DSN", "x"}}, nullptr},
      {"DRIVER={y};DSN=x", {{"DRIVER", "y"}}, nullptr},
      {"DSN=x;FILEDSN=y", {{"DSN", "x"}}, nullptr},
      {"Schema={a;b}c}", {}, "Parsing error: semicolon couldn't be found!"},
      {"Schema={abc", {}, "Parsing error: brace couldn't be found!"},
      {"A={x}}", {}, "Parsing error: brace couldn't be found!"},
      {"Driver", {}, "Parsing error: key couldn't be found!"},
      {"Schema=x; ;Catalog=y", {}, "Parsing error: key couldn't be found!"},
  };
  for (const auto& c : cases) {
    if (c.error == nullptr) {
      EXPECT_EQ(CreateAttrFromString(c.text), c.expected) << c.text;
      continue;
    }
    try {
      CreateAttrFromString(c.text);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.text;
    }
  }
}

TEST(ConnectionSettingsStore, DefaultsThenDsnThenConnectionString) {
  // With no text to parse, just the built-in defaults are counted, so adding or removing a default
  // changes this number.
  EXPECT_EQ(ConnectionSettings(std::string()).GetAll().size(), 27u);

  // The first map is the connection string and the second the DSN entry. Both give the schema and
  // cs wins, Workgroup comes from the DSN alone, and Catalog falls back to its default.
  const ConnectionSettings settings(
      SettingsMap{{"schema", "cs"}, {"MetadataRetrievalMethod", "proxyapi"}},
      SettingsMap{{"Schema", "dsn"}, {"Workgroup", "wg"}});
  EXPECT_EQ(settings.GetValue("SCHEMA"), "cs");
  EXPECT_EQ(settings.GetValue("Workgroup"), "wg");
  EXPECT_EQ(settings.GetValue("Catalog"), "ZylDataCatalog");
  EXPECT_EQ(settings.GetValue("QueryExternalCatalogs"), "1");
  // A key keeps the letter case of the default.
  EXPECT_NE(settings.ToString().find("Schema=cs;"), std::string::npos);
}

TEST(ConnectionSettingsStore, IntegerAndSwitchReadings) {
  ConnectionSettings settings;
  // Digits followed by other text read as 0, not as 12, and so does an empty value, whereas text
  // without a leading number throws. The range is that of int32_t on every platform: 4294967296
  // must throw, since plain narrowing from a 64-bit long would quietly give 0.
  const struct {
    const char* value;
    int32_t expected;
    const char* error;
  } integers[] = {
      {"12", 12, nullptr},
      {"+12", 12, nullptr},
      {" 12", 12, nullptr},
      {"-2147483648", INT32_MIN, nullptr},
      {"", 0, nullptr},
      {"12abc", 0, nullptr},
      {"abc", 0, "invalid stol argument"},
      {"-", 0, "invalid stol argument"},
      {"99999999999", 0, "stol argument out of range"},
      {"2147483648", 0, "stol argument out of range"},
      {"4294967296", 0, "stol argument out of range"},
      {"123456789012345678901234567890", 0, "stol argument out of range"},
  };
  for (const auto& c : integers) {
    settings.Set("N", c.value);
    if (c.error == nullptr) {
      EXPECT_EQ(settings.GetAsInteger("N"), c.expected) << c.value;
      continue;
    }
    // std::invalid_argument and std::out_of_range both derive from std::logic_error, so one
    // handler serves both messages.
    try {
      settings.GetAsInteger("N");
      ADD_FAILURE() << "no error for " << c.value;
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), c.error) << c.value;
    }
  }
  EXPECT_EQ(settings.GetAsInteger("absent"), 0);

  // Only the exact text 1 switches on. Nothing is trimmed or converted, so a leading blank that
  // GetAsInteger accepts makes the switch false.
  for (const auto& [value, expected] : std::initializer_list<std::pair<const char*, bool>>{
           {"1", true}, {"0", false}, {"", false}, {" 1", false}, {"true", false}, {"01", false}}) {
    settings.Set("B", value);
    EXPECT_EQ(settings.GetAsBool("B"), expected) << value;
  }
  EXPECT_FALSE(settings.GetAsBool("absent"));
}

TEST(ConnectionSettingsStore, TextFormParsesBackToTheSameSettings) {
  ConnectionSettings settings;
  // Without braces in the text form, one;two would be cut at the semicolon and the blanks around
  // padded would be lost when it is parsed again.
  const SettingsMap tricky = {{"Description", "one;two"},
                              {"Schema", "a}b{c"},
                              {"Workgroup", " padded "},
                              {"Catalog", "x=y"},
                              {"Empty", ""}};
  for (const auto& [key, value] : tricky) settings.Set(key, value);
  const std::string text = settings.ToString();
  EXPECT_EQ(text.find("Empty"), std::string::npos) << text;
  EXPECT_EQ(text.back(), ';');
  SettingsMap expected = tricky;
  // Empty values are not written, so after a round trip an empty setting is simply absent.
  expected.erase("Empty");
  EXPECT_EQ(CreateAttrFromString(text), expected) << text;
  // The default constructor fills in no defaults, unlike the one that takes a string.
  EXPECT_EQ(ConnectionSettings().ToString(), "");
}

// The text goes back to the application, which may show or store it: no secret is in it, wherever
// it came from.
TEST(ConnectionSettingsStore, SecretsAreLeftOutOfTheTextForm) {
  const ConnectionSettings from_dsn(
      SettingsMap{{"DSN", "sales"}, {"uid", "given"}, {"proxypwd", "p;w}d"}},
      SettingsMap{
          {"UID", "stored"}, {"PWD", "secret"}, {"SessionToken", "token"}, {"Schema", "s"}});
  ConnectionSettings merged;
  merged.Merge(from_dsn);
  merged.Set("client_secret", "mine");
  const std::string text = merged.ToString();
  // Looking for "secret" also finds the key client_secret, so the whole entry has to be left out,
  // not just its value.
  for (const char* secret : {"given", "stored", "secret", "token", "p;w}d", "mine"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  EXPECT_NE(text.find("DSN=sales;"), std::string::npos) << text;
  EXPECT_NE(text.find("Schema=s;"), std::string::npos) << text;
}

TEST(ConnectionSettingsStore, ClearKeepsTheCheckTextAndVersion) {
  ConnectionSettings settings(std::string("Schema=x"));
  settings.SetConnectionCheckText("checked");
  settings.SetOdbcVersion(380);
  const ConnectionSettings copy(settings);
  // The copy was taken before this call, so the checks on it below show that it does not share its
  // settings with the original.
  settings.Clear();
  EXPECT_TRUE(settings.GetAll().empty());
  EXPECT_EQ(settings.GetConnectionCheckText(), "checked");
  EXPECT_EQ(settings.GetOdbcVersion(), 380);
  EXPECT_EQ(copy.GetValue("Schema"), "x");
  EXPECT_EQ(copy.GetOdbcVersion(), 380);
}

using ConnectionSettingsLog = LoggedTest;

TEST_F(ConnectionSettingsLog, RefusedKeysAndSecretsAreLoggedAsSpecified) {
  CreateAttrFromString("DSN=x;dsn=y;FILEDSN=f;DRIVER=d;PWD=hunter2;client_secret=s3cr3t;Schema=s");
  EXPECT_TRUE(Logged("key: dsn is duplicated in the connection string.\n"));
  EXPECT_TRUE(Logged("DSN_NAME and DSN_FILE are included in the connection string.\n"));
  EXPECT_TRUE(Logged("DSN_NAME and DRV_NAME are included in the connection string.\n"));
  EXPECT_TRUE(Logged("Set attribute: PWD to value: <redacted>\n"));
  EXPECT_TRUE(Logged("Set attribute: client_secret to value: <redacted>\n"));
  EXPECT_TRUE(Logged("Set attribute: Schema to value: s\n"));
  // The redacted lines above don't rule out that the values were logged elsewhere, so the values
  // themselves are searched for.
  EXPECT_FALSE(Logged("hunter2"));
  EXPECT_FALSE(Logged("s3cr3t"));

  ConnectionSettings settings;
  settings.Set("RowsToFetchPerBlock", "12abc");
  // The caller gets the same 0 as for an empty value; the log line names the text that could not
  // be read.
  EXPECT_EQ(settings.GetAsInteger("RowsToFetchPerBlock"), 0);
  EXPECT_TRUE(Logged(">>>ERROR: Can't convert string to integer: 12abc\n"));
}

}  // namespace
