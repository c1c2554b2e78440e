#include <zyl/common/secure_zero.h>

#include <cstring>

extern "C" void zyl_secure_zero(void* pBuf, size_t bufsize) {
  if (pBuf == nullptr || bufsize == 0) return;
  std::memset(pBuf, 0, bufsize);
  // The barrier makes the stores observable, so they are not dropped as dead.
  __asm__ __volatile__("" : : "r"(pBuf) : "memory");
}
