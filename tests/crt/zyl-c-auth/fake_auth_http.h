/*
 * Drives credentials providers through their HTTP and retry steps with no network. A provider is
 * built with the fake's function table, its calls land in static functions, and these find the
 * live fake through one static pointer. A granted connection leads to a recorded request, which
 * stays idle until the test plays an answer by index; the provider's final callback then fills the
 * result object. Retry tokens likewise come at once, later or not at all. Counters of things
 * handed out and given back show leaks. Callbacks into the provider run with no lock held, since
 * they come straight back into the fakes.
 */
#pragma once
// A stand-in for the HTTP operations of the network providers: connections handed out at once,
// later or refused, every request recorded as it was built (method, path, headers in order, body),
// and answers played into the provider's own callbacks by the test.

#include <zyl/auth/credentials.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/http/request_response.h>
#include <zyl/io/io.h>
#include <zyl/io/retry_strategy.h>
#include <zyl/io/stream.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "crt/zyl-c-auth/source/credentials_provider_http_functions.h"

namespace crt_test {

// What one credentials query answered, waited for across threads.
class FetchedCredentials {
 public:
  // Has the shape of the provider's callback, so the result object travels as user_data and must
  // outlive the query. The whole update happens under one lock, so a waiting thread can't see half
  // an answer.
  static void Record(zyl_credentials* credentials, int error_code, void* user_data) {
    auto* self = static_cast<FetchedCredentials*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // Counted rather than flagged, so that a test can tell one answer from two.
    ++self->calls_;
    self->error_ = error_code;
    self->had_credentials_ = credentials != nullptr;
    // The text is copied into owned strings, which stay readable after the callback has returned.
    // On a failure the strings and the expiration keep their earlier values, so HadCredentials has
    // to be checked before they mean anything.
    if (credentials != nullptr) {
      self->id_ = CursorText(zyl_credentials_get_access_key_id(credentials));
      self->secret_ = CursorText(zyl_credentials_get_secret_access_key(credentials));
      self->token_ = CursorText(zyl_credentials_get_session_token(credentials));
      self->expiration_ = zyl_credentials_get_expiration_timepoint_seconds(credentials);
    }
    self->done_.notify_all();
  }
  // Waits (bounded) for the answer; false when none came.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate looks at the count, so an answer that came before this call is seen at once,
    // and a spurious wake-up goes back to waiting.
    return done_.wait_for(lock, std::chrono::seconds(60), [&] { return calls_ > 0; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  int Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  bool HadCredentials() {
    std::lock_guard<std::mutex> lock(mutex_);
    return had_credentials_;
  }
  std::string Id() {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }
  std::string Secret() {
    std::lock_guard<std::mutex> lock(mutex_);
    return secret_;
  }
  std::string Token() {
    std::lock_guard<std::mutex> lock(mutex_);
    return token_;
  }
  uint64_t Expiration() {
    std::lock_guard<std::mutex> lock(mutex_);
    return expiration_;
  }

 private:
  // An empty cursor may hold a null pointer, so it is turned into an empty string without touching
  // the pointer.
  static std::string CursorText(zyl_byte_cursor cursor) {
    return cursor.len == 0 ? std::string()
                           : std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
  }
  std::mutex mutex_;
  std::condition_variable done_;
  int calls_ = 0;
  // Stays -1 until an answer comes, so a query that was never answered can't pass for a success,
  // which is 0.
  int error_ = -1;
  bool had_credentials_ = false;
  std::string id_;
  std::string secret_;
  std::string token_;
  uint64_t expiration_ = 0;
};

// One request as MakeRequest saw it. The strings are owned copies, but options is a plain struct
// copy whose pointers still belong to the provider. Answer takes just the callbacks and user_data
// from it; the request message in it may be gone by then.
struct FakeHttpRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint64_t first_byte_timeout_ms = 0;
  zyl_http_make_request_options options{};
  zyl_http_stream* stream = nullptr;
  zyl_http_connection* connection = nullptr;
};

class FakeAuthHttp {
 public:
  // The error the fake's completion carries when a callback refused without raising one.
  static constexpr int kCallbackRefused = ZYL_ERROR_UNKNOWN;

  // kAtOnce calls back inside the acquisition itself, kLater queues the callback for
  // GrantConnections, and kRefuse calls back with a null connection and the error set in
  // SetConnections.
  enum class Connections { kAtOnce, kLater, kRefuse };

