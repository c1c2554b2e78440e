// Throughput of the runtime's HTTP/1.1 client: a cpp-httplib server in a child process on
// loopback serves a small and a 64 KiB body; our client fetches each N times, one request after
// another over one keep-alive connection, and so does one curl invocation given the same N URLs.
// Prints, per body size, requests per second and client CPU per request of both, and their ratio.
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
#include <zyl/http/connection.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/http/stream.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>
#include <zyl/io/socket.h>

extern char** environ;

namespace {

constexpr size_t kSmallBody = 16;
constexpr size_t kLargeBody = 64 * 1024;

double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double SelfCpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return CpuSeconds(usage);
}

// The server process; writes its port to `port_pipe` and serves until killed.
[[noreturn]] void ServeInChild(int port_pipe) {
  httplib::Server server;
  server.set_keep_alive_max_count(1000000);
  server.set_tcp_nodelay(true);  // head and body go out in two writes
  const std::string small(kSmallBody, 's');
  const std::string large(kLargeBody, 'l');
  server.Get("/small", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(small, "application/octet-stream");
  });
  server.Get("/large", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(large, "application/octet-stream");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  if (write(port_pipe, &port, sizeof(port)) != static_cast<ssize_t>(sizeof(port))) _exit(1);
  close(port_pipe);
  server.listen_after_bind();
  _exit(0);
}

struct Waiter {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int error = 0;
  size_t bytes = 0;
  zyl_http_connection* connection = nullptr;

  void Finish(int error_code) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    error = error_code;
    changed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done; });
    done = false;
  }
};

struct Figures {
  double seconds = 0;
  double cpu = 0;
};

// Our client: one connection, `requests` GETs one after the other.
Figures RunOurs(zyl_client_bootstrap* bootstrap, uint16_t port, const char* path, int requests) {
  Waiter waiter;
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
  options.user_data = &waiter;
  options.on_setup = [](zyl_http_connection* connection, int error, void* user_data) {
    auto* self = static_cast<Waiter*>(user_data);
    self->connection = connection;
    self->Finish(error);
  };
  options.on_shutdown = [](zyl_http_connection*, int error, void* user_data) {
    static_cast<Waiter*>(user_data)->Finish(error);
  };
  if (zyl_http_client_connect(&options) != 0) {
    std::fprintf(stderr, "connect refused: %s\n", zyl_error_name(zyl_last_error()));
    std::exit(1);
  }
  waiter.Wait();
  if (waiter.error != 0) {
    std::fprintf(stderr, "connect failed: %s\n", zyl_error_name(waiter.error));
    std::exit(1);
  }
  zyl_http_message* request = zyl_http_message_new_request(zyl_default_allocator());
  zyl_http_message_set_request_method(request, zyl_byte_cursor_from_c_str("GET"));
  zyl_http_message_set_request_path(request, zyl_byte_cursor_from_c_str(path));
  zyl_http_header host = {zyl_byte_cursor_from_c_str("Host"), zyl_byte_cursor_from_c_str("127.0.0.1"),
                          ZYL_HTTP_HEADER_COMPRESSION_DEFAULT};
  zyl_http_message_add_header(request, host);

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
    request_options.on_complete = [](zyl_http_stream*, int error, void* user_data) {
      static_cast<Waiter*>(user_data)->Finish(error);
    };
    zyl_http_stream* stream = zyl_http_connection_make_request(waiter.connection, &request_options);
    if (stream == nullptr || zyl_http_stream_activate(stream) != 0) {
      std::fprintf(stderr, "request %d refused: %s\n", i, zyl_error_name(zyl_last_error()));
      std::exit(1);
    }
    waiter.Wait();
    zyl_http_stream_release(stream);
    if (waiter.error != 0) {
      std::fprintf(stderr, "request %d failed: %s\n", i, zyl_error_name(waiter.error));
      std::exit(1);
    }
  }
  const Figures figures = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                           SelfCpu() - cpu_before};
  zyl_http_message_release(request);
  zyl_http_connection_release(waiter.connection);
  waiter.Wait();  // the shut-down
  return figures;
}

// One curl invocation with the same URLs; its CPU comes from wait4.
Figures RunCurl(uint16_t port, const char* path, int requests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
  std::vector<std::string> arguments = {"/usr/bin/curl", "-s", "--http1.1"};
  for (int i = 0; i < requests; ++i) arguments.push_back(url);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror("curl");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed with status %d\n", status);
    std::exit(1);
  }
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), CpuSeconds(usage)};
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (requests <= 0) {
    std::fprintf(stderr, "usage: runtime_http_bench [requests]\n");
    return 2;
  }
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    close(port_pipe[0]);
    ServeInChild(port_pipe[1]);
  }
  close(port_pipe[1]);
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
  for (const auto& [label, path] : {std::pair<const char*, const char*>{"16 B", "/small"}, {"64 KiB", "/large"}}) {
    const Figures ours = RunOurs(bootstrap, static_cast<uint16_t>(port), path, requests);
    const Figures curl = RunCurl(static_cast<uint16_t>(port), path, requests);
    const double ours_cpu = ours.cpu / requests * 1e6;
    const double curl_cpu = curl.cpu / requests * 1e6;
    std::printf("%-8s %12.0f %14.1f %12.0f %14.1f %10.2f\n", label, requests / ours.seconds, ours_cpu,
                requests / curl.seconds, curl_cpu, curl_cpu > 0 ? ours_cpu / curl_cpu : 0.0);
  }

  zyl_client_bootstrap_release(bootstrap);
  zyl_host_resolver_release(resolver);
  zyl_event_loop_group_release(group);
  zyl_http_library_clean_up();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return 0;
}
