// Serving cost of the local test service: starts quarlo-local with a benchmark table of N rows
// and ten columns, runs SELECT * over it, then reads every row once through GetQueryResults pages
// and once through the streaming endpoint with the curl program (one process, one connection,
// every page a signed request of its own, bodies to /dev/null). Prints, for each form, the bytes
// moved, the wall time, and the CPU of the service (from /proc/<pid>/stat) and of curl.
//
//   local_service_fetch_bench [rows=1000000] [page_rows=1000]

#include <curl/curl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "json_reader.h"
#include "support/local_service_process.h"
#include "json_text.h"
#include "result_pages.h"
#include "signature.h"

namespace {

using quarlo_local::HeaderList;
using quarlo_local::SignatureScope;
using quarlo_local::SigningCredentials;

// The same key pair goes to the service when main starts it and signs the requests of Client::Send
// and AddTransfer, so both sides work from one secret.
const SigningCredentials kCredentials{"QBENCHKEY", "bench-secret", ""};

struct Cpu {
  double user = 0;
  double system = 0;
  double Total() const { return user + system; }
  Cpu operator-(const Cpu& before) const { return {user - before.user, system - before.system}; }
};

// The split between user and system time comes in clock ticks from /proc/<pid>/stat; the total
// in nanoseconds from every thread's schedstat, and the split is scaled to it.
Cpu ServiceCpu(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name in the second field stands in parentheses and may itself hold spaces or a
  // ')', so parsing starts after the last ')'. Skipping two characters lands on the state, field
  // 3, where the loop's count begins. For a process already gone the text is empty, npos + 2 wraps
  // to 1 and substr throws.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double user_ticks = 0;
  double system_ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user_ticks = std::stod(field);
    if (i == 15) system_ticks = std::stod(field);
  }
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double nanoseconds = 0;
    // The first number in schedstat is the thread's time on a CPU in nanoseconds. A thread that
    // ends during the walk fails the read and adds nothing.
    if (schedstat >> nanoseconds) total += nanoseconds / 1e9;
  }
  const double ticks = user_ticks + system_ticks;
  // With 30 user and 10 system ticks and a total of 0.5 s, the share is 0.75 and the result 0.375
  // s and 0.125 s. Without any ticks there is no split to scale, so the total is halved.
  const double user_share = ticks > 0 ? user_ticks / ticks : 0.5;
  return {total * user_share, total * (1 - user_share)};
}

// Keeps the last bytes of a body (where the next token is) and counts the rest.
struct Body {
  std::string tail;
  std::size_t bytes = 0;
  // curl calls this for each piece of a body it receives; returning a number other than length
  // would make it abort the transfer.
  static size_t Write(char* data, size_t size, size_t count, void* self) {
    auto* body = static_cast<Body*>(self);
    const std::size_t length = size * count;
    body->bytes += length;
    body->tail.append(data, length);
    // Trimming only past 8192 bytes, and then down to 4096, avoids moving the text on every piece:
    // 8000 bytes plus 1000 make 9000, and the first 4904 go. A body of up to 8192 bytes stays
    // whole, which main needs when it parses the answer to StartQueryExecution.
    if (body->tail.size() > 8192) body->tail.erase(0, body->tail.size() - 4096);
    return length;
  }
};

// Carries the control calls, starting the query and polling it, over one curl handle that can keep
// its connection between requests. The measured page reads go through RunCurl instead.
class Client {
 public:
  explicit Client(std::string host) : host_(std::move(host)), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Body::Write);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
  }
  ~Client() { curl_easy_cleanup(curl_); }

  Body Send(const std::string& method, const std::string& query, HeaderList headers,
            const std::string& payload) {
    headers.emplace_back("Host", host_);
    SignatureScope scope{"us-east-1", "quarlo", quarlo_local::PathForm::kEncodedAgain, false, {}};
    quarlo_local::SignRequest(kCredentials, scope, method, "/", query, payload, headers,
                              std::chrono::system_clock::now());
    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
      list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    // An empty Expect removes the header curl may add to larger POST bodies, and with it the wait
    // for a 100 Continue. It is added after signing and so is not among the headers handed to
    // SignRequest.
    list = curl_slist_append(list, "Expect:");
    const std::string url = "http://" + host_ + "/" + (query.empty() ? "" : "?" + query);
    Body body;
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    if (method == "POST") {
      // curl keeps only the pointer to the payload, so the string has to live until
      // curl_easy_perform returns.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    } else {
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode code = curl_easy_perform(curl_);
    curl_slist_free_all(list);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
      throw std::runtime_error("request failed: " + std::to_string(status) + " " + body.tail);
    }
    return body;
  }

  Body Call(const std::string& operation, const std::string& payload) {
    return Send("POST", "",
                {{"Content-Type", "application/x-qor-json-1.1"},
                 {"X-Qor-Target", "VeltroQuarlo." + operation}},
                payload);
  }

 private:
  std::string host_;
  CURL* curl_;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  quarlo_local::AppendJsonEscaped(quoted, text);
  return quoted + "\"";
}

