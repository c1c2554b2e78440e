#pragma once
// The pool of libcurl easy handles of one HTTP client: handles are made lazily in growing
// batches up to the configured maximum, lent one per transfer, reset and configured again on
// return, and replaced when a transfer broke at the libcurl level. Reused handles keep their
// connections alive.

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "sdk/core/client/client_configuration.h"

namespace Zyl::Http {

class CurlHandleContainer {
 public:
  // Makes one easy handle, null when none can be had; curl_easy_init unless a caller (a test)
  // supplies another.
  using HandleMaker = std::function<CURL*()>;

  CurlHandleContainer(uint32_t maxSize, int32_t httpRequestTimeoutMs, int32_t connectTimeoutMs,
                      bool enableTcpKeepAlive, uint32_t tcpKeepAliveIntervalMs,
                      uint32_t lowSpeedTimeMs, uint32_t lowSpeedLimit,
                      Client::HttpVersion httpVersion, HandleMaker makeHandle = {});
  // Waits until every lent handle is back, then frees them all.
  ~CurlHandleContainer();
  CurlHandleContainer(const CurlHandleContainer&) = delete;
  CurlHandleContainer& operator=(const CurlHandleContainer&) = delete;

  // A handle with the pool's defaults set, growing the pool or waiting for a lent one as needed.
  // Null when no handle exists and none can be made, or when shut-down has begun and none is
  // idle: the transfer is then not made.
  CURL* AcquireCurlHandle();
  // Takes back a handle whose transfer libcurl completed; null is ignored.
  void ReleaseCurlHandle(CURL* handle);
  // Frees a handle whose transfer failed and puts a fresh one in its place; null is ignored.
  void DestroyCurlHandle(CURL* handle);

  // Handles that belong to the pool, idle or lent.
  uint32_t GetPoolSize() const { return poolSize_.load(); }
  size_t IdleHandleCount() const;

 private:
  bool CheckAndGrowPool();
  CURL* CreateCurlHandleInPool();
  void SetDefaultOptionsOnHandle(CURL* handle) const;

  std::vector<CURL*> idleHandles_;
  mutable std::mutex queueLock_;
  std::condition_variable handleAvailable_;
  std::atomic<bool> shutdown_{false};
  const uint32_t maxPoolSize_;
  const int32_t httpRequestTimeoutMs_;
  const int32_t connectTimeoutMs_;
  const bool enableTcpKeepAlive_;
  const uint32_t tcpKeepAliveIntervalMs_;
  const uint32_t lowSpeedTimeMs_;
  const uint32_t lowSpeedLimit_;
  // Changed under containerLock_; read without it by waiters, which must see a pool that lost
  // its last handle.
  std::atomic<uint32_t> poolSize_{0};
  std::mutex containerLock_;
  const Client::HttpVersion httpVersion_;
  const HandleMaker makeHandle_;
};

// CURLOPT_LOW_SPEED_TIME for a stall window in milliseconds: whole seconds, at least 1 for any
// window that is not 0.
long LowSpeedTimeSeconds(uint32_t lowSpeedTimeMs);
// CURLOPT_HTTP_VERSION for the configured version; an unknown value asks for HTTP/2 over TLS.
long CurlHttpVersion(Client::HttpVersion version);

}  // namespace Zyl::Http
