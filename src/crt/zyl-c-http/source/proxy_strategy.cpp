/*
 * Builds reference-counted strategy objects that hold long-lived proxy settings, and from each
 * strategy makes negotiators that track one connection attempt. The base structs carry a vtable
 * and an impl pointer, so the public functions dispatch without knowing the kind. Forwarding kinds
 * edit a request directly, while tunnelling kinds take a CONNECT request and answer through
 * on_failure or on_success before returning, provided the callbacks they call do not defer.
 * Response headers, status and body are then fed back into the negotiator, and its retry directive
 * tells the caller whether to try again and on which connection. A sequence wraps several
 * tunnelling negotiators and moves one step further on each CONNECT, passing what it receives to
 * all of them.
 */
#include <zyl/http/proxy_strategy.h>

#include <zyl/common/allocator.h>
#include <zyl/common/encoding.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/common/secure_zero.h>
#include <zyl/http/http.h>

#include <cstring>

// Proxy strategies and their negotiators: no credentials, Basic, "Negotiate" and NTLM tokens from
// the caller's callbacks, and a sequence of tunnelling negotiators tried in turn. Credentials,
// tokens and challenges are wiped before their memory goes back.

namespace {

// Ready must stay 0, because the negotiators come from zeroed memory and no code sets their first
// state. A tunnelling negotiator moves from Ready to InProgress when its CONNECT is prepared, then
// to Success or Failure when a status arrives. No path leads back to Ready, so each negotiator
// serves one CONNECT.
enum ProxyNegotiationState : uint32_t {
  kProxyNegotiationReady = 0,
  kProxyNegotiationInProgress = 1,
  kProxyNegotiationSuccess = 2,
  kProxyNegotiationFailure = 3,
};

// The cursors point into string literals, which live as long as the program, so neither name has
// to be copied or freed.
const zyl_byte_cursor kProxyAuthorizationName = zyl_byte_cursor_from_c_str("Proxy-Authorization");
const zyl_byte_cursor kProxyAuthenticateName = zyl_byte_cursor_from_c_str("Proxy-Authenticate");

// --- shared pieces ---

void ProxyStrategyInit(zyl_http_proxy_strategy* strategy, const zyl_http_proxy_strategy_vtable* vtable, void* impl,
                       zyl_http_proxy_connection_type type, zyl_simple_completion_callback* destroy) {
  // The strategy struct is a member of a larger impl struct, and this back pointer is how vtable
  // functions and destroy callbacks reach the outer object.
  strategy->vtable = vtable;
  strategy->impl = impl;
  strategy->proxy_connection_type = type;
  // The destroy callback receives the embedded strategy, not the impl, so each callback must cast
  // to zyl_http_proxy_strategy first and then follow its impl pointer.
  zyl_ref_count_init(&strategy->ref_count, strategy, destroy);
}

// Does for negotiators what ProxyStrategyInit does for strategies. It must run before the first
// acquire or release, since it sets up the count and the callback that frees the object.
void ProxyNegotiatorInit(zyl_http_proxy_negotiator* negotiator, const zyl_http_proxy_negotiator_vtable* vtable,
                         void* impl, zyl_simple_completion_callback* destroy) {
  negotiator->vtable = vtable;
  negotiator->impl = impl;
  zyl_ref_count_init(&negotiator->ref_count, negotiator, destroy);
}

// Guards the create functions that can be called directly as well as through a strategy's vtable.
// On false the error is already raised, so callers just return null.
bool ProxyCreateArgumentsValid(zyl_http_proxy_strategy* strategy, zyl_allocator* allocator) {
  if (strategy == nullptr || allocator == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return false;
  }
  return true;
}

// "prefix" + value as the Proxy-Authorization header; the buffer is wiped before it is freed.
int ProxyAddAuthorization(zyl_http_message* request, zyl_allocator* allocator, const char* prefix,
                          zyl_byte_cursor value) {
  const zyl_byte_cursor prefix_cursor = zyl_byte_cursor_from_c_str(prefix);
  zyl_byte_buf header_value;
  // The capacity is the exact sum of both parts, so the two writes below fit. For "Basic " and an
  // 8-byte value that is 6 + 8 = 14 bytes.
  if (zyl_byte_buf_init(&header_value, allocator, prefix_cursor.len + value.len) != 0) {
    return -1;
  }
  zyl_byte_buf_write_from_whole_cursor(&header_value, prefix_cursor);
  zyl_byte_buf_write_from_whole_cursor(&header_value, value);
  const zyl_http_header header = {kProxyAuthorizationName, zyl_byte_cursor_from_buf(&header_value),
                                  ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  // The header's value points into header_value, which is wiped right after this call, so nothing
  // may read the value through that buffer later. The result is kept so that the wipe also runs
  // when adding the header fails.
  const int result = zyl_http_message_add_header(request, header);
  zyl_byte_buf_clean_up_secure(&header_value);
  return result;
}

// status handling shared by the single-attempt and token negotiators
void ProxyOnStatus(uint32_t* state, int status_code) {
  // A sequence hands each status to all of its steps, so a step still in Ready sees replies meant
  // for earlier steps and must ignore them. A settled step keeps its result. For the step in
  // flight 200 alone counts as success: 407 and 204 both give Failure.
  if (*state == kProxyNegotiationInProgress) {
    *state = status_code == 200 ? kProxyNegotiationSuccess : kProxyNegotiationFailure;
  }
}

// --- forwarding, no credentials ---

int ProxyForwardNoAuthTransform(zyl_http_proxy_negotiator*, zyl_http_message*) { return 0; }

// Entries are positional: forward transform, connect transform, headers, status, body, retry
// directive. With the last one null, zyl_http_proxy_negotiator_get_retry_directive reports STOP.
const zyl_http_proxy_negotiator_vtable kProxyForwardNoAuthNegotiatorVtable = {ProxyForwardNoAuthTransform, nullptr,
                                                                              nullptr, nullptr, nullptr, nullptr};

// Serves both no-credentials kinds and both Basic kinds; the vtable and the strategy pointer
// decide how it behaves.
struct ProxyPlainNegotiator {
  zyl_allocator* allocator;
  zyl_http_proxy_strategy* strategy;  // held; null for the no-credentials kinds
  // A ProxyNegotiationState value, used by the one-shot tunnelling kinds; the forwarding
  // transforms do not look at it.
  uint32_t state;
  // Embedded, so the public object and its impl share one allocation and are freed together.
  zyl_http_proxy_negotiator negotiator;
};

void ProxyPlainNegotiatorDestroy(void* object) {
  auto* negotiator = static_cast<zyl_http_proxy_negotiator*>(object);
  auto* impl = static_cast<ProxyPlainNegotiator*>(negotiator->impl);
  // Dropping this reference can destroy the strategy, so nothing may use its credentials through
  // this negotiator afterwards. For the no-credentials kinds the pointer is null and the release
  // does nothing.
  zyl_http_proxy_strategy_release(impl->strategy);
  zyl_mem_release(impl->allocator, impl);
}

// Pass a non-null held strategy only if its impl is a ProxyBasicStrategy, because the transforms
// cast it to that type without a further check. ProxyBasicCreate is the one caller that does so;
// the others pass null.
zyl_http_proxy_negotiator* ProxyPlainNegotiatorNew(zyl_allocator* allocator, zyl_http_proxy_strategy* held,
                                                   const zyl_http_proxy_negotiator_vtable* vtable) {
  // Zeroed memory makes the initial state Ready.
  auto* impl = static_cast<ProxyPlainNegotiator*>(zyl_mem_calloc(allocator, 1, sizeof(ProxyPlainNegotiator)));
  impl->allocator = allocator;
  // The extra reference keeps the user name and password alive if the caller releases the strategy
  // while a negotiator still exists.
  impl->strategy = zyl_http_proxy_strategy_acquire(held);
  ProxyNegotiatorInit(&impl->negotiator, vtable, impl, ProxyPlainNegotiatorDestroy);
  return &impl->negotiator;
}

struct ProxyPlainStrategy {
  zyl_allocator* allocator;
  zyl_http_proxy_strategy strategy;
};

void ProxyPlainStrategyDestroy(void* object) {
  auto* strategy = static_cast<zyl_http_proxy_strategy*>(object);
  auto* impl = static_cast<ProxyPlainStrategy*>(strategy->impl);
  zyl_mem_release(impl->allocator, impl);
}

zyl_http_proxy_negotiator* ProxyForwardNoAuthCreate(zyl_http_proxy_strategy* strategy, zyl_allocator* allocator) {
  if (!ProxyCreateArgumentsValid(strategy, allocator)) {
    return nullptr;
  }
  return ProxyPlainNegotiatorNew(allocator, nullptr, &kProxyForwardNoAuthNegotiatorVtable);
}

// --- tunnelling, no credentials and Basic: one CONNECT per attempt ---

struct ProxyBasicStrategy {
  zyl_allocator* allocator;
  zyl_string* user_name;
  zyl_string* password;
  zyl_http_proxy_strategy strategy;
};

// "Basic " + Base64(user ":" password); every buffer holding the credentials is wiped.
int ProxyAddBasicHeader(zyl_http_message* request, ProxyBasicStrategy* basic) {
  zyl_allocator* allocator = basic->allocator;
  zyl_byte_buf plain;
  // The extra byte is for the colon: "ab" and "cde" need 2 + 3 + 1 = 6 bytes. Two empty strings
  // still give the one byte ":".
  if (zyl_byte_buf_init(&plain, allocator, basic->user_name->len + basic->password->len + 1) != 0) {
    return -1;
  }
  zyl_byte_buf_write_from_whole_cursor(&plain, zyl_byte_cursor_from_string(basic->user_name));
  zyl_byte_buf_write_from_whole_cursor(&plain, zyl_byte_cursor_from_c_str(":"));
  zyl_byte_buf_write_from_whole_cursor(&plain, zyl_byte_cursor_from_string(basic->password));
  size_t encoded_len = 0;
  zyl_byte_buf encoded;
  // Stays -1 unless encoding and adding the header both succeed, so each failure below can fall
  // through to the wipes.
  int result = -1;
  // The order matters: encoded is initialised only when both conditions hold, which is why its
  // clean-up sits inside this block while plain is cleaned up outside it.
  if (zyl_base64_compute_encoded_len(plain.len, &encoded_len) == 0 &&
      zyl_byte_buf_init(&encoded, allocator, encoded_len + 1) == 0) {
    const zyl_byte_cursor plain_cursor = zyl_byte_cursor_from_buf(&plain);
    if (zyl_base64_encode(&plain_cursor, &encoded) == 0) {
      result = ProxyAddAuthorization(request, allocator, "Basic ", zyl_byte_cursor_from_buf(&encoded));
    }
    zyl_byte_buf_clean_up_secure(&encoded);
  }
  zyl_byte_buf_clean_up_secure(&plain);
  return result;
}

// Prepares a single CONNECT and reports through exactly one of the two callbacks. The same
// function serves tunnelling with and without credentials.
void ProxyOneShotConnectTransform(zyl_http_proxy_negotiator* negotiator, zyl_http_message* request,
                                  zyl_http_proxy_negotiation_terminate_fn* on_failure,
                                  zyl_http_proxy_negotiation_http_request_forward_fn* on_success, void* user_data) {
  auto* impl = static_cast<ProxyPlainNegotiator*>(negotiator->impl);
  // A second call fails whatever came of the first, since sending the same credentials again would
  // bring nothing new.
  if (impl->state != kProxyNegotiationReady) {
    on_failure(request, ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, user_data);
    return;
  }
  // Set before the header is built, so a failure to add it also uses up this negotiator, and set
  // before on_success so that a status arriving from within that callback is counted.
  impl->state = kProxyNegotiationInProgress;
  // A null strategy marks the no-credentials kind, whose CONNECT goes out unchanged.
  if (impl->strategy != nullptr &&
      ProxyAddBasicHeader(request, static_cast<ProxyBasicStrategy*>(impl->strategy->impl)) != 0) {
    on_failure(request, zyl_last_error(), user_data);
    return;
  }
  on_success(request, user_data);
}

int ProxyPlainOnStatus(zyl_http_proxy_negotiator* negotiator, int status_code) {
  ProxyOnStatus(&static_cast<ProxyPlainNegotiator*>(negotiator->impl)->state, status_code);
  return 0;
}

const zyl_http_proxy_negotiator_vtable kProxyOneShotNegotiatorVtable = {
    nullptr, ProxyOneShotConnectTransform, nullptr, ProxyPlainOnStatus, nullptr, nullptr};

zyl_http_proxy_negotiator* ProxyTunnelNoAuthCreate(zyl_http_proxy_strategy* strategy, zyl_allocator* allocator) {
  if (!ProxyCreateArgumentsValid(strategy, allocator)) {
    return nullptr;
  }
  return ProxyPlainNegotiatorNew(allocator, nullptr, &kProxyOneShotNegotiatorVtable);
}

// Keeps no state, so it can run for each forwarded request. The strategy is non-null here because
// this vtable is chosen only in ProxyBasicCreate, which passes one.
int ProxyForwardBasicTransform(zyl_http_proxy_negotiator* negotiator, zyl_http_message* request) {
  auto* impl = static_cast<ProxyPlainNegotiator*>(negotiator->impl);
  return ProxyAddBasicHeader(request, static_cast<ProxyBasicStrategy*>(impl->strategy->impl));
}

const zyl_http_proxy_negotiator_vtable kProxyForwardBasicNegotiatorVtable = {ProxyForwardBasicTransform, nullptr,
                                                                             nullptr, nullptr, nullptr, nullptr};

// The connection type picks the vtable: forwarding adds the header to ordinary requests,
// tunnelling adds it to one CONNECT.
zyl_http_proxy_negotiator* ProxyBasicCreate(zyl_http_proxy_strategy* strategy, zyl_allocator* allocator) {
  if (!ProxyCreateArgumentsValid(strategy, allocator)) {
    return nullptr;
  }
  return ProxyPlainNegotiatorNew(allocator, strategy,
                                 strategy->proxy_connection_type == ZYL_HTTP_PROXY_CONNECTION_FORWARD
                                     ? &kProxyForwardBasicNegotiatorVtable
                                     : &kProxyOneShotNegotiatorVtable);
}

void ProxyBasicStrategyDestroy(void* object) {
  auto* strategy = static_cast<zyl_http_proxy_strategy*>(object);
  auto* impl = static_cast<ProxyBasicStrategy*>(strategy->impl);
  zyl_string_destroy_secure(impl->user_name);
  zyl_string_destroy_secure(impl->password);
  zyl_mem_release(impl->allocator, impl);
}

const zyl_http_proxy_strategy_vtable kProxyForwardNoAuthStrategyVtable = {ProxyForwardNoAuthCreate};
const zyl_http_proxy_strategy_vtable kProxyTunnelNoAuthStrategyVtable = {ProxyTunnelNoAuthCreate};
const zyl_http_proxy_strategy_vtable kProxyBasicStrategyVtable = {ProxyBasicCreate};

zyl_http_proxy_strategy* ProxyPlainStrategyNew(zyl_allocator* allocator, const zyl_http_proxy_strategy_vtable* vtable,
                                               zyl_http_proxy_connection_type type) {
  // The public no-credentials constructors pass their allocator straight through and rely on this
  // check.
  if (allocator == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* impl = static_cast<ProxyPlainStrategy*>(zyl_mem_calloc(allocator, 1, sizeof(ProxyPlainStrategy)));
  impl->allocator = allocator;
  ProxyStrategyInit(&impl->strategy, vtable, impl, type, ProxyPlainStrategyDestroy);
  return &impl->strategy;
}

// --- "Negotiate" and NTLM: tokens and challenge answers from the caller ---

struct ProxyTokenStrategy {
  zyl_allocator* allocator;
  zyl_http_proxy_negotiation_get_token_sync_fn* get_token;
  zyl_http_proxy_negotiation_get_challenge_token_sync_fn* get_challenge_token;
  // Kept as a bare pointer and handed to the callbacks, so what it refers to must remain valid
  // while a negotiator of this strategy can still ask for a token.
  void* user_data;
  zyl_http_proxy_strategy strategy;
};

struct ProxyTokenNegotiator {
  zyl_allocator* allocator;
  zyl_http_proxy_strategy* strategy;  // held
  uint32_t state;
  // Null until a challenge has been seen. Owned here and replaced whenever a newer one arrives in
  // the Ready state.
  zyl_string* challenge;  // NTLM: the last "Proxy-Authenticate" value
  // Not copied, so it must outlive the negotiator; the create functions pass string literals. It
  // includes the space between scheme and token.
  const char* prefix;
  // Selects get_challenge_token over get_token and makes a stored challenge a precondition of the
  // CONNECT.
  bool answers_challenge;
  zyl_http_proxy_negotiator negotiator;
};

// Checks the state, gets a token from the caller's callback, adds it as a header and reports
// through exactly one callback. Ownership of the token passes to this function, which destroys it
// on each path where it got one.
void ProxyTokenConnectTransform(zyl_http_proxy_negotiator* negotiator, zyl_http_message* request,
                                zyl_http_proxy_negotiation_terminate_fn* on_failure,
                                zyl_http_proxy_negotiation_http_request_forward_fn* on_success, void* user_data) {
  auto* impl = static_cast<ProxyTokenNegotiator*>(negotiator->impl);
  auto* source = static_cast<ProxyTokenStrategy*>(impl->strategy->impl);
  // A refused attempt is reported as a failed connect, while a call during an attempt or after a
  // success is reported as misuse by the next check.
  if (impl->state == kProxyNegotiationFailure) {
    on_failure(request, ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, user_data);
    return;
  }
  if (impl->state != kProxyNegotiationReady) {
    on_failure(request, ZYL_ERROR_INVALID_STATE, user_data);
    return;
  }
  // Comes before the state change, so the negotiator stays Ready and can still record a challenge
  // and be used later.
  if (impl->answers_challenge && impl->challenge == nullptr) {
    on_failure(request, ZYL_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING, user_data);
    return;
  }
  // From here on the attempt is spent, even if the callback yields no token. ProxyNtlmOnHeaders
  // also stops replacing the challenge from this point.
  impl->state = kProxyNegotiationInProgress;
  int error_code = 0;
  zyl_string* token = nullptr;
  if (impl->answers_challenge) {
    // The cursor only borrows the stored string. It is the header value as received, with any
    // scheme name still in front.
    const zyl_byte_cursor challenge = zyl_byte_cursor_from_string(impl->challenge);
    token = source->get_challenge_token(source->user_data, &challenge, &error_code);
  } else {
    token = source->get_token(source->user_data, &error_code);
  }
  // An error code outweighs a token: the token is discarded and the callback's own code is passed
  // on.
  if (token != nullptr && error_code != 0) {
    zyl_string_destroy_secure(token);
    on_failure(request, error_code, user_data);
    return;
  }
  if (token == nullptr) {
    // A callback may return null without setting a code; ZYL_ERROR_UNKNOWN then keeps on_failure
    // from being called with 0, which would read as no error.
    on_failure(request, error_code != 0 ? error_code : ZYL_ERROR_UNKNOWN, user_data);
    return;
  }
  const int added = ProxyAddAuthorization(request, impl->allocator, impl->prefix, zyl_byte_cursor_from_string(token));
  // Read before the token is destroyed, so that work done in between cannot replace the error to
  // be reported.
  const int added_error = added != 0 ? zyl_last_error() : 0;
  zyl_string_destroy_secure(token);
  if (added != 0) {
    on_failure(request, added_error, user_data);
    return;
  }
  on_success(request, user_data);
}

int ProxyTokenOnStatus(zyl_http_proxy_negotiator* negotiator, int status_code) {
  ProxyOnStatus(&static_cast<ProxyTokenNegotiator*>(negotiator->impl)->state, status_code);
  return 0;
}

int ProxyTokenOnNothing(zyl_http_proxy_negotiator*, zyl_http_header_block, const zyl_http_header*, size_t) {
  return 0;
}

int ProxyTokenOnBody(zyl_http_proxy_negotiator*, const zyl_byte_cursor*) { return 0; }

// Keeps the challenge of an answer to an earlier CONNECT of this attempt.
int ProxyNtlmOnHeaders(zyl_http_proxy_negotiator* negotiator, zyl_http_header_block block,
                       const zyl_http_header* headers, size_t count) {
  auto* impl = static_cast<ProxyTokenNegotiator*>(negotiator->impl);
  // Ready means this negotiator's own CONNECT has not been prepared yet, so the reply belongs to
  // an earlier step. Informational and trailing header blocks are skipped.
  if (impl->state != kProxyNegotiationReady || block != ZYL_HTTP_HEADER_BLOCK_MAIN) {
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    // Header names are case-insensitive in HTTP. The first match in a block is taken, and a match
    // in a later reply replaces it, so the newest challenge is the one answered.
    if (zyl_byte_cursor_eq_ignore_case(&headers[i].name, &kProxyAuthenticateName)) {
      zyl_string_destroy_secure(impl->challenge);
      impl->challenge = zyl_string_new_from_cursor(impl->allocator, &headers[i].value);
      break;
    }
  }
  return 0;
}

// NTLM authenticates a connection rather than a request, so the answer must travel on the same
// connection that delivered the challenge. A sequence asks its next step for this before it
// retries.
zyl_proxy_negotiation_retry_directive ProxyNtlmChallengeRetry(zyl_http_proxy_negotiator*) {
  return ZYL_PROXY_NEGOTIATION_RETRY_CURRENT_CONNECTION;
}

const zyl_http_proxy_negotiator_vtable kProxyNegotiateNegotiatorVtable = {
    nullptr, ProxyTokenConnectTransform, ProxyTokenOnNothing, ProxyTokenOnStatus, ProxyTokenOnBody, nullptr};
// Shares the header handler with the challenge kind but has no retry entry, so a sequence opens a
// new connection before this step.
const zyl_http_proxy_negotiator_vtable kProxyNtlmInitialNegotiatorVtable = {
    nullptr, ProxyTokenConnectTransform, ProxyNtlmOnHeaders, ProxyTokenOnStatus, ProxyTokenOnBody, nullptr};
const zyl_http_proxy_negotiator_vtable kProxyNtlmChallengeNegotiatorVtable = {
    nullptr, ProxyTokenConnectTransform, ProxyNtlmOnHeaders, ProxyTokenOnStatus, ProxyTokenOnBody,
    ProxyNtlmChallengeRetry};

void ProxyTokenNegotiatorDestroy(void* object) {
  auto* negotiator = static_cast<zyl_http_proxy_negotiator*>(object);
  auto* impl = static_cast<ProxyTokenNegotiator*>(negotiator->impl);
  zyl_string_destroy_secure(impl->challenge);
  zyl_http_proxy_strategy_release(impl->strategy);
  zyl_mem_release(impl->allocator, impl);
}

// Common constructor for the three token kinds, which differ in vtable, prefix and whether they
// answer a challenge. The strategy's impl must be a ProxyTokenStrategy, because the connect
// transform casts it to that.
zyl_http_proxy_negotiator* ProxyTokenNegotiatorNew(zyl_http_proxy_strategy* strategy, zyl_allocator* allocator,
                                                   const zyl_http_proxy_negotiator_vtable* vtable, const char* prefix,
                                                   bool answers_challenge) {
  if (!ProxyCreateArgumentsValid(strategy, allocator)) {
    return nullptr;
  }
  // Zeroing gives the Ready state and a null challenge, both of which the connect transform tests.
  auto* impl = static_cast<ProxyTokenNegotiator*>(zyl_mem_calloc(allocator, 1, sizeof(ProxyTokenNegotiator)));
  impl->allocator = allocator;
  impl->strategy = zyl_http_proxy_strategy_acquire(strategy);
  impl->prefix = prefix;
  impl->answers_challenge = answers_challenge;
  ProxyNegotiatorInit(&impl->negotiator, vtable, impl, ProxyTokenNegotiatorDestroy);
  return &impl->negotiator;
}

void ProxyTokenStrategyDestroy(void* object) {
  auto* strategy = static_cast<zyl_http_proxy_strategy*>(object);
  auto* impl = static_cast<ProxyTokenStrategy*>(strategy->impl);
  zyl_mem_release(impl->allocator, impl);
}

// These tables point at public functions defined further down, so each kind can be created either
// through the strategy or by calling its function directly.
const zyl_http_proxy_strategy_vtable kProxyNegotiateStrategyVtable = {zyl_http_proxy_negotiate_create_negotiator};
const zyl_http_proxy_strategy_vtable kProxyNtlmInitialStrategyVtable = {zyl_http_proxy_ntlm_initial_create_negotiator};
const zyl_http_proxy_strategy_vtable kProxyNtlmChallengeStrategyVtable = {
    zyl_http_proxy_ntlm_challenge_create_negotiator};

// Expects checked arguments: each public constructor tests the allocator and the callback it needs
// before calling this.
zyl_http_proxy_strategy* ProxyTokenStrategyNew(zyl_allocator* allocator, const zyl_http_proxy_strategy_vtable* vtable,
                                               zyl_http_proxy_negotiation_get_token_sync_fn* get_token,
                                               zyl_http_proxy_negotiation_get_challenge_token_sync_fn* get_challenge,
                                               void* user_data) {
  auto* impl = static_cast<ProxyTokenStrategy*>(zyl_mem_calloc(allocator, 1, sizeof(ProxyTokenStrategy)));
  impl->allocator = allocator;
  impl->get_token = get_token;
  impl->get_challenge_token = get_challenge;
  impl->user_data = user_data;
  ProxyStrategyInit(&impl->strategy, vtable, impl, ZYL_HTTP_PROXY_CONNECTION_TUNNEL, ProxyTokenStrategyDestroy);
  return &impl->strategy;
}

// --- sequence ---

struct ProxySequenceStrategy {
  zyl_allocator* allocator;
  // One reference per entry, taken in the constructor and dropped in ProxySequenceStrategyDestroy.
  // A strategy listed twice is held twice.
  zyl_array_list strategies;  // held zyl_http_proxy_strategy*
  zyl_http_proxy_strategy strategy;
};

// Runs its steps in list order, one per CONNECT, and stands between each step and the caller's
// callbacks.
struct ProxySequenceNegotiator {
  zyl_allocator* allocator;
  // Owned: each entry is the reference its create function returned, released in
  // ProxySequenceNegotiatorDestroy.
  zyl_array_list negotiators;  // zyl_http_proxy_negotiator*
  // Index of the step for the next CONNECT, already past the one in flight. It only grows, and
  // equals the list length when no step is left.
  size_t next;
  // This and the two callbacks below belong to the latest CONNECT and are overwritten by the next
  // one.
  void* user_data;
  zyl_http_proxy_negotiation_terminate_fn* on_failure;
  zyl_http_proxy_negotiation_http_request_forward_fn* on_success;
  zyl_http_proxy_negotiator negotiator;
};

zyl_http_proxy_negotiator* ProxySequenceAt(ProxySequenceNegotiator* impl, size_t index) {
  zyl_http_proxy_negotiator* negotiator = nullptr;
  zyl_array_list_get_at(&impl->negotiators, &negotiator, index);
  return negotiator;
}

// Gives the caller back its own user_data, since the step was started with the sequence as its
// user_data. Success here means that the request is ready to send; the proxy's verdict comes later
// as a status.
void ProxySequenceStepSucceeded(zyl_http_message* request, void* user_data) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(user_data);
  impl->on_success(request, impl->user_data);
}

// Replaces the step's error with one that tells the caller whether another step is left; the
// original code appears in the log alone.
void ProxySequenceStepFailed(zyl_http_message* request, int error_code, void* user_data) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(user_data);
  ZYL_LOGF_WARN(ZYL_LS_HTTP_PROXY_NEGOTIATION, "(id=%p) Proxy negotiation step failed with error %d",
                static_cast<void*>(&impl->negotiator), error_code);
  // The index was advanced before the step ran. With three steps, a failure of the first sees 1 <
  // 3 and is retryable, while a failure of the third sees 3 < 3 and is final.
  const bool more = impl->next < zyl_array_list_length(&impl->negotiators);
  impl->on_failure(request, more ? ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE : ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED,
                   impl->user_data);
}

void ProxySequenceConnectTransform(zyl_http_proxy_negotiator* negotiator, zyl_http_message* request,
                                   zyl_http_proxy_negotiation_terminate_fn* on_failure,
                                   zyl_http_proxy_negotiation_http_request_forward_fn* on_success, void* user_data) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(negotiator->impl);
  // Stored before the step starts, because a step may call back before it returns.
  impl->on_failure = on_failure;
  impl->on_success = on_success;
  impl->user_data = user_data;
  // Also the path for an empty sequence, whose first CONNECT fails here.
  if (impl->next >= zyl_array_list_length(&impl->negotiators)) {
    on_failure(request, ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, user_data);
    return;
  }
  zyl_http_proxy_negotiator* step = ProxySequenceAt(impl, impl->next++);
  // The call needs a non-null connect transform. The sequence constructor ensures it by accepting
  // tunnelling strategies only, whose negotiators all fill that entry.
  step->vtable->connect_request_transform(step, request, ProxySequenceStepFailed, ProxySequenceStepSucceeded, impl);
}

