// quarlo-local: the local test service as a program. Prints where it listens (first line), the
// credentials to use and the driver's settings for it (the "driver settings" line, a connection
// string, comes last of them), serves until SIGINT or SIGTERM, then stops cleanly and says which.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "local_service.h"

namespace {

constexpr const char* kUsage =
    "usage: quarlo-local [--port N] [--data DIR] [--state DIR] [--tls] [--region R]\n"
    "                    [--access-key-id ID] [--secret-key-env VAR] [--session-token-env VAR]\n"
    "                    [--control-token T] [--bench-rows N] [--queued-ms N] [--min-query-ms N]\n"
    "                    [--kept-results-mib N]\n"
    "Serves the query service, its streaming endpoint and object storage on 127.0.0.1.\n"
    "Results are kept on disk in the state folder, up to 200 of them and --kept-results-mib\n"
    "(default 6144) MiB, results being written counted; a result of bench_rows takes about\n"
    "0.7 MiB per 1,000 rows. A result not yet read is held until its first read, and a read\n"
    "that stopped short holds it for 5 minutes after its last read; a result stays while any\n"
    "of its readers holds it. Results not held go first, the oldest first, and held ones only\n"
    "when they alone fill the room, the least recently read first. The --state and --data\n"
    "folders must be the user's own, not links and not writable by group or others; one\n"
    "service at a time uses a state folder, and it loses earlier runs' results (a results/\n"
    "holding files the service did not write is refused).\n"
    "Without --data it serves the bundled sample databases. Secrets are read from the\n"
    "environment variables named (default QUARLO_LOCAL_SECRET_KEY, QUARLO_LOCAL_SESSION_TOKEN);\n"
    "without them a random secret is made and printed.\n";

bool ReadInt(const char* text, long long min, long long max, long long& value) {
  char* end = nullptr;
  value = std::strtoll(text, &end, 10);
  return *text != '\0' && *end == '\0' && value >= min && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  quarlo_local::LocalServiceOptions options;
  const char* secret_variable = "QUARLO_LOCAL_SECRET_KEY";
  const char* token_variable = "QUARLO_LOCAL_SESSION_TOKEN";
  long long bench_rows = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    long long number = 0;
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (argument == "--tls") {
      options.tls = true;
    } else if (argument == "--port" && has_value && ReadInt(argv[i + 1], 0, 65535, number)) {
      options.port = static_cast<int>(number);
      ++i;
    } else if (argument == "--data" && has_value) {
      options.data_folder = argv[++i];
    } else if (argument == "--state" && has_value) {
      options.state_folder = argv[++i];
    } else if (argument == "--region" && has_value) {
      options.region = argv[++i];
    } else if (argument == "--access-key-id" && has_value) {
      options.credentials.access_key_id = argv[++i];
    } else if (argument == "--secret-key-env" && has_value) {
      secret_variable = argv[++i];
    } else if (argument == "--session-token-env" && has_value) {
      token_variable = argv[++i];
    } else if (argument == "--control-token" && has_value) {
      options.control_token = argv[++i];
    } else if (argument == "--bench-rows" && has_value &&
               ReadInt(argv[i + 1], 0, 100000000, number)) {
      bench_rows = number;
      ++i;
    } else if (argument == "--kept-results-mib" && has_value &&
               ReadInt(argv[i + 1], 1, 1 << 24, number)) {
      options.kept.bytes = static_cast<uint64_t>(number) << 20;
      ++i;
    } else if (argument == "--queued-ms" && has_value && ReadInt(argv[i + 1], 0, 600000, number)) {
      options.timing.queued_ms = static_cast<int>(number);
      ++i;
    } else if (argument == "--min-query-ms" && has_value &&
               ReadInt(argv[i + 1], 0, 600000, number)) {
      options.timing.min_run_ms = static_cast<int>(number);
      ++i;
    } else {
      std::cerr << "quarlo-local: cannot use the argument " << argument << "\n" << kUsage;
      return 2;
    }
  }
  if (const char* secret = std::getenv(secret_variable); secret != nullptr && *secret != '\0') {
    options.credentials.secret_key = secret;
  }
  if (const char* token = std::getenv(token_variable); token != nullptr && *token != '\0') {
    options.credentials.session_token = token;
  }

