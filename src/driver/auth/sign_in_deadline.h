#pragma once
// How a sign-in's own waits keep the login time-out of the connect that runs it: its requests
// are bounded by the HTTP clients, but its pauses between polls and the program it runs are its
// own, so each is cut at the request deadline of the calling thread. Without a deadline (no login
// time-out, or outside a connect) nothing changes.

#include <chrono>

namespace quarlo::platform {
class Clock;
}

// Sleeps `pause` on `clock`, cut at the thread's request deadline. False once that deadline has
// come (before or after the sleep): the caller stops polling instead of asking once more.
bool SleepWithinDeadline(quarlo::platform::Clock& clock, std::chrono::milliseconds pause);

// `limit` cut to the whole seconds left before the thread's request deadline, rounded up (a run
// stopped at the limit then ends at the deadline, not before it); 0 once it has passed.
std::chrono::seconds SecondsWithinDeadline(std::chrono::seconds limit);