// Headers go to all steps, not just the current one, because a challenge step has to learn its
// challenge from the reply to the step before it. The steps' return values are not passed on.
int ProxySequenceOnHeaders(zyl_http_proxy_negotiator* negotiator, zyl_http_header_block block,
                           const zyl_http_header* headers, size_t count) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(negotiator->impl);
  for (size_t i = 0; i < zyl_array_list_length(&impl->negotiators); ++i) {
    zyl_http_proxy_negotiator* step = ProxySequenceAt(impl, i);
    if (step->vtable->on_incoming_headers != nullptr) {
      step->vtable->on_incoming_headers(step, block, headers, count);
    }
  }
  return 0;
}

int ProxySequenceOnStatus(zyl_http_proxy_negotiator* negotiator, int status_code) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(negotiator->impl);
  for (size_t i = 0; i < zyl_array_list_length(&impl->negotiators); ++i) {
    zyl_http_proxy_negotiator* step = ProxySequenceAt(impl, i);
    // One-shot steps handle status but have no header or body entry, hence the null tests in these
    // three loops. A step that is not in progress ignores the status itself.
    if (step->vtable->on_status != nullptr) {
      step->vtable->on_status(step, status_code);
    }
  }
  return 0;
}

int ProxySequenceOnBody(zyl_http_proxy_negotiator* negotiator, const zyl_byte_cursor* data) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(negotiator->impl);
  for (size_t i = 0; i < zyl_array_list_length(&impl->negotiators); ++i) {
    zyl_http_proxy_negotiator* step = ProxySequenceAt(impl, i);
    if (step->vtable->on_incoming_body != nullptr) {
      step->vtable->on_incoming_body(step, data);
    }
  }
  return 0;
}

