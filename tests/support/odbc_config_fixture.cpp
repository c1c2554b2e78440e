/*
 * Builds a private ODBC configuration in a temporary folder and redirects the process environment
 * to it until destruction. The constructor writes the files first and then sets the variables
 * through Set, which saves each old value for the destructor. Later changes to the driver entry or
 * the DSNs go into fields, from which the whole ini file is written anew. The driver's settings
 * file has no such field: each call replaces its content.
 */
#include "support/odbc_config_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/driver_settings_store.h"

namespace quarlo::testing {
namespace {

// An environment value cannot contain a NUL byte, so this one-byte string cannot be mistaken for a
// real value, not even for a variable that was set but empty.
const std::string kUnset("\0", 1);

std::string Section(const std::string& name, const OdbcConfigFixture::Entries& entries) {
  std::ostringstream out;
  out << "[" << name << "]\n";
  for (const auto& [key, value] : entries) out << key << "=" << value << "\n";
  out << "\n";
  return out.str();
}

}  // namespace

OdbcConfigFixture::OdbcConfigFixture(const std::string& driver_path) : driver_path_(driver_path) {
  // The system files (odbcinst.ini and an empty system odbc.ini) lie in their own folder, so the
  // DSNs of the user's odbc.ini below are the only ones the driver manager sees.
  const std::string system_dir = dir_.File("sys");
  std::filesystem::create_directory(system_dir);
  WriteTextFile(system_dir + "/odbc.ini", "");
  WriteOdbcInstIni();
  WriteOdbcIni();
  WriteTextFile(driver_settings(), "[Driver]\n");
  Set("ODBCSYSINI", system_dir);
  Set("ODBCINSTINI", "odbcinst.ini");
  Set("ODBCINI", odbc_ini());
  Set(platform::kDriverSettingsPathVariable, driver_settings());
}

OdbcConfigFixture::~OdbcConfigFixture() {
  // Newest first, so a variable saved twice would end at its oldest value.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second == kUnset) {
      unsetenv(it->first.c_str());
    } else {
      setenv(it->first.c_str(), it->second.c_str(), 1);
    }
  }
}

void OdbcConfigFixture::AddDsn(const std::string& name, const Entries& entries) {
  Entries with_driver{{"Driver", kDriverName}};
  with_driver.insert(with_driver.end(), entries.begin(), entries.end());
  // Replaces the whole entry: keys from an earlier call with the same name are not merged.
  dsns_[name] = with_driver;
  WriteOdbcIni();
}

void OdbcConfigFixture::RegisterSetupLibrary(const std::string& setup_path) {
  setup_path_ = setup_path;
  WriteOdbcInstIni();
}

void OdbcConfigFixture::SetDriverManagerEntries(const Entries& entries) {
  driver_manager_entries_ = entries;
  WriteOdbcInstIni();
}

// Rebuilds the section from the fields, so the set-up library and the driver manager's keys
// survive each other's updates in either order.
void OdbcConfigFixture::WriteOdbcInstIni() const {
  Entries entries = {{"Description", "Quarlo ODBC driver under test"}, {"Driver", driver_path_}};
  if (!setup_path_.empty()) entries.emplace_back("Setup", setup_path_);
  entries.emplace_back("FileUsage", "0");
  entries.insert(entries.end(), driver_manager_entries_.begin(), driver_manager_entries_.end());
  WriteTextFile(dir_.File("sys") + "/odbcinst.ini", Section(kDriverName, entries));
}

void OdbcConfigFixture::SetDriverSettings(const Entries& entries) {
  WriteTextFile(driver_settings(), Section("Driver", entries));
}

void OdbcConfigFixture::WriteOdbcIni() const {
  std::ostringstream out;
  for (const auto& [name, entries] : dsns_) out << Section(name, entries);
  WriteTextFile(odbc_ini(), out.str());
}

void OdbcConfigFixture::Set(const char* name, const std::string& value) {
  const char* previous = std::getenv(name);
  // The old value is copied before setenv, which may invalidate the pointer getenv returned.
  saved_.emplace_back(name, previous != nullptr ? std::string(previous) : kUnset);
  setenv(name, value.c_str(), 1);
}

std::string OdbcConfigFixture::ReadDriverLogs() const {
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (entry.path().filename().string().rfind("quarlo_tid", 0) != 0) continue;
    std::ifstream in(entry.path());
    std::ostringstream all;
    all << in.rdbuf();
    text += all.str();
  }
  return text;
}

}  // namespace quarlo::testing
