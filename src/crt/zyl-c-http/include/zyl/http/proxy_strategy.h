/*
 * Declares two reference-counted objects that are alike in shape: a vtable supplies the behaviour
 * and an untyped impl pointer holds the scheme's own data. A strategy comes from one of the
 * constructors, and its single vtable slot produces negotiators. A negotiator first transforms the
 * outgoing message, then takes in the proxy's response through its header, status and body
 * callbacks, and at last answers with a retry directive. Forwarding and tunnelling differ in how
 * the transform reports its result: the first by return value, the second through callbacks.
 */
#pragma once
// Proxy authentication: long-lived shared strategies, and the negotiator each connect attempt
// makes from one (per-attempt state, the CONNECT or request transform, the retry after a 407).

#include <zyl/common/array_list.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/ref_count.h>
#include <zyl/common/string.h>
#include <zyl/http/connection.h>
#include <zyl/http/request_response.h>

// Declared ahead of the function types because in C a struct tag first named inside a parameter
// list is local to that list and would not match the struct defined later.
struct zyl_http_proxy_strategy;
struct zyl_http_proxy_negotiator;

// Zero is the directive to stop, so zeroed memory read as a directive asks for no retry.
enum zyl_proxy_negotiation_retry_directive {
  ZYL_PROXY_NEGOTIATION_RETRY_STOP = 0,
  ZYL_PROXY_NEGOTIATION_RETRY_NEW_CONNECTION = 1,
  ZYL_PROXY_NEGOTIATION_RETRY_CURRENT_CONNECTION = 2,
};

typedef void(zyl_http_proxy_negotiation_terminate_fn)(struct zyl_http_message* message, int error_code,
                                                      void* user_data);
typedef void(zyl_http_proxy_negotiation_http_request_forward_fn)(struct zyl_http_message* message,
                                                                 void* user_data);
// The int result is the whole outcome, so forwarding has no way to wait for a later answer: the
// message must be ready on return.
typedef int(zyl_http_proxy_negotiation_forwarding_transform_fn)(struct zyl_http_proxy_negotiator* negotiator,
                                                                struct zyl_http_message* message);
// Returns nothing: the outcome arrives through on_failure or on_success. A caller must not treat
// the message as ready when this returns, and must keep user_data valid until a callback has run.
typedef void(zyl_http_proxy_negotiation_tunnelling_transform_fn)(
    struct zyl_http_proxy_negotiator* negotiator, struct zyl_http_message* message,
    zyl_http_proxy_negotiation_terminate_fn* on_failure, zyl_http_proxy_negotiation_http_request_forward_fn* on_success,
    void* user_data);

struct zyl_http_proxy_negotiator_vtable {
  // Forwarding negotiators use the request transform, tunnelling ones the CONNECT transform.
  zyl_http_proxy_negotiation_forwarding_transform_fn* forward_request_transform;
  zyl_http_proxy_negotiation_tunnelling_transform_fn* connect_request_transform;
  int (*on_incoming_headers)(struct zyl_http_proxy_negotiator* negotiator, enum zyl_http_header_block block,
                             const struct zyl_http_header* headers, size_t count);
  int (*on_status)(struct zyl_http_proxy_negotiator* negotiator, int status_code);
  int (*on_incoming_body)(struct zyl_http_proxy_negotiator* negotiator, const struct zyl_byte_cursor* data);
  // There is no error channel here, so a negotiator that has failed can only say so by choosing
  // the stop directive.
  enum zyl_proxy_negotiation_retry_directive (*get_retry_directive)(struct zyl_http_proxy_negotiator* negotiator);
};

struct zyl_http_proxy_negotiator {
  struct zyl_ref_count ref_count;
  // Only the functions in this object's vtable know the real type behind the pointer, so impl and
  // vtable must be set as a matching pair.
  void* impl;
  const struct zyl_http_proxy_negotiator_vtable* vtable;
};

struct zyl_http_proxy_strategy_vtable {
  struct zyl_http_proxy_negotiator* (*create_negotiator)(struct zyl_http_proxy_strategy* strategy,
                                                         struct zyl_allocator* allocator);
};

struct zyl_http_proxy_strategy {
  struct zyl_ref_count ref_count;
  const struct zyl_http_proxy_strategy_vtable* vtable;
  void* impl;
  // Tells forwarding from tunnelling without a look into impl; the sequence constructor, for one,
  // accepts only tunnelling strategies.
  enum zyl_http_proxy_connection_type proxy_connection_type;
};

