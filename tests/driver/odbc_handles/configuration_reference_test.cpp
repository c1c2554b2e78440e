// docs/CONFIGURATION.md against the driver's own tables: the keys a DSN entry is read for, the
// built-in defaults, the secret keys, the set-up dialogs' fields and the names of the sign-in
// kinds and result fetchers. A key added to the driver and not to the reference, or the other way
// round, fails here. The README's tables of sign-in kinds and result fetchers are held to the
// driver's names the same way.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/auth/auth.h"
#include "driver/connection_settings.h"
#include "driver/dsn_entries.h"
#include "driver/result_set_fetcher/fetcher_builders.h"
#include "driver/win_config/dsn_field_map.h"

namespace {

// A table row: its cells by the titles of the table's header.
using ConfigurationReferenceRow = std::map<std::string, std::string>;
// The rows of one kind of table (the title of its first column), by the row's first cell.
using ConfigurationReferenceTable = std::map<std::string, ConfigurationReferenceRow>;

std::string ConfigurationReferenceTrim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ConfigurationReferenceUnquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

std::vector<std::string> ConfigurationReferenceCells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream stream(line.substr(1));
  std::string cell;
  while (std::getline(stream, cell, '|')) cells.push_back(ConfigurationReferenceTrim(cell));
  if (!cells.empty() && cells.back().empty()) cells.pop_back();
  return cells;
}

// The reference's tables: connection keys, keys of the connection string alone, settings-file
// settings.
const std::set<std::string> kConfigurationReferenceTitles = {"Key", "Connection-string key",
                                                             "Setting"};

// The markdown tables of a file whose first column has one of `titles`, grouped by that title. A
// first cell seen twice under the same title is a failure of the document.
std::map<std::string, ConfigurationReferenceTable> ReadConfigurationReferenceTables(
    const char* path, const std::set<std::string>& titles) {
  std::ifstream file(path);
  EXPECT_TRUE(file) << "cannot read " << path;
  std::map<std::string, ConfigurationReferenceTable> tables;
  std::vector<std::string> header;
  bool in_table = false;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] != '|') {
      in_table = false;
      continue;
    }
    std::vector<std::string> cells = ConfigurationReferenceCells(line);
    if (!in_table) {
      header = cells;
      in_table = true;
      continue;
    }
    if (cells.empty() || header.empty() || cells[0].find("---") == 0 ||
        titles.count(header[0]) == 0) {
      continue;
    }
    EXPECT_EQ(cells.size(), header.size()) << line;
    ConfigurationReferenceRow row;
    for (size_t i = 0; i < cells.size() && i < header.size(); ++i) row[header[i]] = cells[i];
    const std::string name = ConfigurationReferenceUnquote(cells[0]);
    EXPECT_TRUE(tables[header[0]].emplace(name, row).second) << name << " is listed twice";
  }
  return tables;
}

