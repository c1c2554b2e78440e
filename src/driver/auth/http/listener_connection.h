#pragma once
// One accepted connection of the loopback listener: the bytes that have come on it and the time by
// which its request must be whole. The listener reads a connection only when poll says it has
// bytes and never waits on one, so a connection that trickles holds up no other.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "driver/auth/http/socket.h"
#include "platform/wiped_text.h"

class ListenerConnection {
 public:
  // A request longer than this is cut here and read as it is (the parser refuses it).
  static constexpr std::size_t kMaxRequestBytes = 0x20000;

  // The room taken as the connection is accepted: a browser's post fits it, and none of its
  // bytes lands in the string object itself.
  static constexpr std::size_t kFirstReadBytes = 4096;

  enum class Progress { kWaiting, kEnded };

  // Takes `handle` over (a non-blocking accepted socket).
  ListenerConnection(int handle, std::chrono::steady_clock::time_point deadline)
      : socket(handle),
        deadline(deadline),
        received(quarlo::platform::WipedTextWithRoom(kFirstReadBytes)) {}
  // What came may carry the sign-in's answer: wiped, a short one in place too.
  ~ListenerConnection() { quarlo::platform::WipeText(received); }
  ListenerConnection(const ListenerConnection&) = delete;
  ListenerConnection& operator=(const ListenerConnection&) = delete;

  // Reads what is there without waiting. kEnded once the request is whole, the peer closed or
  // failed, or kMaxRequestBytes came; then Request holds what is to be parsed.
  Progress Read();
  // What came, cut after the body that Content-Length announces once the request is whole.
  std::string_view Request() const { return received; }
  Socket& Connection() { return socket; }
  std::chrono::steady_clock::time_point Deadline() const { return deadline; }

 private:
  Socket socket;
  const std::chrono::steady_clock::time_point deadline;
  quarlo::platform::WipedString received;
};

// The length of the request at the start of `bytes` once its head and the body its Content-Length
// announces have come; the head alone when that header is missing or no number (the parser
// refuses such a request, or takes it when it has no body). nullopt while more is needed.
std::optional<std::size_t> WholeRequestLength(std::string_view bytes);
