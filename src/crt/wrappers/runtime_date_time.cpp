/*
 * Converts system clock times into the runtime's date record, at millisecond precision.
 */
#include "crt/wrappers/runtime_date_time.h"

namespace Zyl {
namespace Crt {

RuntimeDateTime::RuntimeDateTime() : m_good(true) {
  zyl_date_time_init_epoch_millis(&m_date_time, 0);
  zyl_date_time_init_now(&m_date_time);
}

RuntimeDateTime::RuntimeDateTime(std::chrono::system_clock::time_point time_point) : m_good(true) {
  // Counted in 100-nanosecond ticks, truncated to whole milliseconds.
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const int64_t ticks = std::chrono::duration_cast<Ticks>(time_point.time_since_epoch()).count();
  // 12,345,678 ticks become 1234 milliseconds. Negative values are clamped before the unsigned
  // cast, which would otherwise turn them into times far in the future.
  const int64_t millis = ticks / 10000;
  zyl_date_time_init_epoch_millis(&m_date_time, millis > 0 ? static_cast<uint64_t>(millis) : 0);
}

uint64_t RuntimeDateTime::Millis() const { return zyl_date_time_as_millis(&m_date_time); }

}  // namespace Crt
}  // namespace Zyl
