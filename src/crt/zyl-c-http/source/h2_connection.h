/*
 * Lays out the state that an HTTP/2 connection and its streams carry, and declares the functions
 * by which the source files call each other. Both main records split their fields into thread_data
 * and a synced_data part with a mutex beside it. New streams, frames, settings, pings and GOAWAYs
 * have lists in synced_data, and a task with a scheduled flag stands ready to carry such work
 * across to the thread_data side. The small request records hold their own list nodes, so queueing
 * one needs no further allocation.
 */
#pragma once
// The HTTP/2 connection and its client request streams: the records shared by h2_stream.cpp
// (sending side and incoming frames of a stream) and the h2_connection*.cpp files (creation and
// installation, the writer, the read path, user operations and shut-down).

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <zyl/common/cache.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/linked_list.h>
#include <zyl/common/mutex.h>
#include <zyl/http/connection.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel.h>

struct zyl_input_stream;

// The stream states of the HTTP/2 standard. The last entry gives their number and isn't a state,
// so a new state has to go before it.
enum zyl_h2_stream_state {
  ZYL_H2_STREAM_STATE_IDLE = 0,
  ZYL_H2_STREAM_STATE_RESERVED_LOCAL = 1,
  ZYL_H2_STREAM_STATE_RESERVED_REMOTE = 2,
  ZYL_H2_STREAM_STATE_OPEN = 3,
  // This side has finished sending but can still receive; the next value is the mirror case.
  ZYL_H2_STREAM_STATE_HALF_CLOSED_LOCAL = 4,
  ZYL_H2_STREAM_STATE_HALF_CLOSED_REMOTE = 5,
  ZYL_H2_STREAM_STATE_CLOSED = 6,
  ZYL_H2_STREAM_STATE_COUNT,
};

// Progress of the stream as its user sees it, kept apart from the protocol state. It lies in
// synced_data, so it can be tested under the stream's lock without touching thread_data.
enum zyl_h2_stream_api_state {
  ZYL_H2_STREAM_API_STATE_INIT = 0,
  ZYL_H2_STREAM_API_STATE_ACTIVE = 1,
  ZYL_H2_STREAM_API_STATE_COMPLETE = 2,
};

// Result of zyl_h2_stream_on_activated, telling the connection whether there is a body to send
// now, one that depends on later writes, or none at all.
enum zyl_h2_stream_body_state {
  ZYL_H2_STREAM_BODY_NONE = 0,
  ZYL_H2_STREAM_BODY_WAITING_WRITES = 1,
  ZYL_H2_STREAM_BODY_ONGOING = 2,
};

// Result of zyl_h2_stream_encode_data. The three waiting cases are kept apart because different
// events end them: the body source has data again, a further write arrives, or the flow-control
// window opens.
enum zyl_h2_data_encode_status {
  ZYL_H2_DATA_ENCODE_DONE = 0,
  ZYL_H2_DATA_ENCODE_ONGOING = 1,
  ZYL_H2_DATA_ENCODE_BODY_STALLED = 2,
  ZYL_H2_DATA_ENCODE_WAITING_FOR_WRITES = 3,
  ZYL_H2_DATA_ENCODE_WINDOW_STALLED = 4,
};

// Passed to zyl_h2_connection_on_stream_closed. The way a stream closed matters for late frames:
// after this side has sent RST_STREAM, the peer may still have frames on the way that it sent in
// good faith.
enum zyl_h2_stream_closed_reason {
  ZYL_H2_STREAM_CLOSED_UNKNOWN = 0,
  ZYL_H2_STREAM_CLOSED_BOTH_ENDED = 1,
  ZYL_H2_STREAM_CLOSED_RST_RECEIVED = 2,
  ZYL_H2_STREAM_CLOSED_RST_SENT = 3,
};

// A window at or below this is worth waiting for a WINDOW_UPDATE; only when nothing else can go
// does DATA fill a smaller open window.
#define ZYL_H2_MIN_WINDOW_SIZE 256
// The largest flow-control window HTTP/2 allows, 2^31 - 1.
#define ZYL_H2_WINDOW_MAX 0x7FFFFFFF
// One above the largest 31-bit stream ID, so it can't collide with a real last stream ID.
#define ZYL_H2_NO_GOAWAY_SENTINEL 0x80000000u
// HTTP/2 setting IDs 1 to 6 can index the tables directly, without subtracting 1 each time.
#define ZYL_H2_SETTINGS_COUNT 7  // index 0 holds no setting

