/*
 * Enters the kernel through inline assembly for x86-64 and arm64 and hands back the raw result.
 * Poll goes through Call, while CloneOnStack needs its own instruction because its child wakes on
 * another stack and cannot return through the parent's frame. Both assembly functions sit in one
 * linker section, whose bounds Sites reports.
 */
#include "platform/kernel_calls.h"

#include <poll.h>
#include <sys/syscall.h>
#include <time.h>

// Every instruction that enters the kernel lives in this one section.
#define QUARLO_KERNEL_CALL_SITE __attribute__((section("quarlo_kernel_calls"), noinline))

extern "C" {
// The linker defines these two symbols from the section's name, so renaming the section means
// renaming them too.
extern const char __start_quarlo_kernel_calls[] __attribute__((visibility("hidden")));
extern const char __stop_quarlo_kernel_calls[] __attribute__((visibility("hidden")));
}

namespace quarlo::platform::kernel {

QUARLO_KERNEL_CALL_SITE long Call(long number, long a, long b, long c, long d, long e, long f) {
#if defined(__x86_64__)
  // The fourth argument goes in r10 because the syscall instruction itself overwrites rcx and r11.
  register long r10 asm("r10") = d;
  register long r8 asm("r8") = e;
  register long r9 asm("r9") = f;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
               : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  register long x4 asm("x4") = e;
  register long x5 asm("x5") = f;
  asm volatile("svc #0"
               : "+r"(x0)
               : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5)
               : "memory");
  return x0;
#else
#error "kernel calls are written for x86-64 and arm64"
#endif
}

QUARLO_KERNEL_CALL_SITE long CloneOnStack(unsigned long flags, void* stackTop, int* parentTid,
                                          int (*entry)(void*), void* argument) {
  // The child finds what to run on its own stack: it shares no register state it may trust.
  void** top = static_cast<void**>(stackTop) - 2;
  // Stored before the clone, so the child finds both values whether memory is shared or copied.
  // With stackTop 0x1000 they sit at 0xff0 and 0xff8, and taking them off leaves the stack pointer
  // at 0x1000, still aligned for the call.
  top[0] = reinterpret_cast<void*>(entry);
  top[1] = argument;
#if defined(__x86_64__)
  register long r10 asm("r10") = 0;  // the child's thread id: none
  register long r8 asm("r8") = 0;    // thread-local storage: the parent's, untouched
  long result;
  // Zero in rax marks the child, which ends in exit_group with the entry's result; only the parent
  // reaches label 1.
  asm volatile(
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "popq %%rax\n\t"
      "popq %%rdi\n\t"
      "callq *%%rax\n\t"
      "movl %%eax, %%edi\n\t"
      "movl %[exit], %%eax\n\t"
      "syscall\n\t"
      "hlt\n\t"
      "1:\n\t"
      : "=a"(result)
      : "a"(static_cast<long>(SYS_clone)), "D"(flags), "S"(top), "d"(parentTid), "r"(r10),
        "r"(r8), [exit] "i"(SYS_exit_group)
      : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 asm("x8") = SYS_clone;
  register long x0 asm("x0") = static_cast<long>(flags);
  register long x1 asm("x1") = reinterpret_cast<long>(top);
  register long x2 asm("x2") = reinterpret_cast<long>(parentTid);
  register long x3 asm("x3") = 0;
  register long x4 asm("x4") = 0;
  asm volatile(
      "svc #0\n\t"
      "cbnz x0, 1f\n\t"
      "ldp x1, x0, [sp], #16\n\t"
      "mov x29, xzr\n\t"
      "mov x30, xzr\n\t"
      "blr x1\n\t"
      "mov x8, %[exit]\n\t"
      "svc #0\n\t"
      "1:\n\t"
      : "+r"(x0), "+r"(x1)
      : "r"(x8), "r"(x2), "r"(x3), "r"(x4), [exit] "i"(SYS_exit_group)
      : "x30", "memory");
  return x0;
#endif
}

long Poll(pollfd* entries, unsigned long count, int milliseconds) {
#ifdef SYS_poll
  const long polled =
      Call(SYS_poll, reinterpret_cast<long>(entries), static_cast<long>(count), milliseconds);
  // An interrupted wait goes back to the caller; falling through would start the full timeout
  // again.
  if (polled >= 0 || polled == -4 /* EINTR */) return polled;
#endif
  // 1500 becomes 1 s and 500000000 ns; a negative timeout passes a null pointer instead, which
  // waits without limit.
  timespec wait{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  return Call(SYS_ppoll, reinterpret_cast<long>(entries), static_cast<long>(count),
              milliseconds < 0 ? 0 : reinterpret_cast<long>(&wait), 0, 8);
}

CallSites Sites() {
  // The end is one past the section's last byte.
  return {reinterpret_cast<uintptr_t>(__start_quarlo_kernel_calls),
          reinterpret_cast<uintptr_t>(__stop_quarlo_kernel_calls)};
}

}  // namespace quarlo::platform::kernel
