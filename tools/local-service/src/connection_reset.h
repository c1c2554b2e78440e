#pragma once
// Cutting a client's connection off in the middle of a request, for the reset, stall and bare
// faults.
// The HTTP library does not hand out the socket, so it is found by its two port numbers.

#include <string>

namespace quarlo_local {

// Closes the TCP connection between local_port and remote_port at once (with a reset);
// false when no such socket is open in this process.
bool ResetConnection(int local_port, const std::string& remote_address, int remote_port);

// Sends `bytes` on that connection and closes it in order (the client reads them, then the end);
// false when no such socket is open in this process.
bool AnswerAndClose(int local_port, const std::string& remote_address, int remote_port,
                    const std::string& bytes);

}  // namespace quarlo_local