// One piece of a body supplied by write calls. Having a single node, it can be on one list at a
// time and must be removed before it is put on another.
struct zyl_h2_stream_data_write {
  struct zyl_list_node node;
  struct zyl_input_stream* data;
  zyl_http2_stream_write_data_complete_fn* on_complete;
  void* user_data;
  bool end_stream;
};

struct zyl_h2_stream {
  // The first member, so a pointer to it is also the address of the whole stream.
  struct zyl_http_stream base;
  struct zyl_list_node node;  // on at most one of the connection's stream lists
  struct zyl_channel_task cross_thread_work_task;
  struct {
    enum zyl_h2_stream_state state;
    // Signed because it may fall below zero: with 5535 left of 65535, a peer that lowers its
    // initial window to 16384 changes it by -49151, to -43616. Sending then waits until updates
    // make it positive again.
    int32_t peer_window;
    // Wider than the protocol's 31-bit limit, so an increment can be added first and the sum
    // compared with ZYL_H2_WINDOW_MAX without overflow.
    int64_t local_window;
    struct zyl_http_message* outgoing_message;
    struct zyl_list outgoing_writes;
    bool received_main_headers;
    // Needed beside the length itself, since 0 is a valid content length and couldn't mean that
    // none was received.
    bool content_length_received;
    int64_t incoming_content_length;
    uint64_t incoming_data_length;
    bool waiting_for_writes;
  } thread_data;
  struct zyl_mutex lock;
  struct {
    // There is one task object per stream, and it mustn't be scheduled twice at once. While this
    // is set, further work can be left in synced_data for the task already under way.
    bool cross_thread_work_task_scheduled;
    // 64 bits wide because several increments may add up to more than one WINDOW_UPDATE can carry:
    // two of 0x7FFFFFFF make 0xFFFFFFFE.
    uint64_t pending_window_update;
    struct zyl_h2_error_pair reset_error;
    // A flag of its own, as a reset with HTTP/2 error code 0 is valid and reset_error alone
    // couldn't show that one was asked for.
    bool reset_called;
    bool manual_write_ended;
    enum zyl_h2_stream_api_state api_state;
    struct zyl_list pending_writes;
  } synced_data;
  bool manual_write;
  // Held in 64 bits so that every 32-bit error code, 0 and 0xFFFFFFFF included, stays distinct
  // from the unset value.
  int64_t sent_reset_code;      // -1 until sent
  int64_t received_reset_code;  // -1 until received
};

#define ZYL_CRT_STAT_CAT_HTTP2_CHANNEL 513

// Lives inside the connection and is handed out by address. The category comes first so that a
// reader of a mixed list can tell what kind of record it has.
struct zyl_h2_channel_statistics {
  uint32_t category;  // ZYL_CRT_STAT_CAT_HTTP2_CHANNEL
  // Grows while sending_streams has entries, whereas the next counter grows while any stream is
  // active. A stream that is sending can therefore count in both.
  uint64_t pending_outgoing_stream_ms;
  uint64_t pending_incoming_stream_ms;
  // True if the connection had no active stream at creation, at the last reset or at a gather
  // since then.
  bool was_inactive;
};

// One SETTINGS change awaiting its acknowledgement, together with the callback to tell about it.
struct zyl_h2_pending_settings {
  // Points into the same allocation, right behind this record, so it must not be released by
  // itself.
  struct zyl_http2_setting* settings_array;
  size_t num_settings;
  struct zyl_list_node node;
  void* user_data;
  zyl_http2_on_change_settings_complete_fn* on_completed;
};

// The peer echoes the 8 bytes, which lets an acknowledgement be matched to its ping; the start
// time is there to work out the round trip.
struct zyl_h2_pending_ping {
  uint8_t opaque_data[8];
  uint64_t started_time;
  struct zyl_list_node node;
  void* user_data;
  zyl_http2_on_ping_complete_fn* on_completed;
};

