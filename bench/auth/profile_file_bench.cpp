// Reading a large shared config file with the driver's own profile loader: 10,000 profiles in
// about 1 MB, each with a region and keys (the whole file is read at the first profile sign-in of
// a connection; the target is under 200 ms).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/auth/zyl_profile_config_file_loader.h"

namespace {

// The file, written once into a folder of its own that is removed at exit.
class LargeProfileFile {
 public:
  LargeProfileFile() {
    char folder[] = "/tmp/quarlo-profile-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) std::abort();
    directory = folder;
    path = directory + "/config";
    std::ofstream out(path);
    for (int i = 0; i < 10000; ++i) {
      const std::string n = std::to_string(100000 + i);
      out << "[profile p" << n << "]\nregion = us-east-1 # home\nzyl_access_key_id = QKEY" << n
          << "\nzyl_secret_access_key = secret" << n << "\n";
    }
    size = static_cast<int64_t>(out.tellp());
  }
  ~LargeProfileFile() {
    std::remove(path.c_str());
    rmdir(directory.c_str());
  }
  std::string directory;
  std::string path;
  int64_t size = 0;
};

void LoadLargeProfileFile(benchmark::State& state) {
  static LargeProfileFile file;
  for (auto _ : state) {
    ZylProfileConfigFileLoader loader(file.path, false);
    if (!loader.Load() || loader.GetProfiles().size() != 10000) {
      state.SkipWithError("the file did not give 10,000 profiles");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * file.size);
  state.counters["bytes"] = static_cast<double>(file.size);
}
BENCHMARK(LoadLargeProfileFile)->Unit(benchmark::kMillisecond);

}  // namespace
