#include "driver/auth/http/web_server.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "driver/auth/http/parser.h"
#include "driver/zyl_logger.h"
#include "platform/loopback_peer_owner.h"

namespace {

constexpr char kListenerSuccessBody[] =
    "<!DOCTYPE html><html><body><p>Thank you for using Veltro Quarlo! You can now close this "
    "window.</p></body></html>";
constexpr char kListenerFailureBody[] =
    "<!DOCTYPE html><html><body><p>The request could not be understood by the server! Please "
    "check driver log files to debug issue.</p></body></html>";

// A free port of 127.0.0.1 whose ::1 twin another program holds is given back for another; this
// many tries, then the sign-in fails.
constexpr int kAnyPortAttempts = 16;

std::string TakenAddressMessage(const std::string& address, const std::string& port) {
  return "The loopback address " + address + ":" + port + " is in use by another program.";
}

// The English text of an errno, whatever language the host application chose.
std::string ErrorText(int error) {
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

// Failures of accept that belong to the one connection it took (it was reset or went wrong on the
// way): the next connection may be accepted at once.
bool IsConnectionsOwnFailure(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Whether an accepted connection can never bring a request: its peer closed it before sending a
// byte, or it failed. Serving it would read nothing and close it, so it is closed at once, unread,
// with no owner to ask for: a connect-and-close flood costs a system call per connection, not a
// look-up, and holds no descriptor of the round's share.
bool EndedBeforeAByte(int handle) {
  char byte = 0;
  for (;;) {
    const ssize_t got = recv(handle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got > 0) return false;
    if (got == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

// The connections the round starting now may hold; the application may change its limit at any
// time.
std::size_t AcceptsPerRound() {
  constexpr rlim_t kMost = 2 * SOMAXCONN;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
  return static_cast<std::size_t>(
      std::clamp<rlim_t>(limit.rlim_cur / WEBServer::kDescriptorShare, 1, kMost));
}

std::string ListenerPage(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + body;
}

}  // namespace

WEBServer::WEBServer(Answer answer, std::string state, std::string port, const std::string& timeout,
                     std::chrono::milliseconds requestWindow)
    : answer(answer),
      state(std::move(state)),
      port(std::move(port)),
      timeout(std::stoi(timeout)),
      requestWindow(requestWindow),
      peerOwners(quarlo::platform::LoopbackPeerOwners) {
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
  listenSocket6.Close();
  quarlo::platform::WipeText(code);
  quarlo::platform::WipeText(samlResponse);
}

void WEBServer::LaunchServer() {
  LOG_MSG("Log enter.");
  listener = std::thread(&WEBServer::ListenerThread, this);
}

void WEBServer::Join() {
  LOG_MSG("Log enter.");
  if (listener.joinable()) listener.join();
}

std::string WEBServer::GetStartFailure() const {
  LOG_MSG("Log enter.");
  return ended.load() ? startFailure : std::string();
}

std::string WEBServer::GetFailure() const {
  LOG_MSG("Log enter.");
  return failure;
}

bool WEBServer::IsTimeout() const {
  LOG_MSG("Log enter.");
  return !finished;
}

const quarlo::platform::WipedString& WEBServer::GetCode() const {
  LOG_MSG("Log enter.");
  return code;
}

const quarlo::platform::WipedString& WEBServer::GetSamlResponse() const {
  LOG_MSG("Log enter.");
  return samlResponse;
}

void WEBServer::ListenerThread() {
  LOG_MSG("Log enter.");
  try {
    if (!WEBServerInit()) {
      LOG_MSG("Failed to initialize server.");
    } else {
      checkPeers =
          quarlo::platform::SystemPeerOwnerSource() != quarlo::platform::PeerOwnerSource::kNone;
      if (!checkPeers) {
        LOG_MSG(
            "Warning: this system names no owner of a loopback connection; connections of "
            "every local user are served.");
      }
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
      listening.store(true);
      while (std::chrono::steady_clock::now() < deadline && !finished && !stop.load() &&
             failure.empty()) {
        Listen();
      }
      if (!finished && failure.empty()) {
        LOG_MSG("No answer came in time; connections:", connections, "refused:", refusedConnections,
                "ended before a byte:", endedBeforeAByte);
      }
    }
  } catch (const std::exception& error) {
    // Nothing may leave a thread; the owner sees a listener that ended without a post.
    LOG_ERROR("Listener stopped:", error.what());
  }
  // The connections still open end with the wait, not with the owner.
  while (!open.empty()) CloseConnection(open.size() - 1);
  ended.store(true);
}

bool WEBServer::WEBServerInit() {
  LOG_MSG("Log enter.");
  try {
    PrepareSockets();
    listenSocket.Register(selector);
    if (listenSocket6.IsValid()) listenSocket6.Register(selector);
    listenPort.store(listenSocket.GetListenPort());
    return true;
  } catch (const std::exception& error) {
    LOG_MSG("Got exception:", error.what());
    startFailure = error.what();
    listenSocket.Close();
    listenSocket6.Close();
    return false;
  }
}

void WEBServer::PrepareSockets() {
  LOG_MSG("Log enter.");
  for (int attempt = 1;; ++attempt) {
    try {
      listenSocket.PrepareListenSocket(port, kLoopbackIpv4);
    } catch (const std::runtime_error&) {
      if (listenSocket.LastError() == EADDRINUSE) {
        throw std::runtime_error(TakenAddressMessage(kLoopbackIpv4, port));
      }
      throw;
    }
    const std::string bound = std::to_string(listenSocket.GetListenPort());
    try {
      listenSocket6.PrepareListenSocket(bound, kLoopbackIpv6);
      return;
    } catch (const std::runtime_error&) {
      const int error = listenSocket6.LastError();
      if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) {
        LOG_MSG("The host has no IPv6 loopback; listening on 127.0.0.1 only.");
        return;
      }
      if (error != EADDRINUSE) throw;
    }
    listenSocket.Close();
    if (port != "0" || attempt == kAnyPortAttempts) {
      throw std::runtime_error(TakenAddressMessage("[::1]", bound));
    }
  }
}

void WEBServer::Listen() {
  const auto now = std::chrono::steady_clock::now();
  CloseExpiredConnections(now);
  if (acceptResumesAt && *acceptResumesAt <= now) ResumeAccepting();
  // Woken at the next connection's end of window, at the end of a pause of accepting, and at
  // least every second for the stop flag.
  auto wake = std::min(deadline, now + std::chrono::seconds(1));
  for (const auto& connection : open) wake = std::min(wake, connection->Deadline());
  if (acceptResumesAt) wake = std::min(wake, *acceptResumesAt);
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, {}));
  if (!selector.Select(0, static_cast<long>(wait.count()) * 1000)) {
    if (selector.LastError() != 0) {
      PauseAfterFailedWait(selector.LastError());
    } else {
      waitBackOff.Succeed();
    }
    return;
  }
  waitBackOff.Succeed();
  // The open connections first: those accepted below have nothing to read yet.
  ReadConnections();
  if (finished) return;
  // Whatever leaves this round unserved, an exception included, is closed with the arrivals.
  std::vector<Arrival> arrivals;
  AcceptConnections(arrivals);
  ServeArrivals(arrivals);
}

std::optional<std::chrono::milliseconds> WEBServer::NextPause(
    BackOff& backOff, const char* step, const char* retrying, int error,
    std::chrono::steady_clock::time_point now) {
  const std::chrono::milliseconds pause = backOff.Fail(now);
  if (backOff.Exhausted(now)) {
    failure = std::string("The loopback listener cannot ") + step + ": " + ErrorText(error);
    LOG_ERROR(failure);
    return std::nullopt;
  }
  LOG_MSG(retrying, "failed; trying again after", pause.count(), "ms:", ErrorText(error));
  return pause;
}

void WEBServer::PauseAfterFailedWait(int error) {
  const auto now = std::chrono::steady_clock::now();
  const auto pause =
      NextPause(waitBackOff, "wait for connections", "Waiting for connections", error, now);
  if (!pause) return;
  std::this_thread::sleep_for(
      std::min<std::chrono::steady_clock::duration>(*pause, deadline - now));
}

void WEBServer::PauseAccepting(int error) {
  const auto now = std::chrono::steady_clock::now();
  const auto pause =
      NextPause(acceptBackOff, "accept connections", "Accepting a connection", error, now);
  if (!pause) return;
  // The connection stays queued and the listening socket readable: out of the wait, or poll
  // would return at once.
  selector.Unregister(listenSocket.Handle());
  if (listenSocket6.IsValid()) selector.Unregister(listenSocket6.Handle());
  acceptResumesAt = now + *pause;
}

void WEBServer::ResumeAccepting() {
  acceptResumesAt.reset();
  listenSocket.Register(selector);
  if (listenSocket6.IsValid()) listenSocket6.Register(selector);
}

WEBServer::Arrival::~Arrival() {
  if (handle >= 0) close(handle);
}

WEBServer::Arrival::Arrival(Arrival&& other) noexcept
    : handle(std::exchange(other.handle, -1)), acceptedAt(other.acceptedAt) {}

int WEBServer::Arrival::Release() { return std::exchange(handle, -1); }

void WEBServer::AcceptConnections(std::vector<Arrival>& arrivals) {
  bool more = selector.IsReadable(listenSocket.Handle());
  bool more6 = listenSocket6.IsValid() && selector.IsReadable(listenSocket6.Handle());
  // Bounded in time and in count: however fast another user connects, the owners of what came
  // are asked for within the span, and the descriptors held meanwhile leave the application the
  // rest of its limit; what still waits goes to the next round.
  const auto endsAt = std::chrono::steady_clock::now() + kAcceptRoundSpan;
  const std::size_t most = AcceptsPerRound();
  const auto room = [&] { return arrivals.size() < most && !acceptResumesAt; };
  while ((more || more6) && room() && std::chrono::steady_clock::now() < endsAt) {
    if (more) more = AcceptOne(listenSocket, arrivals);
    if (more6 && room()) more6 = AcceptOne(listenSocket6, arrivals);
  }
}

bool WEBServer::AcceptOne(Socket& listening, std::vector<Arrival>& arrivals) {
  const int handle = listening.Accept();
  if (handle < 0) {
    const int error = listening.LastError();
    if (IsConnectionsOwnFailure(error)) return true;
    if (error == EAGAIN || error == EWOULDBLOCK) return false;
    // Out of descriptors while holding this round's connections: they are judged and closed
    // first, and the next round accepts again.
    if ((error == EMFILE || error == ENFILE) && !arrivals.empty()) return false;
    PauseAccepting(error);
    return false;
  }
  acceptBackOff.Succeed();
  Arrival arrival(handle, std::chrono::steady_clock::now());
  // Closed with the arrival, here: it takes nothing of the round's share.
  if (EndedBeforeAByte(handle)) {
    ++endedBeforeAByte;
    return true;
  }
  arrivals.push_back(std::move(arrival));
  return true;
}

void WEBServer::ServeArrivals(std::vector<Arrival>& arrivals) {
  // Those whose peer has closed them since their accept need no look-up either: closed first.
  std::vector<Arrival> live;
  live.reserve(arrivals.size());
  for (Arrival& arrival : arrivals) {
    if (EndedBeforeAByte(arrival.Handle())) {
      ++endedBeforeAByte;
      const Arrival ended(std::move(arrival));
    } else {
      live.push_back(std::move(arrival));
    }
  }
  arrivals.swap(live);
  if (arrivals.empty()) return;
  if (!checkPeers) {
    for (Arrival& arrival : arrivals) Serve(arrival);
    return;
  }
  std::vector<int> handles;
  handles.reserve(arrivals.size());
  for (const Arrival& arrival : arrivals) handles.push_back(arrival.Handle());
  const std::vector<std::optional<uid_t>> owners = peerOwners(handles);
  for (std::size_t index = 0; index < arrivals.size(); ++index) {
    const std::optional<uid_t> owner = index < owners.size() ? owners[index] : std::nullopt;
    if (owner && *owner == geteuid()) {
      Serve(arrivals[index]);
      continue;
    }
    // Unread and not counted: another user's connections can neither post nor crowd out ours.
    if (owner) {
      LOG_MSG("Closed a connection of another user unread; its user id:", *owner);
    } else {
      LOG_MSG("Closed a connection unread: the system names no owner of its other end.");
    }
    ++refusedConnections;
    const Arrival refused(std::move(arrivals[index]));
  }
}

void WEBServer::Serve(Arrival& arrival) {
  ++connections;
  if (open.size() >= kMaxOpenConnections) {
    LOG_MSG("Too many connections open; closing the oldest.");
    CloseConnection(0);
  }
  // The window runs from the connection's own accept. The connection takes the handle over
  // once it stands; until then the arrival closes it.
  auto connection = std::make_unique<ListenerConnection>(
      -1, std::min(deadline, arrival.AcceptedAt() + requestWindow));
  connection->Connection().Adopt(arrival.Release());
  open.push_back(std::move(connection));
  open.back()->Connection().Register(selector);
}

void WEBServer::ReadConnections() {
  for (std::size_t index = 0; index < open.size() && !finished;) {
    Socket& socket = open[index]->Connection();
    if (selector.IsReadable(socket.Handle()) &&
        open[index]->Read() == ListenerConnection::Progress::kEnded) {
      FinishConnection(index);
    } else {
      ++index;
    }
  }
}

void WEBServer::CloseExpiredConnections(std::chrono::steady_clock::time_point now) {
  for (std::size_t index = 0; index < open.size() && !finished;) {
    if (open[index]->Deadline() <= now) {
      LOG_MSG("A connection did not deliver its request in time.");
      FinishConnection(index);
    } else {
      ++index;
    }
  }
}

void WEBServer::FinishConnection(std::size_t index) {
  LOG_MSG("Log enter.");
  ListenerConnection& connection = *open[index];
  // A parser per connection: a refused or cut-off connection leaves nothing behind for the next.
  Parser parser;
  const int result = parser.Parse(connection.Request());
  if (result != 2) {
    const bool taken = result == 0 && TakeAnswer(parser);
    if (result == 0 && !taken) {
      LOG_MSG("The post carries no answer of this sign-in; still waiting.");
    }
    const bool usable = taken && (!code.empty() || !samlResponse.empty());
    const std::string page = usable
                                 ? ListenerPage("HTTP/1.1 200 OK", kListenerSuccessBody)
                                 : ListenerPage("HTTP/1.1 400 Bad Request", kListenerFailureBody);
    connection.Connection().Send(page.data(), page.size(), 0);
  }
  CloseConnection(index);
}

void WEBServer::CloseConnection(std::size_t index) {
  selector.Unregister(open[index]->Connection().Handle());
  open.erase(open.begin() + static_cast<std::ptrdiff_t>(index));
}

bool WEBServer::TakeAnswer(const Parser& parser) {
  if (answer == Answer::kSamlResponse) {
    quarlo::platform::WipedString response = parser.RetrieveSamlResponse();
    if (response.empty()) return false;
    samlResponse.swap(response);
  } else {
    // The state ties a post to this sign-in; a post without it is someone else's.
    const auto posted = parser.BodyParameters().find("state");
    if (posted == parser.BodyParameters().end() || std::string_view(posted->second) != state) {
      return false;
    }
    quarlo::platform::WipedString postedCode = parser.RetrieveAuthCode(state);
    code.swap(postedCode);
  }
  finished = true;
  return true;
}
