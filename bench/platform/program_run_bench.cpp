// What a program run costs (RunProgramForOutput: a warden and the program) beside posix_spawn,
// in an application with 0, 256 and 1,024 MiB written: the time of a program that exits at
// once, and what the helper between the application and the program holds of the application's
// memory while the program runs and the application writes all of its memory again.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/program_output.h"

extern char** environ;

namespace {

// The application's weight: `mebibytes` written, held for the benchmark's life.
class Weight {
 public:
  explicit Weight(long mebibytes) : size_(static_cast<size_t>(mebibytes) << 20) {
    if (size_ == 0) return;
    bytes_ = static_cast<char*>(
        mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    Write(1);
  }
  ~Weight() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
  void Write(int value) {
    if (bytes_ != nullptr) std::memset(bytes_, value, size_);
  }

 private:
  size_t size_;
  char* bytes_ = nullptr;
};

void ProgramRun(benchmark::State& state) {
  Weight weight(state.range(0));
  for (auto _ : state) {
    const auto run =
        quarlo::platform::RunProgramForOutput("/bin/true", {"true"}, std::chrono::seconds(30));
    if (run.status != quarlo::platform::ProgramOutput::Status::kFinished) {
      state.SkipWithError("the run failed");
      break;
    }
  }
}
BENCHMARK(ProgramRun)->Arg(0)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void PosixSpawn(benchmark::State& state) {
  Weight weight(state.range(0));
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    waitpid(pid, nullptr, 0);
  }
}
BENCHMARK(PosixSpawn)->Arg(0)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

long PrivateDirtyKilobytes(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string name; rollup >> name;) {
    long value = 0;
    if (name == "Private_Dirty:" && rollup >> value) return value;
  }
  return -1;
}

// The helper (the program's parent) while the program runs: its own copy of the application's
// pages, 0 when it shares the application's memory rather than copying it.
void ProgramRunHelperMemory(benchmark::State& state) {
  Weight weight(state.range(0));
  char folder[] = "/tmp/program-run-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string told = std::string(folder) + "/helper";
  const std::string released = std::string(folder) + "/release";
  mkfifo(told.c_str(), 0600);
  mkfifo(released.c_str(), 0600);
  long copied = 0;
  for (auto _ : state) {
    std::thread run([&] {
      quarlo::platform::RunProgramForOutput(
          "/bin/sh", {"sh", "-c", "echo $PPID > '" + told + "'; read x < '" + released + "'"},
          std::chrono::seconds(60));
    });
    pid_t helper = -1;
    std::ifstream(told) >> helper;
    weight.Write(2);
    const bool shares = syscall(SYS_kcmp, getpid(), helper, KCMP_VM, 0, 0) == 0;
    copied = shares ? 0 : PrivateDirtyKilobytes(helper);
    std::ofstream(released) << "done\n";
    run.join();
  }
  state.counters["helper_copy_kB"] = static_cast<double>(copied);
  unlink(told.c_str());
  unlink(released.c_str());
  rmdir(folder);
}
BENCHMARK(ProgramRunHelperMemory)
    ->Arg(0)
    ->Arg(1024)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
