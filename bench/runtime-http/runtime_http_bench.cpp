// Throughput of the runtime's HTTP clients.
// HTTP/1.1: a cpp-httplib server in a child process on loopback serves a small and a 64 KiB body;
// our client fetches each N times, one request after another over one keep-alive connection, and
// so does one curl invocation given the same N URLs.
// Through the connection manager: several requests at a time over that many pooled HTTP/1.1
// connections, each completion giving its connection back and asking for the next, beside one curl
// invocation with as many parallel transfers.
// HTTP/2: nghttpd on loopback serves the same two bodies, over TLS (ALPN) and in cleartext (prior
// knowledge); our client keeps 64 requests in flight on one connection, beside one curl invocation
// with as many parallel transfers and h2load with as many streams.
// Prints, per body size, requests per second and client CPU per request, and the CPU ratio.
//
//   runtime_http_bench [requests=2000]

#include <httplib.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/http/connection.h>
#include <zyl/http/connection_manager.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/socket.h>
#include <zyl/io/tls_channel_handler.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

// Measures this process's HTTP client and sets it beside external programs given the same work.
// main forks the HTTP/1.1 server, sets up the client library, then runs sequential, pooled and
// HTTP/2 requests in turn. The client reports through callbacks, which hand their results to the
// waiting main thread through a mutex and condition variable in a struct on the runner's stack. A
// runner therefore waits for the shut-down callback before it returns. Our CPU time is that of the
// whole process, which is why servers and compared programs run in processes of their own.
extern char** environ;

namespace {

// Both servers build their bodies from these two sizes, so the HTTP/1.1 and HTTP/2 rows transfer
// the same amounts.
constexpr size_t kSmallBody = 16;

// Server processes still running; a failing run (std::exit) stops them too.
pid_t g_servers[2] = {-1, -1};

// Runs at the end of main and again as an exit handler; resetting the pid to -1 makes the second
// call do nothing. The test for a positive pid matters, because kill with -1 would signal every
// process this user may signal. waitpid reaps the child so that no zombie stays behind.
void StopServers() {
  for (pid_t& pid : g_servers) {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }
}

constexpr size_t kLargeBody = 64 * 1024;

// Adds user and system time: 1.5 s of user and 0.25 s of system time give 1.75.
double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers all threads of this process, so work done on the library's own threads is
// included, and child processes are not.
double SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// The server process; writes its port to `port_pipe` and serves until killed.
[[noreturn]] void ServeInChild(int port_pipe) {
  // The server would otherwise close a connection after a limited number of requests, and the
  // sequential run is meant to stay on one.
  httplib::Server server;
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // head and body go out in two writes
  // The handlers capture these strings by reference. That holds because this function never
  // returns while the server runs.
  const std::string small(kSmallBody, 's');
  const std::string large(kLargeBody, 'l');
  server.Get("/small", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(small, "application/octet-stream");
  });
  server.Get("/large", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "application/octet-stream");
  });
  // The system picks the port, so it has to be bound before it can be reported. A failed bind
  // gives a value that main rejects with its port <= 0 test.
  const int port = server.bind_to_any_port("127.0.0.1");
  if (write(port_pipe, &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port))) _exit(1);
  close(port_pipe);
  server.listen_after_bind();
  // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // parent.
  _exit(0);
}

// A completed exchange counts only when it was answered 200: a refusal is no measurement.
bool AnsweredOk(const zyl_http_stream* stream, int error) {
  int status = 0;
  // The status is only asked for when the exchange ended without an error, and 200 is the only one
  // accepted.
  return error == 0 && zyl_http_stream_get_incoming_response_status(stream, &status) == 0 &&
         status == 200;
}

// Hands one event at a time from a callback to the waiting thread. The same object serves
// connection set-up, each request and the shut-down in turn, so every event must be waited for
// before the next one is started.
struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int error = 0;
  bool answered_ok = false;  // of the last request
  size_t bytes = 0;
  zyl_http_connection* connection = nullptr;

  void Finish(int error_code) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    error = error_code;
    // Notifying under the lock keeps the waiting thread inside Wait until the notification is
    // done. After the shut-down event that thread destroys this object.
    changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done; });
    // Cleared under the same lock that saw it set, so the next Wait cannot return on an old event.
    done = false;
  }
};