struct zyl_h2_pending_goaway {
  bool allow_more_streams;
  uint32_t http2_error;
  // A cursor only points at its bytes, so they have to live as long as this record does.
  struct zyl_byte_cursor debug_data;
  struct zyl_list_node node;
};

struct zyl_h2_connection {
  struct zyl_http_connection base;
  // Concerns the windows of the streams; manual_connection_window below decides separately about
  // the window they all share.
  bool stream_manual_window_management;
  bool is_using_tls;  // ":scheme" of requests made from HTTP/1.1 messages
  zyl_http2_on_goaway_received_fn* on_peer_goaway;
  zyl_http2_on_remote_settings_change_fn* on_peer_settings_changed;
  struct zyl_channel_task cross_thread_task;
  struct zyl_channel_task writer_task;
  // When false, installation sends a WINDOW_UPDATE that raises the connection window to its
  // maximum. When true the window stays at 65535 until the user enlarges it.
  bool manual_connection_window;
  struct zyl_h2_decoder* decoder;
  struct zyl_h2_frame_encoder encoder;

  struct {
    bool reading_stopped;
    bool writing_stopped;
    bool writer_active;
    uint32_t peer_settings[ZYL_H2_SETTINGS_COUNT];
    uint32_t local_settings[ZYL_H2_SETTINGS_COUNT];
    // Order matters: a SETTINGS acknowledgement carries no identifier, so it belongs to the oldest
    // entry.
    struct zyl_list unacked_settings;
    struct zyl_list unacked_pings;
    uint32_t highest_peer_stream_id;
    // Keyed by the stream ID cast to a pointer, so a lookup has to pass the number itself and not
    // its address.
    struct zyl_hash_table active_streams;
    // Whether this list is empty also decides if outgoing time is added to the statistics, so
    // streams that can't send right now belong on one of the two lists below.
    struct zyl_list sending_streams;
    struct zyl_list window_stalled_streams;
    struct zyl_list write_waiting_streams;
    // Frames go out in the order they are queued here. The queue owns them, and those left at
    // destruction are freed with the connection.
    struct zyl_list frame_queue;
    // A bounded memory of streams that have ended. Once an old entry has been pushed out, nothing
    // here tells how that stream closed.
    struct zyl_cache* closed_streams;
    uint64_t peer_window;
    // Installation writes this with an atomic store, unlike its neighbours, so code on another
    // thread should load it atomically too.
    uint64_t local_window;
    // Starts at the largest stream ID, meaning no limit; the copies in synced_data start at the
    // sentinel instead, meaning no GOAWAY yet.
    uint32_t goaway_received_last_id;
    uint32_t goaway_sent_last_id;
    struct zyl_h2_frame* frame_in_progress;
    // Set from creation until installation, which hands the record to unacked_settings or frees
    // it.
    struct zyl_h2_pending_settings* initial_settings;
    int shutdown_error_code;
    bool shutdown_immediately;
    bool shutdown_awaits_goaway;
    struct zyl_h2_channel_statistics statistics;
    // Start of the time not yet counted. A gather moves it to the present, so the next one adds
    // only what has passed since.
    uint64_t sending_since_ns;
    uint64_t receiving_since_ns;
  } thread_data;

  struct zyl_mutex lock;
  struct {
    struct zyl_list new_streams;
    struct zyl_list new_frames;
    struct zyl_list new_settings;
    struct zyl_list new_pings;
    struct zyl_list new_goaways;
    // Tells whether cross_thread_task is already on its way, so that several requests in a row can
    // share one run of it.
    bool cross_thread_task_scheduled;
    // A 64-bit sum, as repeated increments can exceed the 31 bits that a single WINDOW_UPDATE
    // holds.
    uint64_t window_increment_total;
    // True from creation, before the handler is installed in a channel.
    bool open;
    int new_stream_error;
    uint32_t sent_goaway_last_id;
    uint32_t sent_goaway_error;
    uint32_t received_goaway_last_id;
    uint32_t received_goaway_error;
    // Copies of the tables in thread_data, so the current settings can be read under the lock from
    // any thread. A change to one has to reach the other.
    uint32_t shared_peer_settings[ZYL_H2_SETTINGS_COUNT];
    uint32_t shared_local_settings[ZYL_H2_SETTINGS_COUNT];
  } synced_data;
};

