// TLS context options, connection options and contexts over the platform's TLS configuration.
#include <zyl/common/allocator.h>
#include <zyl/common/logging.h>
#include <zyl/common/string.h>
#include <zyl/io/io.h>
#include <zyl/io/pki_utils.h>
#include <zyl/io/tls_channel_handler.h>

#include <cstring>
#include <initializer_list>

#include "pki_handles.h"
#include "tls_context.h"

namespace platform = quarlo::platform;

namespace {

// Ten seconds, set by zyl_tls_connection_options_init_from_ctx. A caller may change it afterwards,
// and 0 turns the limit off.
constexpr uint32_t kDefaultNegotiationTimeoutMs = 10000;

// Looks at the pointer and not at the length, so a buffer that is allocated but empty counts as
// set.
bool IsSet(const zyl_byte_buf& buffer) { return buffer.buffer != nullptr; }

// PEM text must be ASCII, or UTF-8 with or without its byte-order mark; a UTF-16 or UTF-32 mark
// says it is neither.
bool IsAsciiOrUtf8(const zyl_byte_buf& text) {
  const uint8_t* bytes = text.buffer;
  const size_t length = text.len;
  auto starts_with = [&](std::initializer_list<uint8_t> mark) {
    // The length is tested first, so a text shorter than the mark is never read past its end.
    return length >= mark.size() && std::memcmp(bytes, mark.begin(), mark.size()) == 0;
  };
  if (starts_with({0x00, 0x00, 0xFE, 0xFF}) || starts_with({0xFF, 0xFE, 0x00, 0x00}) ||
      starts_with({0xFE, 0xFF}) || starts_with({0xFF, 0xFE})) {
    return false;
  }
  if (starts_with({0xEF, 0xBB, 0xBF})) return true;
  for (size_t i = 0; i < length; ++i) {
    // Without a mark only seven-bit bytes pass: 0x7F is accepted, 0x80 is not. An empty text has
    // nothing to refuse and passes too.
    if ((bytes[i] & 0x80) != 0) return false;
  }
  return true;
}

// The mark that the check above lets through is no part of the PEM text.
zyl_byte_cursor WithoutByteOrderMark(const zyl_byte_buf& text) {
  zyl_byte_cursor cursor = zyl_byte_cursor_from_buf(&text);
  // Moves only the view: a marked text of 10 bytes yields a cursor of 7 that still points into the
  // caller's buffer, which must therefore outlive it.
  if (cursor.len >= 3 && std::memcmp(cursor.ptr, "\xEF\xBB\xBF", 3) == 0) zyl_byte_cursor_advance(&cursor, 3);
  return cursor;
}

platform::TlsMinimumVersion MinimumVersionOf(zyl_tls_versions version) {
  switch (version) {
    case ZYL_IO_SSLv3:
      return platform::TlsMinimumVersion::kSsl3;
    case ZYL_IO_TLSv1:
      return platform::TlsMinimumVersion::kTls1;
    case ZYL_IO_TLSv1_1:
      return platform::TlsMinimumVersion::kTls1_1;
    case ZYL_IO_TLSv1_2:
      return platform::TlsMinimumVersion::kTls1_2;
    case ZYL_IO_TLSv1_3:
      return platform::TlsMinimumVersion::kTls1_3;
    // Takes in the system default setting as well as any value not listed above.
    default:
      return platform::TlsMinimumVersion::kSystemDefault;
  }
}

// Runs when the last reference is released, and directly from FailContext for a context that was
// never handed out. It must cope with a missing configuration or protocol list, since creation can
// stop before either exists.
void DestroyContext(void* object) {
  auto* impl = static_cast<zyl_tls_ctx_impl*>(object);
  platform::TlsConfigFree(impl->config);
  zyl_string_destroy(impl->alpn_list);
  zyl_mem_release(impl->ctx.alloc, impl);
}

int FailContext(zyl_tls_ctx_impl* impl) {
  // Kept across the destruction, which might otherwise overwrite the error that the caller is
  // meant to see.
  const int error = zyl_last_error();
  DestroyContext(impl);
  return zyl_raise_error(error);
}

// Peer verification: the custom authorities alone when given, else the system trust store.
int SetUpVerification(zyl_tls_ctx_impl* impl, const zyl_tls_ctx_options* options) {
  // A custom CA file is read only when the peer is to be verified; with verification off it is
  // ignored, even if it is malformed.
  if (impl->verify_peer && IsSet(options->ca_file)) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "static: loading custom CA file.");
    zyl_cert_store* store = nullptr;
    const zyl_byte_cursor ca = zyl_byte_cursor_from_buf(&options->ca_file);
    if (zyl_import_trusted_certificates(impl->ctx.alloc, &ca, &store) != 0) {
      ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: failed to import custom CA with error %d", zyl_last_error());
      return -1;
    }
    // The status is held in a variable so that the store is closed on success and failure alike.
    const long status = platform::TlsConfigSetVerification(impl->config, true, store->set);
    zyl_close_cert_store(store);
    return status == 0 ? 0 : zyl_raise_error(ZYL_IO_TLS_CTX_ERROR);
  }
  // Only clients are warned, because a server that does not ask for client certificates is the
  // usual case.
  if (!impl->verify_peer && !impl->server) {
    ZYL_LOGF_WARN(ZYL_LS_IO_TLS,
                  "static: x.509 validation has been disabled. If this is not running in a test environment, this "
                  "is likely a security vulnerability.");
  }
  return platform::TlsConfigSetVerification(impl->config, impl->verify_peer, nullptr) == 0
             ? 0
             : zyl_raise_error(ZYL_IO_TLS_CTX_ERROR);
}

