// The browser of the browser sign-in tests, started by the driver under the name "xdg-open" (a
// test puts its folder first on PATH). It opens the URL over HTTPS (trusting the test authority
// in QUARLO_SCRIPTED_BROWSER_CA), follows redirects, and submits the page's first form as a
// browser does: fields url-encoded with line breaks as CR LF, posted to the form's action with the
// form content type and the exact length. A page without a form ends it, like a closed window.
//
// QUARLO_IDP_CONNECT_TO ("host:port:address:port", as the driver's identity-provider client
// reads it) sends the connections for that host and port to the address and port while the host
// name stays in the request and in the certificate check, so a fixed public authority is served by
// the local service. QUARLO_SCRIPTED_BROWSER_CONNECT_TO, when set, is taken instead: the browser
// then reaches the authority while the driver's client does not.
//
// QUARLO_SCRIPTED_BROWSER_LOCALHOST, when set, is the address that "localhost" resolves to for
// the form post (as a browser that tries ::1 first does); else 127.0.0.1.
//
// What happened goes to files named by QUARLO_SCRIPTED_BROWSER_RECORD (a path prefix), each
// written aside and renamed: ".url" (the URL it was given), then one of ".answer" (the listener's
// answer bytes), ".closed" (no form) or ".unreachable" (the page could not be fetched).
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <httplib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string BrowserEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void RecordBrowserOutcome(const std::string& suffix, const std::string& contents) {
  const std::string prefix = BrowserEnvironment("QUARLO_SCRIPTED_BROWSER_RECORD");
  if (prefix.empty()) return;
  const std::string aside = prefix + suffix + ".part";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  std::rename(aside.c_str(), (prefix + suffix).c_str());
}

// The value of `name` in one tag, quoted with either quote or bare; entities decoded.
std::optional<std::string> TagAttribute(const std::string& tag, const std::string& name) {
  size_t at = 0;
  while ((at = tag.find(name, at)) != std::string::npos) {
    const bool starts = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    size_t cursor = at + name.size();
    while (cursor < tag.size() && tag[cursor] == ' ') ++cursor;
    if (!starts || cursor >= tag.size() || tag[cursor] != '=') {
      at += name.size();
      continue;
    }
    ++cursor;
    while (cursor < tag.size() && tag[cursor] == ' ') ++cursor;
    std::string raw;
    if (cursor < tag.size() && (tag[cursor] == '"' || tag[cursor] == '\'')) {
      const size_t close = tag.find(tag[cursor], cursor + 1);
      raw = tag.substr(cursor + 1, close - cursor - 1);
    } else {
      const size_t end = tag.find_first_of(" />", cursor);
      raw = tag.substr(cursor, end - cursor);
    }
    std::string decoded;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        decoded += raw[i];
        continue;
      }
      const size_t semicolon = raw.find(';', i);
      const std::string entity = raw.substr(i + 1, semicolon - i - 1);
      if (entity == "amp")
        decoded += '&';
      else if (entity == "lt")
        decoded += '<';
      else if (entity == "gt")
        decoded += '>';
      else if (entity == "quot")
        decoded += '"';
      else if (entity == "apos" || entity == "#39")
        decoded += '\'';
      else if (entity.size() > 1 && entity[0] == '#') {
        decoded += static_cast<char>(entity[1] == 'x' ? std::stoi(entity.substr(2), nullptr, 16)
                                                      : std::stoi(entity.substr(1)));
      } else {
        decoded += raw.substr(i, semicolon - i + 1);
      }
      i = semicolon;
    }
    return decoded;
  }
  return std::nullopt;
}

