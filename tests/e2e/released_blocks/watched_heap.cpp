#include "watched_heap.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

// Prints a symbolized trace of the current call under the sanitizers; absent otherwise.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace quarlo::testing {
namespace {

constexpr int kMaxTexts = 16;
constexpr int kMaxFrames = 64;

// Fixed storage: a text is written once, before the count that covers it is published, and never
// changed, so releasing threads may read every text below the count at any time.
struct Watch {
  std::atomic<bool> on{false};
  std::atomic<int> count{0};
  std::string texts[kMaxTexts];
  std::string library;
  std::mutex mutex;
  std::vector<std::string> findings;
};

Watch& TheWatch() {
  static Watch* watch = new Watch;  // never destroyed: blocks are released until the very end
  return *watch;
}

thread_local bool recording = false;

std::string FramesInLibrary(const Watch& watch) {
  void* frames[kMaxFrames];
  const int depth = backtrace(frames, kMaxFrames);
  std::string inside;
  for (int i = 0; i < depth; ++i) {
    Dl_info info{};
    if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) continue;
    if (std::strstr(info.dli_fname, watch.library.c_str()) == nullptr) continue;
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%zx",
        static_cast<size_t>(static_cast<char*>(frames[i]) - static_cast<char*>(info.dli_fbase)));
    inside += std::string(" ") + (std::strrchr(info.dli_fname, '/') + 1) + offset;
  }
  return inside;
}

void Inspect(void* block) {
  Watch& watch = TheWatch();
  if (block == nullptr || recording || !watch.on.load(std::memory_order_acquire)) return;
  const size_t size = malloc_usable_size(block);
  const int count = watch.count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    const std::string& text = watch.texts[i];
    if (memmem(block, size, text.data(), text.size()) == nullptr) continue;
    recording = true;
    const std::string frames = FramesInLibrary(watch);
    if (!frames.empty()) {
      if (__sanitizer_print_stack_trace != nullptr) __sanitizer_print_stack_trace();
      std::lock_guard<std::mutex> lock(watch.mutex);
      watch.findings.push_back("text " + std::to_string(i) + " released by" + frames);
    }
    recording = false;
    return;
  }
}

// Every new block starts zeroed, to its usable end: memory the C heap hands out again may hold
// what an unwatched free (C code, this program before the watch) left there, and a released
// block must show only what was written into it during its own life.
void* Zeroed(void* block) {
  if (block != nullptr) std::memset(block, 0, malloc_usable_size(block));
  return block;
}

void* Allocate(size_t size) {
  if (void* block = Zeroed(std::malloc(size == 0 ? 1 : size))) return block;
  throw std::bad_alloc();
}

void Release(void* block) {
  Inspect(block);
  std::free(block);
}

void* AllocateAligned(size_t size, std::align_val_t align) {
  const auto alignment = static_cast<size_t>(align);
  const size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (void* block = Zeroed(std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded))) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

void WatchReleasedBlocks(const std::vector<std::string>& texts, const std::string& library) {
  Watch& watch = TheWatch();
  // The library name is read by releasing threads: it is set once.
  if (watch.library.empty()) {
    watch.library = library;
  } else if (watch.library != library) {
    std::abort();
  }
  int count = watch.count.load(std::memory_order_relaxed);
  for (const std::string& text : texts) {
    if (count == kMaxTexts) std::abort();  // a text left unwatched would pass unseen
    if (!text.empty()) watch.texts[count++] = text;
  }
  watch.count.store(count, std::memory_order_release);
  watch.on.store(true, std::memory_order_release);
}

std::vector<std::string> TakeReleasedBlockFindings() {
  Watch& watch = TheWatch();
  std::lock_guard<std::mutex> lock(watch.mutex);
  std::vector<std::string> taken;
  taken.swap(watch.findings);
  return taken;
}

void StopWatchingReleasedBlocks() { TheWatch().on.store(false, std::memory_order_release); }

}  // namespace quarlo::testing

// The sized forms are not declared by <new> in this build, so they would be hidden like the rest
// of the program's functions.
#define EXPORTED __attribute__((visibility("default")))

EXPORTED void* operator new(size_t size) { return quarlo::testing::Allocate(size); }
EXPORTED void* operator new[](size_t size) { return quarlo::testing::Allocate(size); }
EXPORTED void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return quarlo::testing::Zeroed(std::malloc(size ? size : 1));
}
EXPORTED void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return quarlo::testing::Zeroed(std::malloc(size ? size : 1));
}
EXPORTED void* operator new(size_t size, std::align_val_t align) {
  return quarlo::testing::AllocateAligned(size, align);
}
EXPORTED void* operator new[](size_t size, std::align_val_t align) {
  return quarlo::testing::AllocateAligned(size, align);
}
EXPORTED void* operator new(size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return quarlo::testing::AllocateAligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
EXPORTED void* operator new[](size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return quarlo::testing::AllocateAligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
EXPORTED void operator delete(void* block) noexcept { quarlo::testing::Release(block); }
EXPORTED void operator delete[](void* block) noexcept { quarlo::testing::Release(block); }
EXPORTED void operator delete(void* block, size_t) noexcept { quarlo::testing::Release(block); }
EXPORTED void operator delete[](void* block, size_t) noexcept { quarlo::testing::Release(block); }
EXPORTED void operator delete(void* block, const std::nothrow_t&) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete[](void* block, const std::nothrow_t&) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete(void* block, std::align_val_t) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete[](void* block, std::align_val_t) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete(void* block, size_t, std::align_val_t) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  quarlo::testing::Release(block);
}
EXPORTED void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  quarlo::testing::Release(block);
}