// Installs the certificate that this side presents. A system store path takes precedence, and PEM
// buffers are then not looked at. A certificate is optional: unless both the certificate and the
// key are set, nothing is installed and the call succeeds.
int SetUpOwnCertificate(zyl_tls_ctx_impl* impl, const zyl_tls_ctx_options* options) {
  if (options->system_certificate_path != nullptr) {
    ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "static: assuming certificate is in a system store, loading now.");
    zyl_cert_store* store = nullptr;
    zyl_certificate* certificate = nullptr;
    int result = zyl_load_cert_from_system_cert_store(options->system_certificate_path, &store, &certificate);
    // Skipped if loading failed, so certificate is dereferenced only after a successful load.
    // Either way control reaches the clean-up below, which may be given pointers that are still
    // null.
    if (result == 0 && platform::TlsConfigUseCertificate(impl->config, certificate->certificate, nullptr, nullptr) != 0) {
      result = zyl_raise_error(ZYL_IO_TLS_CTX_ERROR);
    }
    if (result != 0) ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: failed to load %s", options->system_certificate_path);
    zyl_certificate_free(certificate);
    zyl_close_cert_store(store);
    return result;
  }
  if (!IsSet(options->certificate) || !IsSet(options->private_key)) return 0;
  ZYL_LOGF_DEBUG(ZYL_LS_IO_TLS, "static: certificate and key have been set, setting them up now.");
  // Both texts are checked before the import, so a wrongly encoded file gets its own log message
  // and not a general import error.
  if (!IsAsciiOrUtf8(options->certificate)) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: failed to import certificate, must be ASCII/UTF-8 encoded");
    return zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
  }
  if (!IsAsciiOrUtf8(options->private_key)) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: failed to import private key, must be ASCII/UTF-8 encoded");
    return zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
  }
  const zyl_byte_cursor chain = WithoutByteOrderMark(options->certificate);
  const zyl_byte_cursor key_text = WithoutByteOrderMark(options->private_key);
  zyl_cert_store* store = nullptr;
  zyl_certificate* leaf = nullptr;
  zyl_private_key* key = nullptr;
  int result = zyl_import_key_pair_to_cert_context(impl->ctx.alloc, &chain, &key_text, !impl->server, &store, &leaf,
                                                   &key);
  // A key that does not belong to the leaf is refused here, not at the first handshake.
  if (result == 0 && platform::TlsConfigUseCertificate(impl->config, leaf->certificate, store->set, key->key) != 0) {
    result = zyl_raise_error(ZYL_IO_FILE_VALIDATION_FAILURE);
  }
  if (result != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: failed to import certificate and private key with error %d.",
                   zyl_last_error());
  }
  zyl_private_key_free(key);
  zyl_certificate_free(leaf);
  zyl_close_cert_store(store);
  return result;
}

