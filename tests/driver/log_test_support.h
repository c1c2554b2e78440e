#pragma once
// Points the driver-level settings at a temporary file for the life of the object.

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

class ScopedDriverSettings {
 public:
  explicit ScopedDriverSettings(const std::string& contents) {
    quarlo::testing::WriteTextFile(dir_.File("driver.ini"), contents);
    setenv("QUARLO_DRIVER_SETTINGS", dir_.File("driver.ini").c_str(), 1);
  }
  ~ScopedDriverSettings() { unsetenv("QUARLO_DRIVER_SETTINGS"); }
  const quarlo::testing::TempDir& dir() const { return dir_; }

 private:
  quarlo::testing::TempDir dir_;
};