// Wall-clock seconds and CPU seconds, user and system together, for a whole run; the printing code
// divides by the number of requests.
struct Figures {
  double seconds = 0;
  double cpu = 0;
  int exit_status = 0;  // of a program run
};

// A GET of `path` with its Host header.
zyl_http_message* NewGet(const char* path, const char* host_name) {
  // The caller owns the message and releases it after the run. One message serves all requests of
  // a run, so building it is not part of the cost per request.
  zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
  zyl_http_message_set_request_method(request, zyl_byte_cursor_from_c_str("GET"));
  zyl_http_message_set_request_path(request, zyl_byte_cursor_from_c_str(path));
  const zyl_http_header host = {zyl_byte_cursor_from_c_str("Host"), zyl_byte_cursor_from_c_str(host_name),
                                ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  zyl_http_message_add_header(request, host);
  return request;
}

// One connection of our client (HTTP/2 by TLS options with "h2", or prior knowledge without).
zyl_http_connection* Connect(zyl_client_bootstrap* bootstrap, uint16_t port, Waiter* waiter, bool http2,
                             const zyl_tls_connection_options* tls) {
  // These options live on the stack and are passed by pointer. Connect does not return before the
  // set-up callback has come, so they stay valid for the whole attempt.
  zyl_socket_options socket_options{};
  socket_options.type = ZYL_SOCKET_STREAM;
  socket_options.domain = ZYL_SOCKET_IPV4;
  socket_options.connect_timeout_ms = 5000;
  zyl_http_client_connection_options options = {};
  options.self_size = sizeof(options);
  options.allocator = zyl_default_allocator();
  options.bootstrap = bootstrap;
  options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
  options.port = port;
  options.socket_options = &socket_options;
  options.tls_options = tls;
  // Without TLS there is no ALPN to agree on the protocol, so the client has to start with HTTP/2
  // directly. With TLS the negotiation decides and the version check below confirms it.
  options.http2_prior_knowledge = http2 && tls == nullptr;
  options.user_data = waiter;
  options.on_setup = [](zyl_http_connection* connection, int error, void* user_data) {
    auto* self = static_cast<Waiter*>(user_data);
    // Stored before Finish: the mutex taken there makes the pointer visible to the thread that
    // returns from Wait.
    self->connection = connection;
    self->Finish(error);
  };
  // The shut-down reports to the same waiter as the set-up, so whoever releases the connection
  // owes it one more Wait.
  options.on_shutdown = [](zyl_http_connection*, int error, void* user_data) {
    static_cast<Waiter*>(user_data)->Finish(error);
  };
  if (zyl_http_client_connect(&options) != 0) {
    std::fprintf(stderr, "connect refused: %s\n", zyl_error_name(zyl_last_error()));
    std::exit(1);
  }
  waiter->Wait();
  // The error is tested first because the connection can only be asked for its version after a
  // successful set-up. A wrong version ends the run, since the figures would otherwise be printed
  // under the wrong protocol.
  if (waiter->error != 0 ||
      zyl_http_connection_get_version(waiter->connection) != (http2 ? ZYL_HTTP_VERSION_2 : ZYL_HTTP_VERSION_1_1)) {
    std::fprintf(stderr, "connect failed: %s\n", zyl_error_name(waiter->error));
    std::exit(1);
  }
  return waiter->connection;
}

// Our client: one connection, `requests` GETs one after the other.
Figures RunOurs(zyl_client_bootstrap* bootstrap, uint16_t port, const char* path, int requests) {
  Waiter waiter;
  Connect(bootstrap, port, &waiter, false, nullptr);
  zyl_http_message* request = NewGet(path, "127.0.0.1");

  // Both clocks start after the connection is up, so connecting is left out of our figure. The
  // external programs are measured from start to exit, which includes their start-up and
  // connecting.
  const double cpu_before = SelfCpu();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < requests; ++i) {
    zyl_http_make_request_options request_options = {};
    request_options.self_size = sizeof(request_options);
    request_options.request = request;
    request_options.user_data = &waiter;
    request_options.on_response_body = [](zyl_http_stream*, const zyl_byte_cursor* data, void* user_data) {
      static_cast<Waiter*>(user_data)->bytes += data->len;  // the loop thread only
      return 0;
    };
    request_options.on_complete = [](zyl_http_stream* stream, int error, void* user_data) {
      auto* self = static_cast<Waiter*>(user_data);
      self->answered_ok = AnsweredOk(stream, error);  // read by the waiting thread after Finish
      self->Finish(error);
    };
    // Making the request only creates the stream; activating it sets it going. The completion
    // callback may come at any time after that, on another thread.
    zyl_http_stream* stream = zyl_http_connection_make_request(waiter.connection, &request_options);
    if (stream == nullptr || zyl_http_stream_activate(stream) != 0) {
      std::fprintf(stderr, "request %d refused: %s\n", i, zyl_error_name(zyl_last_error()));
      std::exit(1);
    }
    waiter.Wait();
    // Released only after completion, because the callback still asks the stream for its status.
    zyl_http_stream_release(stream);
    if (waiter.error != 0 || !waiter.answered_ok) {
      std::fprintf(stderr, "request %d failed: %s\n", i,
                   waiter.error != 0 ? zyl_error_name(waiter.error) : "no 200 answer");
      std::exit(1);
    }
  }
  // Taken before anything is released, so tearing down the connection is not measured.
  const Figures figures = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           SelfCpu() - cpu_before};
  zyl_http_message_release(request);
  // Giving up the connection leads to the shut-down callback, which writes to the waiter on this
  // stack frame. The Wait below must therefore come before the return.
  zyl_http_connection_release(waiter.connection);
  waiter.Wait();  // the shut-down
  return figures;
}