  // The signals are taken by the thread below; every thread the service starts inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // One thread takes the signal, also while Start makes a large bench_rows, which it then ends.
  std::atomic<bool> stopping{false};
  std::atomic<int> received{0};
  std::thread signal_waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    received = signal;
    stopping = true;
  });
  options.bench_rows = bench_rows;
  options.stop_starting = &stopping;
  // Which results went to make room, and why, one line each on the error stream.
  options.kept.log = [](const std::string& line) {
    std::fprintf(stderr, "quarlo-local: %s\n", line.c_str());
  };
  quarlo_local::LocalService service(options);
  try {
    service.Start();
  } catch (const std::exception& error) {
    const bool by_signal = stopping;
    if (!by_signal) {
      std::cerr << "quarlo-local: " << error.what() << "\n";
      ::kill(::getpid(), SIGTERM);  // taken by the waiting thread
    }
    signal_waiter.join();
    if (by_signal) std::printf("quarlo-local stopped before serving\n");
    return by_signal ? 0 : 1;
  }
  const quarlo_local::LocalServiceOptions& running = service.Options();
  std::printf("quarlo-local listening on %s\n", service.BaseUrl().c_str());
  std::printf("region: %s\n", running.region.c_str());
  std::printf("access key id: %s\n", running.credentials.access_key_id.c_str());
  // Only a secret made here is shown; one given through the environment is the caller's.
  const bool secret_shown = std::getenv(secret_variable) == nullptr;
  if (secret_shown) {
    std::printf("secret access key: %s\n", running.credentials.secret_key.c_str());
  } else {
    std::printf("secret access key: from %s\n", secret_variable);
  }
  if (!running.credentials.session_token.empty()) {
    std::printf("session token: from %s\n", token_variable);
  }
  std::printf("control token: %s\n", running.control_token.c_str());
  std::printf("data: %s\n", service.DataFolder().c_str());
  if (running.tls) {
    std::printf("ca certificate: %s\n", service.CaCertificateFile().c_str());
  }
  // The settings that point the driver here, both ways it reads them: a DSN section of odbc.ini,
  // one key a line, and a connection string on one line (a DSN holding that line as one entry
  // would read it as a single value of its first key). An endpoint without a scheme is spoken to
  // in TLS, so each carries the service's own.
  const std::string endpoint = service.BaseUrl();
  std::vector<std::pair<std::string, std::string>> settings = {
      {"EndpointOverride", endpoint},
      {"StreamingEndpointOverride", endpoint},
      {"BrelkEndpointOverride", endpoint},
      {"ZylRegion", running.region}};
  if (running.tls) settings.emplace_back("TrustedCerts", service.CaCertificateFile().string());
  const std::string additions =
      std::string(secret_shown ? ""
                               : "add PWD, the secret in " + std::string(secret_variable) + "; ") +
      (running.credentials.session_token.empty()
           ? ""
           : "add SessionToken, the token in " + std::string(token_variable) + "; ");
  std::printf(
      "odbc.ini section (one key a line; %sDriver as odbcinst.ini names it):\n"
      "[QuarloLocal]\nDriver=Quarlo ODBC Driver\n",
      additions.c_str());
  for (const auto& [key, value] : settings) std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::printf("UID=%s\n", running.credentials.access_key_id.c_str());
  if (secret_shown) std::printf("PWD=%s\n", running.credentials.secret_key.c_str());
  std::printf("end of odbc.ini section\n");
  std::string connection_string;
  for (const auto& [key, value] : settings) {
    if (!connection_string.empty()) connection_string += ';';
    // A value holding the separator goes in braces.
    connection_string +=
        key + "=" + (value.find(';') == std::string::npos ? value : "{" + value + "}");
  }
  std::printf("driver settings: %s\n", connection_string.c_str());
  // What points the driver's "Default Credentials" chain at the modules; never a token.
  if (!running.container.path.empty()) {
    std::printf("default credentials, container: ZYL_CONTAINER_CREDENTIALS_FULL_URI=%s%s%s\n",
                service.BaseUrl().c_str(), running.container.path.c_str(),
                running.container.authorization_token.empty()
                    ? ""
                    : " (with ZYL_CONTAINER_AUTHORIZATION_TOKEN set to its token)");
  }
  std::printf("default credentials, instance metadata: ZYL_JARN_METADATA_SERVICE_ENDPOINT=%s%s "
              "(with ZYL_JARN_METADATA_DISABLED unset)\n",
              service.BaseUrl().c_str(), std::string(quarlo_local::kInstanceMetadataPrefix).c_str());
  std::fflush(stdout);

  signal_waiter.join();
  service.Stop();
  // Which signal: whoever started the service learns how it ended.
  std::printf("quarlo-local stopped by %s\n", received == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
