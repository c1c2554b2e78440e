/*
 * Carries out an HTTP request as one libcurl transfer and turns the outcome into a response.
 * MakeRequest builds the header list, takes an easy handle from the pool, sets the method,
 * callback and transport options on it and runs it in the multi handle kept for that easy handle.
 * The callbacks fill the response while data arrives; status, client error and metrics follow once
 * the transfer has ended, while the handle is still held. The handle then returns to the pool if
 * libcurl reported success and is destroyed otherwise. Settings are copied from the configuration
 * at construction, so later changes to it have no effect here.
 */
#include "sdk/core/http/curl/curl_http_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/wiped_text.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/curl/curl_request_options.h"
#include "sdk/core/http/curl/curl_stoppable_transfer.h"
#include "sdk/core/http/curl/curl_transfer_callbacks.h"
#include "sdk/core/http/curl/redacted_log_text.h"
#include "sdk/core/http/sent_request_secrets.h"
#include "sdk/core/http/curl/transfer_failure_text.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/http/request_stop.h"
#include "sdk/core/http/scheme.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/telemetry/http_client_metrics.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/rate_limiter.h"

namespace Zyl::Http {
namespace {

constexpr char kCurlHttpClientTag[] = "CurlHttpClient";
// libcurl's receive buffer (16 KiB by default): a results page of several hundred kilobytes then
// arrives in a few reads and write callbacks instead of dozens, each with its poll.
constexpr long kCurlReceiveBufferBytes = 256L * 1024;
// What libcurl takes a time limit of 0 to mean: none for the transfer, 300 s for the connect.
constexpr long kCurlNoLimitMs = std::numeric_limits<long>::max();
constexpr long kCurlDefaultConnectTimeoutMs = 300000;

using Client::CoreErrors;

int Bit(bool state) { return state ? 1 : 0; }

// Builds the comma-separated list that CURLOPT_NOPROXY takes: "a" and "b" give "a,b", and no hosts
// give an empty string.
std::string JoinHosts(const std::vector<std::string>& hosts) {
  std::string joined;
  for (const std::string& host : hosts) {
    if (!joined.empty()) joined += ",";
    joined += host;
  }
  return joined;
}

// The lines hold the session token: wiped before the list goes back.
struct HeaderListDeleter {
  // curl_slist_append duplicates the string it is given, so the list holds its own copy of the
  // token beside WipedLines and needs its own wipe. The wipe has to come first, because
  // curl_slist_free_all frees the node text as well as the nodes.
  void operator()(curl_slist* list) const {
    for (curl_slist* node = list; node != nullptr; node = node->next) {
      quarlo::platform::WipeMemory(node->data, std::strlen(node->data));
    }
    curl_slist_free_all(list);
  }
};

// The request's header lines, wiped when they go out of scope.
struct WipedLines {
  std::vector<std::string> lines;
  // A destructor does this so that the early returns of MakeRequest wipe the lines too.
  ~WipedLines() {
    for (std::string& line : lines) quarlo::platform::WipeText(line);
  }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The line as the log may show it: a secret header by its name alone.
std::string LoggableHeaderLine(const std::string& line) {
  // Cuts at the first ":" or ";", since a header with an empty value is written as "name;".
  // "Range: x" gives "Range"; a line with neither mark is its own name, as substr then runs to the
  // end.
  const std::string name = line.substr(0, line.find_first_of(":;"));
  return IsSecretHeaderName(name) ? name : line;
}

void AddMetric(HttpRequest& request, HttpClientMetricsType type, int64_t value) {
  request.AddRequestMetric(HttpClientMetrics::GetHttpClientMetricNameByType(type), value);
}

// Reads the figures of the handle's last transfer, so it has to run before the handle is released
// or destroyed. It runs after failed transfers too, and a figure that libcurl cannot give is left
// out rather than recorded as zero.
void RecordTransferMetrics(CURL* handle, HttpRequest& request) {
  double seconds = 0;
  if (curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME, &seconds) == CURLE_OK) {
    // libcurl gives seconds as a double and the metric takes whole milliseconds, cut off: 0.0425 s
    // becomes 42.
    AddMetric(request, HttpClientMetricsType::DnsLatency, static_cast<int64_t>(seconds * 1000));
  }
  if (curl_easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME, &seconds) == CURLE_OK) {
    AddMetric(request, HttpClientMetricsType::ConnectLatency, static_cast<int64_t>(seconds * 1000));
  }
  curl_off_t value = 0;
  if (curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &value) == CURLE_OK) {
    // The _T variant counts in microseconds, hence the division: 85300 becomes 85 ms.
    AddMetric(request, HttpClientMetricsType::SslLatency, static_cast<int64_t>(value / 1000));
  }
  if (curl_easy_getinfo(handle, CURLINFO_SPEED_DOWNLOAD_T, &value) == CURLE_OK) {
    AddMetric(request, HttpClientMetricsType::DownloadSpeed, static_cast<int64_t>(value));
    AddMetric(request, HttpClientMetricsType::Throughput, static_cast<int64_t>(value));
  }
  if (curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &value) == CURLE_OK) {
    AddMetric(request, HttpClientMetricsType::UploadSpeed, static_cast<int64_t>(value));
  }
  char* ip = nullptr;
  // The text belongs to the handle and lasts no longer than its next transfer or its clean-up, so
  // it is passed on while the handle is still held.
  if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
    request.SetResolvedRemoteHost(ip);
  }
}

