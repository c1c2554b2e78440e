/*
 * Sends identity-provider requests over one libcurl handle and turns each outcome into a response
 * object. The constructor sets what holds for all requests (TLS, proxy, redirects, cookies, time
 * limits); MakeRequest adds the method, URL, headers and body, runs the transfer and takes back
 * the pointers to its own memory. During the transfer libcurl calls the two write functions, which
 * fill the response through the user pointer. The handle is shared state, so requests on one
 * client must run one after another.
 */
#include "driver/auth/http/curl_client.h"

#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "driver/zyl_logger.h"
#include "platform/wiped_text.h"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/client/core_errors.h"
#include "sdk/core/http/curl/transfer_failure_text.h"
#include "sdk/core/http/http_request.h"
#include "sdk/core/http/http_response.h"
#include "sdk/core/http/request_deadline.h"
#include "sdk/core/http/scheme.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/utils/string_utils.h"

namespace {

constexpr long kNoLimitMs = std::numeric_limits<long>::max();

// libcurl takes the hosts that bypass the proxy as one text: "a.example" and "b.example" become
// "a.example,b.example". An empty list gives "".
std::string JoinIdpNoProxyHosts(const std::vector<std::string>& hosts) {
  std::string joined;
  for (const std::string& host : hosts) {
    if (!joined.empty()) joined += ",";
    joined += host;
  }
  return joined;
}

// The body may carry a password or a client secret: read in one piece into a wiping block.
quarlo::platform::WipedString ReadWholeIdpRequestBody(const Zyl::Http::HttpRequest& request) {
  const auto& body = request.GetContentBody();
  if (!body) return {};
  // A stream that was read to its end before may still carry an error state, and tellg would then
  // report failure instead of the length.
  body->clear();
  body->seekg(0, std::ios::end);
  const std::streamoff size = body->tellg();
  body->seekg(0, std::ios::beg);
  quarlo::platform::WipedString text;
  if (size > 0) {
    text.resize(static_cast<size_t>(size));
    body->read(text.data(), size);
    // Cuts the text to what was really read, so a short read leaves no zero bytes at the end of
    // the body.
    text.resize(static_cast<size_t>(body->gcount()));
  } else if (size < 0) {
    // A stream that cannot tell its length: read through, each grown block wiped as it goes.
    body->clear();
    text.assign(std::istreambuf_iterator<char>(*body), std::istreambuf_iterator<char>());
  }
  body->clear();
  return text;
}

// The response a libcurl callback fills; null (logged) when either pointer is missing, and the
// callback then answers 0, which ends the transfer.
Zyl::Http::HttpResponse* IdpCallbackResponse(const char* data, void* userPointer,
                                             const char* callback) {
  if (data == nullptr || userPointer == nullptr) {
    QUARLO_LOG_AS_(callback, "Error. data or user_context is null-pointer. Exiting");
    return nullptr;
  }
  return static_cast<Zyl::Http::HttpResponse*>(userPointer);
}

}  // namespace

