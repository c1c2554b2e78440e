#pragma once
// Stand-in for the driver's error type until the dispatch layer lands; the real file replaces it.

#include <stdexcept>
#include <string>

class SqlException : public std::runtime_error {
 public:
  SqlException(const std::string& message, const std::string& sqlState, int returnCode = -1)
      : std::runtime_error(message), sqlState_(sqlState), returnCode_(returnCode) {}
  SqlException(const char* message, const char* sqlState, int returnCode = -1)
      : std::runtime_error(message), sqlState_(sqlState), returnCode_(returnCode) {}

  const std::string& GetSqlState() const { return sqlState_; }
  int GetReturnCode() const { return returnCode_; }

 private:
  std::string sqlState_;
  int returnCode_;
};