std::string ConfigurationReferenceJoin(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

TEST(ConfigurationReference, ListsExactlyTheKeysTheDriverReads) {
  const auto tables = ReadConfigurationReferenceTables(QUARLO_CONFIGURATION_REFERENCE,
                                                       kConfigurationReferenceTitles);
  ASSERT_EQ(tables.count("Key"), 1u) << "no table of connection keys";
  const ConfigurationReferenceTable& keys = tables.at("Key");

  std::set<std::string> unlisted;
  const std::vector<std::string> read = DsnEntryKeys();
  for (const std::string& key : read) {
    if (keys.count(key) == 0) unlisted.insert(key);
  }
  std::set<std::string> not_read;
  for (const auto& [key, row] : keys) {
    if (std::find(read.begin(), read.end(), key) == read.end()) not_read.insert(key);
  }
  EXPECT_TRUE(unlisted.empty()) << "read by the driver, missing from the reference: "
                                << ConfigurationReferenceJoin(unlisted);
  EXPECT_TRUE(not_read.empty()) << "listed as connection keys, never read from a DSN entry: "
                                << ConfigurationReferenceJoin(not_read);

  // Every field of the set-up dialogs is a key of some table: a connection key, a key of the
  // connection string alone (DSN), or a setting of the driver's settings file.
  const auto listed = [&tables](const std::string& name) {
    for (const auto& [title, rows] : tables) {
      if (rows.count(name) != 0) return true;
    }
    return false;
  };
  for (const DsnField& field : DsnFieldList()) {
    EXPECT_TRUE(listed(field.key)) << "set-up field " << field.key << " is not in the reference";
  }
  ASSERT_EQ(tables.count("Connection-string key"), 1u);
  for (const auto& [key, row] : tables.at("Connection-string key")) {
    EXPECT_TRUE(std::find(read.begin(), read.end(), key) == read.end())
        << key << " is read from DSN entries too: it belongs to the table of connection keys";
  }
}

// The driver's names of its sign-in kinds and of its result fetchers.
std::set<std::string> ConfigurationReferenceSignInKinds() {
  std::set<std::string> kinds;
  for (int kind = 0; kind <= static_cast<int>(AuthenticationType::EXTERNAL_CREDENTIALS); ++kind) {
    kinds.insert(AuthenticationTypeToString(static_cast<AuthenticationType>(kind)));
  }
  return kinds;
}

std::set<std::string> ConfigurationReferenceFetchers() {
  std::set<std::string> fetchers;
  for (const ResultFetcherRow& fetcher : ResultFetcherTable()) {
    fetchers.insert(fetcher.resultFetcher);
  }
  return fetchers;
}

TEST(ConfigurationReference, DefaultsSecretsAndNamedValuesMatchTheDriver) {
  const auto tables = ReadConfigurationReferenceTables(QUARLO_CONFIGURATION_REFERENCE,
                                                       kConfigurationReferenceTitles);
  ASSERT_EQ(tables.count("Key"), 1u);
  const ConfigurationReferenceTable& keys = tables.at("Key");

  ConnectionSettings defaults;
  defaults.SetDefaults();
  for (const auto& [key, value] : defaults.GetAll()) {
    EXPECT_EQ(keys.count(key), 1u) << "the default of " << key << " is not in the reference";
  }
  for (const auto& [key, row] : keys) {
    ASSERT_EQ(row.count("Default"), 1u);
    ASSERT_EQ(row.count("Secret"), 1u);
    // "none", or "none (what applies instead)" for a key without a built-in default.
    const std::string documented = row.at("Default").rfind("none", 0) == 0 ? "" : row.at("Default");
    EXPECT_EQ(ConfigurationReferenceUnquote(documented), defaults.GetValue(key))
        << "default of " << key;

    const std::string expected_secret = IsProtectedDsnKey(key)    ? "protected"
                                        : IsSecretSettingKey(key) ? "not logged"
                                                                  : "no";
    EXPECT_EQ(row.at("Secret"), expected_secret) << "secret column of " << key;
  }

  // The named values of the two enumerations, each quoted in its key's row.
  const auto quotes = [&keys](const char* key, const std::string& value) {
    const auto row = keys.find(key);
    return row != keys.end() && row->second.count("Values") != 0 &&
           row->second.at("Values").find('"' + value + '"') != std::string::npos;
  };
  for (const std::string& name : ConfigurationReferenceSignInKinds()) {
    EXPECT_TRUE(quotes("AuthenticationType", name)) << name;
  }
  for (const std::string& name : ConfigurationReferenceFetchers()) {
    EXPECT_TRUE(quotes("ResultFetcher", name)) << name;
  }
}

// The first quoted text of a cell: "IAM Credentials" (the default) gives IAM Credentials.
std::string ConfigurationReferenceQuoted(const std::string& cell) {
  const size_t open = cell.find('"');
  const size_t close = open == std::string::npos ? open : cell.find('"', open + 1);
  return close == std::string::npos ? cell : cell.substr(open + 1, close - open - 1);
}

std::set<std::string> ConfigurationReferenceNamesOf(const ConfigurationReferenceTable& table) {
  std::set<std::string> names;
  for (const auto& [cell, row] : table) names.insert(ConfigurationReferenceQuoted(cell));
  return names;
}

TEST(ConfigurationReference, ReadmeTablesNameEverySignInKindAndResultFetcher) {
  const auto tables =
      ReadConfigurationReferenceTables(QUARLO_README, {"AuthenticationType", "ResultFetcher"});
  const std::set<std::string> kinds = ConfigurationReferenceSignInKinds();
  const std::set<std::string> fetchers = ConfigurationReferenceFetchers();
  ASSERT_EQ(tables.count("AuthenticationType"), 1u) << "no table of sign-in kinds";
  EXPECT_EQ(ConfigurationReferenceNamesOf(tables.at("AuthenticationType")), kinds);
  ASSERT_EQ(tables.count("ResultFetcher"), 1u) << "no table of result fetchers";
  EXPECT_EQ(ConfigurationReferenceNamesOf(tables.at("ResultFetcher")), fetchers);
}

}  // namespace