constexpr int kManagerConnections = 4;

// The manager run: each lane acquires, sends one GET, gives the connection back and starts again.
struct ManagerRun {
  // The manager and the request are set before the first lane starts and are only read afterwards.
  // The counters and manager_gone are guarded by the mutex. A failed request counts in both
  // completed and failed, so completed reaches total even when requests fail.
  zyl_http_connection_manager* manager = nullptr;
  zyl_http_message* request = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int completed = 0;
  int failed = 0;
  int total = 0;
  bool manager_gone = false;
};

// Declared ahead because the two functions need each other: this one passes ManagerOnAcquired as
// the callback, and that one starts the next request.
void ManagerStartNext(ManagerRun* run);

// One step of a lane. An acquired connection goes back to the manager once, either in the
// completion callback or below when the request could not be started. A failed acquisition has no
// connection to return and goes straight to the counting.
void ManagerOnAcquired(zyl_http_connection* connection, int error, void* user_data) {
  auto* run = static_cast<ManagerRun*>(user_data);
  zyl_http_stream* stream = nullptr;
  if (error == 0) {
    zyl_http_make_request_options options = {};
    options.self_size = sizeof(options);
    options.request = run->request;
    options.user_data = run;
    options.on_complete = [](zyl_http_stream* done, int stream_error, void* user_data) {
      auto* self = static_cast<ManagerRun*>(user_data);
      const bool ok = AnsweredOk(done, stream_error);
      // The connection is looked up while the stream is still held, since the stream is what leads
      // to it.
      zyl_http_connection* used = zyl_http_stream_get_connection(done);
      zyl_http_stream_release(done);
      zyl_http_connection_manager_release_connection(self->manager, used);
      {
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->completed;
        self->failed += !ok;
        self->changed.notify_all();
      }
      ManagerStartNext(self);
    };
    stream = zyl_http_connection_make_request(connection, &options);
    // From here the completion callback is responsible for the stream, the connection and the
    // count, so this function must not touch them again.
    if (stream != nullptr && zyl_http_stream_activate(stream) == 0) return;
    zyl_http_stream_release(stream);
    zyl_http_connection_manager_release_connection(run->manager, connection);
  }
  {
    // The lock ends with this block because ManagerStartNext takes the same mutex, which is not
    // recursive.
    std::lock_guard<std::mutex> lock(run->mutex);
    ++run->completed;
    ++run->failed;
    run->changed.notify_all();
  }
  ManagerStartNext(run);
}

