/*
 * Gives enumeration texts that have no modelled value a number that can be turned back into the
 * same text. EnumOverflowValue chooses where the search starts and StoreOverflow finds the number;
 * EnumOverflowName goes back through RetrieveOverflow. They share one global container, so
 * InitEnumOverflowContainer has to run before the first text is stored and
 * CleanupEnumOverflowContainer after the last use.
 */
#include "sdk/core/utils/enum_overflow_container.h"

#include "sdk/core/utils/logging/log_macros.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace Zyl::Utils {

namespace {
constexpr const char* kEnumOverflowContainerTag = "EnumParseOverflowContainer";
EnumParseOverflowContainer* container = nullptr;
}  // namespace

int32_t EnumParseOverflowContainer::StoreOverflow(int32_t hash, const std::string& text) {
  ZYL_LOGSTREAM(Warn, kEnumOverflowContainerTag,
                "Encountered enum member " << text
                                           << " which is not modeled in your clients. You should "
                                              "update your clients when you get a chance.");
  // Held over the whole search, so two threads storing the same text get the same value.
  Threading::WriterLockGuard guard(lock_);
  // Linear probing from the hash: a colliding text gets its own value instead of replacing the
  // first text, which would write the wrong name back for the earlier value.
  uint32_t value = static_cast<uint32_t>(hash);
  // If "A" holds 100, "B" with hash 100 gets 101, and gets 101 again next time. Counting unsigned
  // lets the step past the largest int32_t wrap to the negative end.
  for (;;) {
    auto [entry, inserted] = texts_.try_emplace(static_cast<int32_t>(value), text);
    if (inserted || entry->second == text) return entry->first;
    ++value;
  }
}

const std::string& EnumParseOverflowContainer::RetrieveOverflow(int32_t value) const {
  Threading::ReaderLockGuard guard(lock_);
  auto found = texts_.find(value);
  if (found != texts_.end()) {
    ZYL_LOGSTREAM(Debug, kEnumOverflowContainerTag,
                  "Found value " << found->second << " for hash " << value
                                 << " from enum overflow container.");
    // The reference outlives the lock because map entries do not move on insertion and are never
    // changed or erased here.
    return found->second;
  }
  ZYL_LOGSTREAM(Error, kEnumOverflowContainerTag,
                "Could not find a previously stored overflow value for hash "
                    << value << ". This will likely break some requests.");
  return empty_;
}

void InitEnumOverflowContainer() {
  if (container == nullptr) {
    container = New<EnumParseOverflowContainer>("GlobalEnumOverflowContainer");
  }
}

void CleanupEnumOverflowContainer() {
  Delete(container);
  // Null makes later calls fall back to 0 or "" and lets a new Init create a container.
  container = nullptr;
}

EnumParseOverflowContainer* GetEnumOverflowContainer() { return container; }

}  // namespace Zyl::Utils

namespace Zyl::Utils {

int32_t EnumOverflowValue(int32_t hash, const std::string& text, int32_t lastModelledValue) {
  EnumParseOverflowContainer* overflow = GetEnumOverflowContainer();
  if (overflow == nullptr || text.empty()) return 0;
  int32_t start = hash;
  if (start >= 0 && start <= lastModelledValue) {
    // Hash 5 with a last modelled value of 12 becomes 0x80000005, that is -2147483643.
    start = static_cast<int32_t>(static_cast<uint32_t>(hash) | 0x80000000u);
  }
  return overflow->StoreOverflow(start, text);
}

std::string EnumOverflowName(int32_t value) {
  EnumParseOverflowContainer* overflow = GetEnumOverflowContainer();
  return overflow != nullptr ? overflow->RetrieveOverflow(value) : std::string();
}

}  // namespace Zyl::Utils