// Common to client and server contexts. The cipher preference is checked before anything is
// allocated; from there on each failure goes through FailContext, which undoes whatever was built.
// The caller gets a counted reference and gives it up with zyl_tls_ctx_release.
zyl_tls_ctx* NewContext(zyl_allocator* alloc, const zyl_tls_ctx_options* options, bool server) {
  if (options->cipher_pref != ZYL_IO_TLS_CIPHER_SYSTEM_DEFAULT) {
    zyl_raise_error(ZYL_IO_TLS_CIPHER_PREF_UNSUPPORTED);
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: TLS Cipher Preference is not supported: %d.",
                   static_cast<int>(options->cipher_pref));
    return nullptr;
  }
  // Zeroed memory is what allows DestroyContext to run after any of the later steps.
  auto* impl = static_cast<zyl_tls_ctx_impl*>(zyl_mem_calloc(alloc, 1, sizeof(zyl_tls_ctx_impl)));
  impl->ctx.alloc = alloc;
  impl->ctx.impl = impl;
  zyl_ref_count_init(&impl->ctx.ref_count, impl, DestroyContext);
  impl->server = server;
  impl->verify_peer = options->verify_peer;
  if (options->alpn_list != nullptr) {
    impl->alpn_list = zyl_string_new_from_string(alloc, options->alpn_list);
    if (impl->alpn_list == nullptr) {
      FailContext(impl);
      return nullptr;
    }
  }
  long status = 0;
  impl->config = platform::TlsConfigNew(server, MinimumVersionOf(options->minimum_tls_version), &status);
  if (impl->config == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_IO_TLS, "static: failed to create the TLS configuration, error %ld", status);
    // Must come before FailContext, which reads the last error and raises it again.
    zyl_raise_error(ZYL_IO_TLS_CTX_ERROR);
    FailContext(impl);
    return nullptr;
  }
  // The second step runs only if the first succeeded, so the last error is that of the step that
  // failed.
  if (SetUpVerification(impl, options) != 0 || SetUpOwnCertificate(impl, options) != 0) {
    FailContext(impl);
    return nullptr;
  }
  return &impl->ctx;
}

}  // namespace

