#pragma once
// The built-in monitor: when enabled, one compact JSON datagram per attempt ("ApiCallAttempt") and
// one per operation ("ApiCall") to a local agent. Credentials never leave in a datagram.

#include <string>

#include "sdk/core/monitoring/monitoring_interface.h"
#include "sdk/core/monitoring/simple_udp.h"

namespace Zyl::Monitoring {

class DefaultMonitoring : public MonitoringInterface {
 public:
  DefaultMonitoring(const std::string& clientId, const std::string& host, unsigned short port);

  void* OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                         const RequestPointer& request) const override;
  void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                          const RequestPointer& request, const AttemptOutcome& outcome,
                          const MetricsMap& metrics, void* context) const override;
  void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                       const RequestPointer& request, const AttemptOutcome& outcome,
                       const MetricsMap& metrics, void* context) const override;
  void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                      const RequestPointer& request, void* context) const override;
  void OnFinish(const std::string& serviceName, const std::string& requestName,
                const RequestPointer& request, void* context) const override;

 private:
  void RecordAttempt(const std::string& serviceName, const std::string& requestName,
                     const RequestPointer& request, const AttemptOutcome& outcome,
                     const MetricsMap& metrics, void* context) const;

  mutable Net::SimpleUDP udp_;
  std::string clientId_;
};

class DefaultMonitoringFactory : public MonitoringFactory {
 public:
  // Reads the profile keys, then the environment; empty when monitoring is not enabled.
  UniquePtr<MonitoringInterface> CreateMonitoringInstance() const override;
};

}  // namespace Zyl::Monitoring