// Looks at the step that would run next, not the one that just failed, and does not advance the
// index, so it may be asked repeatedly.
zyl_proxy_negotiation_retry_directive ProxySequenceRetry(zyl_http_proxy_negotiator* negotiator) {
  auto* impl = static_cast<ProxySequenceNegotiator*>(negotiator->impl);
  if (impl->next >= zyl_array_list_length(&impl->negotiators)) {
    return ZYL_PROXY_NEGOTIATION_RETRY_STOP;
  }
  zyl_http_proxy_negotiator* next = ProxySequenceAt(impl, impl->next);
  // For Negotiate, NTLM initial, NTLM challenge: after the first CONNECT next is 1, whose
  // directive is STOP, so a new connection is asked for. After the second, next is 2 and the
  // current connection is kept. After the third, next is 3 and the check above stops.
  if (next != nullptr && zyl_http_proxy_negotiator_get_retry_directive(next) ==
                             ZYL_PROXY_NEGOTIATION_RETRY_CURRENT_CONNECTION) {
    return ZYL_PROXY_NEGOTIATION_RETRY_CURRENT_CONNECTION;
  }
  return ZYL_PROXY_NEGOTIATION_RETRY_NEW_CONNECTION;
}

const zyl_http_proxy_negotiator_vtable kProxySequenceNegotiatorVtable = {
    nullptr,        ProxySequenceConnectTransform, ProxySequenceOnHeaders, ProxySequenceOnStatus, ProxySequenceOnBody,
    ProxySequenceRetry};

