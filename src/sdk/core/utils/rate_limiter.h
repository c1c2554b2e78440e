#pragma once
// What the transport needs of a configuration's read or write rate limiter: paying for bytes,
// blocking until the cost fits the limiter's rate. The configuration layer supplies the limiters.

#include <cstdint>

namespace Zyl::Utils {

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Blocks until `cost` bytes fit the rate, then spends them.
  virtual void Pay(int64_t cost) = 0;
};

}  // namespace Zyl::Utils
