// The instance metadata client: one cached session token shared by every request, one token
// fetch at a time with the requests that need it waiting, token-less requests where the service
// allows them, and every attempt through the retry strategy. Only the token fields and the
// waiting list are locked; strategies, connections and callbacks are always called unlocked.
#include <zyl/auth/zyl_imds_client.h>

#include <zyl/auth/auth.h>
#include <zyl/common/allocator.h>
#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/logging.h>
#include <zyl/common/mutex.h>
#include <zyl/common/string.h>
#include <zyl/http/connection_manager.h>
#include <zyl/http/request_response.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/retry_strategy.h>

#include "credentials_provider_http_functions.h"

namespace {

// One past the signing subject; the library's list gives it no name.
constexpr zyl_log_subject_t kImdsClientLogSubject = ZYL_LS_AUTH_SIGNING + 1;

constexpr char kImdsLinkLocalHost[] = "169.254.169.254";
constexpr char kImdsTokenPath[] = "/latest/api/token";
constexpr char kImdsTokenTtlHeader[] = "x-zyl-jarn-metadata-token-ttl-seconds";
constexpr char kImdsTokenTtlSeconds[] = "21600";
constexpr char kImdsTokenHeader[] = "x-zyl-jarn-metadata-token";
// Five seconds less than the lifetime requested in the header (21600), so the cached copy counts
// as expired here before the service drops the token. The margin also covers the time the reply
// was under way.
constexpr uint64_t kImdsTokenLifetimeSeconds = 21595;
constexpr uint64_t kImdsFirstByteTimeoutMs = 1000;
constexpr size_t kImdsResponseLimit = 65535;
constexpr uint64_t kImdsRetryTokenTimeoutMs = 100;
constexpr uint32_t kImdsConnectTimeoutMs = 1000;
constexpr size_t kImdsMaxConnections = 10;

// Invalid means the next request that needs a token starts a fetch, Valid that the cached token
// may be copied, Updating that a fetch is running and requests only join the waiting list. The
// step from Invalid to Updating is made under the lock, which keeps it to one fetch at a time.
enum ImdsTokenState { kImdsTokenInvalid = 0, kImdsTokenValid = 1, kImdsTokenUpdating = 2 };

struct ImdsRequest;

// Embedded in each request, so joining the waiting list needs no allocation and cannot fail. The
// back pointer leads from the list node to its request.
struct ImdsWaiter {
  zyl_list_node node;
  ImdsRequest* request;
};

}  // namespace

// Lives as long as its creator or any request holds a reference, and then until the connection
// manager has shut down. The token fields change together under token_lock; the options copied at
// creation are not changed while the client is in use.
struct zyl_imds_client {
  zyl_allocator* allocator;
  zyl_http_connection_manager* connection_manager;
  zyl_retry_strategy* retry_strategy;
  const zyl_auth_http_function_table* function_table;
  zyl_byte_buf host;
  zyl_byte_buf path_prefix;
  zyl_imds_client_shutdown_options shutdown_options;
  // Guarded by token_lock.
  bool token_required;
  // Meaningful only while token_state is Valid. Requests copy it and never point into it, since a
  // later fetch overwrites it.
  zyl_byte_buf cached_token;
  uint64_t cached_token_expiration_ns;
  ImdsTokenState token_state;
  zyl_list pending_token_requests;
  zyl_mutex token_lock;
  // When set, a failed token fetch fails the waiting requests instead of sending them on without a
  // token.
  bool fallback_disabled;
  uint64_t ref_count;  // atomic
};