ZYL_EXTERN_C_BEGIN

// Stream (h2_stream.cpp).
const char* zyl_h2_stream_state_name(enum zyl_h2_stream_state state);
struct zyl_http_stream* zyl_h2_stream_create_request(struct zyl_http_connection* connection,
                                                     const struct zyl_http_make_request_options* options);
int zyl_h2_stream_on_activated(struct zyl_h2_stream* stream, enum zyl_h2_stream_body_state* out_body_state);
// A window at or below stall_threshold counts as stalled: with a threshold of 256, a window of 200
// sends nothing yet.
int zyl_h2_stream_encode_data(struct zyl_h2_stream* stream, struct zyl_h2_frame_encoder* encoder,
                              struct zyl_byte_buf* output, enum zyl_h2_data_encode_status* out_status,
                              int32_t stall_threshold);
struct zyl_h2_error_pair zyl_h2_stream_send_rst_and_close(struct zyl_h2_stream* stream,
                                                          struct zyl_h2_error_pair error);
void zyl_h2_stream_complete(struct zyl_h2_stream* stream, int error_code);
struct zyl_h2_error_pair zyl_h2_stream_on_headers_begin(struct zyl_h2_stream* stream);
struct zyl_h2_error_pair zyl_h2_stream_on_header(struct zyl_h2_stream* stream, const struct zyl_http_header* header,
                                                 enum zyl_http_header_name name,
                                                 enum zyl_http_header_block block_type);
struct zyl_h2_error_pair zyl_h2_stream_on_headers_end(struct zyl_h2_stream* stream, bool malformed,
                                                      enum zyl_http_header_block block_type);
struct zyl_h2_error_pair zyl_h2_stream_on_push_promise(struct zyl_h2_stream* stream, uint32_t promised_stream_id);
// Padding is passed separately because it uses up flow-control window like the data does, yet
// never arrives as a chunk.
struct zyl_h2_error_pair zyl_h2_stream_on_data_begin(struct zyl_h2_stream* stream, uint32_t payload_len,
                                                     uint32_t total_padding_bytes, bool end_stream);
struct zyl_h2_error_pair zyl_h2_stream_on_data_chunk(struct zyl_h2_stream* stream, struct zyl_byte_cursor data);
struct zyl_h2_error_pair zyl_h2_stream_on_end_stream(struct zyl_h2_stream* stream);
struct zyl_h2_error_pair zyl_h2_stream_on_rst_stream(struct zyl_h2_stream* stream, uint32_t http2_error);
// window_resumed tells the connection that a stream stalled on its window can be put back among
// those sending.
struct zyl_h2_error_pair zyl_h2_stream_on_window_update(struct zyl_h2_stream* stream, uint32_t increment,
                                                        bool* window_resumed);
struct zyl_h2_error_pair zyl_h2_stream_window_size_change(struct zyl_h2_stream* stream, int32_t size_change,
                                                          bool self);

// Connection (h2_connection*.cpp).
struct zyl_http_connection* zyl_h2_connection_new_client(struct zyl_allocator* allocator,
                                                         bool manual_window_management, bool is_using_tls,
                                                         const struct zyl_h2_connection_options* options);
struct zyl_http_connection* zyl_h2_connection_new_server(struct zyl_allocator* allocator,
                                                         bool manual_window_management, bool is_using_tls,
                                                         const struct zyl_h2_connection_options* options);
struct zyl_h2_pending_settings* zyl_h2_pending_settings_new(struct zyl_allocator* allocator,
                                                            const struct zyl_http2_setting* settings_array,
                                                            size_t num_settings,
                                                            zyl_http2_on_change_settings_complete_fn* on_completed,
                                                            void* user_data);
void zyl_h2_add_elapsed_ms(uint64_t start_ns, uint64_t end_ns, uint64_t* counter);
void zyl_h2_connection_lock(struct zyl_h2_connection* connection);
void zyl_h2_connection_unlock(struct zyl_h2_connection* connection);
struct zyl_channel* zyl_h2_connection_channel(struct zyl_h2_connection* connection);

