#pragma once
// The loopback listener of the browser sign-ins: on a thread of its own it listens on one port of
// both loopback addresses, 127.0.0.1 and (where the host has it) ::1, since a browser may resolve
// localhost to either and an address left free is one that another local user could take. It
// serves only the programs of its own user: a connection whose other end belongs to another user,
// or to nobody the system can name, is closed as it is accepted, unread, and counts toward no
// limit (only where the system names no owners at all is every connection served, with a warning
// in the log). A connection its peer closed before sending a byte (or that failed) can bring no
// request: it is closed as it is accepted, or before the look-up, with no owner asked for, so a
// connect-and-close flood costs a system call per connection and drains faster than it comes.
// Each round accepts what is waiting, for at most kAcceptRoundSpan and at most a share of the
// descriptors the process may open (its soft limit over kDescriptorShare, so no flood takes the
// application's own; the connections closed as accepted hold none of it), and then asks for the
// owners of all of it together, one read of the connection tables where they are the source, so
// no look-up stands between one accept and the next or before the reading of a connection already
// served, and a connection waits about two look-ups when those before it fit one round. An accepted
// connection is closed on every path, an exception before it is served included. The user's own
// programs are served side by side: each must deliver its whole request within a short window of
// its own, and past kMaxOpenConnections the oldest is closed, so neither a connection that trickles
// nor a flood of them keeps the browser's answer waiting. It stops at the first form post ("POST
// /quarlo") that carries this sign-in's answer, at the time-out, when its owner destroys it, or
// when it has been unable to wait or to accept for BackOff::kGiveUpAfter (GetFailure then says
// why). Any other post gets the failure page and the wait goes on. The owner reads the results
// after Join.

#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/auth/http/back_off.h"
#include "driver/auth/http/listener_connection.h"
#include "driver/auth/http/selector.h"
#include "driver/auth/http/socket.h"
#include "platform/wiped_text.h"

class Parser;

class WEBServer {
 public:
  // What ends the wait: a post whose `state` is the expected one (its `code`, or none when the
  // identity provider posts a refusal), or a post of a non-empty `SAMLResponse`.
  enum class Answer { kAuthorizationCode, kSamlResponse };

  // Connections open at once; one more closes the oldest.
  static constexpr std::size_t kMaxOpenConnections = 16;
  // How long one round goes on accepting before the owners of what it took are asked for.
  static constexpr std::chrono::milliseconds kAcceptRoundSpan{50};
  // A round holds at most the soft limit of open descriptors, read as it starts, divided by this
  // (at least one connection, at most two full accept queues).
  static constexpr rlim_t kDescriptorShare = 8;
  // From its accept, the time a connection has for its whole request; a browser's post takes
  // milliseconds.
  static constexpr std::chrono::milliseconds kRequestWindow{5000};

  // `timeout` is whole seconds as decimal text; std::invalid_argument / std::out_of_range from
  // the standard conversion when it is not a 32-bit number. Starts no thread.
  WEBServer(Answer answer, std::string state, std::string port, const std::string& timeout,
            std::chrono::milliseconds requestWindow = kRequestWindow);
  // Stops the listener (within about a second), joins it and closes the sockets.
  ~WEBServer();
  WEBServer(const WEBServer&) = delete;
  WEBServer& operator=(const WEBServer&) = delete;

  // Who holds the other ends of accepted connections, one entry each (nullopt: nobody named).
  using PeerOwnerLookUp =
      std::function<std::vector<std::optional<uid_t>>(const std::vector<int>& handles)>;
  // Before LaunchServer: the look-up in place of the system's (a test's, which fails or counts).
  void SetPeerOwnerLookUp(PeerOwnerLookUp lookUp) { peerOwners = std::move(lookUp); }

  // std::system_error when no thread can be started.
  void LaunchServer();
  bool IsListening() const { return listening.load(); }
  // The listener thread has ended: an answer, the time-out, a stop, or sockets that could not be
  // prepared (then IsListening stays false and GetStartFailure says why).
  bool HasEnded() const { return ended.load(); }
  // Once HasEnded without IsListening: why the sockets could not be prepared.
  std::string GetStartFailure() const;
  // The port actually bound; 0 until the sockets listen.
  uint32_t GetListenPort() const { return listenPort.load(); }
  void Join();