struct PageForm {
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::optional<PageForm> FirstForm(const std::string& page) {
  const size_t start = page.find("<form");
  if (start == std::string::npos) return std::nullopt;
  const size_t end = page.find("</form>", start);
  const std::string form =
      page.substr(start, end == std::string::npos ? std::string::npos : end - start);
  PageForm result;
  result.action = TagAttribute(form.substr(0, form.find('>')), "action").value_or("");
  for (size_t at = 0; (at = form.find("<input", at)) != std::string::npos; ++at) {
    const std::string tag = form.substr(at, form.find('>', at) - at);
    const auto name = TagAttribute(tag, "name");
    if (!name || TagAttribute(tag, "type").value_or("") == "submit") continue;
    result.fields.emplace_back(*name, TagAttribute(tag, "value").value_or(""));
  }
  return result;
}

// application/x-www-form-urlencoded as a browser writes it: line breaks become CR LF first.
std::string FormEncode(const std::string& text) {
  std::string normalised;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\r' || text[i] == '\n') {
      normalised += "\r\n";
    } else {
      normalised += text[i];
    }
  }
  std::string encoded;
  char escape[4];
  for (const unsigned char c : normalised) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      std::snprintf(escape, sizeof(escape), "%%%02X", c);
      encoded += escape;
    }
  }
  return encoded;
}

// The listener's whole answer to a form post to http://127.0.0.1:<port>/<path> (or localhost).
std::string PostToLoopback(const std::string& action, const std::string& body) {
  std::string prefix = "http://127.0.0.1:";
  if (action.rfind(prefix, 0) != 0) prefix = "http://localhost:";
  if (action.rfind(prefix, 0) != 0) return {};
  const size_t slash = action.find('/', prefix.size());
  const std::string port = action.substr(prefix.size(), slash - prefix.size());
  const std::string path = slash == std::string::npos ? "/" : action.substr(slash);
  std::string host = "127.0.0.1";
  const std::string localhost = BrowserEnvironment("QUARLO_SCRIPTED_BROWSER_LOCALHOST");
  if (prefix == "http://localhost:" && !localhost.empty()) host = localhost;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* address = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &address) != 0) return {};
  const int fd = socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval limit{120, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string answer;
  const bool connected = connect(fd, address->ai_addr, address->ai_addrlen) == 0;
  freeaddrinfo(address);
  if (connected) {
    const std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) +
                                "\r\nOrigin: null\r\nCookie: session=local-app-secret\r\n\r\n" +
                                body;
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof(buffer), 0)) > 0;) answer.append(buffer, n);
  }
  close(fd);
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = argv[1];
  RecordBrowserOutcome(".url", url);
  // scheme://host:port, then the rest.
  const size_t authorityEnd = url.find('/', url.find("//") + 2);
  const std::string origin = url.substr(0, authorityEnd);
  const std::string target = authorityEnd == std::string::npos ? "/" : url.substr(authorityEnd);
  std::string mappedOrigin = origin;
  std::map<std::string, std::string> addresses;
  std::string connectTo = BrowserEnvironment("QUARLO_SCRIPTED_BROWSER_CONNECT_TO");
  if (connectTo.empty()) connectTo = BrowserEnvironment("QUARLO_IDP_CONNECT_TO");
  if (const size_t first = connectTo.find(':'); first != std::string::npos) {
    const size_t second = connectTo.find(':', first + 1);
    const size_t third = connectTo.find(':', second + 1);
    const std::string host = connectTo.substr(0, first);
    const std::string port = connectTo.substr(first + 1, second - first - 1);
    if (third != std::string::npos &&
        (origin == "https://" + host + (port == "443" ? "" : ":" + port) ||
         origin == "https://" + host + ":" + port)) {
      addresses[host] = connectTo.substr(second + 1, third - second - 1);
      mappedOrigin = "https://" + host + ":" + connectTo.substr(third + 1);
    }
  }
  httplib::Client client(mappedOrigin);
  client.set_hostname_addr_map(addresses);
  const std::string ca = BrowserEnvironment("QUARLO_SCRIPTED_BROWSER_CA");
  if (!ca.empty()) client.set_ca_cert_path(ca.c_str());
  client.enable_server_certificate_verification(true);
  client.set_follow_location(true);
  client.set_connection_timeout(10);
  const auto page = client.Get(target);
  if (!page || page->status != 200) {
    RecordBrowserOutcome(".unreachable", page ? std::to_string(page->status) : "no answer");
    return 0;
  }
  const auto form = FirstForm(page->body);
  if (!form) {
    RecordBrowserOutcome(".closed", page->body);
    return 0;
  }
  std::string body;
  for (const auto& [name, value] : form->fields) {
    if (!body.empty()) body += '&';
    body += FormEncode(name) + "=" + FormEncode(value);
  }
  RecordBrowserOutcome(".answer", PostToLoopback(form->action, body));
  return 0;
}
