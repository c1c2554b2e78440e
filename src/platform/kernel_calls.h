#pragma once
// System calls made straight to the kernel, without the C library: they touch no errno, no
// thread-local storage and no lock, so code that shares the application's memory without being
// one of its threads (a program's warden, a program before its exec) may make them. Each answers
// the kernel's result: a value, or minus the error number. This file is built without the
// sanitizers' instrumentation.

#include <sys/types.h>

#include <cstdint>

struct pollfd;

namespace quarlo::platform::kernel {

long Call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0);

// A clone whose child starts on `stackTop` (16-byte aligned), runs `entry(argument)` there and
// exits with its result. The parent gets the child's id, or minus the error number.
long CloneOnStack(unsigned long flags, void* stackTop, int* parentTid, int (*entry)(void*),
                  void* argument);

// poll, or ppoll where poll is refused; minus the error number when neither answers.
long Poll(pollfd* entries, unsigned long count, int milliseconds);

// Where every call above is made: a system call filter can single out the launcher's calls by
// the instruction's address.
struct CallSites {
  uintptr_t begin;
  uintptr_t end;
};
CallSites Sites();

}  // namespace quarlo::platform::kernel