// One transfer of a curl config file; values quoted as curl reads them.
std::string CurlQuoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

// Appends one signed request to the config text. Signing happens here, before main starts its
// clocks, so it counts in neither the wall time nor the CPU figures.
void AddTransfer(std::string& config, const std::string& host, const std::string& method,
                 const std::string& query, HeaderList headers, const std::string& payload) {
  headers.emplace_back("Host", host);
  SignatureScope scope{"us-east-1", "quarlo", quarlo_local::PathForm::kEncodedAgain, false, {}};
  quarlo_local::SignRequest(kCredentials, scope, method, "/", query, payload, headers,
                            std::chrono::system_clock::now());
  // After next a transfer starts with fresh options, so output, write-out and headers are written
  // again for each one; the first block needs no separator.
  if (!config.empty()) config += "next\n";
  config += "url = " + CurlQuoted("http://" + host + "/" + (query.empty() ? "" : "?" + query)) + "\n";
  // Each transfer prints a line such as 200 51234 on standard output, the status and body size
  // that RunCurl reads back.
  config += "output = \"/dev/null\"\nsilent\nwrite-out = \"%{http_code} %{size_download}\\n\"\n";
  for (const auto& [name, value] : headers) {
    config += "header = " + CurlQuoted(name + ": " + value) + "\n";
  }
  config += "header = \"Expect:\"\n";
  if (method == "POST") {
    config += "data-binary = " + CurlQuoted(payload) + "\n";
  }
}

