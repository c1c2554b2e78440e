/*
 * Fills buffers with random bytes from the platform generator and builds a reference-counted
 * record of the machine's processors. The record remembers the allocator it came from, and
 * dropping the last reference hands its memory back there. The random fill keeps no state of its
 * own, so the UUID and system information code can call it directly.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/system_environment.h>

#include <unistd.h>

#include "platform/secure_random.h"

namespace {

constexpr size_t kLargestRequest = 0xFFFFFFFFu;  // the generator takes 32-bit lengths

void Destroy(void* owner) {
  auto* env = static_cast<zyl_system_environment*>(owner);
  zyl_mem_release(env->allocator, env);
}

}  // namespace

extern "C" {

// Fills the space between len and capacity, in pieces the generator can take. A buffer that is
// already full returns 0 without asking for bytes. On failure len goes back to its old value, so a
// partial fill is not counted, although bytes past len may have changed.
int zyl_random_fill_buffer(zyl_byte_buf* output) {
  const size_t original_len = output->len;
  while (output->len < output->capacity) {
    const size_t left = output->capacity - output->len;
    const size_t piece = left < kLargestRequest ? left : kLargestRequest;
    if (!quarlo::platform::SecureRandomBytes(output->buffer + output->len, piece)) {
      output->len = original_len;
      return zyl_raise_error(ZYL_ERROR_RANDOM_GEN_FAILED);
    }
    output->len += piece;
  }
  return 0;
}

zyl_system_environment* zyl_system_environment_load(zyl_allocator* allocator) {
  auto* env = static_cast<zyl_system_environment*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_system_environment)));
  // Destroy reads the allocator from the record itself, so it has to be set before a reference can
  // be dropped.
  env->allocator = allocator;
  zyl_ref_count_init(&env->ref_count, env, Destroy);
  ZYL_LOGF_DEBUG(ZYL_LS_COMMON_GENERAL,
                 "id=%p: platform specific environment loading is not implemented for this "
                 "platform.",
                 static_cast<void*>(env));
  ZYL_LOGF_TRACE(ZYL_LS_COMMON_GENERAL, "id=%p: virtualization vendor detected as \"%.*s\"",
                 static_cast<void*>(env), static_cast<int>(env->virtualization_vendor.len),
                 reinterpret_cast<const char*>(env->virtualization_vendor.ptr));
  ZYL_LOGF_TRACE(ZYL_LS_COMMON_GENERAL, "id=%p: virtualization product name detected as \"%.*s \"",
                 static_cast<void*>(env), static_cast<int>(env->product_name.len),
                 reinterpret_cast<const char*>(env->product_name.ptr));
  env->os = 0;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 when it cannot tell, and the count then falls back to 1.
  env->cpu_count = online > 0 ? static_cast<size_t>(online) : 1;
  env->cpu_group_count = 1;
  return env;
}

void zyl_system_environment_release(zyl_system_environment* env) {
  if (env != nullptr) zyl_ref_count_release(&env->ref_count);
}

}  // extern "C"