namespace {

// One resource query or one token fetch; is_token_request tells them apart. It passes from
// callback to callback with a single owner at a time, and CompleteImdsRequest ends it, except
// where a 401 answer sends it round again.
struct ImdsRequest {
  zyl_allocator* allocator;
  zyl_imds_client* client;
  zyl_imds_resource_handler_fn* callback;  // null for a token fetch
  void* user_data;
  zyl_http_connection* connection;
  zyl_http_message* request;
  zyl_byte_buf response;
  // For a resource request, its own copy of the token to send; for a token fetch, the trimmed
  // token taken from the reply.
  zyl_byte_buf token;
  zyl_byte_buf resource_path;
  zyl_retry_token* retry_token;
  ImdsWaiter waiter;
  // Taken from the client at creation and changed later if this request switches between the forms
  // with and without a token.
  bool token_required;
  // Set at the first switch between the two forms, in either direction. It allows one switch per
  // request, so a service that refuses both forms cannot keep it going in circles.
  bool fallback_attempted;
  bool is_token_request;
  bool fallback_disabled;
  // Zero until the main header block of the current attempt has been read; reset before another
  // attempt.
  int status_code;
  int error_code;
  uint64_t ref_count;  // atomic
};

// For log lines only: they print the address and read nothing through it, so a line is harmless
// even when the client may already be gone.
void* ImdsClientAddress(const zyl_imds_client* client) { return const_cast<zyl_imds_client*>(client); }

// Relaxed order is enough because the caller already holds a reference, so the count cannot reach
// zero meanwhile.
void ImdsClientAcquireRef(zyl_imds_client* client) {
  __atomic_fetch_add(&client->ref_count, 1, __ATOMIC_RELAXED);
}

// The record itself goes once the manager has no connection left.
void OnImdsManagerShutdown(void* user_data) {
  auto* client = static_cast<zyl_imds_client*>(user_data);
  // Copied out first because the record is freed before the callback runs. When the owner hears of
  // the shutdown, nothing of the client is left.
  const zyl_imds_client_shutdown_options shutdown = client->shutdown_options;
  zyl_mem_release(client->allocator, client);
  if (shutdown.shutdown_callback != nullptr) shutdown.shutdown_callback(shutdown.shutdown_user_data);
}

// The thread that drops the last reference tears the client down. Each request holds a reference,
// so by then no request can be using the lock, the token or the strategy.
void ImdsClientReleaseRef(zyl_imds_client* client) {
  if (__atomic_fetch_sub(&client->ref_count, 1, __ATOMIC_ACQ_REL) != 1) return;
  zyl_retry_strategy_release(client->retry_strategy);
  zyl_mutex_clean_up(&client->token_lock);
  zyl_byte_buf_clean_up_secure(&client->cached_token);
  zyl_byte_buf_clean_up(&client->host);
  zyl_byte_buf_clean_up(&client->path_prefix);
  // Releasing the manager leads to OnImdsManagerShutdown, which frees the client, possibly before
  // the call returns; nothing may touch the client afterwards. Without a manager, as when creation
  // failed early, no such callback will come and the function is called directly.
  if (client->connection_manager != nullptr) {
    client->function_table->connection_manager_release(client->connection_manager);
  } else {
    OnImdsManagerShutdown(client);
  }
}

// Prefers the thread's last error and uses the given code only when none is set. An old error
// would be reported as if it were new, hence the zyl_reset_error calls before the steps whose
// failure is read here.
int ImdsFailureCode(int fallback_code) {
  const int last = zyl_last_error();
  return last != 0 ? last : fallback_code;
}

// Creates a request with one reference, owned by whoever runs it. The path is copied, so the
// caller may free its own. For a token fetch the path is empty and the callback null. Returns null
// on failure, with no client reference taken.
ImdsRequest* NewImdsRequest(zyl_imds_client* client, zyl_byte_cursor path,
                            zyl_imds_resource_handler_fn* callback, void* user_data) {
  auto* request = static_cast<ImdsRequest*>(zyl_mem_calloc(client->allocator, 1, sizeof(ImdsRequest)));
  if (request == nullptr) return nullptr;
  request->allocator = client->allocator;
  if (zyl_byte_buf_init(&request->response, client->allocator, 2048) != 0 ||
      zyl_byte_buf_init(&request->token, client->allocator, 64) != 0 ||
      zyl_byte_buf_init_copy_from_cursor(&request->resource_path, client->allocator, path) != 0) {
    zyl_byte_buf_clean_up(&request->response);
    zyl_byte_buf_clean_up(&request->token);
    zyl_mem_release(client->allocator, request);
    return nullptr;
  }
  // Taken only once nothing more can fail, so the error path above has no reference to give back.
  ImdsClientAcquireRef(client);
  request->client = client;
  request->callback = callback;
  request->user_data = user_data;
  request->waiter.request = request;
  zyl_list_node_reset(&request->waiter.node);
  // Another thread may be finishing a token fetch or handling a 401, both of which change this
  // field. The request then works with its own copy.
  zyl_mutex_lock(&client->token_lock);
  request->token_required = client->token_required;
  zyl_mutex_unlock(&client->token_lock);
  request->fallback_disabled = client->fallback_disabled;
  request->ref_count = 1;
  return request;
}

void ImdsRequestRelease(ImdsRequest* request) {
  if (__atomic_fetch_sub(&request->ref_count, 1, __ATOMIC_ACQ_REL) != 1) return;
  // Kept in a local because the request is freed before the client reference is dropped. That
  // reference goes last: returning a connection still needs the client's manager, and dropping it
  // may destroy the client.
  zyl_imds_client* client = request->client;
  if (request->connection != nullptr) {
    client->function_table->release_connection(client->connection_manager, request->connection);
  }
  zyl_byte_buf_clean_up_secure(&request->response);
  zyl_byte_buf_clean_up_secure(&request->token);
  zyl_byte_buf_clean_up(&request->resource_path);
  zyl_http_message_release(request->request);
  zyl_retry_token_release(request->retry_token);
  zyl_mem_release(request->allocator, request);
  ImdsClientReleaseRef(client);
}

void CompleteImdsRequest(ImdsRequest* request);
void RunImdsAttempt(ImdsRequest* request);
int RunImdsTokenStep(ImdsRequest* request);

// Start of every round: the strategy grants a token, which is kept for scheduling retries, and the
// first attempt follows. A refusal ends the request with the strategy's error.
void OnImdsRetryTokenAcquired(zyl_retry_strategy*, int error_code, zyl_retry_token* token,
                              void* user_data) {
  auto* request = static_cast<ImdsRequest*>(user_data);
  if (error_code != 0) {
    ZYL_LOGF_WARN(kImdsClientLogSubject, "id=%p: IMDS Client failed to acquire retry token, error code %d(%s)",
                  ImdsClientAddress(request->client), error_code, zyl_error_str(error_code));
    request->error_code = error_code;
    CompleteImdsRequest(request);
    return;
  }
  ZYL_LOGF_DEBUG(kImdsClientLogSubject, "id=%p: IMDS Client successfully acquired retry token.",
                 ImdsClientAddress(request->client));
  request->retry_token = token;
  RunImdsAttempt(request);
}

// Once this returns 0 the request belongs to the callback, which may already have run and finished
// it. On failure the caller still owns the request and must end it.
int AskImdsRetryToken(ImdsRequest* request) {
  return zyl_retry_strategy_acquire_retry_token(request->client->retry_strategy, nullptr,
                                                OnImdsRetryTokenAcquired, request,
                                                kImdsRetryTokenTimeoutMs);
}

int OnImdsResponseHeaders(zyl_http_stream* stream, zyl_http_header_block block,
                          const zyl_http_header*, size_t, void* user_data) {
  auto* request = static_cast<ImdsRequest*>(user_data);
  const zyl_imds_client* client = request->client;
  // Headers can arrive in several calls, so this notes whether the status was still unread and
  // lets the log line below appear once per attempt.
  const bool unread = block == ZYL_HTTP_HEADER_BLOCK_MAIN && request->status_code == 0;
  if (zyl_auth_http_read_status(client->function_table, stream, block, &request->status_code) != 0) {
    ZYL_LOGF_ERROR(kImdsClientLogSubject, "(id=%p) IMDS client failed to get http status code",
                   ImdsClientAddress(client));
    return -1;
  }
  if (unread) {
    ZYL_LOGF_DEBUG(kImdsClientLogSubject,
                   "(id=%p) IMDS client query received http status code %d for requester %p.",
                   ImdsClientAddress(client), request->status_code, static_cast<void*>(request));
  }
  return 0;
}

// Collects the body piece by piece up to kImdsResponseLimit. A piece that would go over the limit,
// or cannot be stored, is answered with -1 to stop the stream rather than keep part of a reply.
int OnImdsResponseBody(zyl_http_stream*, const zyl_byte_cursor* data, void* user_data) {
  auto* request = static_cast<ImdsRequest*>(user_data);
  const zyl_imds_client* client = request->client;
  switch (zyl_auth_http_append_response(client->function_table, request->connection,
                                        &request->response, data, kImdsResponseLimit)) {
    case ZYL_AUTH_HTTP_APPENDED:
      return 0;
    case ZYL_AUTH_HTTP_OVER_LIMIT:
      ZYL_LOGF_ERROR(kImdsClientLogSubject,
                     "(id=%p) IMDS client query response exceeded maximum allowed length",
                     ImdsClientAddress(client));
      return -1;
    case ZYL_AUTH_HTTP_APPEND_FAILED:
      break;
  }
  ZYL_LOGF_ERROR(kImdsClientLogSubject, "(id=%p) IMDS client query error appending response",
                 ImdsClientAddress(client));
  return -1;
}

void OnImdsRetryReady(zyl_retry_token*, int error_code, void* user_data) {
  auto* request = static_cast<ImdsRequest*>(user_data);
  if (error_code != 0) {
    ZYL_LOGF_WARN(kImdsClientLogSubject,
                  "id=%p: IMDS Client failed to retry the request with error code %d(%s)",
                  ImdsClientAddress(request->client), error_code, zyl_error_str(error_code));
    request->error_code = error_code;
    CompleteImdsRequest(request);
    return;
  }
  // The failed attempt may have left part of a body and a status. Without this reset the new body
  // would be appended to the old one, and the old status could be taken for the new.
  zyl_byte_buf_reset(&request->response, true);
  request->status_code = 0;
  RunImdsAttempt(request);
}

// Ends one attempt. A transport error is offered to the retry strategy; a complete reply counts as
// a success for it whatever its HTTP status, and CompleteImdsRequest judges that status.
void OnImdsStreamComplete(zyl_http_stream* stream, int error_code, void* user_data) {
  auto* request = static_cast<ImdsRequest*>(user_data);
  zyl_imds_client* client = request->client;
  const zyl_auth_http_function_table* table = client->function_table;
  // The message and connection belong to this attempt only. A retry builds a new message and
  // acquires another connection, so both are let go before one is scheduled. The connection is
  // read from the stream before the stream is released.
  request->request = zyl_http_message_release(request->request);
  zyl_http_connection* connection = table->stream_get_connection(stream);
  table->stream_release(stream);
  table->release_connection(client->connection_manager, connection);
  request->connection = nullptr;
  if (error_code != 0) {
    ZYL_LOGF_WARN(kImdsClientLogSubject, "id=%p: Stream completed with error code %d(%s)",
                  ImdsClientAddress(client), error_code, zyl_error_str(error_code));
    // After a successful schedule the request belongs to OnImdsRetryReady, so this returns without
    // touching it. If no retry is granted, the stream's own error is reported, not the strategy's
    // refusal.
    if (zyl_retry_strategy_schedule_retry(request->retry_token, ZYL_RETRY_ERROR_TYPE_TRANSIENT,
                                          OnImdsRetryReady, request) == 0) {
      ZYL_LOGF_DEBUG(kImdsClientLogSubject,
                     "id=%p: Stream completed, retrying the last request on a new connection.",
                     ImdsClientAddress(client));
      return;
    }
    ZYL_LOGF_ERROR(kImdsClientLogSubject, "id=%p: Stream completed, retries have been exhausted.",
                   ImdsClientAddress(client));
    request->error_code = error_code;
  } else if (zyl_retry_token_record_success(request->retry_token) != 0) {
    ZYL_LOGF_ERROR(kImdsClientLogSubject, "id=%p: Error while recording successful retry: %s",
                   ImdsClientAddress(client), zyl_error_str(zyl_last_error()));
  }
  CompleteImdsRequest(request);
}

int AddImdsHeader(zyl_http_message* message, const char* name, zyl_byte_cursor value) {
  const zyl_http_header header = {zyl_byte_cursor_from_c_str(name), value,
                                  ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  return zyl_http_message_add_header(message, header);
}

// Protocol header first, then the four common ones (and a zero length for the PUT), then method
// and path.
zyl_http_message* BuildImdsHttpRequest(ImdsRequest* request) {
  zyl_imds_client* client = request->client;
  zyl_http_message* message = zyl_http_message_new_request(request->allocator);
  if (message == nullptr) return nullptr;
  zyl_byte_buf path;
  bool ok = zyl_byte_buf_init(&path, request->allocator, 64) == 0;
  // The configured prefix comes before both kinds of path: with the prefix "/proxy" a token fetch
  // goes to "/proxy/latest/api/token".
  const zyl_byte_cursor prefix = zyl_byte_cursor_from_buf(&client->path_prefix);
  ok = ok && zyl_byte_buf_append_dynamic(&path, &prefix) == 0;
  if (request->is_token_request) {
    const zyl_byte_cursor token_path = zyl_byte_cursor_from_c_str(kImdsTokenPath);
    ok = ok && zyl_byte_buf_append_dynamic(&path, &token_path) == 0 &&
         AddImdsHeader(message, kImdsTokenTtlHeader, zyl_byte_cursor_from_c_str(kImdsTokenTtlSeconds)) == 0;
  } else {
    const zyl_byte_cursor resource = zyl_byte_cursor_from_buf(&request->resource_path);
    ok = ok && zyl_byte_buf_append_dynamic(&path, &resource) == 0;
    // This header is the whole difference between the two forms of a resource request; without it
    // the same GET is the v1 form.
    if (request->token_required) {
      ok = ok && AddImdsHeader(message, kImdsTokenHeader, zyl_byte_cursor_from_buf(&request->token)) == 0;
    }
  }
  ok = ok && AddImdsHeader(message, "Host", zyl_byte_cursor_from_buf(&client->host)) == 0 &&
       AddImdsHeader(message, "Accept", zyl_byte_cursor_from_c_str("*/*")) == 0 &&
       AddImdsHeader(message, "User-Agent", zyl_byte_cursor_from_c_str("zyl-sdk-crt/zyl-imds-client")) == 0 &&
       AddImdsHeader(message, "Connection", zyl_byte_cursor_from_c_str("keep-alive")) == 0 &&
       // A PUT without a length leaves some servers waiting for a body until the time-out.
       (!request->is_token_request ||
        AddImdsHeader(message, "Content-Length", zyl_byte_cursor_from_c_str("0")) == 0) &&
       zyl_http_message_set_request_method(
           message, zyl_byte_cursor_from_c_str(request->is_token_request ? "PUT" : "GET")) == 0 &&
       zyl_http_message_set_request_path(message, zyl_byte_cursor_from_buf(&path)) == 0;
  zyl_byte_buf_clean_up(&path);
  if (!ok) return zyl_http_message_release(message);
  return message;
}

void OnImdsConnectionAcquired(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* request = static_cast<ImdsRequest*>(user_data);
  zyl_imds_client* client = request->client;
  if (connection == nullptr) {
    // A missing connection is a failure even if it comes without an error code, so one is supplied
    // to keep the request from looking error-free.
    if (error_code == 0) error_code = ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE;
    ZYL_LOGF_WARN(kImdsClientLogSubject, "id=%p: IMDS Client failed to acquire a connection, error code %d(%s)",
                  ImdsClientAddress(client), error_code, zyl_error_str(error_code));
    request->error_code = error_code;
    CompleteImdsRequest(request);
    return;
  }
  request->connection = connection;
  zyl_reset_error();
  request->request = BuildImdsHttpRequest(request);
  if (request->request != nullptr) {
    const zyl_http_make_request_options options = zyl_auth_http_request_options(
        request->request, request, OnImdsResponseHeaders, OnImdsResponseBody, OnImdsStreamComplete,
        kImdsFirstByteTimeoutMs);
    // Once started, the stream callbacks own the request. If the message or the start failed, no
    // stream callback will end it, so the code below does; releasing the request then returns the
    // connection.
    if (zyl_auth_http_start_request(client->function_table, connection, &options) == 0) return;
  }
  request->error_code = ImdsFailureCode(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
  CompleteImdsRequest(request);
}

// One attempt: acquire a connection, send, and wait for the stream to end. Used both for the first
// try and for each retry.
void RunImdsAttempt(ImdsRequest* request) {
  zyl_imds_client* client = request->client;
  client->function_table->acquire_connection(client->connection_manager, OnImdsConnectionAcquired,
                                             request);
}

// Takes every waiting request out of the list; under the lock.
void TakeImdsWaiters(zyl_imds_client* client, zyl_list* taken) {
  zyl_list_init(taken);
  zyl_list_move_all_back(taken, &client->pending_token_requests);
}

// Steps back from the embedded node to the waiter around it, then follows its back pointer. Valid
// only for nodes that sit in an ImdsWaiter, as all those in the pending list do.
ImdsRequest* ImdsWaiterRequest(zyl_list_node* node) {
  return reinterpret_cast<ImdsWaiter*>(reinterpret_cast<char*>(node) - offsetof(ImdsWaiter, node))
      ->request;
}

// Fails every taken request but `except`, whose caller reports the failure itself.
void FailImdsWaiters(zyl_list* taken, const ImdsRequest* except) {
  while (!zyl_list_empty(taken)) {
    zyl_list_node* node = zyl_list_front(taken);
    zyl_list_remove(node);
    ImdsRequest* waiter = ImdsWaiterRequest(node);
    // Already off the list, so nothing else will answer it; the caller of RunImdsTokenStep learns
    // of the failure through the -1.
    if (waiter == except) continue;
    waiter->token_required = true;
    waiter->error_code = ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE;
    CompleteImdsRequest(waiter);
  }
}

// Gets a token for the request: copies the cached one and goes on at once, or puts the request on
// the waiting list and starts a fetch if none is running. Returns 0 when the request has been
// handed on and must not be touched. On -1 it is on no list and the caller must end it.
int RunImdsTokenStep(ImdsRequest* request) {
  zyl_imds_client* client = request->client;
  enum { kCopied, kWaiting, kError } outcome = kWaiting;
  bool start_fetch = false;
  uint64_t now = 0;
  // Without a clock the cached token cannot be trusted: a new one is fetched.
  const bool have_clock = client->function_table->high_res_clock_get_ticks(&now) == 0;
  zyl_mutex_lock(&client->token_lock);
  if (client->token_state == kImdsTokenValid) {
    // A token whose expiry equals the current tick is still used. Marking an expired one invalid
    // here lets the block below queue this request and start the fetch under the same lock.
    if (!have_clock || client->cached_token_expiration_ns < now) {
      client->token_state = kImdsTokenInvalid;
      ZYL_LOGF_DEBUG(kImdsClientLogSubject,
                     "(id=%p) IMDS client's cached token expired. Fetching new token for requester %p.",
                     ImdsClientAddress(client), static_cast<void*>(request));
    } else {
      zyl_byte_buf_reset(&request->token, true);
      const zyl_byte_cursor cached = zyl_byte_cursor_from_buf(&client->cached_token);
      outcome = zyl_byte_buf_append_dynamic_secure(&request->token, &cached) == 0 ? kCopied : kError;
    }
  }
  if (client->token_state != kImdsTokenValid) {
    // Joined under the same lock that UpdateImdsToken holds while it changes the state and empties
    // the list, so a request cannot slip in behind a finished fetch and wait for nothing.
    zyl_list_push_back(&client->pending_token_requests, &request->waiter.node);
    if (client->token_state == kImdsTokenInvalid) {
      client->token_state = kImdsTokenUpdating;
      start_fetch = true;
    }
  }
  zyl_mutex_unlock(&client->token_lock);

  if (start_fetch) {
    // The strategy is asked only now, unlocked: one that answers at once may re-enter the client.
    ImdsRequest* fetch = NewImdsRequest(client, zyl_byte_cursor{}, nullptr, client);
    bool started = false;
    if (fetch == nullptr) {
      ZYL_LOGF_ERROR(kImdsClientLogSubject, "(id=%p) IMDS client failed to query token with error: %s.",
                     ImdsClientAddress(client), zyl_error_str(zyl_last_error()));
    } else {
      fetch->is_token_request = true;
      started = AskImdsRetryToken(fetch) == 0;
      if (!started) ImdsRequestRelease(fetch);
    }
    if (!started) {
      // No fetch runs, so nothing else can have answered the waiting requests.
      zyl_list taken;
      zyl_mutex_lock(&client->token_lock);
      // The state must leave Updating, or later requests would queue for a fetch that does not
      // exist. This request is on the taken list too and is passed as the exception, as it is
      // reported by the return value.
      client->token_state = kImdsTokenInvalid;
      TakeImdsWaiters(client, &taken);
      zyl_mutex_unlock(&client->token_lock);
      FailImdsWaiters(&taken, request);
      outcome = kError;
    }
  }

  switch (outcome) {
    case kCopied:
      ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client copied token to requester %p successfully.",
                     ImdsClientAddress(client), static_cast<void*>(request));
      return AskImdsRetryToken(request);
    case kWaiting:
      ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client's token is invalid and is now updating.",
                     ImdsClientAddress(client));
      // The fetch may already have ended and finished this request, so neither it nor the client's
      // fields are read here.
      return 0;
    case kError:
      break;
  }
  ZYL_LOGF_DEBUG(kImdsClientLogSubject,
                 "(id=%p) IMDS client encountered unexpected error when processing token query for "
                 "requester %p, error: %s.",
                 ImdsClientAddress(client), static_cast<void*>(request), zyl_error_str(zyl_last_error()));
  // Callers report the last error, so one is raised if the failed step left none.
  if (zyl_last_error() == 0) zyl_raise_error(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
  return -1;
}

// Sends a waiting request on once the token fetch has ended. `token` is null when none came.
void NotifyImdsWaiter(ImdsRequest* waiter, const zyl_byte_buf* token, bool required) {
  zyl_imds_client* client = waiter->client;
  bool proceed = true;
  // The fetch ended with the client going over to requests without a token. A waiter that has not
  // switched yet may follow; one that came here because its request without a token got a 401 has
  // tried both forms and fails.
  if (waiter->token_required && !required) {
    if (!waiter->fallback_attempted) {
      ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client failed to fetch token, fallback to v1. requester %p.",
                     ImdsClientAddress(client), static_cast<void*>(waiter));
      waiter->fallback_attempted = true;
    } else {
      ZYL_LOGF_ERROR(kImdsClientLogSubject,
                     "(id=%p) IMDS client failed to fetch resource without token, and also failed to "
                     "fetch token. requester %p.",
                     ImdsClientAddress(client), static_cast<void*>(waiter));
      waiter->error_code = ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE;
      proceed = false;
    }
  }
  waiter->token_required = required;
  if (proceed && token != nullptr) {
    // Each waiter gets its own copy, so a later change of the cached token cannot alter what it
    // sends.
    zyl_byte_buf_reset(&waiter->token, true);
    const zyl_byte_cursor value = zyl_byte_cursor_from_buf(token);
    if (zyl_byte_buf_append_dynamic_secure(&waiter->token, &value) != 0) {
      ZYL_LOGF_ERROR(kImdsClientLogSubject, "(id=%p) IMDS client failed to copy IMDS token for requester %p.",
                     ImdsClientAddress(client), static_cast<void*>(waiter));
      proceed = false;
    }
  } else if (proceed && required) {
    // Tokens are required but none came, so there is nothing this request could send.
    waiter->error_code = ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE;
    proceed = false;
  }
  if (proceed) {
    if (AskImdsRetryToken(waiter) == 0) return;
    ZYL_LOGF_ERROR(kImdsClientLogSubject,
                   "(id=%p) IMDS client failed to allocate retry token for requester %p to send "
                   "resource request.",
                   ImdsClientAddress(client), static_cast<void*>(waiter));
  }
  // Keeps a code set above; otherwise the failed copy or retry request is described by the last
  // error.
  if (waiter->error_code == 0) waiter->error_code = ImdsFailureCode(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
  CompleteImdsRequest(waiter);
}

// Publishes the result of a fetch, then wakes the waiting requests. `token` is null when none
// came, and `required` decides whether later requests ask for a token or go without. The fetch
// still holds its client reference here, so the client outlives the loop even if every waiter
// finishes in it.
void UpdateImdsToken(zyl_imds_client* client, const zyl_byte_buf* token, bool required,
                     uint64_t expiration_ns) {
  zyl_list taken;
  bool stored = false;
  zyl_mutex_lock(&client->token_lock);
  client->token_required = required;
  if (token != nullptr) {
    // The old token is dropped before the new one is copied, so a failed copy leaves no usable
    // token; `stored` stays false and the state becomes Invalid.
    zyl_byte_buf_reset(&client->cached_token, true);
    const zyl_byte_cursor value = zyl_byte_cursor_from_buf(token);
    stored = zyl_byte_buf_append_dynamic_secure(&client->cached_token, &value) == 0;
  }
  if (stored) {
    client->token_state = kImdsTokenValid;
    client->cached_token_expiration_ns = expiration_ns;
  } else {
    client->token_state = kImdsTokenInvalid;
  }
  // State and list change in one locked step: requests arriving later see the new state, and those
  // already waiting are all on the private list. The waiters are then notified unlocked, since
  // sending one on may re-enter the client.
  TakeImdsWaiters(client, &taken);
  zyl_mutex_unlock(&client->token_lock);

  while (!zyl_list_empty(&taken)) {
    zyl_list_node* node = zyl_list_front(&taken);
    zyl_list_remove(node);
    // The waiters read the fetch's own buffer, not the cached token, which another thread could
    // change now that the lock is free. A token that could not be cached counts as no token.
    NotifyImdsWaiter(ImdsWaiterRequest(node), stored ? token : nullptr, required);
  }
  if (stored) {
    ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client updated the cached token successfully.",
                   ImdsClientAddress(client));
  } else {
    ZYL_LOGF_ERROR(kImdsClientLogSubject, "(id=%p) IMDS client failed to update the token from IMDS.",
                   ImdsClientAddress(client));
  }
}

// Sorts the outcome of a fetch. A 400 reply keeps tokens required, so the waiters fail. A 200 with
// a body stores the token. Anything else, such as a 404, an empty 200 or a transport error, leads
// to requests without a token unless that fallback is disabled.
void CompleteImdsTokenFetch(ImdsRequest* fetch) {
  zyl_imds_client* client = fetch->client;
  if (fetch->error_code == 0 && fetch->status_code == 400) {
    UpdateImdsToken(client, nullptr, true, 0);
    return;
  }
  if (fetch->error_code == 0 && fetch->status_code == 200 && fetch->response.len > 0) {
    ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client has fetched the token",
                   ImdsClientAddress(client));
    const zyl_byte_cursor body = zyl_byte_cursor_from_buf(&fetch->response);
    // Surrounding white space would end up in the header value of later requests, so a body of
    // "abc" plus a newline is kept as "abc".
    const zyl_byte_cursor trimmed = zyl_byte_cursor_trim_pred(&body, zyl_isspace);
    zyl_byte_buf_reset(&fetch->token, true);
    uint64_t now = 0;
    if (client->function_table->high_res_clock_get_ticks(&now) != 0 ||
        zyl_byte_buf_append_dynamic_secure(&fetch->token, &trimmed) != 0) {
      // The service did issue a token, so a local failure is no reason to go over to requests
      // without one.
      UpdateImdsToken(client, nullptr, true, 0);
      return;
    }
    const uint64_t lifetime_ns =
        zyl_timestamp_convert(kImdsTokenLifetimeSeconds, ZYL_TIMESTAMP_SECS, ZYL_TIMESTAMP_NANOS, nullptr);
    // Stops at the largest value instead of wrapping round: a wrapped sum would be a small number,
    // and the new token would look expired at once.
    const uint64_t expiration = now > UINT64_MAX - lifetime_ns ? UINT64_MAX : now + lifetime_ns;
    UpdateImdsToken(client, &fetch->token, true, expiration);
    return;
  }
  if (fetch->fallback_disabled) {
    ZYL_LOGF_DEBUG(kImdsClientLogSubject,
                   "(id=%p) IMDS client failed to fetch token for requester %p, and fall back to v1 is "
                   "disabled.Received response status code: %d",
                   ImdsClientAddress(client), static_cast<void*>(fetch), fetch->status_code);
    UpdateImdsToken(client, nullptr, true, 0);
  } else {
    ZYL_LOGF_DEBUG(kImdsClientLogSubject,
                   "(id=%p) IMDS client failed to fetch token for requester %p, fall back to v1 for the "
                   "same requester. Received response status code: %d",
                   ImdsClientAddress(client), static_cast<void*>(fetch), fetch->status_code);
    UpdateImdsToken(client, nullptr, false, 0);
  }
}

