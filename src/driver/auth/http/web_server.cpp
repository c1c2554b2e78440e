#include "driver/auth/http/web_server.h"

#include <chrono>
#include <istream>
#include <stdexcept>
#include <system_error>

#include "driver/auth/http/parser.h"
#include "driver/zyl_logger.h"

namespace {

constexpr char kListenerSuccessBody[] =
    "<!DOCTYPE html><html><body><p>Thank you for using Veltro Quarlo! You can now close this "
    "window.</p></body></html>";
constexpr char kListenerFailureBody[] =
    "<!DOCTYPE html><html><body><p>The request could not be understood by the server! Please "
    "check driver log files to debug issue.</p></body></html>";

std::string ListenerPage(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body;
}

}  // namespace

WEBServer::WEBServer(std::string state, std::string port, const std::string& timeout)
    : state(std::move(state)), port(std::move(port)), timeout(std::stoi(timeout)) {
  LOG_MSG("Log enter.");
}

WEBServer::~WEBServer() {
  LOG_MSG("Log enter.");
  stop.store(true);
  try {
    Join();
  } catch (const std::system_error& error) {
    LOG_ERROR("Listener thread could not be joined:", error.what());
  }
  listenSocket.Close();
}

void WEBServer::LaunchServer() {
  LOG_MSG("Log enter.");
  listener = std::thread(&WEBServer::ListenerThread, this);
}

void WEBServer::Join() {
  LOG_MSG("Log enter.");
  if (listener.joinable()) listener.join();
}

bool WEBServer::IsTimeout() const {
  LOG_MSG("Log enter.");
  return connections < 1;
}

std::string WEBServer::GetCode() const {
  LOG_MSG("Log enter.");
  return code;
}

std::string WEBServer::GetSamlResponse() const {
  LOG_MSG("Log enter.");
  return samlResponse;
}

void WEBServer::ListenerThread() {
  LOG_MSG("Log enter.");
  try {
    if (!WEBServerInit()) {
      LOG_MSG("Failed to initialize server.");
    } else {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
      listening.store(true);
      while (std::chrono::steady_clock::now() < end && !finished && !stop.load()) Listen();
    }
  } catch (const std::exception& error) {
    // Nothing may leave a thread; the owner sees a listener that ended without a post.
    LOG_ERROR("Listener stopped:", error.what());
  }
  ended.store(true);
}

bool WEBServer::WEBServerInit() {
  LOG_MSG("Log enter.");
  try {
    listenSocket.PrepareListenSocket(port);
    listenSocket.Register(selector);
    listenPort.store(listenSocket.GetListenPort());
    return true;
  } catch (const std::exception& error) {
    LOG_MSG("Got exception:", error.what());
    return false;
  }
}

void WEBServer::Listen() {
  LOG_MSG("Log enter.");
  if (selector.Select(1, 0)) HandleConnection();
}

void WEBServer::HandleConnection() {
  LOG_MSG("Log enter.");
  Socket connection(listenSocket.Accept());
  ++connections;
  if (!connection.IsValid() || !connection.SetNonBlocking()) return;
  // A parser per connection: a refused or cut-off connection leaves nothing behind for the next.
  Parser parser;
  SocketStream buffer(connection);
  std::istream stream(&buffer);
  const int result = parser.Parse(stream);
  if (result == 0) {
    KeepResultsOf(parser);
    const std::string page = ListenerPage("HTTP/1.1 200 OK", kListenerSuccessBody);
    connection.Send(page.data(), page.size(), 0);
  } else if (result == 1) {
    const std::string page = ListenerPage("HTTP/1.1 400 Bad Request", kListenerFailureBody);
    connection.Send(page.data(), page.size(), 0);
  }
}

void WEBServer::KeepResultsOf(const Parser& parser) {
  code = parser.RetrieveAuthCode(state);
  samlResponse = parser.RetrieveSamlResponse();
  finished = true;
}