void ManagerStartNext(ManagerRun* run) {
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    // Ends the lane once all requests are handed out. With 2,000 requests and four lanes, the
    // lanes share the work as they become free and need not do 500 each.
    if (run->started == run->total) return;
    ++run->started;
  }
  // Called outside the lock: the callback takes the same mutex, so holding it here would deadlock
  // if the callback came at once on this thread.
  zyl_http_connection_manager_acquire_connection(run->manager, ManagerOnAcquired, run);
}

Figures RunOursManaged(zyl_client_bootstrap* bootstrap, uint16_t port, const char* path, int requests) {
  ManagerRun run;
  run.total = requests;
  run.request = NewGet(path, "127.0.0.1");
  zyl_socket_options socket_options{};
  socket_options.type = ZYL_SOCKET_STREAM;
  socket_options.domain = ZYL_SOCKET_IPV4;
  socket_options.connect_timeout_ms = 5000;
  zyl_http_connection_manager_options options = {};
  options.bootstrap = bootstrap;
  // With the largest possible window, flow control does not hold back the 64 KiB body.
  options.initial_window_size = SIZE_MAX;
  options.socket_options = &socket_options;
  options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
  options.port = port;
  // Equal to the number of lanes, so each lane can hold a connection without waiting for another
  // lane to return one.
  options.max_connections = kManagerConnections;
  options.shutdown_user_data = &run;
  options.on_shutdown_complete = [](void* user_data) {
    auto* self = static_cast<ManagerRun*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->manager_gone = true;
    self->changed.notify_all();
  };
  run.manager = zyl_http_connection_manager_new(zyl_default_allocator(), &options);
  if (run.manager == nullptr) {
    std::fprintf(stderr, "manager refused: %s\n", zyl_error_name(zyl_last_error()));
    std::exit(1);
  }
  // The clocks start before the first acquisition, so whatever connecting the lanes cause is
  // measured here, unlike in RunOurs.
  const double cpu_before = SelfCpu();
  const auto start = std::chrono::steady_clock::now();
  // Starts no more lanes than there are requests: 2 requests start two lanes and 2,000 start four.
  for (int i = 0; i < kManagerConnections && i < requests; ++i) ManagerStartNext(&run);
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.changed.wait(lock, [&] { return run.completed == run.total; });
  }
  const Figures figures = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           SelfCpu() - cpu_before};
  if (run.failed != 0) {
    std::fprintf(stderr, "%d managed requests failed\n", run.failed);
    std::exit(1);
  }
  // Releasing the manager only begins its shut-down. Its final callback locks and writes to run,
  // which lives on this stack frame, so the function has to wait for manager_gone.
  zyl_http_connection_manager_release(run.manager);
  {
    std::unique_lock<std::mutex> lock(run.mutex);
    run.changed.wait(lock, [&] { return run.manager_gone; });
  }
  zyl_http_message_release(run.request);
  return figures;
}