struct zyl_http_proxy_strategy_basic_auth_options {
  enum zyl_http_proxy_connection_type proxy_connection_type;
  // Cursors are views of the caller's bytes, so the credentials must outlive at least the
  // constructor call.
  struct zyl_byte_cursor user_name;
  struct zyl_byte_cursor password;
};

// A new token, or null with `*out_error_code` set.
typedef struct zyl_string*(zyl_http_proxy_negotiation_get_token_sync_fn)(void* user_data, int* out_error_code);
// Unlike the plain token callback, this one also receives the proxy's challenge, since an NTLM
// reply is computed from it.
typedef struct zyl_string*(zyl_http_proxy_negotiation_get_challenge_token_sync_fn)(
    void* user_data, const struct zyl_byte_cursor* challenge_context, int* out_error_code);

struct zyl_http_proxy_strategy_tunneling_kerberos_options {
  zyl_http_proxy_negotiation_get_token_sync_fn* get_token;
  void* get_token_user_data;
};

// Both NTLM constructors, initial and challenge, take this one struct.
struct zyl_http_proxy_strategy_tunneling_ntlm_options {
  zyl_http_proxy_negotiation_get_token_sync_fn* get_token;
  zyl_http_proxy_negotiation_get_challenge_token_sync_fn* get_challenge_token;
  void* get_challenge_token_user_data;
};

struct zyl_http_proxy_strategy_tunneling_sequence_options {
  // An array of strategy_count pointers. The caller's own references stay its own: after building
  // a sequence from two strategies it still has two releases to make.
  struct zyl_http_proxy_strategy** strategies;
  uint32_t strategy_count;
};

ZYL_EXTERN_C_BEGIN

struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_acquire(struct zyl_http_proxy_strategy* strategy);
// Balances one acquire, or the reference that a constructor handed out.
void zyl_http_proxy_strategy_release(struct zyl_http_proxy_strategy* strategy);
struct zyl_http_proxy_negotiator* zyl_http_proxy_negotiator_acquire(struct zyl_http_proxy_negotiator* negotiator);
void zyl_http_proxy_negotiator_release(struct zyl_http_proxy_negotiator* negotiator);

// Negotiators carry per-attempt state, so make a fresh one for each attempt and release it
// afterwards.
struct zyl_http_proxy_negotiator* zyl_http_proxy_strategy_create_negotiator(struct zyl_http_proxy_strategy* strategy,
                                                                           struct zyl_allocator* allocator);
enum zyl_proxy_negotiation_retry_directive zyl_http_proxy_negotiator_get_retry_directive(
    struct zyl_http_proxy_negotiator* negotiator);

struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_forward_no_auth(struct zyl_allocator* allocator);
struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunnel_no_auth(struct zyl_allocator* allocator);
struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_basic_authentication(
    struct zyl_allocator* allocator, const struct zyl_http_proxy_strategy_basic_auth_options* options);
// Tunnelling only; the callbacks are required.
struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_kerberos(
    struct zyl_allocator* allocator, const struct zyl_http_proxy_strategy_tunneling_kerberos_options* options);
// NTLM needs two strategies because its last message depends on a challenge the proxy sends in
// answer to the first. It also authenticates the connection itself, so the second step has to run
// on the connection that carried the first.
struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_ntlm_initial(
    struct zyl_allocator* allocator, const struct zyl_http_proxy_strategy_tunneling_ntlm_options* options);
struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_ntlm_challenge(
    struct zyl_allocator* allocator, const struct zyl_http_proxy_strategy_tunneling_ntlm_options* options);
// Each strategy of the list must be a tunnelling one; the sequence takes a reference on each.
struct zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_sequence(
    struct zyl_allocator* allocator, const struct zyl_http_proxy_strategy_tunneling_sequence_options* options);

// This and the three functions below have the signature of the create_negotiator slot, so each can
// stand in a strategy's vtable; changing one signature means changing the slot and the rest.
struct zyl_http_proxy_negotiator* zyl_http_proxy_negotiate_create_negotiator(struct zyl_http_proxy_strategy* strategy,
                                                                            struct zyl_allocator* allocator);
struct zyl_http_proxy_negotiator* zyl_http_proxy_ntlm_initial_create_negotiator(
    struct zyl_http_proxy_strategy* strategy, struct zyl_allocator* allocator);
struct zyl_http_proxy_negotiator* zyl_http_proxy_ntlm_challenge_create_negotiator(
    struct zyl_http_proxy_strategy* strategy, struct zyl_allocator* allocator);
struct zyl_http_proxy_negotiator* zyl_http_proxy_sequence_create_negotiator(struct zyl_http_proxy_strategy* strategy,
                                                                           struct zyl_allocator* allocator);

ZYL_EXTERN_C_END
