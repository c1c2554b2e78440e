/*
 * Declares the state of an HTTP/1.1 connection and its streams, and the functions through which
 * writing, reading and stream handling call each other. Both records are split by who may touch
 * them: one part belongs to the loop thread and the other is guarded by a lock. Work from other
 * threads is left in the locked part, and a scheduled task carries it over. A connection lists its
 * streams through a node inside each stream, so a stream can be in only one such list at a time.
 */
#pragma once
// The HTTP/1.1 connection and stream records, shared by the connection's write path
// (h1_connection.cpp), its read path (h1_connection_read.cpp) and the streams (h1_stream.cpp).
// `thread_data` is touched only on the channel's loop thread, `synced_data` only under the
// connection's lock; the stream's lock is the connection's.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/byte_buf.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/mutex.h>
#include <zyl/http/connection.h>
#include <zyl/http/h1_decoder.h>
#include <zyl/http/h1_encoder.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel.h>

#define ZYL_CRT_STAT_CAT_HTTP1_CHANNEL 512

// Handed out by pointer when statistics are gathered. The pending times cover periods in which
// some stream was current in that direction, not a sum per stream.
struct zyl_h1_channel_statistics {
  uint32_t category;  // ZYL_CRT_STAT_CAT_HTTP1_CHANNEL
  uint64_t pending_outgoing_stream_ms;
  uint64_t pending_incoming_stream_ms;
  uint32_t current_outgoing_stream_id;
  uint32_t current_incoming_stream_id;
};

enum zyl_h1_stream_api_state {
  ZYL_H1_STREAM_API_STATE_INIT = 0,
  ZYL_H1_STREAM_API_STATE_ACTIVE = 1,
  ZYL_H1_STREAM_API_STATE_COMPLETE = 2,
};

struct zyl_h1_stream;

struct zyl_h1_connection {
  // Must stay first, because pointers to base are cast to the whole connection.
  struct zyl_http_connection base;
  bool manual_window_management;
  // UINT64_MAX when the window is not managed manually.
  uint64_t initial_window_size;
  struct zyl_channel_task outgoing_stream_task;
  struct zyl_channel_task cross_thread_work_task;
  struct {
    // Streams in the order they are to be sent. One whose message has gone out remains while its
    // incoming side is unfinished.
    struct zyl_list stream_list;
    // The stream the encoder is working on, or null when there is nothing to send.
    struct zyl_h1_stream* outgoing_stream;
    struct zyl_h1_stream* incoming_stream;
    struct zyl_h1_decoder* incoming_stream_decoder;
    struct zyl_h1_encoder encoder;
    // Messages still queued when the connection is destroyed are released with it.
    struct zyl_list read_buffer_messages;
    size_t read_buffer_pending_bytes;
    // SIZE_MAX without manual window management; otherwise the configured value, or one derived
    // from the window and fragment sizes.
    size_t read_buffer_capacity;
    size_t connection_window;
    uint64_t recent_window_increments;
    struct zyl_h1_channel_statistics stats;
    // Start of the interval not yet added to the statistics; it moves forward each time they are
    // gathered.
    uint64_t outgoing_stream_timestamp_ns;
    uint64_t incoming_stream_timestamp_ns;
    bool is_reading_stopped;
    bool is_writing_stopped;
    bool has_switched_protocols;
    bool can_create_request_handler_stream;
    // True from the first write pass until one finds nothing to send, including waits for a
    // message to finish or for a retry. It keeps a second chain of passes from starting.
    bool is_outgoing_stream_task_active;
    bool is_processing_read_messages;
    // A pass that wrote nothing waits a little before the next; the warning comes once per stream.
    bool has_warned_empty_write;
  } thread_data;
  struct zyl_mutex lock;
  struct {
    // Client streams waiting for the cross-thread task to move them to stream_list. A write
    // shut-down empties it too.
    struct zyl_list new_client_stream_list;
    // 0 while new streams are accepted; otherwise the error that explains why they are not.
    int new_stream_error_code;
    bool is_cross_thread_work_task_scheduled;
    bool is_open;
  } synced_data;
};

