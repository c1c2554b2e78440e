/*
 * Checks the ODBC installer calls against a configuration that the fixture sets up: entries are
 * written, then read back through the same interface, with one look at the file's own text. A
 * section has to be written before its keys, because writing it again drops them. The second test
 * probes the length at which a written line no longer reads back whole.
 */
#include "platform/odbc_installer.h"

#include <string>

#include <gtest/gtest.h>

#include "support/odbc_config_fixture.h"
#include "support/temp_dir.h"

namespace quarlo::platform {
namespace {

using quarlo::testing::OdbcConfigFixture;
using quarlo::testing::ReadTextFile;

std::string ReadBack(const char* section, const char* key) {
  char buffer[4096];
  const int copied =
      ReadOdbcProfileString(section, key, "<none>", buffer, sizeof buffer, "ODBC.INI");
  return std::string(buffer, static_cast<size_t>(copied));
}

TEST(OdbcInstallerTest, WritesValidatesAndRemovesEntries) {
  ASSERT_TRUE(OdbcInstallerAvailable());
  OdbcConfigFixture config("/nonexistent/libquarloodbc.so");
  EXPECT_EQ(ValidOdbcDsn("sales 2024"), InstallerOutcome::kTrue);
  // Square brackets delimit section headers in an ini file, so a name holding them is refused,
  // while a space is accepted.
  EXPECT_EQ(ValidOdbcDsn("sales[1]"), InstallerOutcome::kFalse);

  ASSERT_EQ(WriteOdbcDsnToIni("sales", OdbcConfigFixture::kDriverName), InstallerOutcome::kTrue);
  ASSERT_EQ(WriteOdbcProfileString("sales", "Schema", "web", "ODBC.INI"), InstallerOutcome::kTrue);
  EXPECT_EQ(ReadBack("sales", "Schema"), "web");
  EXPECT_EQ(ReadBack("sales", "Driver"), OdbcConfigFixture::kDriverName);
  // Looks at the file itself, which shows that the entry landed in the fixture's own ini file.
  EXPECT_NE(ReadTextFile(config.odbc_ini()).find("[sales]"), std::string::npos);

  // Writing the section again replaces it: keys written before are gone.
  ASSERT_EQ(WriteOdbcDsnToIni("sales", OdbcConfigFixture::kDriverName), InstallerOutcome::kTrue);
  EXPECT_EQ(ReadBack("sales", "Schema"), "<none>");

  EXPECT_EQ(RemoveOdbcDsnFromIni("sales"), InstallerOutcome::kTrue);
  EXPECT_EQ(ReadBack("sales", "Driver"), "<none>");
  EXPECT_TRUE(OdbcConfigMode().has_value());
}

// The limit the DSN writer checks against: a line of key, "=" and value reads back whole up to
// this length and is cut beyond it.
TEST(OdbcInstallerTest, LinesReadBackWholeUpToTheLimit) {
  OdbcConfigFixture config("/nonexistent/libquarloodbc.so");
  ASSERT_EQ(WriteOdbcDsnToIni("long", OdbcConfigFixture::kDriverName), InstallerOutcome::kTrue);
  for (const std::string key : {"K", "Description"}) {
    // The 1 is for the "=": "Description" has 11 characters, so its longest value is the limit
    // less 12, and that of "K" the limit less 2.
    const size_t longest = static_cast<size_t>(kOdbcIniLineLimit) - key.size() - 1;
    for (const size_t length : {longest, longest + 1}) {
      const std::string value(length, 'v');
      ASSERT_EQ(WriteOdbcProfileString("long", key.c_str(), value.c_str(), "ODBC.INI"),
                InstallerOutcome::kTrue);
      // One check serves both lengths: the value must come back equal at the longest length and
      // different one character beyond it.
      EXPECT_EQ(ReadBack("long", key.c_str()) == value, length == longest) << key << " " << length;
    }
  }
}

}  // namespace
}  // namespace quarlo::platform
