/*
 * Decides whether an endpoint override may use plain http. CheckSignInEndpointOverride tests the
 * scheme first, then cuts the host out of the URL and asks whether it is loopback; a refusal is
 * logged and thrown.
 */
#include "driver/auth/sign_in_endpoint_rule.h"

#include <arpa/inet.h>
#include <strings.h>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

constexpr char kPlainHttpPrefix[] = "http://";

// The host of an http URL: between "//" and the first '/', '?' or '#', without user information
// and port.
std::string PlainHttpEndpointHost(const std::string& url) {
  const size_t start = sizeof(kPlainHttpPrefix) - 1;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // An IPv6 literal holds colons itself, so it is cut at its bracket before the port search:
  // "[::1]:8080" yields "[::1]".
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return authority.substr(0, close == std::string::npos ? std::string::npos : close + 1);
  }
  const size_t colon = authority.find(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

}  // namespace

bool IsLoopbackEndpointHost(const std::string& host) {
  std::string bare = host;
  // inet_pton takes addresses without brackets.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  if (strcasecmp(bare.c_str(), "localhost") == 0) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsHttpUrlToLoopbackHost(const std::string& url) {
  return strncasecmp(url.c_str(), kPlainHttpPrefix, sizeof(kPlainHttpPrefix) - 1) == 0 &&
         IsLoopbackEndpointHost(PlainHttpEndpointHost(url));
}

void CheckSignInEndpointOverride(const std::string& settingKey, const std::string& url) {
  if (strncasecmp(url.c_str(), kPlainHttpPrefix, sizeof(kPlainHttpPrefix) - 1) != 0) return;
  if (IsLoopbackEndpointHost(PlainHttpEndpointHost(url))) return;
  // Names the setting but not the URL, which may carry user information.
  const std::string message = "The setting " + settingKey +
                              " names an http endpoint that is not on this machine; sign-in "
                              "endpoints must use https.";
  LOG_ERROR(message);
  THROW_SQL_EXCEPTION(message, "HY000");
}
