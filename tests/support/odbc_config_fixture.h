#pragma once
// Points unixODBC (and the driver's settings store) at temporary files for the life of the object:
// odbcinst.ini registers the built driver as kDriverName, odbc.ini holds the DSNs a test adds.
// The variables are process-wide: tests that use this fixture must not run it on two threads.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace quarlo::testing {

class OdbcConfigFixture {
 public:
  static constexpr const char* kDriverName = "Quarlo ODBC Driver";

  using Entries = std::vector<std::pair<std::string, std::string>>;

  explicit OdbcConfigFixture(const std::string& driver_path);
  ~OdbcConfigFixture();
  OdbcConfigFixture(const OdbcConfigFixture&) = delete;
  OdbcConfigFixture& operator=(const OdbcConfigFixture&) = delete;

  // Adds (or replaces) a DSN that uses the driver, with the given keys, and rewrites odbc.ini.
  void AddDsn(const std::string& name, const Entries& entries);

  // Registers `setup_path` as the driver's set-up library (Setup=), which SQLConfigDataSource
  // loads and calls.
  void RegisterSetupLibrary(const std::string& setup_path);

  // Rewrites the driver's odbcinst.ini entry with these keys of the driver manager added (such as
  // "DontDLClose").
  void SetDriverManagerEntries(const Entries& entries);

  // Rewrites the driver's own settings file ([Driver] section) with these values.
  void SetDriverSettings(const Entries& entries);

  // Every driver log file ("quarlo_tid*") in the fixture's directory, one after the other; a
  // test that logs points LogPath there.
  std::string ReadDriverLogs() const;

  const std::string& directory() const { return dir_.path(); }
  std::string odbc_ini() const { return dir_.File("odbc.ini"); }
  std::string driver_settings() const { return dir_.File("driver.ini"); }

 private:
  void WriteOdbcIni() const;
  void WriteOdbcInstIni() const;
  void Set(const char* name, const std::string& value);

  TempDir dir_;
  std::string driver_path_;
  std::string setup_path_;
  Entries driver_manager_entries_;
  std::map<std::string, Entries> dsns_;
  std::vector<std::pair<std::string, std::string>>
      saved_;  // variable, previous value ("\0" = unset)
};

}  // namespace quarlo::testing