// MakeRequest uses this for a failed and for a completed transfer alike: once the handler says no,
// the cancellation is what gets reported, whatever libcurl returned.
void SetUserCancelled(HttpResponse& response) {
  response.SetClientErrorType(CoreErrors::USER_CANCELLED);
  response.SetClientErrorMessage("Request cancelled by user's continuation handler");
}

}  // namespace

// Shared by all clients of the process, as is the libcurl state it stands for.
std::atomic<bool> CurlHttpClient::curlInitialized_{false};

// Settles the client's side only. SetTransportOptions still switches redirects off for a signed
// request, even under ALWAYS.
bool AllowsRedirects(const Client::ClientConfiguration& clientConfig) {
  switch (clientConfig.followRedirects) {
    case Client::FollowRedirectsPolicy::NEVER:
      return false;
    case Client::FollowRedirectsPolicy::ALWAYS:
      return true;
    default:
      return clientConfig.region != "zyl-global";
  }
}

CurlHttpClient::CurlHttpClient(const Client::ClientConfiguration& clientConfig)
    : CurlHttpClient(clientConfig, {}) {}

// A proxy counts as configured when its host is not empty; scheme, port and credentials alone do
// not switch it on. A negative total time limit is kept as 0, libcurl's value for no limit (-5
// becomes 0, 3000 stays), while the pool receives the configured number as it is.
CurlHttpClient::CurlHttpClient(const Client::ClientConfiguration& clientConfig,
                               CurlHandleContainer::HandleMaker makeHandle)
    : curlHandleContainer_(clientConfig.maxConnections, clientConfig.totalRequestTimeoutMs,
                           static_cast<int32_t>(clientConfig.connectTimeoutMs),
                           clientConfig.enableTcpKeepAlive, clientConfig.tcpKeepAliveIntervalMs,
                           clientConfig.requestTimeoutMs, clientConfig.lowSpeedLimit,
                           clientConfig.httpVersion, std::move(makeHandle)),
      allowSystemProxy_(clientConfig.useSystemProxy),
      isUsingProxy_(!clientConfig.proxyHost.empty()),
      proxyUserName_(clientConfig.proxyUserName),
      proxyPassword_(clientConfig.proxyPassword),
      proxyScheme_(SchemeMapper::ToString(clientConfig.proxyScheme)),
      proxyHost_(clientConfig.proxyHost),
      proxyPort_(clientConfig.proxyPort),
      nonProxyHosts_(JoinHosts(clientConfig.nonProxyHosts)),
      verifySSL_(clientConfig.verifySSL),
      caPath_(clientConfig.caPath),
      caFile_(clientConfig.caFile),
      disableExpectHeader_(clientConfig.disableExpectHeader),
      allowRedirects_(AllowsRedirects(clientConfig)),
      totalRequestTimeoutMs_(std::max<long>(clientConfig.totalRequestTimeoutMs, 0)),
      connectTimeoutMs_(static_cast<long>(clientConfig.connectTimeoutMs)) {
  // Logged once per client rather than per request, since the flag cannot change after
  // construction.
  if (!verifySSL_) {
    ZYL_LOGSTREAM(Warn, kCurlHttpClientTag,
                  "TLS peer and host verification are switched off for this client: any server "
                  "can pose as the endpoint.");
  }
}

