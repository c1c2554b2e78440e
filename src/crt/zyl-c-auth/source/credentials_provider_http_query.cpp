// The single-GET credentials query of the container and X509 kinds.
#include "credentials_provider_http_query.h"

#include <zyl/auth/auth.h>
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/request_response.h>

namespace {

// Fetches credentials with a single GET and reports them through the caller's callback. The start
// function allocates a query and asks for a connection; the connection callback builds and starts
// the request, the header and body callbacks gather the status and answer, and the completion
// callback closes the exchange. Success and failure alike end in FinishHttpCredentialsQuery, which
// parses, answers the caller and frees the query. The query is the user data of each step and
// holds a reference on the provider, whose source struct supplies the function table, the
// connection manager and the kind's parse and request functions.
struct HttpCredentialsQuery {
  zyl_allocator* allocator;
  zyl_credentials_provider* provider;
  zyl_on_get_credentials_complete_fn* caller_callback;
  void* caller_user_data;
  zyl_http_connection* connection;
  zyl_http_message* request;
  zyl_byte_buf response;
  int status_code;
  int error_code;
};

// Requires that the provider's impl points at a zyl_http_credentials_source, or at a struct that
// begins with one; the cast checks nothing.
const zyl_http_credentials_source* HttpCredentialsSourceOf(const HttpCredentialsQuery* query) {
  return static_cast<const zyl_http_credentials_source*>(query->provider->impl);
}

// Must run exactly once per query, as it frees it. Failed exchanges come here too, with an empty
// response, so the kind's parse function has to cope with a zero-length answer.
void FinishHttpCredentialsQuery(HttpCredentialsQuery* query) {
  const zyl_http_credentials_source* source = HttpCredentialsSourceOf(query);
  const zyl_http_credentials_kind* kind = source->kind;
  void* id = query->provider;
  zyl_credentials* credentials = nullptr;
  // The parser can treat the text as a C string, while the cursor leaves the terminator out: a
  // 5-byte answer makes the buffer 6 long and the cursor 5.
  if (zyl_byte_buf_append_byte_dynamic(&query->response, 0) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) %s credentials provider failed to add null terminating char to "
                   "resulting buffer.",
                   id, kind->name);
  } else {
    // Clears any stale error, so that one found after a failed parse was raised by the parse.
    zyl_reset_error();
    credentials = kind->parse(query->provider, zyl_byte_cursor_from_array(query->response.buffer,
                                                                          query->response.len - 1));
  }
  if (credentials != nullptr) {
    ZYL_LOGF_INFO(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) %s credentials provider successfully queried %s", id, kind->name,
                  kind->what_queried);
  } else {
    // The earliest cause wins: an error recorded by a previous step, then the one raised here,
    // then the kind's default. The caller thus gets a reason even when the parser raised none.
    if (query->error_code == 0) {
      query->error_code = zyl_last_error() != 0 ? zyl_last_error() : kind->default_failure_code;
    }
    ZYL_LOGF_WARN(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "(id=%p) %s credentials provider failed to query %s with error %d(%s)", id,
                  kind->name, kind->what_queried, query->error_code,
                  zyl_error_str(query->error_code));
  }
  query->caller_callback(credentials, credentials != nullptr ? 0 : query->error_code,
                         query->caller_user_data);
  // Null when no connection was obtained. It must go back before the provider is released, because
  // that release may tear down the source that owns the manager.
  if (query->connection != nullptr) {
    source->function_table->release_connection(source->connection_manager, query->connection);
  }
  zyl_byte_buf_clean_up_secure(&query->response);
  zyl_http_message_release(query->request);
  // Copied out because the query is freed first, and the provider's reference is dropped only
  // after the last use of its source.
  zyl_credentials_provider* provider = query->provider;
  zyl_mem_release(query->allocator, query);
  zyl_credentials_provider_release(provider);
  // Drops this function's own reference; a caller that wants the credentials beyond its callback
  // has to hold one itself.
  zyl_credentials_release(credentials);
}

int OnHttpCredentialsHeaders(zyl_http_stream* stream, zyl_http_header_block block,
                             const zyl_http_header*, size_t, void* user_data) {
  auto* query = static_cast<HttpCredentialsQuery*>(user_data);
  const zyl_http_credentials_source* source = HttpCredentialsSourceOf(query);
  // Taken before the read changes `status_code`, so that the status is logged once and not for
  // later header blocks.
  const bool unread = block == ZYL_HTTP_HEADER_BLOCK_MAIN && query->status_code == 0;
  if (zyl_auth_http_read_status(source->function_table, stream, block, &query->status_code) != 0) {
    ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) %s credentials provider failed to get http status code",
                   static_cast<void*>(query->provider), source->kind->name);
    return -1;
  }
  if (unread) {
    ZYL_LOGF_DEBUG(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                   "(id=%p) %s credentials provider query received http status code %d",
                   static_cast<void*>(query->provider), source->kind->name, query->status_code);
  }
  return 0;
}

