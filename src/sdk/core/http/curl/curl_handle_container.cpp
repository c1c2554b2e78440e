/*
 * Lends libcurl easy handles to transfers and takes them back through one idle list shared by the
 * calling threads. AcquireCurlHandle grows the pool when the list is empty, then waits until a
 * handle is there; ReleaseCurlHandle and DestroyCurlHandle are the two ways back. queueLock_
 * guards the list and the waiting, containerLock_ the making of handles and changes to the count;
 * where both are held, containerLock_ is taken first. The destructor compares the list with the
 * count, so a lent handle must come back through exactly one of the two calls or destruction does
 * not finish.
 */
#include "sdk/core/http/curl/curl_handle_container.h"

#include <algorithm>
#include <utility>

#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Http {
namespace {

constexpr char kCurlHandleContainerTag[] = "CurlHandleContainer";

// As a const void* the handle is logged as an address, whatever type CURL stands for.
const void* AsPointer(const CURL* handle) { return handle; }

}  // namespace

// Plain division would turn 1 to 999 ms into 0, which libcurl reads as "no low-speed check". So
// 300 gives 1, 2500 gives 2, and only a configured 0 switches the check off.
long LowSpeedTimeSeconds(uint32_t lowSpeedTimeMs) {
  if (lowSpeedTimeMs == 0) return 0;
  if (lowSpeedTimeMs < 1000) return 1;
  return static_cast<long>(lowSpeedTimeMs / 1000);
}

long CurlHttpVersion(Client::HttpVersion version) {
  using Client::HttpVersion;
  switch (version) {
    case HttpVersion::NONE:
      return CURL_HTTP_VERSION_NONE;
    case HttpVersion::HTTP_1_0:
      return CURL_HTTP_VERSION_1_0;
    case HttpVersion::HTTP_1_1:
      return CURL_HTTP_VERSION_1_1;
    case HttpVersion::HTTP_2_0:
      return CURL_HTTP_VERSION_2_0;
    case HttpVersion::HTTP_2_TLS:
      return CURL_HTTP_VERSION_2TLS;
    case HttpVersion::HTTP_2_PRIOR_KNOWLEDGE:
      return CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE;
    case HttpVersion::HTTP_3:
      return CURL_HTTP_VERSION_3;
    case HttpVersion::HTTP_3_ONLY:
      return CURL_HTTP_VERSION_3ONLY;
  }
  // Reached only by a value outside the enumerators, such as a cast integer. The switch has no
  // default, so a compiler can warn when a new enumerator is not handled.
  return CURL_HTTP_VERSION_2TLS;
}

// Makes no handle yet; the first acquire does. An empty makeHandle is replaced here because
// calling an empty std::function would throw.
CurlHandleContainer::CurlHandleContainer(uint32_t maxSize, int32_t httpRequestTimeoutMs,
                                         int32_t connectTimeoutMs, bool enableTcpKeepAlive,
                                         uint32_t tcpKeepAliveIntervalMs, uint32_t lowSpeedTimeMs,
                                         uint32_t lowSpeedLimit, Client::HttpVersion httpVersion,
                                         HandleMaker makeHandle)
    : maxPoolSize_(maxSize),
      httpRequestTimeoutMs_(httpRequestTimeoutMs),
      connectTimeoutMs_(connectTimeoutMs),
      enableTcpKeepAlive_(enableTcpKeepAlive),
      tcpKeepAliveIntervalMs_(tcpKeepAliveIntervalMs),
      lowSpeedTimeMs_(lowSpeedTimeMs),
      lowSpeedLimit_(lowSpeedLimit),
      httpVersion_(httpVersion),
      makeHandle_(makeHandle ? std::move(makeHandle)
                             : HandleMaker([] { return curl_easy_init(); })) {
  ZYL_LOGSTREAM(Info, kCurlHandleContainerTag, "Initializing CurlHandleContainer with size " << maxSize);
}

