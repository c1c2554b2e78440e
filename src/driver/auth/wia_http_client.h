#pragma once
// The integrated login of ADFS: one GET of the sign-on page in which libcurl answers the server's
// Negotiate challenge with a Kerberos ticket from the user's ticket cache (KRB5CCNAME or the
// default), with an empty user and password. Negotiate goes only to idp_host: never to a proxy,
// never to a redirect target, never with the ticket delegated.

#include <curl/curl.h>

#include <chrono>
#include <string>

class ConnectionSettings;

inline constexpr char kWiaUserAgent[] =
    "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.2; WOW64; Trident/6.0)";
inline constexpr char kWiaSignOnPath[] =
    "/adfs/ls/IdpInitiatedSignOn.aspx?loginToRp=urn:veltro:webservices";
inline constexpr int kWiaMostAttempts = 4;
inline constexpr std::chrono::milliseconds kWiaTimeLimit{60000};

class WiaHttpClient {
 public:
  // Throws std::runtime_error when libcurl gives no handle or idp_port is no port.
  explicit WiaHttpClient(const ConnectionSettings& settings,
                         std::chrono::milliseconds timeLimit = kWiaTimeLimit);
  ~WiaHttpClient();
  WiaHttpClient(const WiaHttpClient&) = delete;
  WiaHttpClient& operator=(const WiaHttpClient&) = delete;

  const std::string& Url() const { return url_; }
  CURL* Handle() const { return handle_; }

 private:
  CURL* handle_ = nullptr;
  std::string url_;
};

// The body of a 200 answer; empty after four refusals (401 or 407) or any other status. A 401
// that offers no Negotiate: std::runtime_error "Negotiate auth scheme is not supported."; a failed
// transfer: std::runtime_error "curlCode: <n>, <text>".
std::string MakeRequestWithWia(WiaHttpClient& client);

// The leading decimal digits of idp_port; none (or 0) means 443.
int WiaPort(const std::string& idpPort);
