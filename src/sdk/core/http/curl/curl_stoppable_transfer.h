#pragma once
// A libcurl transfer that a stop signal ends at once: the easy handle runs in a multi handle of
// its own, whose wait the signal wakes (curl_multi_wakeup), so a peer that accepts and never
// answers holds the transfer only until the signal, not until its time-out. Each pooled easy
// handle keeps the same multi handle for its life, since the multi handle holds the connections
// the easy handle may reuse.

#include <curl/curl.h>

#include <functional>
#include <mutex>
#include <unordered_map>

namespace Zyl::Http {

class StopSignal;

class CurlTransferMultis {
 public:
  CurlTransferMultis() = default;
  ~CurlTransferMultis();
  CurlTransferMultis(const CurlTransferMultis&) = delete;
  CurlTransferMultis& operator=(const CurlTransferMultis&) = delete;

  // The multi handle of `handle`, made on its first transfer; null when none can be made.
  CURLM* For(CURL* handle);
  // Frees the multi handle of an easy handle that is freed.
  void Drop(CURL* handle);

 private:
  std::mutex mutex_;
  std::unordered_map<CURL*, CURLM*> multis_;
};

// Runs the transfer of `handle` to its end within `multi` (null: curl_easy_perform). It ends early
// with CURLE_ABORTED_BY_CALLBACK when `stop` is given or `goOn` says no, which is asked at least
// once a second.
CURLcode PerformStoppableTransfer(CURLM* multi, CURL* handle, StopSignal* stop,
                                  const std::function<bool()>& goOn);

}  // namespace Zyl::Http