struct zyl_h1_stream {
  struct zyl_http_stream base;
  // Links the stream into new_client_stream_list or stream_list. Code that walks a list gets from
  // this node back to the stream.
  struct zyl_list_node node;
  struct zyl_channel_task cross_thread_work_task;
  struct zyl_h1_encoder_message encoder_message;
  struct {
    // A stream is finished only when this and is_incoming_message_done are both true; the write
    // path checks the second once it has set the first.
    bool is_outgoing_message_done;
    bool is_incoming_message_done;
    bool is_incoming_head_done;
    // After this stream's message is sent, the connection stops writing and refuses new streams.
    bool is_final_stream;
    struct zyl_byte_buf incoming_storage_buf;
    struct zyl_list pending_chunk_list;
    uint64_t stream_window;
    // On a server, an unsent stream without this set holds back all later ones. The field of the
    // same name in synced_data is the copy guarded by the lock.
    bool has_outgoing_response;
  } thread_data;
  struct {
    struct zyl_list pending_chunk_list;
    struct zyl_h1_trailer* pending_trailer;
    enum zyl_h1_stream_api_state api_state;
    uint64_t pending_window_update;
    bool is_cross_thread_work_task_scheduled;
    bool has_outgoing_response;
    bool using_chunked_encoding;
    bool has_final_chunk;
    bool has_added_trailer;
  } synced_data;
};

ZYL_EXTERN_C_BEGIN

struct zyl_http_connection* zyl_h1_connection_new_client(struct zyl_allocator* allocator,
                                                         bool manual_window_management,
                                                         size_t initial_window_size,
                                                         const struct zyl_http1_connection_options* http1_options);
struct zyl_http_connection* zyl_h1_connection_new_server(struct zyl_allocator* allocator,
                                                         bool manual_window_management,
                                                         size_t initial_window_size,
                                                         const struct zyl_http1_connection_options* http1_options);

// Code holding this must not call anything that takes it again, stream functions included.
void zyl_h1_connection_lock(struct zyl_h1_connection* connection);
void zyl_h1_connection_unlock(struct zyl_h1_connection* connection);
// Does nothing while writing is under way. Loop thread only.
void zyl_h1_connection_try_write_outgoing_stream(struct zyl_h1_connection* connection);
// Succeeds only when exactly one stream is listed; otherwise raises ZYL_ERROR_INVALID_STATE and
// changes nothing.
int zyl_h1_connection_switch_protocols(struct zyl_h1_connection* connection);
// An error_code of 0 is replaced by ZYL_ERROR_UNKNOWN. Loop thread only, since it sets flags in
// thread_data.
void zyl_h1_connection_shutdown_due_to_error(struct zyl_h1_connection* connection, int error_code);
// Under the lock: no more streams, with this error (kept when one is already set).
void zyl_h1_connection_stop_new_streams_locked(struct zyl_h1_connection* connection, bool close);

// Read path (h1_connection_read.cpp).
int zyl_h1_connection_process_read_message(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                                           struct zyl_io_message* message);
int zyl_h1_connection_process_write_message(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                                            struct zyl_io_message* message);
int zyl_h1_connection_increment_read_window(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                                            size_t size);
void zyl_h1_connection_try_process_read_messages(struct zyl_h1_connection* connection);
void zyl_h1_connection_update_incoming_stream(struct zyl_h1_connection* connection);
void zyl_h1_connection_set_incoming_stream(struct zyl_h1_connection* connection, struct zyl_h1_stream* stream);
// The peer closed: a response delimited by the close ends here.
void zyl_h1_connection_on_end_of_input(struct zyl_h1_connection* connection);
extern const struct zyl_h1_decoder_callbacks zyl_h1_connection_decoder_callbacks;

// Streams (h1_stream.cpp).
struct zyl_http_stream* zyl_h1_connection_make_request(struct zyl_http_connection* connection,
                                                       const struct zyl_http_make_request_options* options);
struct zyl_http_stream* zyl_h1_connection_new_server_request_handler_stream(
    const struct zyl_http_request_handler_options* options);
int zyl_h1_stream_send_response(struct zyl_http_stream* stream, struct zyl_http_message* response);
void zyl_h1_stream_mark_outgoing_done(struct zyl_h1_stream* stream);
void zyl_h1_stream_complete(struct zyl_h1_stream* stream, int error_code);
void zyl_h1_stream_cancel_first_byte_timeout(struct zyl_h1_stream* stream);

ZYL_EXTERN_C_END

// Milliseconds between two clock readings, saturating; 0 when the clock did not advance.
uint64_t zyl_h1_elapsed_ms(uint64_t from_ns, uint64_t to_ns);
