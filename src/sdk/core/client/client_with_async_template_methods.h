#pragma once
// The second base of every generated service client: whether the client still takes calls, how
// many of its calls are running, and its shut-down, which SDK shut-down reaches through the
// component registry. A shut-down never releases what a running call uses: it waits for the last
// call to return, past its time-out if it must.
//
// ClientT is a ZYLClient that names itself with a static GetServiceName() and makes this class a
// friend, so that the shut-down can release its m_endpointProvider, m_executor and the executor and
// retry strategy of its m_clientConfiguration.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Client {

template <typename ClientT>
class ClientWithAsyncTemplateMethods {
 public:
  ClientWithAsyncTemplateMethods() = default;
  virtual ~ClientWithAsyncTemplateMethods() = default;
  ClientWithAsyncTemplateMethods(const ClientWithAsyncTemplateMethods&) = delete;
  ClientWithAsyncTemplateMethods& operator=(const ClientWithAsyncTemplateMethods&) = delete;

  // Ends the client for good: no call starts after it, running calls are waited for (timeoutMs,
  // -1 for the configuration's requestTimeoutMs, is how long before the wait is logged as
  // overdue), then the endpoint provider and executors are released. A second call does nothing.
  static void ShutdownSdkClient(void* pThis, int64_t timeoutMs = -1) {
    auto* client = static_cast<ClientT*>(pThis);
    if (client == nullptr) {
      ZYL_LOGSTREAM(Fatal, ClientT::GetServiceName(), "Unexpected nullptr: pClient");
      return;
    }
    ClientWithAsyncTemplateMethods& self = *client;
    if (!self.m_isInitialized.load()) return;
    std::unique_lock<std::mutex> lock(self.m_shutdownMutex);
    // A shut-down that waited for this mutex finds the work done.
    if (!self.m_isInitialized.exchange(false)) return;
    // Back-offs between attempts end now; the calls in them return their last failure.
    client->SignalShutdown();
    if (timeoutMs == -1) timeoutMs = static_cast<int64_t>(client->m_clientConfiguration.requestTimeoutMs);
    self.WaitForCallsToReturn(lock, timeoutMs);
    client->m_endpointProvider.reset();
    client->m_executor.reset();
    client->m_clientConfiguration.taskExecutor.reset();
    client->m_clientConfiguration.retryStrategy.reset();
  }

  bool IsInitialized() const { return m_isInitialized.load(); }
  int64_t CallsInFlight() const { return m_operationsProcessed.load(); }

 protected:
  // Keyed by the client's address, which the registry hands back to ShutdownSdkClient.
  void RegisterForShutdown(ClientT* client) {
    Utils::ComponentRegistry::RegisterComponent(ClientT::GetServiceName(), client,
                                                &ClientWithAsyncTemplateMethods::ShutdownSdkClient);
  }

  // For the destructor: a call that counted itself after the shut-down cleared the flag still
  // touches the counter on its way out.
  void WaitForCallsToReturn() {
    std::unique_lock<std::mutex> lock(m_shutdownMutex);
    WaitForCallsToReturn(lock, 0);
  }

  // Counted by every call before it tests the flag: the shut-down clears the flag before it reads
  // the counter, so either the call sees the flag clear or the shut-down sees the call.
  std::atomic<bool> m_isInitialized{true};
  mutable std::atomic<int64_t> m_operationsProcessed{0};
  mutable std::condition_variable m_shutdownSignal;
  std::mutex m_shutdownMutex;

 private:
  void WaitForCallsToReturn(std::unique_lock<std::mutex>& lock, int64_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    bool overdueLogged = false;
    while (m_operationsProcessed.load() != 0) {
      if (!overdueLogged && Clock::now() >= deadline) {
        overdueLogged = true;
        ZYL_LOGSTREAM(Warn, ClientT::GetServiceName(),
                      "Calls still running after the shut-down time-out; waiting for them to return");
      }
      // Slices: the last call wakes the signal without this mutex, so its wake-up can come just
      // before the wait begins.
      m_shutdownSignal.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
};

}  // namespace Zyl::Client
