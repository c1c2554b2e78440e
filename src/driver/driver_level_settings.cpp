/*
 * Passes single driver settings to and from the platform's store, turning read failures into empty
 * text.
 */
#include "driver/driver_level_settings.h"

#include "driver/zyl_logger.h"
#include "platform/driver_settings_store.h"

namespace {
constexpr size_t kMaxValueBytes = 1023;
}

std::string GetDriverAttributeFromReg(const std::string& name) {
  try {
    std::string value = quarlo::platform::ReadDriverSetting(name);
    // A text of 1,023 bytes passes; 1,024 gives empty, not a shortened value.
    if (value.size() > kMaxValueBytes) return {};
    return value;
  } catch (...) {
    return {};
  }
}

void SetDriverAttributeInReg(const std::string& name, const std::string& value) {
  if (!quarlo::platform::WriteDriverSetting(name, value)) {
    LOG_MSG("Writing the driver setting failed:", name);
  }
}