  // The table's functions receive no pointer to the fake, so the constructor publishes this object
  // in current_. One fake can serve at a time: a second one would take over the calls of the
  // first, and destroying either clears the pointer for both.
  FakeAuthHttp() {
    current_ = this;
    // Filled by position, so the order here has to follow the fields of the table type.
    table_ = {NewManager,     ReleaseManager, AcquireConnection, ReleaseConnection,
              MakeRequest,    Activate,       StreamConnection,  StreamStatus,
              ReleaseStream,  CloseConnection, Clock};
  }
  // Providers must be finished before this point, because the table's functions follow current_
  // without testing it for null.
  ~FakeAuthHttp() { current_ = nullptr; }
  // A copy would break the link: current_ and the table pointers given to providers refer to this
  // very object.
  FakeAuthHttp(const FakeAuthHttp&) = delete;
  FakeAuthHttp& operator=(const FakeAuthHttp&) = delete;

  const zyl_auth_http_function_table* Table() const { return &table_; }
  zyl_auth_http_function_table* MutableTable() { return &table_; }

  // Takes effect for acquisitions made from now on; those already queued by kLater still wait for
  // GrantConnections. refuse_error is used in kRefuse mode alone, and leaving it out resets it to
  // ZYL_ERROR_UNKNOWN.
  void SetConnections(Connections mode, int refuse_error = ZYL_ERROR_UNKNOWN) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    refuse_error_ = refuse_error;
  }
  // The manager reports its shut-down at its release unless told to wait for ShutDownManager.
  void DeferManagerShutdown() { defer_shutdown_ = true; }
  // Reports the shut-down of every manager released meanwhile.
  void ShutDownManager() {
    std::vector<FakeManager*> released;
    // Emptied before the callbacks run, so each release is reported once: a second call finds
    // nothing, and a manager released during a callback goes into the fresh list.
    released.swap(released_managers_);
    for (FakeManager* manager : released) {
      if (manager->callback != nullptr) manager->callback(manager->user_data);
    }
  }
  bool ManagerReleased() const { return manager_released_; }
  void FailMakeRequest(bool fail) { fail_make_request_ = fail; }
  void SetNowNs(uint64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ns_ = now;
  }
  std::string ManagerHost() const { return manager_host_; }
  uint16_t ManagerPort() const { return manager_port_; }
  bool ManagerUsesTls() const { return manager_tls_; }