// A return of -1 tells the HTTP library to fail the stream. The query is not finished here; the
// completion callback does that with the stream's error.
int OnHttpCredentialsBody(zyl_http_stream*, const zyl_byte_cursor* data, void* user_data) {
  auto* query = static_cast<HttpCredentialsQuery*>(user_data);
  const zyl_http_credentials_source* source = HttpCredentialsSourceOf(query);
  void* id = query->provider;
  ZYL_LOGF_TRACE(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) %s credentials provider received %zu response bytes", id,
                 source->kind->name, data->len);
  switch (zyl_auth_http_append_response(source->function_table, query->connection,
                                        &query->response, data, source->kind->response_limit)) {
    case ZYL_AUTH_HTTP_APPENDED:
      return 0;
    case ZYL_AUTH_HTTP_OVER_LIMIT:
      ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                     "(id=%p) %s credentials provider query response exceeded maximum allowed length",
                     id, source->kind->name);
      return -1;
    case ZYL_AUTH_HTTP_APPEND_FAILED:
      break;
  }
  ZYL_LOGF_ERROR(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                 "(id=%p) %s credentials provider query error appending response", id,
                 source->kind->name);
  return -1;
}

void OnHttpCredentialsComplete(zyl_http_stream* stream, int error_code, void* user_data) {
  auto* query = static_cast<HttpCredentialsQuery*>(user_data);
  const zyl_http_credentials_source* source = HttpCredentialsSourceOf(query);
  // Storing the result clears the field, so the release in FinishHttpCredentialsQuery does not
  // drop the same reference twice.
  query->request = zyl_http_message_release(query->request);
  source->function_table->stream_release(stream);
  // Anything but a clean 200 discards the body, so an error page or a partial answer never reaches
  // the parser. A 404 on an intact stream reports the HTTP status failure, while a broken stream
  // reports its own error whatever the status.
  if (query->status_code != 200 || error_code != 0) {
    zyl_byte_buf_reset(&query->response, true);
    query->error_code = error_code != 0 ? error_code : ZYL_AUTH_CREDENTIALS_PROVIDER_HTTP_STATUS_FAILURE;
  }
  FinishHttpCredentialsQuery(query);
}

void OnHttpCredentialsConnection(zyl_http_connection* connection, int error_code, void* user_data) {
  auto* query = static_cast<HttpCredentialsQuery*>(user_data);
  const zyl_http_credentials_source* source = HttpCredentialsSourceOf(query);
  if (connection == nullptr) {
    // Makes sure a missing connection is never reported with error code 0.
    if (error_code == 0) error_code = source->kind->default_failure_code;
    ZYL_LOGF_WARN(ZYL_LS_AUTH_CREDENTIALS_PROVIDER,
                  "id=%p: %s provider failed to acquire a connection, error code %d(%s)",
                  static_cast<void*>(query->provider), source->kind->name, error_code,
                  zyl_error_str(error_code));
    query->error_code = error_code;
    FinishHttpCredentialsQuery(query);
    return;
  }
  query->connection = connection;
  query->request = zyl_http_message_release(query->request);
  zyl_byte_buf_reset(&query->response, true);
  query->status_code = 0;
  // After this, an error seen below comes from building or starting the request and not from
  // earlier work on the thread.
  zyl_reset_error();
  query->request = source->kind->build_request(query->provider);
  if (query->request != nullptr) {
    const zyl_http_make_request_options options = zyl_auth_http_request_options(
        query->request, query, OnHttpCredentialsHeaders, OnHttpCredentialsBody,
        OnHttpCredentialsComplete, 0);
    // Once started, the query belongs to the stream callbacks and may already be freed, so it must
    // not be touched after this return.
    if (zyl_auth_http_start_request(source->function_table, connection, &options) == 0) return;
  }
  // The raised error, before the parse of an empty answer could replace it.
  query->error_code = zyl_last_error() != 0 ? zyl_last_error() : source->kind->default_failure_code;
  // The request did not start, so this function ends the query itself instead of leaving it to the
  // completion callback.
  query->request = zyl_http_message_release(query->request);
  FinishHttpCredentialsQuery(query);
}

}  // namespace

int zyl_http_credentials_add_header(zyl_http_message* message, const char* name,
                                    zyl_byte_cursor value) {
  const zyl_http_header header = {zyl_byte_cursor_from_c_str(name), value,
                                  ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  return zyl_http_message_add_header(message, header);
}

// Returns -1 only when memory for the query is lacking, and then the callback is not run. After a
// 0, later failures arrive through the callback.
int zyl_http_credentials_query_start(zyl_credentials_provider* provider,
                                     zyl_on_get_credentials_complete_fn* callback, void* user_data) {
  const auto* source = static_cast<const zyl_http_credentials_source*>(provider->impl);
  auto* query = static_cast<HttpCredentialsQuery*>(
      zyl_mem_calloc(provider->allocator, 1, sizeof(HttpCredentialsQuery)));
  if (query == nullptr) return -1;
  query->allocator = provider->allocator;
  // Comes before the provider reference is taken, so a failure has only the query's memory to give
  // back.
  if (zyl_byte_buf_init(&query->response, provider->allocator, source->kind->initial_capacity) != 0) {
    zyl_mem_release(provider->allocator, query);
    return -1;
  }
  query->provider = zyl_credentials_provider_acquire(provider);
  query->caller_callback = callback;
  query->caller_user_data = user_data;
  // Returns nothing: failure to connect shows up as a null connection in the callback. The query
  // may be finished by the time this call returns, so nothing after it may use it.
  source->function_table->acquire_connection(source->connection_manager,
                                             OnHttpCredentialsConnection, query);
  return 0;
}
