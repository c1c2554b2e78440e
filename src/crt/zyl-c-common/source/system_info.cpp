/*
 * Answers questions about the running machine and process: how many processors are online, which
 * of them look like hyper-threads, a random 32-bit number, and the current call stack as text.
 * Printing a stack trace captures raw frame addresses, turns each into a line through the dynamic
 * linker's symbol lookup, and packs the lines into one block that the printer then releases.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/system_environment.h>
#include <zyl/common/system_info.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Deeper stacks are cut off at this many frames. The address array of this size sits on the stack,
// so raising it costs stack space at the moment of the trace.
constexpr int kMaxFrames = 1024;

// One frame's text: the symbol and its start address when the dynamic symbol table knows it,
// else the module and the offset into it, which a symboliser can resolve later.
std::string DescribeFrame(void* frame) {
  char scratch[1024];
  Dl_info info{};
  if (dladdr(frame, &info) == 0) {
    std::snprintf(scratch, sizeof(scratch), "at 0x%" PRIXPTR ": Failed to lookup symbol: error %u",
                  reinterpret_cast<uintptr_t>(frame), static_cast<unsigned>(errno));
    return scratch;
  }
  if (info.dli_sname != nullptr) {
    int status = 0;
    // The demangler returns malloc'd memory, hence the free below, which also accepts null. A name
    // it rejects is printed as it stands.
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::snprintf(scratch, sizeof(scratch), "at 0x%" PRIXPTR ": %s",
                  reinterpret_cast<uintptr_t>(info.dli_saddr),
                  status == 0 && demangled != nullptr ? demangled : info.dli_sname);
    std::free(demangled);
    return scratch;
  }
  // Subtracting the load base makes the number independent of where the module was mapped: frame
  // 0x7F001234 in a module loaded at 0x7F000000 gives +0x1234.
  const uintptr_t offset =
      reinterpret_cast<uintptr_t>(frame) - reinterpret_cast<uintptr_t>(info.dli_fbase);
  std::snprintf(scratch, sizeof(scratch), "at 0x%" PRIXPTR ": %s+0x%" PRIXPTR,
                reinterpret_cast<uintptr_t>(frame),
                info.dli_fname != nullptr ? info.dli_fname : "?", offset);
  return scratch;
}

}  // namespace

extern "C" {

size_t zyl_system_info_processor_count(void) {
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<size_t>(count) : 1;
}

// processor_count only sets the threshold, while the array length decides how many entries are
// written. The upper half is suspected: with 8 processors the limit is 8 / 2 - 1 = 3, so ids 4 to
// 7 are marked.
void zyl_describe_cpus(size_t processor_count, zyl_cpu_info* cpu_ids_array,
                       size_t cpu_ids_array_length) {
  for (size_t i = 0; i < cpu_ids_array_length; ++i) {
    cpu_ids_array[i].cpu_id = static_cast<uint32_t>(i);
    // Unsigned arithmetic: for one processor count / 2 - 1 wraps, so it is never a hyper-thread.
    cpu_ids_array[i].suspected_hyper_thread = i > processor_count / 2 - 1;
  }
}

void zyl_get_cpu_ids_for_group(uint16_t group, zyl_cpu_info* cpu_ids_array,
                               size_t cpu_ids_array_length) {
  (void)group;
  zyl_describe_cpus(zyl_system_info_processor_count(), cpu_ids_array, cpu_ids_array_length);
}

// Leaves *output untouched on failure, since the bytes are copied only after the fill succeeded.
// The wrapped array starts with length 0, which makes the fill cover all four bytes.
int zyl_device_random_u32(uint32_t* output) {
  uint8_t bytes[4];
  zyl_byte_buf buffer = zyl_byte_buf_from_empty_array(bytes, sizeof(bytes));
  if (zyl_random_fill_buffer(&buffer) != 0) return -1;
  std::memcpy(output, bytes, sizeof(bytes));
  return 0;
}

// The result is one allocation from the default allocator, so a single release of the returned
// pointer frees pointers and texts together. With 8-byte pointers, two texts of 10 and 20
// characters take 16 + 11 + 21 = 48 bytes, and the second text starts at offset 27.
char** zyl_backtrace_symbols(void* const* stack_frames, size_t count) {
  if (stack_frames == nullptr || count == 0) return nullptr;
  std::vector<std::string> texts;
  texts.reserve(count);
  size_t text_bytes = 0;
  for (size_t i = 0; i < count; ++i) {
    texts.push_back(DescribeFrame(stack_frames[i]));
    text_bytes += texts.back().size() + 1;
  }
  // Pointers first, then the texts; the pointers are filled in once the block is final.
  const size_t pointer_bytes = count * sizeof(char*);
  auto* block =
      static_cast<char*>(zyl_mem_acquire(zyl_default_allocator(), pointer_bytes + text_bytes));
  char** pointers = reinterpret_cast<char**>(block);
  char* text = block + pointer_bytes;
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(text, texts[i].c_str(), texts[i].size() + 1);
    pointers[i] = text;
    text += texts[i].size() + 1;
  }
  return pointers;
}

void zyl_backtrace_print(FILE* file, void* call_site_data) {
  (void)call_site_data;
  void* frames[kMaxFrames];
  const int count = backtrace(frames, kMaxFrames);
  char** symbols = zyl_backtrace_symbols(frames, count > 0 ? static_cast<size_t>(count) : 0);
  if (symbols == nullptr) return;
  for (int i = 0; i < count; ++i) std::fprintf(file, "%s\n", symbols[i]);
  std::fflush(file);
  zyl_mem_release(zyl_default_allocator(), symbols);
}

}  // extern "C"
