#include <zyl/auth/credentials.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>

#include <atomic>
#include <new>

struct zyl_credentials {
  zyl_allocator* allocator;
  mutable std::atomic<int64_t> ref_count;
  uint64_t expiration_timepoint_seconds;
  zyl_string* access_key_id;
  zyl_string* secret_access_key;
  zyl_string* session_token;  // null when there is none
};

namespace {

void Destroy(zyl_credentials* credentials) {
  zyl_string_destroy(credentials->access_key_id);
  zyl_string_destroy_secure(credentials->secret_access_key);
  zyl_string_destroy_secure(credentials->session_token);
  zyl_allocator* allocator = credentials->allocator;
  credentials->~zyl_credentials();
  zyl_mem_release(allocator, credentials);
}

zyl_byte_cursor CursorOf(const zyl_string* text) {
  return text != nullptr ? zyl_byte_cursor_from_string(text) : zyl_byte_cursor{};
}

}  // namespace

extern "C" {

zyl_credentials* zyl_credentials_new(zyl_allocator* allocator, zyl_byte_cursor access_key_id,
                                     zyl_byte_cursor secret_access_key,
                                     zyl_byte_cursor session_token,
                                     uint64_t expiration_timepoint_seconds) {
  if (access_key_id.ptr == nullptr || access_key_id.len == 0 || secret_access_key.ptr == nullptr ||
      secret_access_key.len == 0) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  void* block = zyl_mem_acquire(allocator, sizeof(zyl_credentials));
  if (block == nullptr) return nullptr;
  auto* credentials = new (block) zyl_credentials{allocator, {1}, expiration_timepoint_seconds,
                                                  nullptr, nullptr, nullptr};
  credentials->access_key_id = zyl_string_new_from_cursor(allocator, &access_key_id);
  credentials->secret_access_key = zyl_string_new_from_cursor(allocator, &secret_access_key);
  const bool has_token = session_token.ptr != nullptr && session_token.len > 0;
  if (has_token) credentials->session_token = zyl_string_new_from_cursor(allocator, &session_token);
  if (credentials->access_key_id == nullptr || credentials->secret_access_key == nullptr ||
      (has_token && credentials->session_token == nullptr)) {
    Destroy(credentials);
    return nullptr;
  }
  return credentials;
}

void zyl_credentials_acquire(const zyl_credentials* credentials) {
  if (credentials != nullptr) credentials->ref_count.fetch_add(1, std::memory_order_relaxed);
}

void zyl_credentials_release(const zyl_credentials* credentials) {
  if (credentials == nullptr) return;
  if (credentials->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    Destroy(const_cast<zyl_credentials*>(credentials));
  }
}

zyl_byte_cursor zyl_credentials_get_access_key_id(const zyl_credentials* credentials) {
  return CursorOf(credentials->access_key_id);
}

zyl_byte_cursor zyl_credentials_get_secret_access_key(const zyl_credentials* credentials) {
  return CursorOf(credentials->secret_access_key);
}

zyl_byte_cursor zyl_credentials_get_session_token(const zyl_credentials* credentials) {
  return CursorOf(credentials->session_token);
}

uint64_t zyl_credentials_get_expiration_timepoint_seconds(const zyl_credentials* credentials) {
  return credentials->expiration_timepoint_seconds;
}

}  // extern "C"
