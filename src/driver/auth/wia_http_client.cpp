/*
 * Fetches the sign-on page with libcurl's Negotiate authentication. The constructor builds the URL
 * and sets the options that stay the same for the life of the handle; MakeRequestWithWia adds the
 * body buffer and the time limit before each attempt and judges the answer. Refusals are repeated
 * on the same handle, while a failed transfer throws at once.
 */
#include "driver/auth/wia_http_client.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <stdexcept>

#include "driver/auth/http/curl_client.h"
#include "driver/auth/idp_address.h"
#include "driver/auth/idp_http_client.h"
#include "driver/connection_settings.h"
#include "driver/zyl_logger.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/http/request_deadline.h"

namespace {

constexpr int kWiaDefaultPort = 443;

size_t AppendWiaBody(char* data, size_t size, size_t count, void* userPointer) {
  static_cast<std::string*>(userPointer)->append(data, size * count);
  // libcurl aborts the transfer when the callback reports a different count from the one it was
  // given.
  return size * count;
}

}  // namespace

int WiaPort(const std::string& idpPort) {
  long port = 0;
  for (const char c : idpPort) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    port = port * 10 + (c - '0');
    // Checked after each digit, so the number stays small however long the text is. "8443" gives
    // 8443, "8443x" also gives 8443 because reading stops at the first other character, and
    // "70000" throws.
    if (port > 65535) throw std::runtime_error("idp_port is not a port number: " + idpPort);
  }
  return port == 0 ? kWiaDefaultPort : static_cast<int>(port);
}

WiaHttpClient::WiaHttpClient(const ConnectionSettings& settings,
                             std::chrono::milliseconds timeLimit) {
  LOG_MSG("Log enter.");
  // Built before the handle exists, so a rejected port throws with no handle to release.
  url_ =
      IdpBaseUrl(settings, std::to_string(WiaPort(settings.GetValue("idp_port")))) + kWiaSignOnPath;
  handle_ = curl_easy_init();
  if (handle_ == nullptr) throw std::runtime_error("Failed to initialize the integrated login.");

  // The sign-on's own trust settings stand in for the machine's store.
  const Zyl::Client::ClientConfiguration configuration = CreateIdpClientConfiguration(settings);
  InitializeCurlSSLOptions(handle_, configuration);
  curl_easy_setopt(handle_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so the protocol limit has to be set for them too; otherwise a redirect
  // could lead to plain http.
  curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 50L);
  // Credentials stay with the first host; libcurl then sends no Authorization after a redirect
  // to another one.
  curl_easy_setopt(handle_, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Set: the environment's proxy configuration, never ProxyHost's value; empty: no proxy at all.
  if (settings.GetValue("ProxyHost").empty()) curl_easy_setopt(handle_, CURLOPT_PROXY, "");
  curl_easy_setopt(handle_, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NONE));
  curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_NEGOTIATE));
  // An empty user and password still has to be set: it makes libcurl start the Negotiate exchange
  // with the identity from the ticket cache.
  curl_easy_setopt(handle_, CURLOPT_USERPWD, ":");
  curl_easy_setopt(handle_, CURLOPT_GSSAPI_DELEGATION,
                   static_cast<long>(CURLGSSAPI_DELEGATION_NONE));
  curl_easy_setopt(handle_, CURLOPT_USERAGENT, kWiaUserAgent);
  curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  // An empty file name reads no file but turns on the cookie engine, so cookies set by one answer
  // are sent on later redirects and attempts.
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
  // with several threads.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  // A name look-up past the time limit is left to finish on its own, not waited for.
  curl_easy_setopt(handle_, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeLimit.count()));
  // No byte for the whole limit ends the transfer.
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // This option counts whole seconds, and 0 would switch the check off, hence the minimum of 1:
  // 60000 ms gives 60, and 500 ms gives 1 instead of 0.
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<int64_t>(1, timeLimit.count() / 1000)));
  curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &AppendWiaBody);
}

WiaHttpClient::~WiaHttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

std::string MakeRequestWithWia(WiaHttpClient& client) {
  LOG_MSG("Log enter.");
  std::string result;
  for (int attempt = 1; attempt <= kWiaMostAttempts; ++attempt) {
    // A new buffer for each attempt keeps the page of a refused answer out of the result. The
    // handle holds its address, so WRITEDATA has to be set again before each transfer.
    std::string body;
    curl_easy_setopt(client.Handle(), CURLOPT_WRITEDATA, &body);
    // Within the deadline of the connect making this request; no limit otherwise.
    curl_easy_setopt(client.Handle(), CURLOPT_TIMEOUT_MS,
                     Zyl::Http::LimitWithinDeadline(0, std::numeric_limits<long>::max()));
    const CURLcode code = curl_easy_perform(client.Handle());
    if (code != CURLE_OK) {
      const std::string message =
          "curlCode: " + std::to_string(code) + ", " + curl_easy_strerror(code);
      LOG_MSG(message);
      throw std::runtime_error(message);
    }
    long status = 0;
    curl_easy_getinfo(client.Handle(), CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      result = std::move(body);
      break;
    }
    if (status == 401) {
      long offered = 0;
      // Tells a server that does not offer Negotiate, where another attempt cannot help, from one
      // that offers it but refused this attempt.
      curl_easy_getinfo(client.Handle(), CURLINFO_HTTPAUTH_AVAIL, &offered);
      if ((offered & static_cast<long>(CURLAUTH_NEGOTIATE)) == 0) {
        LOG_MSG("Negotiate auth scheme is not supported.");
        throw std::runtime_error("Negotiate auth scheme is not supported.");
      }
      // The ticket was refused, or none could be had: try again.
      LOG_MSG("Negotiate refused, attempt", attempt);
      continue;
    }
    if (status == 407) {
      LOG_MSG("Proxy asked for authentication, attempt", attempt);
      continue;
    }
    LOG_MSG("Received unexpected code:", status);
    // Any other status ends the loop without a retry and leaves the result empty, so the caller
    // sees an empty string and not an exception.
    break;
  }
  LOG_MSG("Successfully executed HTTP request and received the response");
  return result;
}