CurlHttpClient::CurlHttpClient(const Zyl::Client::ClientConfiguration& configuration,
                               std::chrono::seconds stallLimit) {
  handle_ = curl_easy_init();
  LOG_MSG("Log enter.");
  if (handle_ == nullptr) throw std::runtime_error("Failed to initialize CurlHttpClient.");

  InitializeCurlSSLOptions(handle_, configuration);

  if (!configuration.proxyHost.empty()) {
    // libcurl copies text options, so this local and the temporaries below need to live only until
    // each call returns. Lists and the post body are not copied and need more care.
    const std::string proxy =
        std::string(Zyl::Http::SchemeMapper::ToString(configuration.proxyScheme)) + "://" +
        configuration.proxyHost;
    curl_easy_setopt(handle_, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle_, CURLOPT_PROXYPORT, static_cast<long>(configuration.proxyPort));
    // One of the two is enough: a user name with an empty password is still passed on.
    if (!configuration.proxyUserName.empty() || !configuration.proxyPassword.empty()) {
      curl_easy_setopt(handle_, CURLOPT_PROXYUSERNAME, configuration.proxyUserName.c_str());
      curl_easy_setopt(handle_, CURLOPT_PROXYPASSWORD, configuration.proxyPassword.c_str());
    }
    if (!configuration.nonProxyHosts.empty()) {
      curl_easy_setopt(handle_, CURLOPT_NOPROXY,
                       JoinIdpNoProxyHosts(configuration.nonProxyHosts).c_str());
    }
  } else {
    // The empty text means no proxy at all, whatever the environment says.
    curl_easy_setopt(handle_, CURLOPT_PROXY, "");
  }

  curl_easy_setopt(handle_, CURLOPT_USERAGENT,
                   configuration.userAgent.empty() ? kIdpDefaultUserAgent
                                                   : configuration.userAgent.c_str());

  // Every policy other than NEVER follows redirects here, up to the limit below.
  if (configuration.followRedirects == Zyl::Client::FollowRedirectsPolicy::NEVER) {
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L);
  } else {
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 50L);
  }
  // A redirect to http would resend a posted password in clear.
  curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "https");

  // This sets the lowest version accepted; newer TLS versions can still be negotiated.
  curl_easy_setopt(handle_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Cookie engine on, in memory only.
  curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(handle_, CURLOPT_TCP_KEEPALIVE, 1L);
  // The host application's signal handlers stay its own.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(stallLimit.count()));
  // A name look-up that outlives the time limit is left to finish on its own; otherwise libcurl
  // waits for the system's resolver (10 s and more) before it reports the time-out.
  curl_easy_setopt(handle_, CURLOPT_QUICK_EXIT, 1L);
  // Works with the next option: a transfer slower than one byte per second for the whole stall
  // limit is ended, while a slow answer that keeps moving is not. With the default limit that
  // takes 60 seconds.
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallLimit.count()));

  if (const char* connectTo = std::getenv(kIdpConnectToVariable);
      connectTo != nullptr && *connectTo != '\0') {
    LOG_MSG("Identity-provider connections follow", kIdpConnectToVariable, ":", connectTo);
    // libcurl keeps only a pointer to this list, so it is a member and lives as long as the
    // handle.
    connectTo_ = curl_slist_append(nullptr, connectTo);
    curl_easy_setopt(handle_, CURLOPT_CONNECT_TO, connectTo_);
  }
}

CurlHttpClient::~CurlHttpClient() {
  if (handle_ != nullptr) {
    curl_easy_setopt(handle_, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_cleanup(handle_);
  }
  // Freed after the handle that points to it. A null list, the usual case without the variable, is
  // accepted.
  curl_slist_free_all(connectTo_);
}

void InitializeCurlSSLOptions(CURL* handle, const Zyl::Client::ClientConfiguration& configuration) {
  LOG_MSG("Log enter.");
  // An empty path or file leaves libcurl's own default for the certificate authorities in place.
  if (!configuration.caPath.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAPATH, configuration.caPath.c_str());
  }
  if (!configuration.caFile.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, configuration.caFile.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, configuration.verifySSL ? 1L : 0L);
  // The value 2 makes libcurl check that the certificate names the host. With verifySSL off,
  // neither the chain nor the name is checked.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, configuration.verifySSL ? 2L : 0L);
}

curl_slist* CreateCurlHeaderList(const Zyl::Http::HeaderValueCollection& headers) {
  LOG_MSG("Log enter.");
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) {
    const std::string line = name + ": " + value;
    // The append copies the line, so the local may go. On failure it returns null and leaves the
    // old list alone, which is why the result is held apart until checked: assigning it straight
    // to list would lose the lines so far.
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return list;
}

