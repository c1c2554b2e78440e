#include "sdk/core/http/curl/curl_stoppable_transfer.h"

#include "sdk/core/http/request_deadline.h"
#include "sdk/core/http/request_stop.h"

namespace Zyl::Http {
namespace {

// The longest wait for the peer before the transfer looks at `goOn` again; libcurl's own timers
// shorten it.
constexpr int kLongestWaitMs = 1000;

}  // namespace

CurlTransferMultis::~CurlTransferMultis() {
  for (const auto& [handle, multi] : multis_) curl_multi_cleanup(multi);
}

CURLM* CurlTransferMultis::For(CURL* handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = multis_.find(handle);
  if (found != multis_.end()) return found->second;
  CURLM* multi = curl_multi_init();
  if (multi != nullptr) multis_.emplace(handle, multi);
  return multi;
}

void CurlTransferMultis::Drop(CURL* handle) {
  CURLM* multi = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = multis_.find(handle);
    if (found == multis_.end()) return;
    multi = found->second;
    multis_.erase(found);
  }
  curl_multi_cleanup(multi);
}

CURLcode PerformStoppableTransfer(CURLM* multi, CURL* handle, StopSignal* stop,
                                  const std::function<bool()>& goOn) {
  if (multi == nullptr) return curl_easy_perform(handle);
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return CURLE_FAILED_INIT;
  // Registered before the first look at the signal: a stop given in between still wakes the wait.
  const StopSignal::Waiter waiter(stop, [multi] { curl_multi_wakeup(multi); });
  CURLcode code = CURLE_OK;
  for (;;) {
    if ((stop != nullptr && stop->IsStopped()) || !goOn()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      code = CURLE_FAILED_INIT;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
          code = message->data.result;
        }
      }
      break;
    }
    // Never past the thread's deadline either: libcurl may look at a time-out a moment before it
    // is due, find it not yet passed and set no timer for it, and the wait would then outlast
    // the deadline by its whole length.
    const int waitMs = static_cast<int>(LimitWithinDeadline(kLongestWaitMs, kLongestWaitMs));
    if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return code;
}

}  // namespace Zyl::Http