// A program run to its end with stdout and stderr on /dev/null; its CPU comes from wait4. A failing
// program stops the bench unless `may_fail`.
Figures RunProgram(std::vector<std::string> arguments, bool may_fail = false) {
  // argv points into the strings of arguments, so the vector must not change between here and the
  // spawn. The closing null pointer marks the end of the list for the new program.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Discarding the output keeps terminal or pipe speed out of the measurement and the result table
  // readable.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("curl");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  // wait4 returns the usage of this one child, whereas getrusage with RUSAGE_CHILDREN would add up
  // all children reaped so far.
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  // Follows the shell's convention for a program ended by a signal: SIGKILL, number 9, gives 137.
  const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (exit_status != 0 && !may_fail) {
    std::fprintf(stderr, "%s failed with status %d\n", arguments[0].c_str(), exit_status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds(usage),
          exit_status};
}

// One curl invocation with the same URLs.
Figures RunCurl(uint16_t port, const char* path, int requests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  // The URLs all go on the command line, so the system's limit on argument size bounds the request
  // count. 2,000 URLs of 28 characters take about 58 KB. With --fail an HTTP error becomes a
  // failed transfer instead of a downloaded error page.
  std::vector<std::string> arguments = {"/usr/bin/curl", "-s", "--fail", "--http1.1"};
  for (int i = 0; i < requests; ++i) arguments.push_back(url);
  return RunProgram(std::move(arguments));
}

constexpr int kH2InFlight = 64;

// Counts completions; a single done flag would lose wake-ups with many streams in flight.
struct H2Counter {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int completed = 0;
  int failed = 0;
  int total = 0;
};

// The connection is the one held by the Waiter in RunOursH2, which also releases the request. Both
// are set before the first stream starts.
struct H2Run {
  H2Counter counter;
  zyl_http_connection* connection = nullptr;
  zyl_http_message* request = nullptr;
};

// Called from the main thread to fill the window and then from each completion to replace the
// finished stream. The lock covers only the claim of a request number, so streams are created and
// activated without holding it.
void H2StartNext(H2Run* run) {
  {
    std::lock_guard<std::mutex> lock(run->counter.mutex);
    if (run->counter.started == run->counter.total) return;
    ++run->counter.started;
  }
  zyl_http_make_request_options options = {};
  options.self_size = sizeof(options);
  options.request = run->request;
  options.user_data = run;
  // The body is dropped, and returning 0 lets the stream go on.
  options.on_response_body = [](zyl_http_stream*, const zyl_byte_cursor*, void*) { return 0; };
  options.on_complete = [](zyl_http_stream* stream, int error, void* user_data) {
    auto* self = static_cast<H2Run*>(user_data);
    const bool ok = AnsweredOk(stream, error);
    zyl_http_stream_release(stream);
    // The next one first: once the last completion is counted the run may be gone.
    H2StartNext(self);
    // RunOursH2 cannot leave its wait before this lock is released, so the counter outlives the
    // notification.
    std::lock_guard<std::mutex> lock(self->counter.mutex);
    ++self->counter.completed;
    self->counter.failed += !ok;
    self->counter.changed.notify_all();
  };
  zyl_http_stream* stream = zyl_http_connection_make_request(run->connection, &options);
  if (stream == nullptr || zyl_http_stream_activate(stream) != 0) {
    std::fprintf(stderr, "HTTP/2 request refused: %s\n", zyl_error_name(zyl_last_error()));
    std::exit(1);
  }
}

// Our client over one HTTP/2 connection, `kH2InFlight` requests in flight.
Figures RunOursH2(zyl_client_bootstrap* bootstrap, uint16_t port, const zyl_tls_connection_options* tls,
                  const char* path, int requests) {
  Waiter waiter;
  Connect(bootstrap, port, &waiter, true, tls);
  H2Run run;
  run.connection = waiter.connection;
  run.counter.total = requests;
  run.request = NewGet(path, "localhost");

  const double cpu_before = SelfCpu();
  const auto start = std::chrono::steady_clock::now();
  // Always calls 64 times; H2StartNext itself refuses the surplus. With 10 requests the last 54
  // calls return at once, and with 2,000 each completion starts another stream until all are
  // started.
  for (int i = 0; i < kH2InFlight; ++i) H2StartNext(&run);
  {
    std::unique_lock<std::mutex> lock(run.counter.mutex);
    run.counter.changed.wait(lock, [&] { return run.counter.completed == run.counter.total; });
  }
  const Figures figures = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           SelfCpu() - cpu_before};
  if (run.counter.failed != 0) {
    std::fprintf(stderr, "%d HTTP/2 requests failed\n", run.counter.failed);
    std::exit(1);
  }
  zyl_http_message_release(run.request);
  // As in RunOurs, the shut-down callback still writes to the waiter, so the Wait below has to
  // come before the return.
  zyl_http_connection_release(waiter.connection);
  waiter.Wait();  // the shut-down
  return figures;
}

