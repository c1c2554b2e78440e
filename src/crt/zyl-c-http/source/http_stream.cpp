/*
 * Starts client requests on a connection and controls the lifetime of the resulting streams by
 * reference count. A stream made here keeps its connection held from before its creation until
 * after its destroy callback has run. The protocol work itself is reached through the vtables of
 * the connection and the stream.
 */
#include <zyl/http/stream.h>

#include <zyl/common/error.h>
#include <zyl/common/logging.h>
#include <zyl/http/connection.h>

zyl_http_stream* zyl_http_connection_make_request(zyl_http_connection* connection,
                                                  const zyl_http_make_request_options* options) {
  if (options == nullptr || options->self_size == 0 || options->request == nullptr ||
      !zyl_http_message_is_request(options->request)) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_CONNECTION, "id=%p: Cannot create client request, options are invalid.",
                   static_cast<void*>(connection));
    zyl_raise_error(ZYL_ERROR_INVALID_ARGUMENT);
    return nullptr;
  }
  zyl_http_connection_acquire_for_stream(connection);
  zyl_http_stream* stream = connection->vtable->make_request(connection, options);
  if (stream == nullptr) {
    const int error = zyl_last_error();
    // With no stream to give the hold back later, it is dropped here. The error is saved first
    // because the release may overwrite it.
    zyl_http_connection_release_for_stream(connection);
    zyl_raise_error(error);
  }
  return stream;
}

void zyl_http_stream_release(zyl_http_stream* stream) {
  if (stream == nullptr) {
    return;
  }
  // This memory order makes the other threads' writes visible to the one that destroys the stream.
  const uint64_t remaining = __atomic_sub_fetch(&stream->refcount, 1, __ATOMIC_ACQ_REL);
  if (remaining > 0) {
    ZYL_LOGF_TRACE(ZYL_LS_HTTP_STREAM, "id=%p: Stream refcount released, %zu remaining.",
                   static_cast<void*>(stream), static_cast<size_t>(remaining));
    return;
  }
  ZYL_LOGF_TRACE(ZYL_LS_HTTP_STREAM, "id=%p: Final stream refcount released.", static_cast<void*>(stream));
  // Copied out now, because the stream must not be read after destroy.
  zyl_http_connection* connection = stream->owning_connection;
  zyl_http_on_stream_destroy_fn* on_destroy = stream->on_destroy;
  void* user_data = stream->user_data;
  stream->vtable->destroy(stream);
  if (on_destroy != nullptr) {
    on_destroy(user_data);
  }
  zyl_http_connection_release_for_stream(connection);
}

int zyl_http_stream_get_incoming_response_status(const zyl_http_stream* stream, int* out_status) {
  // Needs a stream whose client_data is set. On failure out_status is left untouched.
  if (stream->client_data->response_status == -1) {
    ZYL_LOGF_ERROR(ZYL_LS_HTTP_STREAM, "id=%p: Status code not yet received.",
                   static_cast<const void*>(stream));
    return zyl_raise_error(ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  }
  *out_status = stream->client_data->response_status;
  return 0;
}

void zyl_http_stream_update_window(zyl_http_stream* stream, size_t increment_size) {
  stream->vtable->update_window(stream, increment_size);
}
