/*
 * Makes version 4 UUIDs from secure random bytes or from a pseudo-random generator, and prints
 * them. Each thread has its own generator, seeded from a shared one that is guarded by a mutex, so
 * the lock is taken only for a thread's first use. Both paths fill all 16 bytes and then stamp the
 * version bits over them.
 */
#include "sdk/core/platform/uuid.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <random>

#include "platform/thread_id.h"
#include "sdk/core/utils/crypto/factories.h"

namespace Zyl::Utils {

namespace {

// Overwrites six bits and keeps the other 122: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8
// becomes 0xBF. It must run after the fill, which would wipe the marks out.
void SetVersion4(uint8_t* bytes) {
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
}

uint64_t NextProcessWideNumber() {
  static std::mutex mutex;
  static std::optional<std::mt19937_64> twister;
  std::lock_guard<std::mutex> lock(mutex);
  // Seeded on first use under the lock, with two 32-bit draws from the device joined into one
  // 64-bit seed.
  if (!twister) {
    std::random_device device;
    twister.emplace((static_cast<uint64_t>(device()) << 32) ^ device());
  }
  return (*twister)();
}

// Mixes the four low bytes of the thread id, lowest first, into 64 bits; the unsigned
// multiplication is meant to wrap.
uint64_t ThreadIdHash() {
  const uint32_t id = static_cast<uint32_t>(quarlo::platform::CurrentThreadId());
  uint64_t hash = 14695981039346656037ULL;
  for (int i = 0; i < 4; ++i) {
    hash ^= (id >> (8 * i)) & 0xFF;
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::mt19937_64& ThreadTwister() {
  thread_local std::mt19937_64 twister(NextProcessWideNumber() ^ ThreadIdHash());
  return twister;
}

void PseudoRandomFill(uint8_t* bytes) {
  std::mt19937_64& twister = ThreadTwister();
  for (int half = 0; half < 2; ++half) {
    uint64_t value = twister();
    // Shifting takes the low byte first on any machine, whatever its byte order.
    for (int i = 0; i < 8; ++i) bytes[half * 8 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace

UUID::UUID() { std::memset(bytes_, 0, sizeof(bytes_)); }

UUID::UUID(const uint8_t (&bytes)[16]) { std::memcpy(bytes_, bytes, sizeof(bytes_)); }

std::string UUID::ToString() const {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes_[i] >> 4]);
    text.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

UUID UUID::RandomUUID() {
  UUID uuid;
  // When the kernel cannot supply bytes the UUID still has to be unique: the pseudo-random source
  // stands in rather than handing out whatever the buffer held.
  std::shared_ptr<Crypto::SecureRandomBytes> source =
      Crypto::CreateSecureRandomBytesImplementation();
  if (source) source->GetBytes(uuid.bytes_, sizeof(uuid.bytes_));
  // The source is tested after GetBytes, so a failed read is caught too, and the fallback then
  // overwrites all 16 bytes.
  if (!source || !*source) PseudoRandomFill(uuid.bytes_);
  SetVersion4(uuid.bytes_);
  return uuid;
}

UUID UUID::PseudoRandomUUID() {
  UUID uuid;
  PseudoRandomFill(uuid.bytes_);
  SetVersion4(uuid.bytes_);
  return uuid;
}

}  // namespace Zyl::Utils