// nghttpd serving a temporary folder; a self-signed "localhost" certificate made by openssl.
class NghttpdServer {
 public:
  NghttpdServer() {
    // mkdtemp writes the chosen name into this buffer, so it must be a modifiable array ending in
    // six X characters.
    char pattern[] = "/tmp/runtime-http-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::exit(1);
    dir_ = pattern;
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // server can read it.
    std::ofstream(dir_ + "/small", std::ios::binary) << std::string(kSmallBody, 's');
    std::ofstream(dir_ + "/large", std::ios::binary) << std::string(kLargeBody, 'l');
    // The alternative name localhost has to match the server name our TLS options set and the host
    // in curl's URL. -nodes leaves the key without a passphrase, which lets nghttpd load it
    // unattended.
    RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem", "-days", "1", "-subj",
                "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  }
  // Stops the server before removing the files it serves. rmdir removes only an empty folder, so a
  // file added in the constructor must be added to this list too.
  ~NghttpdServer() {
    Stop();
    for (const char* name : {"small", "large", "key.pem", "cert.pem"}) std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
  }
  // A copy would delete the same folder a second time.
  NghttpdServer(const NghttpdServer&) = delete;
  NghttpdServer& operator=(const NghttpdServer&) = delete;

  // The pid goes into the global slot instead of a member, because std::exit skips the destructors
  // of local objects but does run StopServers. There is one slot for nghttpd, so Stop must come
  // before the next Start.
  uint16_t Start(bool tls) {
    port_ = FreePort();
    std::vector<std::string> arguments = {"/usr/sbin/nghttpd", "-a", "127.0.0.1", "-d", dir_};
    if (!tls) arguments.push_back("--no-tls");
    // nghttpd takes the port, the key and the certificate by position, so they have to be added in
    // this order.
    arguments.push_back(std::to_string(port_));
    if (tls) {
      arguments.push_back(dir_ + "/key.pem");
      arguments.push_back(dir_ + "/cert.pem");
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is discarded; messages on stderr stay visible, unlike in RunProgram.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&g_servers[1], argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      std::fprintf(stderr, "nghttpd could not start (scripts/install-deps)\n");
      std::exit(1);
    }
    // Polls until the server accepts a connection, for at most 2,000 pauses of 5 ms, about ten
    // seconds. The port is returned even then, and the first Connect reports the failure.
    for (int attempt = 0; attempt < 2000 && !Accepts(); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return port_;
  }
  void Stop() {
    if (g_servers[1] > 0) {
      kill(g_servers[1], SIGTERM);
      waitpid(g_servers[1], nullptr, 0);
      g_servers[1] = -1;
    }
  }
  // The certificate is self-signed, so the clients load this same file as their certificate
  // authority.
  std::string certificate() const { return dir_ + "/cert.pem"; }

 private:
  static uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, which makes the system choose one. getsockname reads it
    // back, and the socket is closed so that nghttpd can bind the port itself.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
  }
  bool Accepts() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // A bare TCP connection is enough to show that the server is listening, so the same probe
    // works with and without TLS.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
  }
  std::string dir_;
  uint16_t port_ = 0;
};

void PrintRow(const char* label, const char* who, const Figures& figures, int requests, double ours_cpu_per_request) {
  if (figures.exit_status != 0) {
    std::printf("%-8s %-6s failed with exit status %d\n", label, who, figures.exit_status);
    return;
  }
  // Microseconds per request: 0.05 s of CPU over 2,000 requests prints as 25.0. The last column
  // divides our cost by this row's, so our own row shows 1.00 and a value below 1 means our client
  // used less.
  const double cpu = figures.cpu / requests * 1e6;
  std::printf("%-8s %-6s %12.0f %14.1f %10.2f\n", label, who, requests / figures.seconds, cpu,
              cpu > 0 ? ours_cpu_per_request / cpu : 0.0);
}