// True when the request went out again in the token form.
bool SwitchImdsRequestOn401(ImdsRequest* request) {
  zyl_imds_client* client = request->client;
  zyl_mutex_lock(&client->token_lock);
  const zyl_byte_cursor sent = zyl_byte_cursor_from_buf(&request->token);
  const zyl_byte_cursor cached = zyl_byte_cursor_from_buf(&client->cached_token);
  // Drops the cached token only if it is the one just refused. If this request sent "A" and
  // another has meanwhile stored "B", then "B" stays valid and no needless fetch follows.
  if (client->token_state == kImdsTokenValid && zyl_byte_cursor_eq(&sent, &cached)) {
    client->token_state = kImdsTokenInvalid;
    ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client's cached token is invalidated by requester %p.",
                   ImdsClientAddress(client), static_cast<void*>(request));
  }
  // A 401 shows that the service wants a token, so new requests start with the token step, even if
  // an earlier failed fetch had switched the client to going without.
  client->token_required = true;
  zyl_mutex_unlock(&client->token_lock);
  // Only a request sent without a token that has not switched before gets another chance. One
  // refused with a token fails here, while the invalidated cache makes the next request fetch a
  // new token.
  if (!request->token_required && !request->fallback_attempted) {
    ZYL_LOGF_DEBUG(kImdsClientLogSubject, "(id=%p) IMDS client failed to fetch resource via V1, try to use V2. requester %p.",
                   ImdsClientAddress(client), static_cast<void*>(request));
    // Clears all that the first round left behind. The retry token goes as well, because the token
    // step asks the strategy for a new one and its callback overwrites this field.
    zyl_byte_buf_reset(&request->response, true);
    request->status_code = 0;
    request->request = zyl_http_message_release(request->request);
    zyl_retry_token_release(request->retry_token);
    request->retry_token = nullptr;
    request->fallback_attempted = true;
    request->token_required = true;
    zyl_reset_error();
    // On success the request is waiting or already under way again and may even be finished, so
    // the caller must return without touching it.
    if (RunImdsTokenStep(request) == 0) return true;
    request->error_code = ImdsFailureCode(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
    return false;
  }
  ZYL_LOGF_ERROR(kImdsClientLogSubject,
                 "(id=%p) IMDS client failed to fetch resource. Server response 401 UNAUTHORIZED. requester %p.",
                 ImdsClientAddress(client), static_cast<void*>(request));
  request->error_code = ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE;
  return false;
}