// Does nothing after a successful call until CleanupGlobalState lowers the flag again.
void CurlHttpClient::InitGlobalState() {
  if (curlInitialized_) return;
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  // ssl_version is null in a libcurl built without TLS, and streaming a null char pointer is
  // undefined, so null texts are replaced before they reach the log.
  ZYL_LOGSTREAM(Info, kCurlHttpClientTag,
                "Initializing Curl library with version: "
                    << (version != nullptr && version->version ? version->version : "")
                    << ", ssl version: "
                    << (version != nullptr && version->ssl_version ? version->ssl_version : ""));
  curlInitialized_ = true;
  const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
  if (code != CURLE_OK) {
    ZYL_LOGSTREAM(Fatal, kCurlHttpClientTag, "Failed to init curl, return code " << code);
    // Lowered again so that a later call makes a new attempt instead of taking the failed set-up
    // for a finished one.
    curlInitialized_ = false;
  }
}

// To be called when no handle and no transfer is left, because curl_global_cleanup releases state
// that they use. InitGlobalState can set libcurl up again afterwards.
void CurlHttpClient::CleanupGlobalState() {
  curl_global_cleanup();
  curlInitialized_ = false;
}

// Adds nothing by default. MakeRequest calls it after its own options, so an override has the last
// word on them, apart from the error buffer, which is set later. Replacing a callback or its data
// pointer here would cut the transfer off from the contexts that MakeRequest reads afterwards.
void CurlHttpClient::OverrideOptionsOnConnectionHandle(CURL*) const {}

void CurlHttpClient::SetTransportOptions(CURL* handle, const HttpRequest& request) const {
  // With an empty path the option is left alone, and libcurl keeps the certificate location it was
  // built with or already has.
  if (!caPath_.empty()) curl_easy_setopt(handle, CURLOPT_CAPATH, caPath_.c_str());
  if (!caFile_.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kCurlReceiveBufferBytes);
  // Cookie engine on, no file: cookies live only within the handle until it is returned.
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  if (verifySSL_) {
    // The two checks complement each other: VERIFYPEER tests that the certificate chain leads to a
    // known authority, VERIFYHOST at 2 that the certificate names the host being contacted. The
    // SSLVERSION value below is a minimum, so TLS 1.3 can still be negotiated.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  } else {
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // A signed request would carry its signature and session token to a host nobody checked.
  const bool follow = allowRedirects_ && !IsSignedRequest(request);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  // libcurl calls the debug function only in verbose mode. LogCurlTrace looks at the log level
  // itself, so this stays on at every level.
  curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, LogCurlTrace);
  // Without a deadline on the thread, the handle keeps the time limits it came with.
  if (CurrentRequestDeadline()) {
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS,
                     LimitWithinDeadline(totalRequestTimeoutMs_, kCurlNoLimitMs));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     LimitWithinDeadline(connectTimeoutMs_, kCurlDefaultConnectTimeoutMs));
  }
  if (isUsingProxy_) {
    const std::string proxy = proxyScheme_ + "://" + proxyHost_;
    // libcurl copies string options, so the local string may go out of scope right after this.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPORT, static_cast<long>(proxyPort_));
    // One of the two is enough to send both, so a user name with an empty password still
    // authenticates.
    if (!proxyUserName_.empty() || !proxyPassword_.empty()) {
      curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxyUserName_.c_str());
      curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_NOPROXY, nonProxyHosts_.c_str());
  } else if (!allowSystemProxy_) {
    // No proxy at all, whatever the environment says.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  }
}

