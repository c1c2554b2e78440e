/*
 * Sets the contract between the request hooks and a monitor: a factory makes the monitor, and the
 * monitor then receives the events of each operation. All hooks are const and take the operation's
 * state through an untyped context pointer, so one monitor can serve many operations without
 * keeping their state in its own members.
 */
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sdk/core/monitoring/monitored_call.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Monitoring {

using MetricsMap = std::map<std::string, int64_t>;
using RequestPointer = std::shared_ptr<const MonitoredRequest>;

// The dispatching code only stores and passes on the context and never frees it, so a monitor that
// allocates one must also release it.
class MonitoringInterface {
 public:
  virtual ~MonitoringInterface() = default;
  // The monitor's context for this operation, handed back to the other hooks.
  virtual void* OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                                 const RequestPointer& request) const = 0;
  // The context can be null, when OnRequestStarted returned null or the caller's context list has
  // no entry for this monitor.
  virtual void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                                  const RequestPointer& request, const AttemptOutcome& outcome,
                                  const MetricsMap& metrics, void* context) const = 0;
  virtual void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                               const RequestPointer& request, const AttemptOutcome& outcome,
                               const MetricsMap& metrics, void* context) const = 0;
  virtual void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                              const RequestPointer& request, void* context) const = 0;
  virtual void OnFinish(const std::string& serviceName, const std::string& requestName,
                        const RequestPointer& request, void* context) const = 0;
};

class MonitoringFactory {
 public:
  virtual ~MonitoringFactory() = default;
  // An empty pointer when this factory makes no monitor.
  virtual UniquePtr<MonitoringInterface> CreateMonitoringInstance() const = 0;
};

}  // namespace Zyl::Monitoring