// Common end of every request, whichever step finished it. A token fetch passes its outcome to the
// client and its waiters; a resource request reports to its callback once, and is then released.
void CompleteImdsRequest(ImdsRequest* request) {
  if (request->is_token_request) {
    CompleteImdsTokenFetch(request);
    // Comes after the update because the waiters are given a token that lies in this request.
    ImdsRequestRelease(request);
    return;
  }
  if (request->error_code == 0 && request->status_code == 401) {
    if (SwitchImdsRequestOn401(request)) return;
  } else if (request->error_code == 0 && request->status_code != 200) {
    // An error page is no resource: it would become a role name or a credentials path.
    ZYL_LOGF_ERROR(kImdsClientLogSubject,
                   "(id=%p) IMDS client query for requester %p was answered with status %d.",
                   ImdsClientAddress(request->client), static_cast<void*>(request), request->status_code);
    request->error_code = ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE;
  }
  // The response buffer belongs to the request and is released right after the call, so a callback
  // that needs the data later has to copy it. On failure it gets a null buffer and a non-zero
  // code.
  request->callback(request->error_code == 0 ? &request->response : nullptr, request->error_code,
                    request->user_data);
  ImdsRequestRelease(request);
}

}  // namespace

extern "C" {

// Sets up the client with one reference for the caller; null with an error raised on failure. No
// token is fetched here: the first request that needs one starts that.
zyl_imds_client* zyl_imds_client_new(zyl_allocator* allocator, const zyl_imds_client_options* options) {
  const zyl_auth_http_function_table* table =
      options != nullptr && options->function_table != nullptr ? options->function_table
                                                                : zyl_auth_http_default_function_table;
  // A bootstrap covers both needs. Without one, the caller must supply a function table, for the
  // connections, and a retry strategy, since the default strategy takes its event loops from the
  // bootstrap.
  if (options == nullptr || (options->bootstrap == nullptr && options->function_table == nullptr) ||
      (options->retry_strategy == nullptr && options->bootstrap == nullptr)) {
    ZYL_LOGF_ERROR(kImdsClientLogSubject, "static: IMDS client needs a client bootstrap and a retry strategy");
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  auto* client = static_cast<zyl_imds_client*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_imds_client)));
  if (client == nullptr) return nullptr;
  client->allocator = allocator;
  client->function_table = table;
  client->shutdown_options = options->shutdown_options;
  client->token_required = options->imds_version != ZYL_IMDS_PROTOCOL_V1;
  client->fallback_disabled = options->fallback_disabled;
  // The count, list and lock are set before the first step that can fail, because the failure path
  // below goes through ImdsClientReleaseRef, which relies on them.
  client->ref_count = 1;
  zyl_list_init(&client->pending_token_requests);
  zyl_mutex_init(&client->token_lock);
  const zyl_byte_cursor host =
      options->host.len > 0 ? options->host : zyl_byte_cursor_from_c_str(kImdsLinkLocalHost);
  bool ok = zyl_byte_buf_init_copy_from_cursor(&client->host, allocator, host) == 0 &&
            zyl_byte_buf_init_copy_from_cursor(&client->path_prefix, allocator, options->path_prefix) == 0 &&
            zyl_byte_buf_init(&client->cached_token, allocator, 64) == 0;
  if (ok && options->retry_strategy != nullptr) {
    // The client takes its own reference, so the release at the end is the same for a shared
    // strategy and for one created here.
    zyl_retry_strategy_acquire(options->retry_strategy);
    client->retry_strategy = options->retry_strategy;
  } else if (ok) {
    zyl_exponential_backoff_retry_options retry{};
    retry.el_group = options->bootstrap->event_loop_group;
    // The default strategy allows one retry, so an attempt that fails in transit is made at most
    // twice.
    retry.max_retries = 1;
    client->retry_strategy = zyl_retry_strategy_new_exponential_backoff(allocator, &retry);
    ok = client->retry_strategy != nullptr;
  }
  if (ok) {
    // Created last, with the client as the user data of its shutdown callback: from here on the
    // record may be freed only through OnImdsManagerShutdown.
    client->connection_manager = zyl_auth_http_new_connection_manager(
        table, allocator, options->bootstrap, options->tls_ctx, host, options->port,
        kImdsConnectTimeoutMs, kImdsMaxConnections, OnImdsManagerShutdown, client);
    ok = client->connection_manager != nullptr;
  }
  if (!ok) {
    // Saved first because the clean-up calls may change the last error.
    const int error = zyl_last_error();
    // Its creator never got it: no shutdown callback for it.
    client->shutdown_options = {};
    ImdsClientReleaseRef(client);
    zyl_raise_error(error != 0 ? error : ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
    return nullptr;
  }
  return client;
}

