#pragma once

#include <stdexcept>
#include <string>

// The driver's one error type: a message, a five-character SQLSTATE and the return code of the
// call that fails with it.
class SqlException : public std::runtime_error {
 public:
  SqlException(const std::string& message, const std::string& sqlState, int returnCode = -1)
      : std::runtime_error(message), sqlState_(sqlState), returnCode_(returnCode) {}

  const std::string& GetSqlState() const { return sqlState_; }
  int GetReturnCode() const { return returnCode_; }

 private:
  std::string sqlState_;
  int returnCode_;
};