void zyl_h2_connection_enqueue_frame(struct zyl_h2_connection* connection, struct zyl_h2_frame* frame);
void zyl_h2_connection_try_write_outgoing_frames(struct zyl_h2_connection* connection);
void zyl_h2_connection_write_outgoing_frames(struct zyl_h2_connection* connection, bool first_try);
void zyl_h2_connection_outgoing_frames_task(struct zyl_channel_task* task, void* arg, enum zyl_task_status status);
void zyl_h2_connection_cross_thread_work_task(struct zyl_channel_task* task, void* arg,
                                              enum zyl_task_status status);
struct zyl_http_stream* zyl_h2_connection_make_request(struct zyl_http_connection* connection,
                                                       const struct zyl_http_make_request_options* options);
int zyl_h2_connection_activate_stream(struct zyl_http_stream* stream);
void zyl_h2_connection_complete_stream(struct zyl_h2_connection* connection, struct zyl_h2_stream* stream,
                                       int error_code);

int zyl_h2_connection_process_read_message(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                                           struct zyl_io_message* message);
// Given to the decoder at creation with the connection as user data, so each callback gets its
// connection back from that pointer.
extern const struct zyl_h2_decoder_callbacks zyl_h2_connection_decoder_callbacks;
int zyl_h2_connection_on_stream_closed(struct zyl_h2_connection* connection, struct zyl_h2_stream* stream,
                                       enum zyl_h2_stream_closed_reason reason, int error_code);
int zyl_h2_connection_send_rst_stream(struct zyl_h2_connection* connection, uint32_t stream_id,
                                      uint32_t http2_error);

void zyl_h2_connection_close(struct zyl_http_connection* connection);
void zyl_h2_connection_stop_new_requests(struct zyl_http_connection* connection);
bool zyl_h2_connection_is_open(const struct zyl_http_connection* connection);
bool zyl_h2_connection_new_requests_allowed(const struct zyl_http_connection* connection);
void zyl_h2_connection_update_window(struct zyl_http_connection* connection, uint32_t increment_size);
int zyl_h2_connection_change_settings(struct zyl_http_connection* connection,
                                      const struct zyl_http2_setting* settings_array, size_t num_settings,
                                      zyl_http2_on_change_settings_complete_fn* on_completed, void* user_data);
int zyl_h2_connection_ping(struct zyl_http_connection* connection, const struct zyl_byte_cursor* optional_opaque_data,
                           zyl_http2_on_ping_complete_fn* on_completed, void* user_data);
void zyl_h2_connection_send_goaway(struct zyl_http_connection* connection, uint32_t http2_error,
                                   bool allow_more_streams, const struct zyl_byte_cursor* optional_debug_data);
int zyl_h2_connection_get_sent_goaway(struct zyl_http_connection* connection, uint32_t* out_http2_error,
                                      uint32_t* out_last_stream_id);
int zyl_h2_connection_get_received_goaway(struct zyl_http_connection* connection, uint32_t* out_http2_error,
                                          uint32_t* out_last_stream_id);
// The caller must provide room for all six entries: in a parameter the array size is only a hint,
// and the compiler doesn't enforce it.
void zyl_h2_connection_get_local_settings(const struct zyl_http_connection* connection,
                                          struct zyl_http2_setting out_settings[6]);
void zyl_h2_connection_get_remote_settings(const struct zyl_http_connection* connection,
                                           struct zyl_http2_setting out_settings[6]);
void zyl_h2_connection_queue_goaway(struct zyl_h2_connection* connection, uint32_t http2_error,
                                    bool allow_more_streams, struct zyl_byte_cursor debug_data);
// Queues and frees every pending GOAWAY request of the list, in order.
void zyl_h2_connection_queue_goaways(struct zyl_h2_connection* connection, struct zyl_list* goaways);
int zyl_h2_connection_handler_shutdown(struct zyl_channel_handler* handler, struct zyl_channel_slot* slot,
                                       enum zyl_channel_direction dir, int error_code,
                                       bool free_scarce_resources_immediately);
void zyl_h2_connection_finish_shutdown(struct zyl_h2_connection* connection);
// Returns nothing, so a caller has to stop its own work after it; installation does so by
// returning at once.
void zyl_h2_connection_shutdown_due_to_error(struct zyl_h2_connection* connection, int error_code);

ZYL_EXTERN_C_END