extern "C" {

void zyl_tls_init_static_state(zyl_allocator*) {
  ZYL_LOGF_INFO(ZYL_LS_IO_TLS, "static: Initializing TLS using OpenSSL.");
}

void zyl_tls_clean_up_static_state(void) {}

// With this constant answer, whether ClientStep1 sends the extension depends only on there being a
// protocol list.
bool zyl_tls_is_alpn_available(void) { return true; }

// Overwrites the whole structure without releasing anything, so it is meant for new or cleaned-up
// options. The peer is verified unless the caller turns that off.
void zyl_tls_ctx_options_init_default_client(zyl_tls_ctx_options* options, zyl_allocator* allocator) {
  *options = zyl_tls_ctx_options{};
  options->allocator = allocator;
  options->minimum_tls_version = ZYL_IO_TLS_VER_SYS_DEFAULTS;
  options->cipher_pref = ZYL_IO_TLS_CIPHER_SYSTEM_DEFAULT;
  options->verify_peer = true;
  options->max_fragment_size = g_zyl_channel_max_fragment_size;
}

void zyl_tls_ctx_options_set_verify_peer(zyl_tls_ctx_options* options, bool verify_peer) {
  options->verify_peer = verify_peer;
}

// Releases what the options own and then resets them, so a second call finds nothing left to free.
// The private key alone uses the secure variant, which wipes the bytes before freeing them.
void zyl_tls_ctx_options_clean_up(zyl_tls_ctx_options* options) {
  zyl_byte_buf_clean_up(&options->ca_file);
  zyl_string_destroy(options->ca_path);
  zyl_byte_buf_clean_up(&options->certificate);
  zyl_byte_buf_clean_up_secure(&options->private_key);
  zyl_string_destroy(options->alpn_list);
  if (options->custom_key_op_handler != nullptr) {
    zyl_ref_count_release(&options->custom_key_op_handler->ref_count);
  }
  *options = zyl_tls_ctx_options{};
}

bool zyl_tls_ctx_verifies_peer(const zyl_tls_ctx* ctx) {
  // A missing context answers false, the same as one that does not verify.
  return ctx != nullptr && static_cast<const zyl_tls_ctx_impl*>(ctx->impl)->verify_peer;
}

// Like the context options' initialiser it releases nothing that was there before. It takes its
// own reference to the context, which zyl_tls_connection_options_clean_up gives back.
void zyl_tls_connection_options_init_from_ctx(zyl_tls_connection_options* options, zyl_tls_ctx* ctx) {
  *options = zyl_tls_connection_options{};
  options->ctx = zyl_tls_ctx_acquire(ctx);
  options->timeout_ms = kDefaultNegotiationTimeoutMs;
}

int zyl_tls_connection_options_set_server_name(zyl_tls_connection_options* options, zyl_allocator* allocator,
                                               const zyl_byte_cursor* server_name) {
  // The new name is made before the old one is destroyed. A failed allocation therefore leaves the
  // options as they were, and the cursor may even point into the old name.
  zyl_string* name = zyl_string_new_from_cursor(allocator, server_name);
  if (name == nullptr) return -1;
  zyl_string_destroy(options->server_name);
  options->server_name = name;
  return 0;
}

// The target must be initialised, because its old contents are released first, and it must not be
// the source, which that would empty. On failure the target is left cleaned up and the source is
// untouched.
int zyl_tls_connection_options_copy(zyl_tls_connection_options* to, const zyl_tls_connection_options* from) {
  zyl_tls_connection_options_clean_up(to);
  *to = *from;
  // The structure copy made these pointers alias the source's strings. They are cleared at once so
  // that a clean-up after a failed allocation does not free what the source still owns.
  to->alpn_list = nullptr;
  to->server_name = nullptr;
  to->ctx = zyl_tls_ctx_acquire(from->ctx);
  // The strings come from the context's allocator, or from the default one if the source has no
  // context.
  zyl_allocator* alloc = from->ctx != nullptr ? from->ctx->alloc : zyl_default_allocator();
  if (from->alpn_list != nullptr) {
    to->alpn_list = zyl_string_new_from_string(alloc, from->alpn_list);
    if (to->alpn_list == nullptr) {
      zyl_tls_connection_options_clean_up(to);
      return -1;
    }
  }
  if (from->server_name != nullptr) {
    to->server_name = zyl_string_new_from_string(alloc, from->server_name);
    if (to->server_name == nullptr) {
      zyl_tls_connection_options_clean_up(to);
      return -1;
    }
  }
  return 0;
}

void zyl_tls_connection_options_clean_up(zyl_tls_connection_options* options) {
  zyl_tls_ctx_release(options->ctx);
  zyl_string_destroy(options->alpn_list);
  zyl_string_destroy(options->server_name);
  *options = zyl_tls_connection_options{};
}

zyl_tls_ctx* zyl_tls_client_ctx_new(zyl_allocator* alloc, const zyl_tls_ctx_options* options) {
  return NewContext(alloc, options, false);
}

zyl_tls_ctx* zyl_tls_server_ctx_new(zyl_allocator* alloc, const zyl_tls_ctx_options* options) {
  return NewContext(alloc, options, true);
}

// Returns its argument, so that taking a reference and storing the pointer fit in one assignment.
// Null passes through uncounted.
zyl_tls_ctx* zyl_tls_ctx_acquire(zyl_tls_ctx* ctx) {
  if (ctx != nullptr) zyl_ref_count_acquire(&ctx->ref_count);
  return ctx;
}

void zyl_tls_ctx_release(zyl_tls_ctx* ctx) {
  // When the last reference goes, the count calls DestroyContext. Handlers hold references of
  // their own, so a context outlives the options it came from while a connection still uses it.
  if (ctx != nullptr) zyl_ref_count_release(&ctx->ref_count);
}

}  // extern "C"
