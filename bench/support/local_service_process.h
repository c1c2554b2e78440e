#pragma once
// quarlo-local started as a process of its own for the benchmarks: the secret reaches it through
// its environment, and its first line ("quarlo-local listening on http://127.0.0.1:<port>") says
// where it listens.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct LocalServiceProcess {
  pid_t pid = -1;
  std::string hostport;  // "127.0.0.1:<port>"; empty when it did not start
};

// `arguments` follow the program's name.
inline LocalServiceProcess StartLocalService(const char* program, const char* secret,
                                             const std::vector<std::string>& arguments) {
  LocalServiceProcess service;
  int output[2];
  if (pipe(output) != 0) return service;
  service.pid = fork();
  if (service.pid == 0) {
    dup2(output[1], STDOUT_FILENO);
    close(output[0]);
    setenv("QUARLO_LOCAL_SECRET_KEY", secret, 1);
    std::vector<char*> argv = {const_cast<char*>(program)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(output[1]);
  FILE* lines = fdopen(output[0], "r");
  char first[256] = {};
  if (lines == nullptr || std::fgets(first, sizeof first, lines) == nullptr) {
    std::fprintf(stderr, "quarlo-local did not start\n");
    return service;
  }
  const std::string line = first;
  const std::string host = line.substr(line.rfind('/') + 1);
  service.hostport = host.substr(0, host.find_first_of("\r\n"));
  return service;
}