// Also runs on a partly built sequence when creation fails, so it relies on the list holding just
// the steps made so far.
void ProxySequenceNegotiatorDestroy(void* object) {
  auto* negotiator = static_cast<zyl_http_proxy_negotiator*>(object);
  auto* impl = static_cast<ProxySequenceNegotiator*>(negotiator->impl);
  for (size_t i = 0; i < zyl_array_list_length(&impl->negotiators); ++i) {
    zyl_http_proxy_negotiator_release(ProxySequenceAt(impl, i));
  }
  zyl_array_list_clean_up(&impl->negotiators);
  zyl_mem_release(impl->allocator, impl);
}

// Negotiators made from this strategy can outlive it, since they keep no pointer to it and
// credential-bearing steps hold their own strategies.
void ProxySequenceStrategyDestroy(void* object) {
  auto* strategy = static_cast<zyl_http_proxy_strategy*>(object);
  auto* impl = static_cast<ProxySequenceStrategy*>(strategy->impl);
  for (size_t i = 0; i < zyl_array_list_length(&impl->strategies); ++i) {
    zyl_http_proxy_strategy* held = nullptr;
    zyl_array_list_get_at(&impl->strategies, &held, i);
    zyl_http_proxy_strategy_release(held);
  }
  zyl_array_list_clean_up(&impl->strategies);
  zyl_mem_release(impl->allocator, impl);
}

