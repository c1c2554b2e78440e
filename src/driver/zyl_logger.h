#pragma once
// Stand-in for the driver log's statement macros until the dispatch layer lands; the real file
// replaces it. These write nothing.

#include "driver/diagnostic_manager.h"

template <typename... Values>
inline void QuarloLogNothing(const Values&...) {}

#define LOG_MSG(...) QuarloLogNothing(__VA_ARGS__)
#define LOG_ERROR(...) QuarloLogNothing(__VA_ARGS__)
#define THROW_SQL_EXCEPTION(message, sqlstate) throw SqlException((message), (sqlstate), -1)
#define THROW_SQL_EXCEPTION_WITH_CODE(message, sqlstate, code) \
  throw SqlException((message), (sqlstate), (code))
