/*
 * Reads the process clock and breaks the time down with localtime_r, which fills the caller's
 * structure and not a shared static one.
 */
#include "driver/conversion/current_local_date.h"
#include "driver/sql_exception.h"

#include <chrono>
#include <ctime>
#include <stdexcept>

#include "platform/clock.h"

DATE_STRUCT GetCurrentLocalDate() {
  const std::time_t now =
      std::chrono::system_clock::to_time_t(quarlo::platform::CurrentClock().Now());
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) {
    throw SqlException("Can't retrieve the current date.", "HY000");
  }
  DATE_STRUCT date{};
  // tm counts years from 1900 and months from 0, so 125 and 0 become 2025 and 1.
  date.year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
  date.month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
  date.day = static_cast<SQLUSMALLINT>(local.tm_mday);
  return date;
}