// libcurl may call this many times for one body, and each call appends its piece. A return value
// other than the number of bytes given ends the transfer as a write error.
size_t WriteDataCallback(char* data, size_t size, size_t count, void* userPointer) {
  Zyl::Http::HttpResponse* response = IdpCallbackResponse(data, userPointer, __func__);
  if (response == nullptr) return 0;
  const size_t bytes = size * count;
  response->GetResponseBody().write(data, static_cast<std::streamsize>(bytes));
  LOG_MSG("Curl message: <redacted>");
  LOG_MSG("Curl message size:", bytes);
  return bytes;
}

size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* userPointer) {
  Zyl::Http::HttpResponse* response = IdpCallbackResponse(data, userPointer, __func__);
  if (response == nullptr) return 0;
  const size_t bytes = size * count;
  const auto parts = Zyl::Utils::StringUtils::Split(std::string_view(data, bytes), ':', 2);
  // The status line "HTTP/1.1 200 OK" and the blank line that ends the headers have no colon and
  // are not stored, but their bytes still count as taken. When redirects are followed, the headers
  // of the responses on the way arrive here too and go into the same object.
  if (parts.size() == 2) {
    response->AddHeader(Zyl::Utils::StringUtils::Trim(parts[0]),
                        Zyl::Utils::StringUtils::Trim(parts[1]));
    LOG_MSG("Response header: <redacted>");
    LOG_MSG("Response header size:", bytes);
  }
  return bytes;
}

std::shared_ptr<Zyl::Http::HttpResponse> CurlHttpClient::MakeRequest(
    const std::shared_ptr<Zyl::Http::HttpRequest>& request, Zyl::Utils::RateLimiter*,
    Zyl::Utils::RateLimiter*) {
  LOG_MSG("Log enter.");
  auto response = std::make_shared<Zyl::Http::Standard::StandardHttpResponse>(request);

  const Zyl::Http::HeaderValueCollection headers = request->GetHeaders();
  const std::string uri = request->GetUri().GetURIString(true);
  // Must stay alive and unchanged until the transfer is over, as libcurl reads the body from this
  // memory.
  const quarlo::platform::WipedString body = ReadWholeIdpRequestBody(*request);

  curl_slist* headerList = CreateCurlHeaderList(headers);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headerList);
  // Any method other than POST goes out as GET, without the body.
  if (request->GetMethod() == Zyl::Http::HttpMethod::HTTP_POST) {
    curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    // The explicit size keeps libcurl from measuring the body up to its first zero byte. An empty
    // body is posted with length 0.
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
  } else {
    curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle_, CURLOPT_URL, uri.c_str());
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &WriteDataCallback);
  curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &WriteHeaderCallback);
  // The cast to the base comes before the pointer turns into void*, because the callbacks cast it
  // back to exactly that type.
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, static_cast<Zyl::Http::HttpResponse*>(response.get()));
  curl_easy_setopt(handle_, CURLOPT_HEADERDATA,
                   static_cast<Zyl::Http::HttpResponse*>(response.get()));

  // Within the deadline of the connect making this request; no limit otherwise.
  curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, Zyl::Http::LimitWithinDeadline(0, kNoLimitMs));
  // Says where a failed transfer was (the name look-up, the connect, the exchange).
  char failureDetail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, failureDetail);
  const CURLcode result = curl_easy_perform(handle_);
  // The buffer is a local of this call, so the handle must let go of it before the function
  // returns. Its text stays readable below.
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (result != CURLE_OK) {
    response->SetClientErrorType(Zyl::Client::CoreErrors::NETWORK_CONNECTION);
    response->SetClientErrorMessage(Zyl::Http::TransferFailureText(
        result, failureDetail, request->GetUri(), plainEndpointAdvice_.c_str()));
  } else {
    // An HTTP error such as 404 or 500 is a completed transfer and ends up here: callers have to
    // look at the response code, not only at the client error.
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    response->SetResponseCode(static_cast<Zyl::Http::HttpResponseCode>(status));
    LOG_MSG("response code:", status);
  }
  // Neither the list nor the body may outlive this call on the handle.
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, static_cast<char*>(nullptr));
  curl_slist_free_all(headerList);
  return response;
}
