#pragma once
// The driver's one error type: the message (what()), the SQLSTATE and the ODBC return code that the
// call returns (-1 for failures, 1 or 99 for warnings). BadRowError is the one kind apart: a
// result row the fetcher read past but cannot take into its cells, which fails only that row.

#include <cstdint>
#include <stdexcept>
#include <string>

class SqlException : public std::runtime_error {
 public:
  SqlException(const char* message, const char* sqlstate, int return_code = -1)
      : std::runtime_error(message),
        return_code_(static_cast<int16_t>(return_code)),
        sqlstate_(sqlstate) {}
  SqlException(const std::string& message, const std::string& sqlstate, int return_code = -1)
      : std::runtime_error(message),
        return_code_(static_cast<int16_t>(return_code)),
        sqlstate_(sqlstate) {}
  ~SqlException() override;

  const std::string& GetSqlState() const { return sqlstate_; }
  int16_t GetReturnCode() const { return return_code_; }

 private:
  int16_t return_code_;
  std::string sqlstate_;
};

class BadRowError : public SqlException {
 public:
  using SqlException::SqlException;
  ~BadRowError() override;
};

// HY008's text, for every call that a cancel, a close, a free or a disconnect stopped, whichever
// request or pause it was in; it names the driver as the service's failures do.
inline constexpr char kOperationCanceledMessage[] = "[VeltroQuarlo] Operation canceled";
