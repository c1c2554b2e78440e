#pragma once
// TLS: context options, contexts (shared, reference counted, unchanged after creation), options of
// one connection, the TLS channel handler that runs the handshake and then carries records, and
// the ALPN handler that hands the negotiated protocol to a callback. The peer is verified, host
// name included, unless the context options turn verification off.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/c_linkage.h>
#include <zyl/common/ref_count.h>
#include <zyl/io/channel.h>

struct zyl_allocator;
struct zyl_string;

enum zyl_tls_versions {
  ZYL_IO_SSLv3 = 0,
  ZYL_IO_TLSv1 = 1,
  ZYL_IO_TLSv1_1 = 2,
  ZYL_IO_TLSv1_2 = 3,
  ZYL_IO_TLSv1_3 = 4,
  ZYL_IO_TLS_VER_SYS_DEFAULTS = 128,
};

// The system default is the only preference supported.
// Of a fixed type, so that any int a caller passes is a value of it (checked where it is read).
enum zyl_tls_cipher_pref : int {
  ZYL_IO_TLS_CIPHER_SYSTEM_DEFAULT = 0,
};

enum zyl_tls_negotiation_status {
  ZYL_TLS_NEGOTIATION_STATUS_NONE = 0,
  ZYL_TLS_NEGOTIATION_STATUS_ONGOING = 1,
  ZYL_TLS_NEGOTIATION_STATUS_SUCCESS = 2,
  ZYL_TLS_NEGOTIATION_STATUS_FAILURE = 3,
};

// What a channel's statistics gather from its TLS handler.
struct zyl_crt_statistics_tls {
  uint32_t category;  // ZYL_CRT_STAT_CAT_TLS
  uint64_t handshake_start_ns;
  uint64_t handshake_end_ns;
  enum zyl_tls_negotiation_status handshake_status;
};

// Key operations done elsewhere (a hardware token); nothing here creates one.
struct zyl_custom_key_op_handler {
  void* impl;
  struct zyl_ref_count ref_count;
};

struct zyl_tls_ctx_options {
  struct zyl_allocator* allocator;
  enum zyl_tls_versions minimum_tls_version;
  enum zyl_tls_cipher_pref cipher_pref;
  struct zyl_byte_buf ca_file;  // PEM text of the only authorities to trust; set when buffer != null
  struct zyl_string* ca_path;
  struct zyl_string* alpn_list;  // protocols separated by ';'
  struct zyl_byte_buf certificate;        // PEM chain, leaf first
  const char* system_certificate_path;    // see zyl_load_cert_from_system_cert_store
  struct zyl_byte_buf private_key;        // PEM
  size_t max_fragment_size;
  bool verify_peer;
  void* ctx_options_extension;
  struct zyl_custom_key_op_handler* custom_key_op_handler;
};

struct zyl_tls_ctx {
  struct zyl_allocator* alloc;
  void* impl;
  struct zyl_ref_count ref_count;
};

typedef void(zyl_tls_on_negotiation_result_fn)(struct zyl_channel_handler* handler,
                                               struct zyl_channel_slot* slot, int error_code,
                                               void* user_data);
typedef void(zyl_tls_on_data_read_fn)(struct zyl_channel_handler* handler,
                                      struct zyl_channel_slot* slot, struct zyl_byte_buf* buffer,
                                      void* user_data);
typedef void(zyl_tls_on_error_fn)(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                                  int err, void* user_data);

struct zyl_tls_connection_options {
  struct zyl_string* alpn_list;  // null: the context's
  struct zyl_string* server_name;
  zyl_tls_on_negotiation_result_fn* on_negotiation_result;
  zyl_tls_on_data_read_fn* on_data_read;
  zyl_tls_on_error_fn* on_error;
  void* user_data;
  struct zyl_tls_ctx* ctx;  // a reference is held
  bool advertise_alpn_message;
  uint32_t timeout_ms;  // 0: no limit
};

// Returns the handler to put in the new slot, or null when the protocol is not served.
typedef struct zyl_channel_handler*(zyl_tls_on_protocol_negotiated)(
    struct zyl_channel_slot* new_slot, struct zyl_byte_buf* protocol, void* user_data);

// The message that carries the negotiated protocol to the right of the TLS handler.
#define ZYL_TLS_NEGOTIATED_PROTOCOL_MESSAGE 0x01

ZYL_EXTERN_C_BEGIN

// Minimum version the system's, peer verification on, the channel's maximum fragment size.
void zyl_tls_ctx_options_init_default_client(struct zyl_tls_ctx_options* options,
                                             struct zyl_allocator* allocator);
void zyl_tls_ctx_options_set_verify_peer(struct zyl_tls_ctx_options* options, bool verify_peer);
// The private key's bytes are wiped before they are released.
void zyl_tls_ctx_options_clean_up(struct zyl_tls_ctx_options* options);

// A context reference and a negotiation limit of 10000 ms.
void zyl_tls_connection_options_init_from_ctx(struct zyl_tls_connection_options* options,
                                              struct zyl_tls_ctx* ctx);
int zyl_tls_connection_options_set_server_name(struct zyl_tls_connection_options* options,
                                               struct zyl_allocator* allocator,
                                               const struct zyl_byte_cursor* server_name);
int zyl_tls_connection_options_copy(struct zyl_tls_connection_options* to,
                                    const struct zyl_tls_connection_options* from);
void zyl_tls_connection_options_clean_up(struct zyl_tls_connection_options* options);

struct zyl_tls_ctx* zyl_tls_client_ctx_new(struct zyl_allocator* alloc,
                                           const struct zyl_tls_ctx_options* options);
struct zyl_tls_ctx* zyl_tls_server_ctx_new(struct zyl_allocator* alloc,
                                           const struct zyl_tls_ctx_options* options);
struct zyl_tls_ctx* zyl_tls_ctx_acquire(struct zyl_tls_ctx* ctx);
// Whether clients made from it check the peer's certificate and name.
bool zyl_tls_ctx_verifies_peer(const struct zyl_tls_ctx* ctx);
void zyl_tls_ctx_release(struct zyl_tls_ctx* ctx);
bool zyl_tls_is_alpn_available(void);

// The process-wide part of the TLS layer, started and stopped with the I/O library.
void zyl_tls_init_static_state(struct zyl_allocator* alloc);
void zyl_tls_clean_up_static_state(void);

struct zyl_channel_handler* zyl_tls_client_handler_new(
    struct zyl_allocator* allocator, const struct zyl_tls_connection_options* options,
    struct zyl_channel_slot* slot);
// Any thread; off the channel's thread the negotiation starts from a channel task.
int zyl_tls_client_handler_start_negotiation(struct zyl_channel_handler* handler);
// Empty until a protocol was agreed.
struct zyl_byte_buf zyl_tls_handler_protocol(struct zyl_channel_handler* handler);

struct zyl_channel_handler* zyl_tls_alpn_handler_new(struct zyl_allocator* allocator,
                                                     zyl_tls_on_protocol_negotiated* on_protocol_negotiated,
                                                     void* user_data);

// Inserts a client TLS handler to the right of `right_of_slot` and starts its negotiation.
int zyl_channel_setup_client_tls(struct zyl_channel_slot* right_of_slot,
                                 const struct zyl_tls_connection_options* tls_options);

ZYL_EXTERN_C_END
