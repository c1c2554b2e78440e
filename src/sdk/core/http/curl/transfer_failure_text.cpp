#include "sdk/core/http/curl/transfer_failure_text.h"

namespace Zyl::Http {
namespace {

// What OpenSSL reports when the first bytes back are not a TLS record, as a plain-HTTP answer is.
constexpr const char* kNotATlsRecord = "wrong version number";
// What the text says of such an answer; the retry rules look for it.
constexpr const char* kPlainEndpointAnswer = "the endpoint does not speak TLS";

// What to check after a failed handshake; empty for every other failure.
std::string HandshakeAdvice(CURLcode code, const std::string& detail,
                            const char* plainEndpointAdvice) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
      // Only an answer that is not TLS tells of a plain endpoint; a handshake cut short (a reset,
      // a closed connection) says nothing about the scheme.
      if (detail.find(kNotATlsRecord) != std::string::npos) {
        return std::string(kPlainEndpointAnswer) + "; " +
               (plainEndpointAdvice != nullptr
                    ? plainEndpointAdvice
                    : "if the endpoint is plain HTTP, write http:// instead of https://");
      }
      return "the TLS handshake failed; check that the endpoint speaks TLS on this port";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the endpoint's certificate is not trusted; check that it names the host and that "
             "the trusted certificates hold its authority";
    default:
      return {};
  }
}

// Where the transfer was when it failed, as the text names the endpoint: before a connection
// stood (the name look-up, the connect, the handshake) or in the exchange over it.
const char* PhaseOf(CURLcode code, const std::string& detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return " while resolving the name of ";
    case CURLE_OPERATION_TIMEDOUT:
      if (detail.rfind("Resolving timed out", 0) == 0) return " while resolving the name of ";
      if (detail.rfind("Connection timed out", 0) == 0) return " while connecting to ";
      return " while waiting for an answer from ";
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return " while connecting to ";
    default:
      return " in the exchange with ";
  }
}

}  // namespace

std::string EndpointOf(const URI& uri) {
  return std::string(SchemeMapper::ToString(uri.GetScheme())) + "://" + uri.GetAuthority() + ":" +
         std::to_string(uri.GetPort());
}

bool ShowsPlainEndpoint(const std::string& text) {
  return text.find(kPlainEndpointAnswer) != std::string::npos;
}

std::string TransferFailureText(CURLcode code, const std::string& detail, const URI& uri,
                                const char* plainEndpointAdvice) {
  std::string text = "curlCode: " + std::to_string(code) + ", " + curl_easy_strerror(code) +
                     PhaseOf(code, detail) + EndpointOf(uri);
  const std::string advice = HandshakeAdvice(code, detail, plainEndpointAdvice);
  if (!advice.empty()) text += ": " + advice;
  return text;
}

}  // namespace Zyl::Http
