#pragma once

#include <tuple>

#include "driver/diagnostic_manager.h"

// Log statements; the arguments are still checked by the compiler.
#define LOG_MSG(...)                            \
  do {                                          \
    if (false) {                                \
      (void)std::forward_as_tuple(__VA_ARGS__); \
    }                                           \
  } while (0)
#define LOG_ERROR(...) LOG_MSG(">>>ERROR:", __VA_ARGS__)

#define THROW_SQL_EXCEPTION_WITH_CODE(message, sqlstate, code)             \
  do {                                                                     \
    LOG_MSG("Exception thrown, message:", (message), "code:", (sqlstate)); \
    throw SqlException((message), (sqlstate), (code));                     \
  } while (0)
#define THROW_SQL_EXCEPTION(message, sqlstate) THROW_SQL_EXCEPTION_WITH_CODE(message, sqlstate, -1)
