#pragma once
// An endpoint setting read by libcurl's URL parser, the one that also reads the request URLs the
// transfers are made with: what the connect checks, what the settings log may show and the
// address the clients are given all come from this one reading. An endpoint may leave out its
// scheme (the clients then speak TLS to it). Refused besides what the parser refuses: a blank at
// either end, an IPv6 zone id, port 0. A numeric IPv4 address with a final dot is read as the
// address, never handed to the resolver as a name.

#include <string>

namespace Zyl::Http {

struct EndpointUrl {
  // Read, of scheme http or https, and with neither a user name nor a password.
  bool usable = false;
  // A user name or password stands before "@" (the endpoint is not usable then).
  bool holdsCredentials = false;
  // Why an endpoint that is not usable is refused, without the endpoint's text; empty otherwise.
  std::string refusal;
  bool schemeWritten = false;
  std::string scheme;  // "http" or "https"; "https" when not written
  std::string host;    // an IPv6 address within brackets
  std::string port;    // empty when not written
  std::string rest;    // the path when it is more than "/", and "?" with the query

  // "scheme://host:port", the port the scheme's own when none is written.
  std::string Address() const;
  // The endpoint as the clients are given it: the scheme only where it was written.
  std::string Text() const;
};

EndpointUrl ReadEndpointUrl(const std::string& text);

// The refusal of a scheme other than http or https; a setting that takes fewer says its own.
inline constexpr char kSchemeRefusal[] = "its scheme must be http or https";

}  // namespace Zyl::Http
