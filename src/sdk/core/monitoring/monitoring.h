#pragma once
// The process-wide list of monitors and the five hooks the request pipeline calls. The list is
// written only by start-up and shut-down and read without a lock by the hooks.

#include <functional>
#include <string>
#include <vector>

#include "sdk/core/monitoring/monitoring_interface.h"

namespace Zyl::Monitoring {

using MonitoringFactoryMaker = std::function<UniquePtr<MonitoringFactory>()>;
using ContextList = std::vector<void*>;

// The caller's monitors in order, then the default monitor when it is enabled.
void InitMonitoring(const std::vector<MonitoringFactoryMaker>& factoryMakers);
void CleanupMonitoring();

ContextList OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                             const RequestPointer& request);
void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                        const RequestPointer& request, const AttemptOutcome& outcome,
                        const MetricsMap& metrics, const ContextList& contexts);
void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                     const RequestPointer& request, const AttemptOutcome& outcome,
                     const MetricsMap& metrics, const ContextList& contexts);
void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                    const RequestPointer& request, const ContextList& contexts);
void OnFinish(const std::string& serviceName, const std::string& requestName,
              const RequestPointer& request, const ContextList& contexts);

// Where the default monitor reads "csm_*" keys of the shared config file's current profile ("" for
// an absent key). Until the config layer installs one, no profile value is found.
using ProfileValueReader = std::function<std::string(const std::string& key)>;
void SetProfileValueReader(ProfileValueReader reader);

}  // namespace Zyl::Monitoring