const zyl_http_proxy_strategy_vtable kProxySequenceStrategyVtable = {zyl_http_proxy_sequence_create_negotiator};

}  // namespace

// Returns its argument so that taking a reference and storing it fit in one statement. Null passes
// through, which the no-credentials negotiators depend on.
zyl_http_proxy_strategy* zyl_http_proxy_strategy_acquire(zyl_http_proxy_strategy* strategy) {
  if (strategy != nullptr) {
    zyl_ref_count_acquire(&strategy->ref_count);
  }
  return strategy;
}

// The last release runs the destroy callback given to ProxyStrategyInit, which frees the whole
// impl, so the pointer must not be used afterwards.
void zyl_http_proxy_strategy_release(zyl_http_proxy_strategy* strategy) {
  if (strategy != nullptr) {
    zyl_ref_count_release(&strategy->ref_count);
  }
}

zyl_http_proxy_negotiator* zyl_http_proxy_negotiator_acquire(zyl_http_proxy_negotiator* negotiator) {
  if (negotiator != nullptr) {
    zyl_ref_count_acquire(&negotiator->ref_count);
  }
  return negotiator;
}

void zyl_http_proxy_negotiator_release(zyl_http_proxy_negotiator* negotiator) {
  if (negotiator != nullptr) {
    zyl_ref_count_release(&negotiator->ref_count);
  }
}