void zyl_imds_client_acquire(zyl_imds_client* client) {
  if (client != nullptr) ImdsClientAcquireRef(client);
}

void zyl_imds_client_release(zyl_imds_client* client) {
  if (client != nullptr) ImdsClientReleaseRef(client);
}

// Queries the path made by joining prefix and suffix, for example "/a/" and "b" to "/a/b". On 0
// the callback reports the result, possibly before this function returns; on -1 it is not called
// and the last error tells why.
int zyl_imds_client_query_resource(zyl_imds_client* client, zyl_byte_cursor path_prefix,
                                   zyl_byte_cursor path_suffix, zyl_imds_resource_handler_fn* callback,
                                   void* user_data) {
  if (client == nullptr || callback == nullptr) return zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
  zyl_byte_buf path;
  // Room for exactly both parts, so the plain appends below fit without growing the buffer.
  if (zyl_byte_buf_init(&path, client->allocator, path_prefix.len + path_suffix.len) != 0 ||
      zyl_byte_buf_append(&path, &path_prefix) != 0 || zyl_byte_buf_append(&path, &path_suffix) != 0) {
    zyl_byte_buf_clean_up(&path);
    return -1;
  }
  ImdsRequest* request = NewImdsRequest(client, zyl_byte_cursor_from_buf(&path), callback, user_data);
  zyl_byte_buf_clean_up(&path);
  if (request == nullptr) return -1;
  // Clears leftovers of earlier calls on this thread, so that a non-zero last error below comes
  // from starting this request.
  zyl_reset_error();
  const int started = request->token_required ? RunImdsTokenStep(request) : AskImdsRetryToken(request);
  if (started != 0) {
    if (zyl_last_error() == 0) zyl_raise_error(ZYL_AUTH_IMDS_CLIENT_SOURCE_FAILURE);
    // The request was not handed on, so its single reference is still held here. On success it
    // must not be touched, as it may already be finished.
    ImdsRequestRelease(request);
    return -1;
  }
  return 0;
}

}  // extern "C"