void RunHttp2(zyl_client_bootstrap* bootstrap, int requests) {
  NghttpdServer server;
  zyl_tls_ctx_options ctx_options;
  zyl_tls_ctx_options_init_default_client(&ctx_options, zyl_default_allocator());
  std::ifstream certificate_file(server.certificate(), std::ios::binary);
  const std::string certificate((std::istreambuf_iterator<char>(certificate_file)), std::istreambuf_iterator<char>());
  // The options hold their own copy of the certificate and the ALPN string. They are cleaned up
  // right after the context is created, before its result is tested, so both outcomes free them.
  zyl_byte_buf_init_copy_from_cursor(&ctx_options.ca_file, zyl_default_allocator(),
                                     zyl_byte_cursor_from_array(certificate.data(), certificate.size()));
  // Only h2 is offered, so the server cannot settle on HTTP/1.1 during the handshake.
  ctx_options.alpn_list = zyl_string_new_from_c_str(zyl_default_allocator(), "h2");
  zyl_tls_ctx* ctx = zyl_tls_client_ctx_new(zyl_default_allocator(), &ctx_options);
  zyl_tls_ctx_options_clean_up(&ctx_options);
  if (ctx == nullptr) {
    std::fprintf(stderr, "TLS context: %s\n", zyl_error_name(zyl_last_error()));
    std::exit(1);
  }
  zyl_tls_connection_options tls;
  zyl_tls_connection_options_init_from_ctx(&tls, ctx);
  const zyl_byte_cursor server_name = zyl_byte_cursor_from_c_str("localhost");
  zyl_tls_connection_options_set_server_name(&tls, zyl_default_allocator(), &server_name);

  const std::string in_flight = std::to_string(kH2InFlight);
  for (const bool use_tls : {true, false}) {
    const uint16_t port = server.Start(use_tls);
    std::printf("\nHTTP/2 %s, %d requests per run, %d in flight on one connection to 127.0.0.1:%u\n",
                use_tls ? "over TLS (ALPN)" : "in cleartext (prior knowledge)", requests, kH2InFlight, port);
    std::printf("%-8s %-6s %12s %14s %10s\n", "body", "client", "req/s", "CPU us/r", "ours/this");
    for (const auto& [label, path] : {std::pair<const char*, const char*>{"16 B", "/small"}, {"64 KiB", "/large"}}) {
      const Figures ours = RunOursH2(bootstrap, port, use_tls ? &tls : nullptr, path, requests);
      // Over TLS the URL must use the name in the certificate; the --resolve option below maps it
      // to the loopback address without a lookup.
      const std::string url = std::string(use_tls ? "https://localhost:" : "http://127.0.0.1:") +
                              std::to_string(port) + path;
      // --parallel-immediate makes curl prefer new connections over waiting to share one, so its
      // transfers need not run on a single connection as ours do.
      std::vector<std::string> curl = {"/usr/bin/curl", "-s", "--parallel", "--parallel-immediate",
                                       "--parallel-max", in_flight};
      if (use_tls) {
        curl.insert(curl.end(), {"--http2", "--cacert", server.certificate(), "--resolve",
                                 "localhost:" + std::to_string(port) + ":127.0.0.1"});
      } else {
        curl.push_back("--http2-prior-knowledge");
      }
      for (int i = 0; i < requests; ++i) {
        curl.push_back(url);
        // An -o applies to one URL only, so it is repeated for each.
        curl.push_back("-o");
        curl.push_back("/dev/null");
      }
      // curl 7.88 fails parallel transfers with prior knowledge against nghttpd (exit 16): shown as such.
      const Figures by_curl = RunProgram(std::move(curl), true);
      const double ours_cpu = ours.cpu / requests * 1e6;
      PrintRow(label, "ours", ours, requests, ours_cpu);
      PrintRow(label, "curl", by_curl, requests, ours_cpu);
      // h2load is optional: its row is left out when the program is not installed. One client with
      // 64 streams matches the shape of our own run.
      if (access("/usr/bin/h2load", X_OK) == 0) {
        const Figures by_h2load = RunProgram({"/usr/bin/h2load", "-n", std::to_string(requests), "-c", "1", "-m",
                                              in_flight, url}, true);
        PrintRow(label, "h2load", by_h2load, requests, ours_cpu);
      }
    }
    // Frees the server slot for the second round, which starts nghttpd again without TLS on a
    // newly chosen port.
    server.Stop();
  }
  zyl_tls_connection_options_clean_up(&tls);
  zyl_tls_ctx_release(ctx);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so such an argument also ends in the usage
  // message.
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (requests <= 0) {
    std::fprintf(stderr, "usage: runtime_http_bench [requests]\n");
    return 2;
  }
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return 1;
  // The fork comes before the client library is set up, because a forked child keeps only the
  // calling thread and could inherit locks held by others. It also keeps the server's CPU time out
  // of SelfCpu.
  const pid_t server = fork();
  if (server == 0) {
    close(port_pipe[0]);
    ServeInChild(port_pipe[1]);
  }
  // With the parent's write end closed, the read below sees the end of the pipe if the child dies
  // before reporting its port, instead of blocking forever.
  close(port_pipe[1]);
  g_servers[0] = server;
  // Registered after the fork, so the child never has this handler.
  std::atexit(StopServers);
  int port = 0;
  if (read(port_pipe[0], &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port)) || port <= 0) return 1;
  close(port_pipe[0]);

  zyl_http_library_init(zyl_default_allocator());
  zyl_event_loop_group* group = zyl_event_loop_group_new_default(zyl_default_allocator(), 1, nullptr);
  zyl_host_resolver_default_options resolver_options = {8, group, nullptr, nullptr};
  zyl_host_resolver* resolver = zyl_host_resolver_new_default(zyl_default_allocator(), &resolver_options);
  zyl_client_bootstrap_options bootstrap_options{};
  bootstrap_options.event_loop_group = group;
  bootstrap_options.host_resolver = resolver;
  zyl_client_bootstrap* bootstrap = zyl_client_bootstrap_new(zyl_default_allocator(), &bootstrap_options);

  std::printf("%d requests per run over one keep-alive connection to 127.0.0.1:%d\n", requests, port);
  std::printf("%-8s %12s %14s %12s %14s %10s\n", "body", "ours req/s", "ours CPU us/r", "curl req/s",
              "curl CPU us/r", "CPU ratio");
  // The paths must match both the handlers in ServeInChild and the files NghttpdServer writes,
  // since the same two are requested everywhere.
  for (const auto& [label, path] : {std::pair<const char*, const char*>{"16 B", "/small"}, {"64 KiB", "/large"}}) {
    const Figures ours = RunOurs(bootstrap, static_cast<uint16_t>(port), path, requests);
    const Figures curl = RunCurl(static_cast<uint16_t>(port), path, requests);
    const double ours_cpu = ours.cpu / requests * 1e6;
    const double curl_cpu = curl.cpu / requests * 1e6;
    std::printf("%-8s %12.0f %14.1f %12.0f %14.1f %10.2f\n", label, requests / ours.seconds, ours_cpu,
                requests / curl.seconds, curl_cpu, curl_cpu > 0 ? ours_cpu / curl_cpu : 0.0);
  }

  std::printf("\nThrough the connection manager, %d requests per run over %d connections\n", requests,
              kManagerConnections);
  std::printf("%-8s %-6s %12s %14s %10s\n", "body", "client", "req/s", "CPU us/r", "ours/this");
  for (const auto& [label, path] : {std::pair<const char*, const char*>{"16 B", "/small"}, {"64 KiB", "/large"}}) {
    const Figures ours = RunOursManaged(bootstrap, static_cast<uint16_t>(port), path, requests);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    // The parallel limit equals the size of our pool, so both sides have the same number of
    // transfers under way.
    std::vector<std::string> curl = {"/usr/bin/curl",  "-s",
                                     "--fail",         "--http1.1",
                                     "--parallel",     "--parallel-immediate",
                                     "--parallel-max", std::to_string(kManagerConnections)};
    for (int i = 0; i < requests; ++i) {
      curl.push_back(url);
      curl.push_back("-o");
      curl.push_back("/dev/null");
    }
    // A failing curl ends the bench here, while the HTTP/2 comparison passes may_fail and prints
    // the exit status as a row.
    const Figures by_curl = RunProgram(std::move(curl));
    const double ours_cpu = ours.cpu / requests * 1e6;
    PrintRow(label, "ours", ours, requests, ours_cpu);
    PrintRow(label, "curl", by_curl, requests, ours_cpu);
  }

  RunHttp2(bootstrap, requests);

  // Released in the reverse order of creation: the bootstrap uses the resolver and the loop group,
  // and the resolver uses the group.
  zyl_client_bootstrap_release(bootstrap);
  zyl_host_resolver_release(resolver);
  zyl_event_loop_group_release(group);
  zyl_http_library_clean_up();
  StopServers();
  return 0;
}