// Runs curl over the config; returns its CPU and the bytes it read, and checks that every
// transfer answered 200.
Cpu RunCurl(const std::string& config, double& bytes) {
  char path[] = "/tmp/quarlo-local-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
    throw std::runtime_error("cannot write the curl config");
  }
  close(fd);
  int statuses[2];
  if (pipe(statuses) != 0) throw std::runtime_error("pipe");
  const pid_t curl = fork();
  // The child's standard output becomes the pipe. execlp returns only on failure, and _exit(127)
  // then ends the child without running the exit handlers copied from the parent.
  if (curl == 0) {
    dup2(statuses[1], STDOUT_FILENO);
    close(statuses[0]);
    execlp("curl", "curl", "--config", path, static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held a write end open, the read loop below would never see the end of the
  // pipe.
  close(statuses[1]);
  std::string codes;
  char buffer[4096];
  // Draining comes before waiting: with enough transfers the status lines could fill the pipe, and
  // curl would block and never exit.
  for (ssize_t got; (got = read(statuses[0], buffer, sizeof buffer)) > 0;) codes.append(buffer, got);
  close(statuses[0]);
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child, so the figure for the second form does not include
  // the first.
  wait4(curl, &status, 0, &usage);
  unlink(path);
  std::istringstream lines(codes);
  bytes = 0;
  for (std::string code, size; lines >> code >> size;) {
    if (code != "200") throw std::runtime_error("curl got HTTP " + code);
    bytes += std::stod(size);
  }
  // A curl that could not be executed prints no lines and so passes the loop above; its exit
  // status 127 is caught here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// The last column divides the service's CPU seconds by curl's: 3.0 s against 1.5 s prints 2.00,
// and 0.00 is printed when curl shows no CPU time. MB are millions of bytes.
void Report(const char* form, std::size_t pages, double bytes, double wall, const Cpu& service,
            const Cpu& client) {
  std::printf("%-16s %5zu pages %6.1f MB %6.2f s wall | service CPU %5.2f s (user %4.2f, system %4.2f) | "
              "curl CPU %5.2f s (user %4.2f, system %4.2f) | service/curl %.2f\n",
              form, pages, bytes / 1e6, wall, service.Total(), service.user,
              service.system, client.Total(), client.user, client.system,
              client.Total() > 0 ? service.Total() / client.Total() : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int page_rows = argc > 2 ? std::atoi(argv[2]) : 1000;
  const LocalServiceProcess service =
      StartLocalService(QUARLO_LOCAL_PROGRAM, kCredentials.secret_key.c_str(),
                        {"--access-key-id", kCredentials.access_key_id, "--bench-rows",
                         std::to_string(rows)});
  if (service.hostport.empty()) return 1;
  const pid_t pid = service.pid;
  const std::string& hostport = service.hostport;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = 0;
  try {
    // The client lives inside the try block, so its handle is released before curl_global_cleanup
    // on the success and failure paths alike.
    Client client(hostport);
    const auto query_start = std::chrono::steady_clock::now();
    const Cpu service_before_query = ServiceCpu(pid);
    Body started = client.Call("StartQueryExecution",
                               "{\"QueryString\":\"SELECT * FROM bench_rows\",\"WorkGroup\":\"streaming\"}");
    const auto document = quarlo_local::JsonDocument::Parse(started.tail);
    const std::string id = document->Root().GetString("QueryExecutionId").value_or("");
    // Polls with 20 ms between rounds and gives up after about 100,000 of them, at least 2,000 s
    // of sleeping. The sleeps and the service's work on the polls are part of the query figures
    // printed below.
    for (int poll = 0;; ++poll) {
      Body state = client.Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}");
      if (state.tail.find("\"SUCCEEDED\"") != std::string::npos) break;
      if (state.tail.find("\"FAILED\"") != std::string::npos || poll > 100000) {
        throw std::runtime_error("the query did not succeed");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("%lld rows x 10 columns; query ran in %.2f s wall, %.2f s service CPU\n", rows,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - query_start).count(),
                (ServiceCpu(pid) - service_before_query).Total());
    std::fflush(stdout);

    const std::size_t logical_rows = static_cast<std::size_t>(rows) + 1;  // with the header row
    for (const bool streaming : {false, true}) {
      // The service's tokens name a row offset of the query; the pages are known in advance.
      const std::size_t step = streaming ? static_cast<std::size_t>(page_rows)
                                         : static_cast<std::size_t>(std::min(page_rows, 1000));
      std::string config;
      std::size_t pages = 0;
      // One million rows make 1,000,001 with the header, so pages of 1000 give 1001 transfers, the
      // last for a single row. The step has to be positive for the offset to advance.
      for (std::size_t offset = 0; offset < logical_rows; offset += step, ++pages) {
        const std::string token = offset == 0 ? "" : quarlo_local::PageToken(id, offset);
        if (streaming) {
          AddTransfer(config, hostport, "GET",
                      "MaxResults=" + std::to_string(step) +
                          (token.empty() ? "" : "&NextToken=" + token) + "&QueryExecutionId=" + id,
                      {{"Content-Type", "application/json"}}, "");
        } else {
          AddTransfer(config, hostport, "POST", "",
                      {{"Content-Type", "application/x-qor-json-1.1"},
                       {"X-Qor-Target", "VeltroQuarlo.GetQueryResults"}},
                      "{\"QueryExecutionId\":" + Quoted(id) + ",\"MaxResults\":" +
                          std::to_string(step) +
                          (token.empty() ? "" : ",\"NextToken\":" + Quoted(token)) + "}");
        }
      }
      const Cpu service_before = ServiceCpu(pid);
      const auto wall_start = std::chrono::steady_clock::now();
      double bytes = 0;
      const Cpu curl = RunCurl(config, bytes);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
      Report(streaming ? "streaming" : "GetQueryResults", pages, bytes, wall,
             ServiceCpu(pid) - service_before, curl);
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    status = 1;
  }
  // Reached after success and after a caught error, so the service is stopped and reaped either
  // way.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  curl_global_cleanup();
  return status;
}