// Returns a new negotiator that the caller must release, or null with an error raised. Make a
// fresh one for each connection attempt, as a tunnelling negotiator cannot be reset.
zyl_http_proxy_negotiator* zyl_http_proxy_strategy_create_negotiator(zyl_http_proxy_strategy* strategy,
                                                                     zyl_allocator* allocator) {
  if (strategy == nullptr || allocator == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return strategy->vtable->create_negotiator(strategy, allocator);
}

// A kind without a retry entry has nothing further to offer by itself, so the answer is STOP.
zyl_proxy_negotiation_retry_directive zyl_http_proxy_negotiator_get_retry_directive(
    zyl_http_proxy_negotiator* negotiator) {
  if (negotiator == nullptr || negotiator->vtable->get_retry_directive == nullptr) {
    return ZYL_PROXY_NEGOTIATION_RETRY_STOP;
  }
  return negotiator->vtable->get_retry_directive(negotiator);
}

zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_forward_no_auth(zyl_allocator* allocator) {
  return ProxyPlainStrategyNew(allocator, &kProxyForwardNoAuthStrategyVtable, ZYL_HTTP_PROXY_CONNECTION_FORWARD);
}

zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunnel_no_auth(zyl_allocator* allocator) {
  return ProxyPlainStrategyNew(allocator, &kProxyTunnelNoAuthStrategyVtable, ZYL_HTTP_PROXY_CONNECTION_TUNNEL);
}

// Makes the strategy's own strings from the name and password, so the options are not referred to
// after the return. Any connection type other than forward or tunnel is refused, since
// ProxyBasicCreate would treat it as a tunnel.
zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_basic_authentication(
    zyl_allocator* allocator, const zyl_http_proxy_strategy_basic_auth_options* options) {
  if (allocator == nullptr || options == nullptr ||
      (options->proxy_connection_type != ZYL_HTTP_PROXY_CONNECTION_FORWARD &&
       options->proxy_connection_type != ZYL_HTTP_PROXY_CONNECTION_TUNNEL)) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* impl = static_cast<ProxyBasicStrategy*>(zyl_mem_calloc(allocator, 1, sizeof(ProxyBasicStrategy)));
  impl->allocator = allocator;
  impl->user_name = zyl_string_new_from_cursor(allocator, &options->user_name);
  impl->password = zyl_string_new_from_cursor(allocator, &options->password);
  if (impl->user_name == nullptr || impl->password == nullptr) {
    // Saved first and raised again last, so that the clean-up in between cannot change the error
    // the caller sees. The reference count is not set up yet, so the parts are freed by hand
    // instead of through a release.
    const int error = zyl_last_error();
    zyl_string_destroy_secure(impl->user_name);
    zyl_string_destroy_secure(impl->password);
    zyl_mem_release(allocator, impl);
    zyl_raise_error(error);
    return nullptr;
  }
  ProxyStrategyInit(&impl->strategy, &kProxyBasicStrategyVtable, impl, options->proxy_connection_type,
                    ProxyBasicStrategyDestroy);
  return &impl->strategy;
}

zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_kerberos(
    zyl_allocator* allocator, const zyl_http_proxy_strategy_tunneling_kerberos_options* options) {
  if (allocator == nullptr || options == nullptr || options->get_token == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // No challenge callback is needed, as this kind sends its token without waiting for a challenge.
  return ProxyTokenStrategyNew(allocator, &kProxyNegotiateStrategyVtable, options->get_token, nullptr,
                               options->get_token_user_data);
}

zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_ntlm_initial(
    zyl_allocator* allocator, const zyl_http_proxy_strategy_tunneling_ntlm_options* options) {
  if (allocator == nullptr || options == nullptr || options->get_token == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return ProxyTokenStrategyNew(allocator, &kProxyNtlmInitialStrategyVtable, options->get_token,
                               options->get_challenge_token, options->get_challenge_token_user_data);
}

// Needs get_challenge_token, and works only after a challenge has been received, so it belongs
// behind an NTLM initial step in a sequence.
zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_ntlm_challenge(
    zyl_allocator* allocator, const zyl_http_proxy_strategy_tunneling_ntlm_options* options) {
  if (allocator == nullptr || options == nullptr || options->get_challenge_token == nullptr) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  return ProxyTokenStrategyNew(allocator, &kProxyNtlmChallengeStrategyVtable, options->get_token,
                               options->get_challenge_token, options->get_challenge_token_user_data);
}

// Takes its own reference to each listed strategy, so the caller may release its references and
// the array afterwards. A count of 0 is accepted and gives a sequence whose CONNECT fails at once.
zyl_http_proxy_strategy* zyl_http_proxy_strategy_new_tunneling_sequence(
    zyl_allocator* allocator, const zyl_http_proxy_strategy_tunneling_sequence_options* options) {
  if (allocator == nullptr || options == nullptr || (options->strategy_count > 0 && options->strategies == nullptr)) {
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  // All entries are checked before anything is allocated or acquired, so a bad entry needs no
  // undoing.
  for (uint32_t i = 0; i < options->strategy_count; ++i) {
    zyl_http_proxy_strategy* step = options->strategies[i];
    if (step == nullptr || step->proxy_connection_type != ZYL_HTTP_PROXY_CONNECTION_TUNNEL) {
      zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
      return nullptr;
    }
  }
  auto* impl = static_cast<ProxySequenceStrategy*>(zyl_mem_calloc(allocator, 1, sizeof(ProxySequenceStrategy)));
  impl->allocator = allocator;
  // The capacity is at least 1, so an empty sequence does not ask for a zero-sized list.
  if (zyl_array_list_init_dynamic(&impl->strategies, allocator, options->strategy_count > 0 ? options->strategy_count : 1,
                                  sizeof(zyl_http_proxy_strategy*)) != 0) {
    zyl_mem_release(allocator, impl);
    return nullptr;
  }
  for (uint32_t i = 0; i < options->strategy_count; ++i) {
    zyl_http_proxy_strategy* held = zyl_http_proxy_strategy_acquire(options->strategies[i]);
    zyl_array_list_push_back(&impl->strategies, &held);
  }
  ProxyStrategyInit(&impl->strategy, &kProxySequenceStrategyVtable, impl, ZYL_HTTP_PROXY_CONNECTION_TUNNEL,
                    ProxySequenceStrategyDestroy);
  return &impl->strategy;
}

// The strategy must be a token strategy with get_token set, as the one from the kerberos
// constructor is.
zyl_http_proxy_negotiator* zyl_http_proxy_negotiate_create_negotiator(zyl_http_proxy_strategy* strategy,
                                                                      zyl_allocator* allocator) {
  return ProxyTokenNegotiatorNew(strategy, allocator, &kProxyNegotiateNegotiatorVtable, "Negotiate ", false);
}

zyl_http_proxy_negotiator* zyl_http_proxy_ntlm_initial_create_negotiator(zyl_http_proxy_strategy* strategy,
                                                                         zyl_allocator* allocator) {
  return ProxyTokenNegotiatorNew(strategy, allocator, &kProxyNtlmInitialNegotiatorVtable, "NTLM ", false);
}

// The true argument makes the negotiator wait for a challenge; the strategy must have
// get_challenge_token set.
zyl_http_proxy_negotiator* zyl_http_proxy_ntlm_challenge_create_negotiator(zyl_http_proxy_strategy* strategy,
                                                                           zyl_allocator* allocator) {
  return ProxyTokenNegotiatorNew(strategy, allocator, &kProxyNtlmChallengeNegotiatorVtable, "NTLM ", true);
}

// Creates one negotiator per strategy, in the same order, so an index means the same step in both
// lists. If one cannot be made, no sequence is returned.
zyl_http_proxy_negotiator* zyl_http_proxy_sequence_create_negotiator(zyl_http_proxy_strategy* strategy,
                                                                     zyl_allocator* allocator) {
  if (!ProxyCreateArgumentsValid(strategy, allocator)) {
    return nullptr;
  }
  auto* source = static_cast<ProxySequenceStrategy*>(strategy->impl);
  const size_t count = zyl_array_list_length(&source->strategies);
  auto* impl = static_cast<ProxySequenceNegotiator*>(zyl_mem_calloc(allocator, 1, sizeof(ProxySequenceNegotiator)));
  impl->allocator = allocator;
  zyl_array_list_init_dynamic(&impl->negotiators, allocator, count > 0 ? count : 1, sizeof(zyl_http_proxy_negotiator*));
  // Runs before the loop so that a failure inside it can release the half-built object in the
  // normal way.
  ProxyNegotiatorInit(&impl->negotiator, &kProxySequenceNegotiatorVtable, impl, ProxySequenceNegotiatorDestroy);
  for (size_t i = 0; i < count; ++i) {
    zyl_http_proxy_strategy* step = nullptr;
    zyl_array_list_get_at(&source->strategies, &step, i);
    zyl_http_proxy_negotiator* made = zyl_http_proxy_strategy_create_negotiator(step, allocator);
    if (made == nullptr) {
      // The release below destroys the steps already made and could disturb the last error, so the
      // code is saved and raised again.
      const int error = zyl_last_error();
      zyl_http_proxy_negotiator_release(&impl->negotiator);
      zyl_raise_error(error);
      return nullptr;
    }
    // The list takes over the reference that creation returned, so no extra acquire is needed.
    zyl_array_list_push_back(&impl->negotiators, &made);
  }
  return &impl->negotiator;
}
