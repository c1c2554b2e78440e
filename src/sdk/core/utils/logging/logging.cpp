#include "sdk/core/utils/logging/logging.h"

namespace Zyl::Utils::Logging {
namespace {

std::shared_ptr<LogSystemInterface>& Holder() {
  static std::shared_ptr<LogSystemInterface> holder;
  return holder;
}

}  // namespace

LogSystemInterface* GetLogSystem() { return Holder().get(); }

void InitializeLogging(const std::shared_ptr<LogSystemInterface>& logSystem) {
  // The old sink is released after the new one is in place, so a statement from its destructor
  // reaches a live sink.
  std::shared_ptr<LogSystemInterface> previous = std::move(Holder());
  Holder() = logSystem;
}

void ShutdownLogging() {
  std::shared_ptr<LogSystemInterface> previous = std::move(Holder());
  Holder().reset();
}

}  // namespace Zyl::Utils::Logging
