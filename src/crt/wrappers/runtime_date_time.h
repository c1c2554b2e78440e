#pragma once
// The runtime's calendar time behind a small class, for callers that hand a signing or expiry
// time to the runtime.

#include <zyl/common/date_time.h>

#include <chrono>
#include <cstdint>

namespace Zyl {
namespace Crt {

class RuntimeDateTime {
 public:
  // The current time.
  RuntimeDateTime();
  // Whole milliseconds of the time point; a time before 1970 is taken as the epoch itself.
  explicit RuntimeDateTime(std::chrono::system_clock::time_point time_point);

  bool IsGood() const { return m_good; }
  // Milliseconds since the epoch.
  uint64_t Millis() const;
  const zyl_date_time* GetUnderlyingHandle() const { return &m_date_time; }

 private:
  zyl_date_time m_date_time{};
  bool m_good = false;
};

}  // namespace Crt
}  // namespace Zyl
