#pragma once
// Runs a step that should fail and returns the SQLSTATE it failed with ("" when it did not).

#include <functional>
#include <string>

#include "driver/diagnostic_manager.h"

inline std::string SqlStateOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const SqlException& error) {
    return std::string(error.GetSqlState());
  }
  return "";
}