  // Hands out the connections asked for in kLater mode, in order.
  void GrantConnections() {
    std::deque<std::pair<zyl_http_connection_manager_on_connection_setup_fn*, void*>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapped out under the lock and called after it, because NewConnection takes the same
      // mutex. A callback that asks for another connection joins the new queue and is served by
      // the next grant.
      waiting.swap(waiting_);
    }
    for (auto& [callback, user_data] : waiting) callback(NewConnection(), 0, user_data);
  }
  size_t WaitingAcquisitions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
  }

  size_t RequestCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
  }
  // Returns a copy, since a later MakeRequest may move the vector's elements. Indexes run from 0
  // over the fake's whole life, across providers, and an index not made yet throws
  // std::out_of_range.
  FakeHttpRequest Request(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.at(index);
  }
  // Waits (bounded) until `count` requests were made.
  bool WaitForRequests(size_t count) {
    // The count is the total since construction, not the number still to come: with 3 requests
    // made, waiting for one more means passing 4. MakeRequest wakes the wait after it has stored
    // the request.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return requests_.size() >= count; });
  }

  // Plays an answer into request `index`: headers with the status, the body in chunks of at most
  // `chunk` bytes (0: one chunk), then completion with `error`, or with the error a refusing
  // callback left. Returns the completion's error code.
  int Answer(size_t index, int status, const std::string& body, int error = 0, size_t chunk = 0) {
    // Works on a copy without the lock, because the callbacks below may make the next request,
    // which locks the mutex and grows requests_.
    FakeHttpRequest request = Request(index);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before the first callback, so that a provider asking StreamStatus from within its
      // header callback already gets the status.
      statuses_[request.stream] = status;
    }
    const auto& options = request.options;
    int refused = 0;
    if (options.on_response_headers != nullptr) {
      zyl_http_header header = {zyl_byte_cursor_from_c_str("Content-Type"),
                                zyl_byte_cursor_from_c_str("text/plain"),
                                ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
      if (options.on_response_headers(request.stream, ZYL_HTTP_HEADER_BLOCK_MAIN, &header, 1,
                                      options.user_data) != 0) {
        refused = kCallbackRefused;
      }
    }
    // An empty body never enters the loop, so the body callback isn't called for it. With 20 bytes
    // and a chunk of 7 the pieces are 7, 7 and 6. A refusal ends the loop, and the rest of the
    // body is not delivered.
    for (size_t at = 0; refused == 0 && at < body.size();) {
      const size_t take = chunk == 0 ? body.size() - at : std::min(chunk, body.size() - at);
      const zyl_byte_cursor data = zyl_byte_cursor_from_array(body.data() + at, take);
      // Cleared before each piece, so that an error found after a refusal was raised by this
      // callback and is not a leftover from earlier work.
      zyl_reset_error();
      if (options.on_response_body != nullptr &&
          options.on_response_body(request.stream, &data, options.user_data) != 0) {
        refused = zyl_last_error() != 0 ? zyl_last_error() : kCallbackRefused;
      }
      at += take;
    }
    // A refusal wins over the error the test asked for, and the completion callback runs in both
    // cases, so the provider can release its stream and connection.
    const int completion = refused != 0 ? refused : error;
    // The provider may start its next request in here, so a follow-up can already be recorded when
    // Answer returns.
    if (options.on_complete != nullptr) options.on_complete(request.stream, completion, options.user_data);
    return completion;
  }

  // What happened to connections and streams.
  size_t ConnectionsOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_out_;
  }
  size_t ClosedConnections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  size_t StreamsOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_out_;
  }
  // Counts releases of connections that were not out, whether unknown or given back twice. Such a
  // release also leaves ConnectionsOut unchanged.
  size_t ReleaseUnderflows() {
    std::lock_guard<std::mutex> lock(mutex_);
    return release_underflows_;
  }


 private:
  // Gives each opaque connection or stream pointer an address of its own. The kind is 1 for
  // handles from NewConnection and 2 for those from MakeRequest.
  struct FakeHandle {
    int kind;
  };
  struct FakeManager {
    void (*callback)(void*);
    void* user_data;
  };

  static FakeAuthHttp* current_;

  // Must be called without mutex_ held, as it locks it. The handle stays in handles_ until the
  // fake is destroyed, so its address is not reused and a second release can't be mistaken for
  // that of a newer connection.
  static zyl_http_connection* NewConnection() {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    ++current_->connections_out_;
    current_->handles_.emplace_back(new FakeHandle{1});
    auto* connection = reinterpret_cast<zyl_http_connection*>(current_->handles_.back().get());
    current_->live_connections_.push_back(connection);
    return connection;
  }

  // The host is copied because the options belong to the caller. Host, port and TLS flag describe
  // the latest manager, so a test that builds several providers has to check them before building
  // the next.
  static zyl_http_connection_manager* NewManager(zyl_allocator*,
                                                 const zyl_http_connection_manager_options* options) {
    current_->manager_port_ = options->port;
    current_->manager_tls_ = options->tls_options != nullptr;
    current_->manager_host_.assign(reinterpret_cast<const char*>(options->host.ptr),
                                   options->host.len);
    current_->managers_.emplace_back(
        new FakeManager{options->on_shutdown_complete, options->shutdown_user_data});
    return reinterpret_cast<zyl_http_connection_manager*>(current_->managers_.back().get());
  }
  // The object stays alive in managers_, because its report may come much later. Without deferral
  // the shut-down callback runs inside this very call.
  static void ReleaseManager(zyl_http_connection_manager* manager) {
    current_->manager_released_ = true;
    current_->released_managers_.push_back(reinterpret_cast<FakeManager*>(manager));
    if (!current_->defer_shutdown_) current_->ShutDownManager();
  }
  // Reads the mode under the lock and calls back after it, as NewConnection locks again. In
  // kAtOnce mode the callback, and any request it makes, runs before this returns, which is why a
  // test can read the request right after asking for credentials.
  static void AcquireConnection(zyl_http_connection_manager*,
                                zyl_http_connection_manager_on_connection_setup_fn* callback,
                                void* user_data) {
    Connections mode;
    int error;
    {
      std::lock_guard<std::mutex> lock(current_->mutex_);
      mode = current_->mode_;
      error = current_->refuse_error_;
      if (mode == Connections::kLater) current_->waiting_.emplace_back(callback, user_data);
    }
    if (mode == Connections::kAtOnce) callback(NewConnection(), 0, user_data);
    if (mode == Connections::kRefuse) callback(nullptr, error, user_data);
  }
  // Searches the connections still out, so giving one back twice fails the second time: the first
  // release removed it, the next finds no match, counts an underflow and raises an error.
  static int ReleaseConnection(zyl_http_connection_manager*, zyl_http_connection* connection) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    auto& live = current_->live_connections_;
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (*it == connection) {
        live.erase(it);
        --current_->connections_out_;
        return 0;
      }
    }
    ++current_->release_underflows_;
    return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
  }
  static zyl_http_stream* MakeRequest(zyl_http_connection* connection,
                                      const zyl_http_make_request_options* options) {
    // Refuses before anything is recorded, so RequestCount and StreamsOut don't change. The
    // connection stays out and the provider still has to release it.
    if (current_->fail_make_request_) {
      zyl_raise_error(ZYL_ERROR_INVALID_STATE);
      return nullptr;
    }
    FakeHttpRequest recorded;
    // The getters fill this cursor with a view, not a copy, so the text is assigned to a string
    // before the cursor is used for the next value.
    zyl_byte_cursor text{};
    zyl_http_message_get_request_method(options->request, &text);
    recorded.method.assign(reinterpret_cast<const char*>(text.ptr), text.len);
    zyl_http_message_get_request_path(options->request, &text);
    recorded.path.assign(reinterpret_cast<const char*>(text.ptr), text.len);
    for (size_t i = 0; i < zyl_http_message_get_header_count(options->request); ++i) {
      zyl_http_header header{};
      zyl_http_message_get_header(options->request, &header, i);
      recorded.headers.emplace_back(
          std::string(reinterpret_cast<const char*>(header.name.ptr), header.name.len),
          std::string(reinterpret_cast<const char*>(header.value.ptr), header.value.len));
    }
    if (zyl_input_stream* body = zyl_http_message_get_body_stream(options->request)) {
      zyl_byte_buf buffer;
      zyl_byte_buf_init(&buffer, zyl_default_allocator(), 256);
      zyl_stream_status status{};
      // Reads the body to its end now, because the stream belongs to the request message. The
      // buffer doubles when full (256, 512, 1024 bytes), since a read into a full buffer would
      // make no progress and the loop would not end.
      while (zyl_input_stream_get_status(body, &status) == 0 && !status.is_end_of_stream) {
        if (buffer.len == buffer.capacity) zyl_byte_buf_reserve(&buffer, buffer.capacity * 2);
        if (zyl_input_stream_read(body, &buffer) != 0) break;
      }
      recorded.body.assign(reinterpret_cast<const char*>(buffer.buffer), buffer.len);
      zyl_byte_buf_clean_up(&buffer);
    }
    recorded.first_byte_timeout_ms = options->response_first_byte_timeout_ms;
    recorded.options = *options;
    recorded.connection = connection;
    // Locked from here on, so the stream, its connection and the request appear together; a thread
    // woken from WaitForRequests finds the record complete.
    std::lock_guard<std::mutex> lock(current_->mutex_);
    current_->handles_.emplace_back(new FakeHandle{2});
    recorded.stream = reinterpret_cast<zyl_http_stream*>(current_->handles_.back().get());
    current_->stream_connections_.emplace_back(recorded.stream, connection);
    ++current_->streams_out_;
    current_->requests_.push_back(recorded);
    current_->changed_.notify_all();
    return recorded.stream;
  }
  // Reports success and does nothing more, so a request rests until the test calls Answer.
  static int Activate(zyl_http_stream*) { return 0; }
  // Entries are kept after ReleaseStream, so a released stream can still be looked up. An unknown
  // stream gives null.
  static zyl_http_connection* StreamConnection(const zyl_http_stream* stream) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    for (auto& [s, c] : current_->stream_connections_) {
      if (s == stream) return c;
    }
    return nullptr;
  }
  // A status exists once Answer has started on the stream. Before that this raises an error and
  // leaves the output untouched.
  static int StreamStatus(const zyl_http_stream* stream, int* out_status) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    const auto found = current_->statuses_.find(const_cast<zyl_http_stream*>(stream));
    if (found == current_->statuses_.end()) return zyl_raise_error(ZYL_ERROR_INVALID_STATE);
    *out_status = found->second;
    return 0;
  }
  // Lowers the count without looking at the stream. The count is unsigned, so one release too many
  // turns 0 into a huge number, which a check for zero still notices.
  static void ReleaseStream(zyl_http_stream*) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    --current_->streams_out_;
  }
  // Closing is counted apart from releasing: the connection stays out until ReleaseConnection, so
  // a provider that closes one must still give it back.
  static void CloseConnection(zyl_http_connection*) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    ++current_->closed_;
  }
  // Time stands at 0 until SetNowNs moves it, so results don't depend on the machine's clock.
  static int Clock(uint64_t* out) {
    std::lock_guard<std::mutex> lock(current_->mutex_);
    *out = current_->now_ns_;
    return 0;
  }

  zyl_auth_http_function_table table_{};
  std::mutex mutex_;
  std::condition_variable changed_;
  Connections mode_ = Connections::kAtOnce;
  int refuse_error_ = ZYL_ERROR_UNKNOWN;
  bool defer_shutdown_ = false;
  bool manager_released_ = false;
  bool fail_make_request_ = false;
  std::vector<std::unique_ptr<FakeManager>> managers_;
  // Released but not yet reported. The pointers lead into managers_, which owns the objects.
  std::vector<FakeManager*> released_managers_;
  uint16_t manager_port_ = 0;
  bool manager_tls_ = false;
  std::string manager_host_;
  uint64_t now_ns_ = 0;
  std::deque<std::pair<zyl_http_connection_manager_on_connection_setup_fn*, void*>> waiting_;
  std::vector<std::unique_ptr<FakeHandle>> handles_;
  std::vector<zyl_http_connection*> live_connections_;
  std::vector<std::pair<zyl_http_stream*, zyl_http_connection*>> stream_connections_;
  std::map<zyl_http_stream*, int> statuses_;
  std::vector<FakeHttpRequest> requests_;
  size_t connections_out_ = 0;
  size_t closed_ = 0;
  size_t streams_out_ = 0;
  size_t release_underflows_ = 0;
};