CurlHandleContainer::~CurlHandleContainer() {
  ZYL_LOGSTREAM(Info, kCurlHandleContainerTag, "Cleaning up CurlHandleContainer.");
  std::vector<CURL*> handles;
  {
    std::unique_lock<std::mutex> lock(queueLock_);
    shutdown_ = true;
    // Waiting acquirers give up now instead of waiting for handles that will not be lent again.
    handleAvailable_.notify_all();
    // The wait gives up queueLock_, which lets ReleaseCurlHandle put the missing handles back. A
    // pool that never grew passes at once, with 0 idle and 0 counted.
    handleAvailable_.wait(lock, [this] { return idleHandles_.size() >= poolSize_.load(); });
    // The handles are moved out so that the clean-up, which may close connections, runs without
    // the lock.
    handles.swap(idleHandles_);
  }
  for (CURL* handle : handles) {
    ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Cleaning up " << AsPointer(handle));
    curl_easy_cleanup(handle);
  }
}

CURL* CurlHandleContainer::AcquireCurlHandle() {
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Attempting to acquire curl connection.");
  // This first look only decides whether to grow. The lock must be free again before
  // CheckAndGrowPool, which takes queueLock_ itself for each new handle; std::mutex cannot be
  // locked twice by one thread. Another thread may take a new handle in between, so the list is
  // tested again below.
  bool mustGrow;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    mustGrow = idleHandles_.empty() || shutdown_;
  }
  if (mustGrow) {
    ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag,
                  "No current connections available in pool. Attempting to create new "
                  "connections.");
    // The result is not needed: a pool already at its maximum means waiting for a lent handle, and
    // the wait below tells that case from a pool with no handle at all.
    CheckAndGrowPool();
  }
  CURL* handle = nullptr;
  {
    std::unique_lock<std::mutex> lock(queueLock_);
    // A pool without a single handle has nothing lent either: no handle would ever come back.
    handleAvailable_.wait(
        lock, [this] { return !idleHandles_.empty() || shutdown_ || poolSize_.load() == 0; });
    if (idleHandles_.empty()) {
      ZYL_LOGSTREAM(Error, kCurlHandleContainerTag,
                    (shutdown_ ? "No connection handle: the pool is shutting down."
                               : "No connection handle: none could be created."));
      return nullptr;
    }
    // Last in, first out: the handle returned most recently is lent next, and its connections are
    // the likeliest to be open still.
    handle = idleHandles_.back();
    idleHandles_.pop_back();
  }
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Connection has been released. Continuing.");
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Returning connection handle " << AsPointer(handle));
  return handle;
}

void CurlHandleContainer::ReleaseCurlHandle(CURL* handle) {
  if (handle == nullptr) return;
  // Cookies live only for one transfer: the next request on this handle may be another call.
  curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL");
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  // The reset restores libcurl's default options but keeps open connections and the DNS cache,
  // which is what makes reuse worthwhile. The pool's own options must be set after it, since it
  // would wipe them, and before the handle goes on the list, where another thread can take it.
  curl_easy_reset(handle);
  SetDefaultOptionsOnHandle(handle);
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Releasing curl handle " << AsPointer(handle));
  {
    // Notified under the lock: once the last handle is back, the destructor may return and take
    // the condition variable with it as soon as this lock is free.
    std::lock_guard<std::mutex> lock(queueLock_);
    idleHandles_.push_back(handle);
    handleAvailable_.notify_one();
  }
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Notified waiting threads.");
}

void CurlHandleContainer::DestroyCurlHandle(CURL* handle) {
  if (handle == nullptr) return;
  curl_easy_cleanup(handle);
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "Destroy curl handle: " << AsPointer(handle));
  CURL* replacement = nullptr;
  {
    std::lock_guard<std::mutex> lock(containerLock_);
    // On success the count stays as it is: one handle went and one came. Until the outcome is
    // known the freed handle is still counted, which keeps the destructor waiting.
    replacement = CreateCurlHandleInPool();
    if (replacement == nullptr) {
      // The destroyed handle no longer counts: shut-down must not wait for it, and waiters must
      // learn when the pool has none left.
      std::lock_guard<std::mutex> queue(queueLock_);
      poolSize_.fetch_sub(1);
      handleAvailable_.notify_all();
    }
  }
  if (replacement != nullptr) {
    // Only the address is used here; the replacement is in the list already and may be lent to
    // another thread.
    ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag,
                  "Created replacement handle and released to pool: " << AsPointer(replacement));
  }
}

