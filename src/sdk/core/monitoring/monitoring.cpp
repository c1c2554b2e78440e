/*
 * Keeps one list of monitors for the process and passes each request event on to them in list
 * order. InitMonitoring fills the list from the callers' factories, OnRequestStarted collects one
 * context per monitor, and the later hooks hand contexts[i] back to monitor i. That pairing rests
 * on position alone, so the list must stay unchanged between a request's first hook and its last.
 * Without a list the hooks do nothing.
 */
#include "sdk/core/monitoring/monitoring.h"

#include "sdk/core/monitoring/default_monitoring.h"

namespace Zyl::Monitoring {

namespace {

using MonitorList = std::vector<UniquePtr<MonitoringInterface>>;
MonitorList* monitors = nullptr;

// Calls back once per monitor, with the context at the same index. A context list that is too
// short is filled up with null: with three monitors and two contexts, the third monitor gets
// nullptr. This also covers a request that started before the list existed and so holds no
// contexts.
template <typename Call>
void ForEachMonitor(const ContextList& contexts, Call call) {
  if (monitors == nullptr) return;
  for (size_t i = 0; i < monitors->size(); ++i) {
    call(*(*monitors)[i], i < contexts.size() ? contexts[i] : nullptr);
  }
}

}  // namespace

void InitMonitoring(const std::vector<MonitoringFactoryMaker>& factoryMakers) {
  // A repeated call without a clean-up in between keeps the first list, and its makers are not
  // run.
  if (monitors != nullptr) return;
  monitors = New<MonitorList>("MonitoringAllocTag");
  for (const MonitoringFactoryMaker& maker : factoryMakers) {
    // An empty maker is skipped: an exception here would leave start-up half done.
    if (!maker) continue;
    UniquePtr<MonitoringFactory> factory = maker();
    if (!factory) continue;
    UniquePtr<MonitoringInterface> monitor = factory->CreateMonitoringInstance();
    if (monitor) monitors->push_back(std::move(monitor));
  }
  DefaultMonitoringFactory defaultFactory;
  UniquePtr<MonitoringInterface> defaultMonitor = defaultFactory.CreateMonitoringInstance();
  if (defaultMonitor) monitors->push_back(std::move(defaultMonitor));
}

void CleanupMonitoring() {
  if (monitors == nullptr) return;
  MonitorList* list = monitors;
  // Cleared before the monitors are destroyed, so a hook called from a monitor's destructor finds
  // no list and returns.
  monitors = nullptr;
  // Resetting one by one fixes the order of destruction, first monitor to last.
  for (auto& monitor : *list) monitor.reset();
  Delete(list);
}

ContextList OnRequestStarted(const std::string& serviceName, const std::string& requestName,
                             const RequestPointer& request) {
  ContextList contexts;
  if (monitors == nullptr) return contexts;
  for (const auto& monitor : *monitors) {
    // A null context is stored as well; leaving it out would shift the contexts of the monitors
    // after it.
    contexts.push_back(monitor->OnRequestStarted(serviceName, requestName, request));
  }
  return contexts;
}

void OnRequestSucceeded(const std::string& serviceName, const std::string& requestName,
                        const RequestPointer& request, const AttemptOutcome& outcome,
                        const MetricsMap& metrics, const ContextList& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnRequestSucceeded(serviceName, requestName, request, outcome, metrics, context);
  });
}

void OnRequestFailed(const std::string& serviceName, const std::string& requestName,
                     const RequestPointer& request, const AttemptOutcome& outcome,
                     const MetricsMap& metrics, const ContextList& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnRequestFailed(serviceName, requestName, request, outcome, metrics, context);
  });
}

void OnRequestRetry(const std::string& serviceName, const std::string& requestName,
                    const RequestPointer& request, const ContextList& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnRequestRetry(serviceName, requestName, request, context);
  });
}

void OnFinish(const std::string& serviceName, const std::string& requestName,
              const RequestPointer& request, const ContextList& contexts) {
  ForEachMonitor(contexts, [&](const MonitoringInterface& monitor, void* context) {
    monitor.OnFinish(serviceName, requestName, request, context);
  });
}

}  // namespace Zyl::Monitoring