// Inline, so that several source files can include this header and still share a single pointer.
inline FakeAuthHttp* FakeAuthHttp::current_ = nullptr;

// A retry strategy whose tokens come at once, when the test grants them, or never (the request is
// refused), and which allows a set number of retries per token, each ready at once.
class FakeRetryStrategy {
 public:
  // kRefuse makes the request for a token fail at once with no callback, unlike a refused
  // connection, which is reported through its callback.
  enum class Tokens { kAtOnce, kLater, kRefuse };

  // The impl pointer leads the vtable functions back to this object, which must therefore stay in
  // place and outlive its users. The reference count starts at 1 for the fake itself.
  explicit FakeRetryStrategy(size_t max_retries = 0) : max_retries_(max_retries) {
    strategy_.allocator = zyl_default_allocator();
    strategy_.vtable = &kVtable;
    strategy_.ref_count = 1;
    strategy_.impl = this;
  }
  ~FakeRetryStrategy() = default;
  FakeRetryStrategy(const FakeRetryStrategy&) = delete;
  FakeRetryStrategy& operator=(const FakeRetryStrategy&) = delete;

  zyl_retry_strategy* Get() { return &strategy_; }
  void SetMaxRetries(size_t max_retries) {
    std::lock_guard<std::mutex> lock(mutex_);
    max_retries_ = max_retries;
  }
  void SetTokens(Tokens mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
  }
  // Answers the requests waiting in kLater mode, in order.
  void GrantTokens() {
    std::deque<std::pair<zyl_retry_strategy_on_retry_token_acquired_fn*, void*>> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Swapped out under the lock and answered after it, because NewToken locks the same mutex
      // and a callback may ask for a further token, which then waits for the next grant.
      waiting.swap(waiting_);
    }
    for (auto& [callback, user_data] : waiting) callback(&strategy_, 0, NewToken(), user_data);
  }
  size_t WaitingTokenRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
  }
  // Includes requests that were refused or still wait, so it can exceed the number of tokens
  // handed out.
  size_t TokensAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  size_t Retries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return retries_;
  }
  size_t Successes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return successes_;
  }
  size_t TokensOut() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_out_;
  }
  // Read atomically, as holders on other threads may change it. It starts at 1, so a return to 1
  // means the references taken since were dropped.
  int64_t References() const { return __atomic_load_n(&strategy_.ref_count, __ATOMIC_ACQUIRE); }

 private:
  struct FakeToken {
    zyl_retry_token token;
    size_t retries;
  };

  // The token's impl points at the FakeToken around it, which lets ScheduleRetry find the retry
  // count and ReleaseToken delete the whole object. Must be called without mutex_ held.
  zyl_retry_token* NewToken() {
    auto* fake = new FakeToken{};
    fake->token.allocator = zyl_default_allocator();
    fake->token.retry_strategy = &strategy_;
    fake->token.ref_count = 1;
    fake->token.impl = fake;
    std::lock_guard<std::mutex> lock(mutex_);
    ++tokens_out_;
    return &fake->token;
  }
  static FakeRetryStrategy* Self(zyl_retry_strategy* strategy) {
    return static_cast<FakeRetryStrategy*>(strategy->impl);
  }
  // Nothing to free: the strategy is a member of the fake, which C++ destroys.
  static void Destroy(zyl_retry_strategy*) {}
  // Counts the request in each mode before deciding. A refusal returns an error and leaves the
  // callback uncalled; otherwise the result is 0 and the callback comes either now or from
  // GrantTokens.
  static int AcquireToken(zyl_retry_strategy* strategy, const zyl_byte_cursor*,
                          zyl_retry_strategy_on_retry_token_acquired_fn* on_acquired, void* user_data,
                          uint64_t) {
    FakeRetryStrategy* self = Self(strategy);
    Tokens mode;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->asked_;
      mode = self->mode_;
      if (mode == Tokens::kLater) self->waiting_.emplace_back(on_acquired, user_data);
    }
    if (mode == Tokens::kRefuse) return zyl_raise_error(ZYL_IO_RETRY_PERMISSION_DENIED);
    if (mode == Tokens::kAtOnce) on_acquired(strategy, 0, self->NewToken(), user_data);
    return 0;
  }
  // The limit holds for each token, not for the strategy. With a maximum of 2, a token's first and
  // second calls succeed and the third raises ZYL_IO_MAX_RETRIES_EXCEEDED; with the default of 0
  // the first already fails.
  static int ScheduleRetry(zyl_retry_token* token, zyl_retry_error_type,
                           zyl_retry_strategy_on_retry_ready_fn* retry_ready, void* user_data) {
    auto* fake = static_cast<FakeToken*>(token->impl);
    FakeRetryStrategy* self = Self(token->retry_strategy);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (fake->retries >= self->max_retries_) return zyl_raise_error(ZYL_IO_MAX_RETRIES_EXCEEDED);
      ++fake->retries;
      ++self->retries_;
    }
    // Called after the lock is dropped and as the last use of the token, because the retried
    // attempt may run to its end in here and release it.
    retry_ready(token, 0, user_data);
    return 0;
  }
  // Only counts: the token stays out until ReleaseToken.
  static int RecordSuccess(zyl_retry_token* token) {
    FakeRetryStrategy* self = Self(token->retry_strategy);
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->successes_;
    return 0;
  }
  static void ReleaseToken(zyl_retry_token* token) {
    FakeRetryStrategy* self = Self(token->retry_strategy);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      --self->tokens_out_;
    }
    delete static_cast<FakeToken*>(token->impl);
  }
  // Filled by position, so the order has to match the vtable type.
  static constexpr zyl_retry_strategy_vtable kVtable = {Destroy, AcquireToken, ScheduleRetry,
                                                        RecordSuccess, ReleaseToken};

  zyl_retry_strategy strategy_{};
  std::mutex mutex_;
  Tokens mode_ = Tokens::kAtOnce;
  size_t max_retries_;
  std::deque<std::pair<zyl_retry_strategy_on_retry_token_acquired_fn*, void*>> waiting_;
  size_t asked_ = 0;
  size_t retries_ = 0;
  size_t successes_ = 0;
  size_t tokens_out_ = 0;
};

}  // namespace crt_test