size_t CurlHandleContainer::IdleHandleCount() const {
  std::lock_guard<std::mutex> lock(queueLock_);
  return idleHandles_.size();
}

bool CurlHandleContainer::CheckAndGrowPool() {
  std::lock_guard<std::mutex> lock(containerLock_);
  const uint32_t poolSize = poolSize_.load();
  if (poolSize >= maxPoolSize_) {
    ZYL_LOGSTREAM(Info, kCurlHandleContainerTag, "Pool cannot be grown any further, already at max size.");
    return false;
  }
  // Each step adds twice the present size, capped by the room left. With a maximum of 25 the pool
  // goes 0, 2, 6, 18, 25: the last batch is min(25 - 18, 36) = 7. With a maximum of 1 the first
  // batch is 1.
  const uint32_t batch = std::min(maxPoolSize_ - poolSize, poolSize == 0 ? 2u : 2 * poolSize);
  ZYL_LOGSTREAM(Debug, kCurlHandleContainerTag, "attempting to grow pool size by " << batch);
  uint32_t made = 0;
  while (made < batch && CreateCurlHandleInPool() != nullptr) ++made;
  ZYL_LOGSTREAM(Info, kCurlHandleContainerTag, "Pool grown by " << made);
  // Counts only the handles really made, as the loop stops at the first failure. A count that was
  // too high would leave the destructor waiting for handles that do not exist.
  poolSize_.fetch_add(made);
  return made > 0;
}

// Both callers hold containerLock_, so makeHandle_ runs for one thread at a time within a pool.
// The count is left to them: growth adds to it, a replacement does not.
CURL* CurlHandleContainer::CreateCurlHandleInPool() {
  CURL* handle = makeHandle_();
  if (handle == nullptr) {
    ZYL_LOGSTREAM(Error, kCurlHandleContainerTag, "curl_easy_init failed to allocate.");
    return nullptr;
  }
  // Must come before the handle is listed, because a waiting thread can take it as soon as
  // queueLock_ is free.
  SetDefaultOptionsOnHandle(handle);
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    idleHandles_.push_back(handle);
    handleAvailable_.notify_one();
  }
  return handle;
}

void CurlHandleContainer::SetDefaultOptionsOnHandle(CURL* handle) const {
  // Keeps libcurl from using signals for its time-outs, which does not work well with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A name look-up that outlives the time limit is left to finish on its own; otherwise libcurl
  // waits for the system's resolver (10 s and more) before it reports the time-out.
  curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L);
  // curl_easy_setopt is variadic and reads a long for these options; without the casts a narrower
  // int would be passed where long is wider.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(httpRequestTimeoutMs_));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_));
  // These two work together: a transfer is aborted once it has stayed below the limit, in bytes
  // per second, for the whole time.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowSpeedLimit_));
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, LowSpeedTimeSeconds(lowSpeedTimeMs_));
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, enableTcpKeepAlive_ ? 1L : 0L);
  // libcurl takes whole seconds, so the fraction is dropped: 30500 ms gives 30. The same interval
  // serves as the idle time before the first probe and as the gap between probes.
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL,
                   static_cast<long>(tcpKeepAliveIntervalMs_ / 1000));
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, static_cast<long>(tcpKeepAliveIntervalMs_ / 1000));
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CurlHttpVersion(httpVersion_));
  // Limits the connection cache of this one handle, not the connections of the pool as a whole.
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, static_cast<long>(maxPoolSize_));
}

}  // namespace Zyl::Http
