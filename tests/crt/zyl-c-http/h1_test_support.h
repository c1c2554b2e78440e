/*
 * Lets a test thread drive HTTP connections that live on an event loop's thread and see what came
 * of it. A message built from text goes into a stream's options, the stream's callbacks land in a
 * record, and each change is made through a signal on which the test waits. The bytes travel
 * either through the in-memory channel, where the test plays the peer, or over loopback sockets
 * through the client bootstrap. Callbacks hold raw pointers to these objects, so the destructors
 * wait for the last callback before memory goes, and the signal has to outlive whatever reports to
 * it.
 */
#pragma once
// Pieces shared by the HTTP connection tests: the library started per case, messages built from
// text, a recorder of one stream's callbacks, and the in-memory test channel: a real event loop
// and channel whose first slot records what is written and injects what the peer "sends", never
// more than the read window lets through. Every wait is an event or a bounded poll.

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/http/connection.h>
#include <zyl/http/h1_encoder.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/socket.h>
#include <zyl/io/io.h>
#include <zyl/io/stream.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "crt/zyl-c-io/io_test_support.h"

namespace http_test {

using io_test::CapturingLogger;
using io_test::RunOnLoop;
using io_test::Signal;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Whether something listens on the loopback port (a bounded poll's probe for a peer program).
inline bool LoopbackAccepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The address and port go in network byte order, hence htonl and htons.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // If socket() failed, fd is -1 and connect fails as well, so the answer is simply false.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

// Borrows the string's bytes: the string must outlive the cursor and stay unchanged. The
// const_cast is there only because the cursor's pointer type is not const.
inline zyl_byte_cursor CursorOf(const std::string& text) {
  return {text.size(), reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
}

// Makes a copy, so the text stays good after the cursor's memory is reused.
inline std::string TextOf(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// gtest runs only the most derived SetUp and TearDown, so a fixture that overrides them has to
// call these too.
class HttpLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_http_library_init(zyl_default_allocator()); }
  void TearDown() override { zyl_http_library_clean_up(); }
};

// A message and the body bytes its stream reads from; both go together.
class TestMessage {
 public:
  // An empty body normally gets no body stream; `with_body_stream` attaches one even then, for
  // requests whose stream yields nothing.
  static TestMessage Request(const std::string& method, const std::string& path, const HeaderPairs& headers,
                             std::string body = std::string(), bool with_body_stream = false) {
    TestMessage result(zyl_http_message_new_request(zyl_default_allocator()), std::move(body));
    zyl_http_message_set_request_method(result.get(), CursorOf(method));
    zyl_http_message_set_request_path(result.get(), CursorOf(path));
    result.AddHeaders(headers, with_body_stream);
    return result;
  }
  static TestMessage Response(int status, const HeaderPairs& headers, std::string body = std::string()) {
    TestMessage result(zyl_http_message_new_response(zyl_default_allocator()), std::move(body));
    zyl_http_message_set_response_status(result.get(), status);
    result.AddHeaders(headers, false);
    return result;
  }
  zyl_http_message* get() const { return message_.get(); }

 private:
  // The messages are reference counted, so the shared_ptr drops a reference instead of deleting.
  struct Release {
    void operator()(zyl_http_message* message) const { zyl_http_message_release(message); }
  };
  // The body sits behind a shared_ptr so that its bytes keep their address when a TestMessage is
  // moved or copied. A plain std::string member could carry short text inside itself, and the
  // stream's cursor would then point into the old object.
  TestMessage(zyl_http_message* message, std::string body)
      : body_(std::make_shared<std::string>(std::move(body))), message_(message, Release()) {}
  void AddHeaders(const HeaderPairs& headers, bool with_body_stream) {
    for (const auto& header : headers) {
      // The cursors point into the caller's header pairs, which live through the whole loop.
      zyl_http_header entry = {CursorOf(header.first), CursorOf(header.second), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
      zyl_http_message_add_header(message_.get(), entry);
    }
    if (!body_->empty() || with_body_stream) {
      zyl_input_stream* stream = zyl_input_stream_new_from_cursor(zyl_default_allocator(), CursorOf(*body_));
      zyl_http_message_set_body_stream(message_.get(), stream);
      // Drops the reference made here; from now on the stream belongs to the message.
      zyl_input_stream_release(stream);
    }
  }
  // The body first, so it outlives the message (and the stream that reads it).
  std::shared_ptr<std::string> body_;
  // Members are destroyed in reverse order, so this one goes before the body. Swapping the two
  // declarations would break that.
  std::shared_ptr<zyl_http_message> message_;
};

// What one stream's callbacks reported. The hooks run on the loop thread.
struct StreamRecord {
  explicit StreamRecord(Signal* signal_in) : signal(signal_in) {}
  // A completed stream is destroyed once its owner lets go, and the connection lets go of its own
  // reference just after the completion, on its thread: wait for that before this record goes.
  ~StreamRecord() {
    // With no completion, as for a stream that could not be made, the wait ends at once. After a
    // completion, a test that still holds its own stream reference keeps `destroyed` false, so it
    // has to release the stream before the record goes.
    EXPECT_TRUE(signal->Wait([&] { return completions == 0 || destroyed; }));
  }
  StreamRecord(const StreamRecord&) = delete;
  StreamRecord& operator=(const StreamRecord&) = delete;

  // Must outlive the record, whose destructor waits on it. The fields below are written inside its
  // Update, so other threads read them under its mutex or in a Wait.
  Signal* signal;
  HeaderPairs headers;
  HeaderPairs informational_headers;
  HeaderPairs trailers;
  std::vector<int> blocks_done;
  std::string body;
  int completions = 0;
  // -1 until the stream completes, which tells "not finished" from the 0 of a success.
  int error = -1;
  bool destroyed = false;
  int status = -1;
  uint32_t metrics_stream_id = 0;  // from on_metrics, when the options name OnMetrics
  zyl_http_stream* stream = nullptr;
  // The hooks are called outside Update, so they may lock the signal's mutex themselves. Set them
  // before the stream starts, since the loop thread reads them without a lock.
  std::function<int(zyl_http_stream*, const std::string& name)> on_header;
  std::function<void(zyl_http_stream*, const std::string& piece)> on_body;
  std::function<int(zyl_http_stream*)> on_request_done;
  std::function<void(zyl_http_stream*, int)> on_complete;

  bool WaitForCompletion() {
    // Checks the count rather than the error, so a failed stream ends the wait as well.
    return signal->Wait([&] { return completions > 0; });
  }
  // Searches the main header block only, matching the name's case exactly, and gives the first of
  // duplicates. A missing header and one with an empty value both come back as an empty string.
  std::string Header(const std::string& name) {
    std::lock_guard<std::mutex> lock(signal->mutex());
    for (const auto& header : headers)
      if (header.first == name) return header.second;
    return std::string();
  }

  static int OnHeaders(zyl_http_stream* stream, zyl_http_header_block block, const zyl_http_header* headers,
                       size_t count, void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    for (size_t i = 0; i < count; ++i) {
      const std::string name = TextOf(headers[i].name);
      if (self->on_header) {
        // The hook runs before the header is stored, and its error stops the block. With headers
        // A, B and C and an error on B, only A is recorded.
        const int error = self->on_header(stream, name);
        if (error != 0) return zyl_raise_error(error);
      }
      self->signal->Update([&] {
        // Informational and trailing blocks have lists of their own; whatever else comes goes to
        // `headers`. Entries are appended, so a block delivered over several calls adds up.
        HeaderPairs& list = block == ZYL_HTTP_HEADER_BLOCK_INFORMATIONAL ? self->informational_headers
                            : block == ZYL_HTTP_HEADER_BLOCK_TRAILING    ? self->trailers
                                                                         : self->headers;
        list.emplace_back(name, TextOf(headers[i].value));
      });
    }
    return 0;
  }
  static int OnBlockDone(zyl_http_stream* stream, zyl_http_header_block block, void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    int status = -1;
    // Only a client's stream has a response status to ask for. On the server side `client_data` is
    // null and the status stays -1.
    if (stream->client_data != nullptr) zyl_http_stream_get_incoming_response_status(stream, &status);
    self->signal->Update([&] {
      self->blocks_done.push_back(block);
      self->status = status;
    });
    return 0;
  }
  static int OnBody(zyl_http_stream* stream, const zyl_byte_cursor* data, void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    const std::string piece = TextOf(*data);
    // Appended before the hook runs, so on_body already finds this piece in `body`.
    self->signal->Update([&] { self->body += piece; });
    if (self->on_body) self->on_body(stream, piece);
    return 0;
  }
  static int OnRequestDone(zyl_http_stream* stream, void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    // Without a hook the request counts as accepted. The call holds no lock, which EchoService
    // needs because it answers from inside this hook.
    return self->on_request_done ? self->on_request_done(stream) : 0;
  }
  static void OnComplete(zyl_http_stream* stream, int error, void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    // The hook comes before the count, so a test woken by WaitForCompletion() finds its effects in
    // place. It may release the stream, which is why the stream is not touched after it.
    if (self->on_complete) self->on_complete(stream, error);
    self->signal->Update([&] {
      ++self->completions;
      self->error = error;
    });
  }
  static void OnMetrics(zyl_http_stream*, const zyl_http_stream_metrics* metrics, void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    const uint32_t id = metrics->stream_id;  // read before any lock of the test's
    self->signal->Update([&] { self->metrics_stream_id = id; });
  }
  static void OnDestroy(void* user_data) {
    auto* self = static_cast<StreamRecord*>(user_data);
    // The last write to the record: once it is seen, the destructor may finish.
    self->signal->Update([&] { self->destroyed = true; });
  }

  // Hands out `this` as user data, so the record has to stay where it is until the stream is
  // destroyed. The request is borrowed from the caller. A test may change the options before using
  // them, for instance to add OnMetrics.
  zyl_http_make_request_options RequestOptions(zyl_http_message* request) {
    zyl_http_make_request_options options = {};
    options.self_size = sizeof(options);
    options.request = request;
    options.user_data = this;
    options.on_response_headers = OnHeaders;
    options.on_response_header_block_done = OnBlockDone;
    options.on_response_body = OnBody;
    options.on_complete = OnComplete;
    options.on_destroy = OnDestroy;
    return options;
  }
  // The same static callbacks serve the server's side; OnRequestDone is the one that a client's
  // options do not have.
  zyl_http_request_handler_options HandlerOptions(zyl_http_connection* connection) {
    zyl_http_request_handler_options options = {};
    options.self_size = sizeof(options);
    options.server_connection = connection;
    options.user_data = this;
    options.on_request_headers = OnHeaders;
    options.on_request_header_block_done = OnBlockDone;
    options.on_request_body = OnBody;
    options.on_request_done = OnRequestDone;
    options.on_complete = OnComplete;
    options.on_destroy = OnDestroy;
    return options;
  }
};

// Holds a loop's thread in one of its tasks until Release(), then runs `then` there. The two
// threads meet through relaxed flags alone, so ThreadSanitizer sees what another thread writes
// meanwhile without an ordering the test would add. Tasks queued before Hold() run first.
class LoopHold {
 public:
  explicit LoopHold(std::function<void()> then = {}) : then_(std::move(then)) {
    // The task stores `this`, which is why a LoopHold cannot be copied.
    zyl_task_init(&task_, Run, this, "http_test_loop_hold");
  }
  ~LoopHold() {
    // The task is a member, so once it is running the object must not go before it is done.
    // Without a hold there is nothing to wait for.
    Release();
    if (holding_.load(std::memory_order_relaxed)) {
      EXPECT_TRUE(io_test::PollUntil([this] { return done_.load(std::memory_order_relaxed); }));
    }
  }
  LoopHold(const LoopHold&) = delete;
  LoopHold& operator=(const LoopHold&) = delete;
  bool Hold(zyl_event_loop* loop) {
    // Waiting for an empty task drains what was queued earlier, so nothing older is left behind
    // the hold.
    RunOnLoop(loop, [] {});
    zyl_event_loop_schedule_task_now(loop, &task_);
    // True once the loop's thread is inside Run(), from where it runs nothing else until
    // Release(). The flags are not reset, so one object serves for a single hold.
    return io_test::PollUntil([this] { return holding_.load(std::memory_order_relaxed); });
  }
  void Release() { released_.store(true, std::memory_order_relaxed); }

 private:
  static void Run(zyl_task*, void* arg, zyl_task_status status) {
    auto* self = static_cast<LoopHold*>(arg);
    self->holding_.store(true, std::memory_order_relaxed);
    // Occupies the loop's thread itself, so the loop must not be asked to run anything
    // synchronously from the test meanwhile: that call would wait for a thread that is waiting
    // here.
    io_test::PollUntil([self] { return self->released_.load(std::memory_order_relaxed); });
    // A canceled task means the loop is going down, and `then` is skipped.
    if (status == ZYL_TASK_STATUS_RUN_READY && self->then_) self->then_();
    // Stored last, since the destructor may free this object as soon as it sees the flag.
    self->done_.store(true, std::memory_order_relaxed);
  }
  zyl_task task_{};
  std::function<void()> then_;
  std::atomic<bool> holding_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> done_{false};
};

// A chunk whose bytes the record keeps alive until the chunk completes.
struct TestChunk {
  // The chunk stream reads straight from `bytes`, so the test keeps this object in place,
  // unchanged, until `completions` becomes 1.
  explicit TestChunk(std::string bytes_in) : bytes(std::move(bytes_in)) {}
  std::string bytes;
  int completions = 0;
  int error = -1;
};

// Starts one chunk and returns without waiting; the outcome arrives in `chunk` through `signal`,
// so both must outlive the write.
inline int WriteTestChunk(zyl_http_stream* stream, TestChunk* chunk, Signal* signal,
                          std::vector<zyl_http1_chunk_extension> extensions = {}) {
  struct Context {
    TestChunk* chunk;
    Signal* signal;
  };
  zyl_input_stream* data = zyl_input_stream_new_from_cursor(zyl_default_allocator(), CursorOf(chunk->bytes));
  auto* context = new Context{chunk, signal};
  zyl_http1_chunk_options options = {};
  options.chunk_data = data;
  // Empty bytes give a size of 0, which in chunked coding is the chunk that ends the body.
  options.chunk_data_size = chunk->bytes.size();
  options.extensions = extensions.empty() ? nullptr : extensions.data();
  options.num_extensions = extensions.size();
  options.on_complete = [](zyl_http_stream*, int error, void* user_data) {
    auto* done = static_cast<Context*>(user_data);
    done->signal->Update([&] {
      ++done->chunk->completions;
      done->chunk->error = error;
    });
    // The context has one owner at a time: this callback once the write was accepted, the function
    // below when it was refused.
    delete done;
  };
  options.user_data = context;
  const int result = zyl_http1_stream_write_chunk(stream, &options);
  // Drops the local reference whether or not the write was accepted.
  zyl_input_stream_release(data);
  if (result != 0) delete context;
  return result;
}

// The first slot of the in-memory channel.
class PeerEndHandler {
 public:
  explicit PeerEndHandler(Signal* signal_in) : signal(signal_in) {
    // The channel knows only the C handler struct; `impl` leads back to this object, and Of()
    // reads it in the callbacks. The object must therefore not move while the channel lives.
    handler.vtable = &kVtable;
    handler.alloc = zyl_default_allocator();
    handler.impl = this;
    zyl_channel_task_init(&complete_writes_task, CompleteWrites, this, "peer_end_complete_writes");
    zyl_channel_task_init(&push_task, PushTask, this, "peer_end_push");
  }

  zyl_channel_handler handler{};
  zyl_channel_slot* slot = nullptr;
  Signal* signal;
  // Everything the connection wrote since the start, in order; it is not cleared between messages.
  std::string written;  // under the signal's mutex
  size_t write_messages = 0;
  size_t window_increments = 0;
  std::vector<std::pair<int, int>> shutdowns;  // (direction, error)
  // A test lowers this to make the peer's bytes arrive in small pieces.
  size_t max_read_size = 16 * 1024;
  std::string unsent;  // loop thread only: bytes the read window held back
  // When set, writes are still recorded but complete with a closed-socket error.
  bool fail_writes = false;

  // Loop thread: as much of `unsent` as the window allows, in messages of at most max_read_size.
  void Push() {
    // Stops when there is no slot to the right to read the bytes; they stay in `unsent`.
    while (!unsent.empty() && slot->adj_right != nullptr) {
      const size_t window = zyl_channel_slot_downstream_read_window(slot);
      size_t size = unsent.size() < max_read_size ? unsent.size() : max_read_size;
      // The smallest limit wins. With 40000 bytes unsent, a maximum of 16384 and a window of
      // 10000, the message carries 10000; with a wide open window the messages carry 16384, 16384
      // and 7232.
      if (size > window) size = window;
      // A closed window ends the push without an error. IncrementWindow schedules the next try.
      if (size == 0) return;
      zyl_io_message* message =
          zyl_channel_acquire_message_from_pool(slot->channel, ZYL_IO_MESSAGE_APPLICATION_DATA, size);
      // The pool may hand out a smaller buffer than asked for; the size is cut to fit and the loop
      // sends the rest in another message.
      if (size > message->message_data.capacity) size = message->message_data.capacity;
      zyl_byte_buf_write(&message->message_data, reinterpret_cast<const uint8_t*>(unsent.data()), size);
      if (zyl_channel_slot_send_message(slot, message, ZYL_CHANNEL_DIR_READ) != 0) {
        // A message that was not accepted is still ours to free. Its bytes are kept, because
        // `unsent` is trimmed only after a successful send.
        zyl_mem_release(message->allocator, message);
        return;
      }
      unsent.erase(0, size);
    }
  }

 private:
  static PeerEndHandler* Of(zyl_channel_handler* handler) { return static_cast<PeerEndHandler*>(handler->impl); }
  static int ProcessRead(zyl_channel_handler*, zyl_channel_slot*, zyl_io_message*) {
    // Nothing stands to the left of the first slot, so a message arriving in the read direction is
    // an error.
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  static int ProcessWrite(zyl_channel_handler* handler, zyl_channel_slot*, zyl_io_message* message) {
    PeerEndHandler* self = Of(handler);
    self->signal->Update([&] {
      // Recorded as soon as it arrives, so a test can see the bytes before the write has
      // completed.
      self->written.append(reinterpret_cast<const char*>(message->message_data.buffer), message->message_data.len);
      ++self->write_messages;
    });
    // Writes complete later, from a task, as a socket's do.
    zyl_list_push_back(&self->in_flight, &message->queueing_handle);
    // One task serves all queued messages; the flag keeps it from being scheduled again while it
    // is pending.
    if (!self->complete_scheduled) {
      self->complete_scheduled = true;
      zyl_channel_schedule_task_now(self->slot->channel, &self->complete_writes_task);
    }
    return 0;
  }
  static void CompleteWrites(zyl_channel_task*, void* arg, zyl_task_status status) {
    PeerEndHandler* self = static_cast<PeerEndHandler*>(arg);
    // Cleared before the callbacks run, so a write made from one of them can schedule the task
    // again. The loop below may take that message first, and the task then finds an empty list.
    self->complete_scheduled = false;
    while (!zyl_list_empty(&self->in_flight)) {
      zyl_io_message* message = ZYL_CONTAINER_OF(zyl_list_front(&self->in_flight), zyl_io_message, queueing_handle);
      // Unlinked before its callback runs and its memory is freed, so the list does not point at a
      // message that is gone.
      zyl_list_remove(&message->queueing_handle);
      // Success needs both a task that really ran and `fail_writes` unset. A canceled task, or the
      // call from Shutdown, reports the socket as closed.
      const int error = status == ZYL_TASK_STATUS_RUN_READY && !self->fail_writes ? 0 : ZYL_IO_SOCKET_CLOSED;
      if (message->on_completion != nullptr) message->on_completion(self->slot->channel, message, error, message->user_data);
      zyl_mem_release(message->allocator, message);
    }
  }
  static void PushTask(zyl_channel_task*, void* arg, zyl_task_status status) {
    // A canceled push sends nothing, since the channel is going away.
    if (status == ZYL_TASK_STATUS_RUN_READY) static_cast<PeerEndHandler*>(arg)->Push();
  }
  static int IncrementWindow(zyl_channel_handler* handler, zyl_channel_slot* slot, size_t size) {
    PeerEndHandler* self = Of(handler);
    // Adds up the sizes, not the calls: increments of 100 and 50 give 150.
    self->signal->Update([&] { self->window_increments += size; });
    // Like a socket handler: read more on the next tick.
    zyl_channel_schedule_task_now(slot->channel, &self->push_task);
    return 0;
  }
  static int Shutdown(zyl_channel_handler* handler, zyl_channel_slot* slot, zyl_channel_direction dir, int error,
                      bool immediately) {
    PeerEndHandler* self = Of(handler);
    // Messages still in flight are failed and freed before the write direction is reported as shut
    // down, so their owners hear of them first.
    if (dir == ZYL_CHANNEL_DIR_WRITE) CompleteWrites(nullptr, self, ZYL_TASK_STATUS_CANCELED);
    self->signal->Update([&] { self->shutdowns.push_back({dir, error}); });
    return zyl_channel_slot_on_handler_shutdown_complete(slot, dir, error, immediately);
  }
  // The peer itself sets no limit on reading; the windows that matter are those to its right.
  static size_t InitialWindow(zyl_channel_handler*) { return SIZE_MAX; }
  static size_t Overhead(zyl_channel_handler*) { return 0; }
  // Nothing to free: the handler is a member of this object, which its owner destroys.
  static void Destroy(zyl_channel_handler*) {}

  // Filled by position, so the entries have to keep the order of the struct's fields.
  static constexpr zyl_channel_handler_vtable kVtable = {ProcessRead, ProcessWrite, IncrementWindow, Shutdown,
                                                         InitialWindow, Overhead, Destroy, nullptr, nullptr,
                                                         nullptr};
  zyl_channel_task complete_writes_task{};
  zyl_channel_task push_task{};
  zyl_list in_flight = {{nullptr, nullptr}, {nullptr, nullptr}};
  bool complete_scheduled = false;

 public:
  // Has to run before the handler joins a channel, because writes and the shut-down both use
  // `in_flight`. MemoryChannel calls it first thing.
  void InitList() { zyl_list_init(&in_flight); }
};

// The defaults give an HTTP/1.1 client with an unlimited read window. The incoming-request
// callback and its user data count only with `is_server`, the first-byte timeout only for a
// client.
struct MemoryChannelConfig {
  bool is_server = false;
  bool manual_window_management = false;
  size_t initial_window_size = SIZE_MAX;
  uint64_t read_buffer_capacity = 0;
  uint64_t response_first_byte_timeout_ms = 0;
  zyl_http_on_incoming_request_fn* on_incoming_request = nullptr;
  void* server_user_data = nullptr;
  bool http2 = false;  // prior knowledge: the HTTP/2 connection
  const zyl_h2_connection_options* http2_options = nullptr;
  void* connection_user_data = nullptr;
};

// [peer end | HTTP/1.1 connection] on a loop of its own. The test holds the connection's first
// reference until it calls Release() (the destructor does it otherwise).
class MemoryChannel {
 public:
  explicit MemoryChannel(const MemoryChannelConfig& config = MemoryChannelConfig()) : peer(&signal) {
    peer.InitList();
    loop_ = io_test::NewLoop();
    EXPECT_EQ(zyl_event_loop_run(loop_.get()), 0);
    zyl_channel_options options{};
    options.event_loop = loop_.get();
    // Back pressure follows manual window management: without it the channel is not asked to limit
    // what the peer sends.
    options.enable_read_back_pressure = config.manual_window_management;
    options.on_setup_completed = [](zyl_channel*, int error, void* user_data) {
      auto* self = static_cast<MemoryChannel*>(user_data);
      self->signal.Update([&] { self->setup_error_ = error; });
    };
    options.setup_user_data = this;
    options.on_shutdown_completed = [](zyl_channel*, int error, void* user_data) {
      auto* self = static_cast<MemoryChannel*>(user_data);
      self->signal.Update([&] {
        ++self->shutdown_calls;
        self->shutdown_error = error;
      });
    };
    options.shutdown_user_data = this;
    options.on_destroyed = [](zyl_channel*, void* user_data) {
      auto* self = static_cast<MemoryChannel*>(user_data);
      self->signal.Update([&] { self->destroyed_ = true; });
    };
    options.destroyed_user_data = this;
    channel = zyl_channel_new(zyl_default_allocator(), &options);
    // Slots can be added only to a channel that is set up. `setup_error_` starts at 1, meaning no
    // report yet, and both 0 and an error code end the wait.
    EXPECT_TRUE(signal.Wait([&] { return setup_error_ != 1; }));
    RunOnLoop(loop_.get(), [&] {
      // Made before the connection, which puts the peer at the left end, where a socket handler
      // would stand. Slots belong to the loop's thread, hence RunOnLoop.
      peer.slot = zyl_channel_slot_new(channel);  // the first slot
      zyl_channel_slot_set_handler(peer.slot, &peer.handler);
      zyl_http1_connection_options http1 = {config.read_buffer_capacity};
      connection = zyl_http_connection_new_channel_handler(channel, config.is_server, false,
                                                           config.manual_window_management, config.http2,
                                                           config.initial_window_size, nullptr, &http1,
                                                           config.http2_options, config.connection_user_data);
      if (connection != nullptr && config.is_server) {
        zyl_http_connection_configure_server(connection, config.on_incoming_request, config.server_user_data);
      }
      // Only a client's connection has `client_data`, so a server leaves the timeout aside.
      if (connection != nullptr && connection->client_data != nullptr) {
        connection->client_data->response_first_byte_timeout_ms = config.response_first_byte_timeout_ms;
      }
    });
    EXPECT_NE(connection, nullptr);
  }
  ~MemoryChannel() {
    Release();
    // The order matters: the shut-down must be over before the channel is destroyed, and the
    // channel gone before the loop. Until then the callbacks use this object and the peer handler
    // inside it.
    EXPECT_TRUE(signal.Wait([&] { return shutdown_calls > 0; }));
    zyl_channel_destroy(channel);
    EXPECT_TRUE(signal.Wait([&] { return destroyed_; }));
    loop_.reset();
  }
  MemoryChannel(const MemoryChannel&) = delete;
  MemoryChannel& operator=(const MemoryChannel&) = delete;

  zyl_event_loop* loop() { return loop_.get(); }
  // Closes first: streams still under way hold the connection too.
  void Release() {
    // A second call does nothing, so a test may release early and leave the rest to the
    // destructor.
    if (connection == nullptr) return;
    zyl_http_connection_close(connection);
    zyl_http_connection_release(connection);
    connection = nullptr;
  }
  // The peer sends these bytes (as far as the read window lets them through now).
  void Send(const std::string& bytes) {
    RunOnLoop(loop_.get(), [&] {
      // Added behind whatever the window held back earlier, so the bytes keep their order. What
      // does not fit now follows when the window opens.
      peer.unsent += bytes;
      peer.Push();
    });
  }
  // A handler to the right of the connection, for what follows a protocol switch.
  void AppendHandler(zyl_channel_handler* handler) {
    RunOnLoop(loop_.get(), [&] {
      zyl_channel_slot* slot = zyl_channel_slot_new(channel);
      // The peer's slot began the chain by itself; this one has to be linked in at the right end.
      zyl_channel_slot_insert_end(channel, slot);
      zyl_channel_slot_set_handler(slot, handler);
    });
  }
  // The peer closes its end.
  void PeerCloses() { zyl_channel_shutdown(channel, ZYL_IO_SOCKET_CLOSED); }
  std::string Written() {
    std::lock_guard<std::mutex> lock(signal.mutex());
    return peer.written;
  }
  bool WaitForWritten(const std::string& bytes) {
    // Searches all that was ever written, so text that an earlier message already contained ends
    // the wait at once.
    return signal.Wait([&] { return peer.written.find(bytes) != std::string::npos; });
  }
  bool WaitForShutdown() {
    return signal.Wait([&] { return shutdown_calls > 0; });
  }
  size_t UnsentOnLoop() {
    size_t unsent = 0;
    // Asked on the loop's thread, which owns `unsent`. A result of 0 means that the window let
    // everything through.
    RunOnLoop(loop_.get(), [&] { unsent = peer.unsent.size(); });
    return unsent;
  }

  Signal signal;
  PeerEndHandler peer;
  zyl_channel* channel = nullptr;
  zyl_http_connection* connection = nullptr;
  int shutdown_calls = 0;
  int shutdown_error = -1;

 private:
  io_test::LoopPtr loop_;
  int setup_error_ = 1;
  bool destroyed_ = false;
};

// A client bootstrap over one loop (reading `clock` when given) and the default resolver,
// connecting to 127.0.0.1; the outcome of each connect is recorded.
class LoopbackClient {
 public:
  explicit LoopbackClient(zyl_io_clock_fn* clock = nullptr) {
    // Captures nothing, so it converts to the plain function pointer that the group wants.
    zyl_new_event_loop_fn* new_loop = [](zyl_allocator* allocator, const zyl_event_loop_options* loop_options, void*) {
      return zyl_event_loop_new_default_with_options(allocator, loop_options);
    };
    // Both ways give a group of exactly one loop, the one that loop() returns.
    group_ = clock == nullptr ? zyl_event_loop_group_new_default(zyl_default_allocator(), 1, nullptr)
                              : zyl_event_loop_group_new(zyl_default_allocator(), clock, 1, 0, false, new_loop, nullptr, nullptr);
    zyl_host_resolver_default_options resolver_options = {8, group_, nullptr, nullptr};
    resolver_ = zyl_host_resolver_new_default(zyl_default_allocator(), &resolver_options);
    zyl_client_bootstrap_options options{};
    options.event_loop_group = group_;
    options.host_resolver = resolver_;
    options.on_shutdown_complete = [](void* user_data) {
      auto* self = static_cast<LoopbackClient*>(user_data);
      self->signal.Update([&] { self->bootstrap_gone_ = true; });
    };
    options.user_data = this;
    bootstrap = zyl_client_bootstrap_new(zyl_default_allocator(), &options);
    socket_options.type = ZYL_SOCKET_STREAM;
    socket_options.domain = ZYL_SOCKET_IPV4;
    socket_options.connect_timeout_ms = 10000;
  }
  ~LoopbackClient() { ShutDown(); }
  // Once the bootstrap is gone no callback can come any more.
  void ShutDown() {
    // Makes a second call harmless, so a test may shut down early and the destructor finds nothing
    // left to do.
    if (bootstrap == nullptr) return;
    ReleaseConnection();
    zyl_client_bootstrap_release(bootstrap);
    bootstrap = nullptr;
    // The bootstrap's callbacks write to this object, so its end is awaited before the resolver
    // and the group are let go.
    EXPECT_TRUE(signal.Wait([&] { return bootstrap_gone_; }));
    zyl_host_resolver_release(resolver_);
    zyl_event_loop_group_release(group_);
  }
  zyl_event_loop* loop() { return zyl_event_loop_group_get_loop_at(group_, 0); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // The options point at this client's bootstrap and socket options and must not be used after it
  // is gone. A test may adjust them before Connect(), but the setup callback has to keep counting
  // in `setup_calls`, or Connect() waits in vain.
  zyl_http_client_connection_options Options(uint16_t port) {
    zyl_http_client_connection_options options = {};
    options.self_size = sizeof(options);
    options.allocator = zyl_default_allocator();
    options.bootstrap = bootstrap;
    options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
    options.port = port;
    options.socket_options = &socket_options;
    options.user_data = this;
    options.on_setup = [](zyl_http_connection* connection, int error, void* user_data) {
      auto* self = static_cast<LoopbackClient*>(user_data);
      self->signal.Update([&] {
        // Count, error and connection change in one Update, so a woken test sees values that
        // belong together.
        ++self->setup_calls;
        self->setup_error = error;
        self->connection = connection;
      });
    };
    options.on_shutdown = [](zyl_http_connection*, int error, void* user_data) {
      auto* self = static_cast<LoopbackClient*>(user_data);
      self->signal.Update([&] {
        ++self->shutdown_calls;
        self->shutdown_error = error;
      });
    };
    return options;
  }
  // Null when the setup failed (its error in setup_error).
  zyl_http_connection* Connect(const zyl_http_client_connection_options& options) {
    // Counts taken beforehand make each connect wait for its own callback: with one setup already
    // behind it, the wait is for the second. Release an earlier connection first, since the
    // callback overwrites `connection`.
    const int before = setup_calls;
    shutdowns_before_ = shutdown_calls;
    // A connect refused right here gets no wait, and `setup_error` keeps its former value.
    if (zyl_http_client_connect(&options) != 0) return nullptr;
    EXPECT_TRUE(signal.Wait([&] { return setup_calls > before; }));
    return connection;
  }
  // Lets go of the connection (closing it first) and waits for its shut-down.
  void ReleaseConnection() {
    // Also covers a failed connect, which left no connection whose shut-down could be awaited.
    if (connection == nullptr) return;
    zyl_http_connection_close(connection);
    zyl_http_connection_release(connection);
    connection = nullptr;
    // Compares with the count from Connect(). If the peer closed first, the shut-down may be
    // counted already and the wait returns at once.
    EXPECT_TRUE(signal.Wait([&] { return shutdown_calls > shutdowns_before_; }));
  }

  Signal signal;
  zyl_client_bootstrap* bootstrap = nullptr;
  zyl_socket_options socket_options{};
  zyl_http_connection* connection = nullptr;
  int setup_calls = 0;
  int setup_error = -1;
  int shutdown_calls = 0;
  int shutdown_error = -1;

 private:
  zyl_event_loop_group* group_ = nullptr;
  zyl_host_resolver* resolver_ = nullptr;
  bool bootstrap_gone_ = false;
  int shutdowns_before_ = 0;
};

// Makes, activates and waits for one request; the record has the outcome.
inline void RunRequest(zyl_http_connection* connection, StreamRecord& record, const TestMessage& request) {
  zyl_http_make_request_options options = record.RequestOptions(request.get());
  zyl_http_stream* stream = zyl_http_connection_make_request(connection, &options);
  // ASSERT leaves only this function; a caller that must stop as well has to check for a fatal
  // failure itself.
  ASSERT_NE(stream, nullptr);
  // Stored before activation, so hooks on the loop's thread can already use it.
  record.stream = stream;
  ASSERT_EQ(zyl_http_stream_activate(stream), 0);
  EXPECT_TRUE(record.WaitForCompletion());
  // Lets the stream be destroyed, which the record's destructor waits for. `record.stream` carries
  // no reference of its own and must not be used afterwards.
  zyl_http_stream_release(stream);
}

}  // namespace http_test