  // After Join: true when no post with the answer came in time (also when the listener failed).
  bool IsTimeout() const;
  // After Join: why the listener gave up before the time-out (it could not wait for or accept
  // connections), else empty.
  std::string GetFailure() const;
  // After Join: the posted code of the post with the expected state, else empty. Valid while the
  // server lives; it is wiped with it.
  const quarlo::platform::WipedString& GetCode() const;
  // After Join: the posted SAMLResponse as posted (still url-encoded), else empty; as GetCode.
  const quarlo::platform::WipedString& GetSamlResponse() const;

 private:
  void ListenerThread();
  bool WEBServerInit();
  void PrepareSockets();
  void Listen();
  // A connection accepted in this round, its owner not yet asked for; closed with the arrival
  // unless it was served.
  class Arrival {
   public:
    Arrival(int handle, std::chrono::steady_clock::time_point acceptedAt)
        : handle(handle), acceptedAt(acceptedAt) {}
    ~Arrival();
    Arrival(Arrival&& other) noexcept;
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    Arrival& operator=(Arrival&&) = delete;
    int Handle() const { return handle; }
    std::chrono::steady_clock::time_point AcceptedAt() const { return acceptedAt; }
    // The handle, no longer closed by the arrival.
    int Release();

   private:
    int handle;
    std::chrono::steady_clock::time_point acceptedAt;
  };
  // Accepts on both listening sockets until neither has a connection waiting, the round's span
  // has passed or it holds its share of the descriptor limit.
  void AcceptConnections(std::vector<Arrival>& arrivals);
  // One accept on `listening`; false when it has nothing more to give this round.
  bool AcceptOne(Socket& listening, std::vector<Arrival>& arrivals);
  // Serves the arrivals whose other end is a program of this process's user and closes the rest
  // unread.
  void ServeArrivals(std::vector<Arrival>& arrivals);
  void Serve(Arrival& arrival);
  // Takes the listening sockets out of the wait for a pause that grows with each failure in a
  // row, or gives up once BackOff::kGiveUpAfter has passed.
  void PauseAccepting(int error);
  void ResumeAccepting();
  // Sleeps a pause that grows with each failed wait in a row, or gives up.
  void PauseAfterFailedWait(int error);
  // One more failure of the step `backOff` paces: the pause before its next try, or none once it
  // has failed for too long, `failure` then holding "The loopback listener cannot <step>: " and
  // the reason.
  std::optional<std::chrono::milliseconds> NextPause(BackOff& backOff, const char* step,
                                                     const char* retrying, int error,
                                                     std::chrono::steady_clock::time_point now);
  void ReadConnections();
  void CloseExpiredConnections(std::chrono::steady_clock::time_point now);
  // Parses what came on the connection, answers it, closes it and drops it from the open ones.
  void FinishConnection(std::size_t index);
  void CloseConnection(std::size_t index);
  bool TakeAnswer(const Parser& parser);

  const Answer answer;
  const std::string state;
  const std::string port;
  const int32_t timeout;
  const std::chrono::milliseconds requestWindow;
  // The sign-in's answer: wiped, a short one in place too, when the server goes.
  quarlo::platform::WipedString code;
  quarlo::platform::WipedString samlResponse;
  std::string startFailure;
  std::string failure;
  // Decided as the listener starts: whether the system can name a connection's owner.
  bool checkPeers = true;
  PeerOwnerLookUp peerOwners;
  BackOff acceptBackOff;
  BackOff waitBackOff;
  // While set, the listening sockets are out of the wait until then.
  std::optional<std::chrono::steady_clock::time_point> acceptResumesAt;
  std::thread listener;
  Selector selector;
  Socket listenSocket;
  // Invalid where the host has no IPv6 loopback.
  Socket listenSocket6;
  std::atomic<uint32_t> listenPort{0};
  std::chrono::steady_clock::time_point deadline;
  // Oldest first; only the listener thread touches them.
  std::vector<std::unique_ptr<ListenerConnection>> open;
  uint64_t connections = 0;
  uint64_t refusedConnections = 0;
  // Closed as accepted: their peer had closed them without a byte, or they had failed.
  uint64_t endedBeforeAByte = 0;
  bool finished = false;
  std::atomic<bool> listening{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> stop{false};
};