// Leaves before the transfer in two cases: a header list that cannot be built, which happens
// before a handle is taken, and a missing handle. From there on the code runs straight to the end,
// so a handle that was acquired is given back exactly once. New early returns below the
// acquisition would have to give it back themselves.
std::shared_ptr<HttpResponse> CurlHttpClient::MakeRequest(
    const std::shared_ptr<HttpRequest>& request, Utils::RateLimiter* readLimiter,
    Utils::RateLimiter* writeLimiter) {
  const std::string url = request->GetUri().GetURIString(true);
  auto response = std::make_shared<Standard::StandardHttpResponse>(request);
  ZYL_LOGSTREAM(Trace, kCurlHttpClientTag, "Making request to " << RedactedQueryParameters(url));
  // Paid before anything is sent; ReadBody pays for the body separately, as libcurl takes it.
  if (writeLimiter != nullptr) writeLimiter->Pay(request->GetSize());

  ZYL_LOGSTREAM(Trace, kCurlHttpClientTag, "Including headers:");
  // libcurl stores a pointer to this list and does not copy it, so the list must live until the
  // transfer has ended.
  HeaderList headers;
  const WipedLines lines{CurlHeaderLines(*request, disableExpectHeader_)};
  // An answer may echo any of them: what it says is stripped of them before anyone reads it.
  RememberSecretsOf(*request, url, lines.lines);
  for (const std::string& line : lines.lines) {
    ZYL_LOGSTREAM(Trace, kCurlHttpClientTag, LoggableHeaderLine(line));
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    // A failed append leaves the old list untouched and still owned by `headers`, so this return
    // wipes and frees it.
    if (appended == nullptr) {
      response->SetClientErrorType(CoreErrors::INTERNAL_FAILURE);
      response->SetClientErrorMessage("Failed to build the request's header list");
      ZYL_LOGSTREAM(Error, kCurlHttpClientTag, "Failed to build the request's header list");
      return response;
    }
    // From the second line on, `appended` is the pointer already held. A reset without the release
    // would run the deleter on the very list that is being kept.
    headers.release();
    headers.reset(appended);
  }

  CURL* handle = curlHandleContainer_.AcquireCurlHandle();
  // The response goes back as it was built, without a client error, so callers recognise this case
  // by the status.
  if (handle == nullptr) {
    ZYL_LOGSTREAM(Error, kCurlHttpClientTag, "No connection handle: the request was not made.");
    return response;
  }
  ZYL_LOGSTREAM(Debug, kCurlHttpClientTag, "Obtained connection handle " << static_cast<const void*>(handle));

  if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  SetOptCodeForHttpMethod(handle, *request);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // The path goes out as the URI renders it: "." and ".." in an object key are names, and
  // squashing them would send (and sign) another path.
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  // Shared by the body and the header callback: the header callback picks the stream that takes
  // the body, and the body callback counts bytesReceived, which is compared with the announced
  // length further down.
  CurlWriteContext writeContext;
  writeContext.client = this;
  writeContext.request = request.get();
  writeContext.response = response.get();
  writeContext.readLimiter = readLimiter;
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteResponseBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &writeContext);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, WriteResponseHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &writeContext);
  SetTransportOptions(handle, *request);

  // Keeps the upload's state between callback calls, such as whether the final chunk has gone out.
  // It carries the handle because ResumeStreamingUpload has to unpause it.
  CurlReadContext readContext;
  readContext.client = this;
  readContext.handle = handle;
  readContext.writeLimiter = writeLimiter;
  readContext.request = request.get();
  // Set even without a body: libcurl's own reader would read the host's standard input.
  const bool streaming = request->IsEventStreamRequest() && request->GetContentBody();
  // The streaming reader pauses the transfer while the stream has nothing to give; the plain one
  // waits in read() until the buffer is full or the body ends.
  curl_easy_setopt(handle, CURLOPT_READFUNCTION,
                   streaming ? ReadRequestBodyStreaming : ReadRequestBody);
  curl_easy_setopt(handle, CURLOPT_READDATA, &readContext);
  // libcurl rewinds the body through this when it has to send it again, for instance after a
  // reused connection turned out to be closed.
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, SeekRequestBody);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, &readContext);
  if (streaming) {
    // libcurl calls the progress function only with NOPROGRESS off, and that function is what
    // lifts the pause set by the streaming reader. Without it a paused upload would never go on.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ResumeStreamingUpload);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &readContext);
  } else if (request->GetContinueRequestHandler()) {
    // A caller that may stop the request is heard while the transfer waits for the peer too.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, StopUnlessContinuing);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &readContext);
  }

  OverrideOptionsOnConnectionHandle(handle);
  // Names what failed in a handshake; the handle never keeps it past this call.
  char failureDetail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, failureDetail);
  // Taken after the handle was acquired and the first payment made, so RequestLatency leaves out
  // those waits but includes the final flush of the body.
  const auto started = std::chrono::steady_clock::now();
  const CURLcode code =
      PerformStoppableTransfer(transferMultis_.For(handle), handle, CurrentRequestStop(),
                               [this, &request] { return ContinueRequest(*request); });
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  // Asked once more because libcurl's code does not tell a cancellation from a callback that
  // failed for another reason, such as a broken response stream.
  const bool shouldContinue = ContinueRequest(*request);
  if (code != CURLE_OK) {
    if (shouldContinue) {
      const std::string text = curl_easy_strerror(code);
      response->SetClientErrorType(CoreErrors::NETWORK_CONNECTION);
      response->SetClientErrorMessage(TransferFailureText(code, failureDetail, request->GetUri()));
      // An answer cut off after its status line is still the service's answer: its status is
      // kept, so the failure names what came back.
      long status = 0;
      if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
        response->SetResponseCode(static_cast<HttpResponseCode>(status));
      }
      ZYL_LOGSTREAM(Error, kCurlHttpClientTag, "Curl returned error code " << code << " - " << text);
    } else {
      SetUserCancelled(*response);
    }
  } else if (!shouldContinue) {
    // A reply that arrived whole is still reported as cancelled, without a status, though the
    // callbacks may have filled in its headers and body.
    SetUserCancelled(*response);
  } else {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response->SetResponseCode(static_cast<HttpResponseCode>(status));
    ZYL_LOGSTREAM(Debug, kCurlHttpClientTag, "Returned http response code " << status);
    char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
        contentType != nullptr) {
      response->SetContentType(contentType);
      ZYL_LOGSTREAM(Debug, kCurlHttpClientTag, "Returned content type " << contentType);
    }
    // libcurl gives -1 when no length was announced, as with a chunked reply, and nothing is
    // compared then. HEAD is left out because it announces the length of a body that is not sent.
    // With 1000 announced and 900 received, the response keeps its status and gets a
    // NETWORK_CONNECTION error as well.
    curl_off_t length = -1;
    if (request->GetMethod() != HttpMethod::HTTP_HEAD &&
        curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length != -1) {
      ZYL_LOGSTREAM(Trace, kCurlHttpClientTag, "Response content-length header: " << length);
      ZYL_LOGSTREAM(Trace, kCurlHttpClientTag, "Response body length: " << writeContext.bytesReceived);
      if (length != writeContext.bytesReceived) {
        response->SetClientErrorType(CoreErrors::NETWORK_CONNECTION);
        response->SetClientErrorMessage(
            "Response body length doesn't match the content-length header.");
        ZYL_LOGSTREAM(Error, kCurlHttpClientTag, "Response body length doesn't match the content-length header.");
      }
    }
    ZYL_LOGSTREAM(Debug, kCurlHttpClientTag, "Releasing curl handle " << static_cast<const void*>(handle));
  }

  RecordTransferMetrics(handle, *request);
  if (code != CURLE_OK) {
    // Drop comes before the destruction because the multi handles are keyed by the easy handle's
    // address: a new easy handle at the same address could otherwise be given the old entry.
    transferMultis_.Drop(handle);
    curlHandleContainer_.DestroyCurlHandle(handle);
  } else {
    // Cancellation or a length mismatch found after a good transfer does not cost the handle; only
    // libcurl's own code decides.
    curlHandleContainer_.ReleaseCurlHandle(handle);
  }

  std::iostream& body = response->GetResponseBody();
  // Done after failed transfers as well. A stream failure replaces an earlier client error, so
  // data that never reached its destination cannot pass for a complete body.
  body.flush();
  if (body.fail() || body.bad()) {
    const std::string message =
        "Failed to flush response stream (eof: " + std::to_string(Bit(body.eof())) +
        ", bad: " + std::to_string(Bit(body.bad())) + ")";
    response->SetClientErrorType(CoreErrors::INTERNAL_FAILURE);
    response->SetClientErrorMessage(message);
    ZYL_LOGSTREAM(Error, kCurlHttpClientTag, message);
  }
  AddMetric(*request, HttpClientMetricsType::RequestLatency,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)
                .count());
  return response;
}

}  // namespace Zyl::Http
