/*
 * Decides which files in results/ may be deleted when the service starts, and replaces the record
 * of runs. The constructor opens the subfolder and draws this run's token. CheckEarlierRuns and
 * RemoveEarlierRuns both go through EarlierFiles, which reads the recorded tokens and matches
 * every name against them before anything is removed. Result files have to be written after
 * RemoveEarlierRuns, since a later start knows them only by the token in the record.
 */
#include "results_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>
#include <vector>

#include "crypto.h"

namespace quarlo_local {
namespace {

constexpr const char* kRecord = "results.runs";
constexpr const char* kNewRecord = "results.runs.new";
// Length of a token in characters. IsRun and the place of the dash in a file name both depend on
// it, so a change makes files of earlier runs unrecognisable.
constexpr std::size_t kRunLength = 16;
constexpr const char* kForms[] = {".csv", ".paged", ".stream", ".index"};

bool IsRun(const std::string& text) {
  if (text.size() != kRunLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The runs the record lists; none when there is no record.
std::set<std::string> RecordedRuns(const StateFolder& state) {
  const FileDescriptor record = state.Folder().Open(kRecord, O_RDONLY);
  std::set<std::string> runs;
  // A missing record means no known runs, so any entry in results/ then refuses the start. Other
  // failures throw, as an unreadable record cannot tell whose the files are.
  if (!record.Valid()) {
    if (errno == ENOENT) return runs;
    throw std::runtime_error("the record " + (state.Path() / kRecord).string() +
                             " in the state folder cannot be read: " + std::strerror(errno) +
                             "; give --state a folder of your own");
  }
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(record.Get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > (1 << 20)) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts; lines that are not exactly a token are dropped
    // by IsRun.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (IsRun(line)) runs.insert(line);
    start = end + 1;
  }
  return runs;
}

// Whether `name` is a file a recorded run wrote: "<run>-<query id><form>", a plain file of the
// user's.
bool WrittenByARun(const HeldFolder& folder, const std::string& name,
                   const std::set<std::string>& runs) {
  if (name.size() <= kRunLength + 1 || name[kRunLength] != '-' ||
      runs.count(name.substr(0, kRunLength)) == 0) {
    return false;
  }
  // In "0123456789abcdef-12ab-9.csv" the dash is at index 16, the query id starts at 17 and the
  // dot is at 23. The form is compared up to the end of the name, so ".csv.bak" does not match.
  const std::size_t dot = name.find('.', kRunLength + 1);
  if (dot == std::string::npos || dot == kRunLength + 1) return false;
  bool named_so = false;
  for (const char* form : kForms) {
    named_so = named_so || name.compare(dot, std::string::npos, form) == 0;
  }
  for (std::size_t i = kRunLength + 1; i < dot && named_so; ++i) {
    const char c = name[i];  // the query id: hex digits and dashes
    named_so = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
  }
  const std::optional<struct stat> entry = folder.Entry(name);
  return named_so && entry && S_ISREG(entry->st_mode) && entry->st_uid == ::geteuid();
}

// Returns names only when all of them pass, so one foreign entry throws before the caller has
// removed a single file.
std::vector<std::string> EarlierFiles(const HeldFolder& folder, const StateFolder& state) {
  const std::set<std::string> runs = RecordedRuns(state);
  std::vector<std::string> names = folder.Names();
  for (const std::string& name : names) {
    if (!WrittenByARun(folder, name, runs)) {
      throw std::runtime_error(
          (folder.Shown() / name).string() +
          " in the state folder is not a file the service wrote (it removes only its own "
          "result files from results/); move it out of results/, or give --state another "
          "folder");
    }
  }
  return names;
}

}  // namespace

ResultsFolder::ResultsFolder(const StateFolder& state)
    : folder_(state.Subfolder("results")), run_(RandomHex(kRunLength / 2)) {}

void ResultsFolder::CheckEarlierRuns(const StateFolder& state) const {
  EarlierFiles(*folder_, state);
}

// The old record stays in place until every file is gone: if a removal fails halfway, the next
// start still recognises the rest.
void ResultsFolder::RemoveEarlierRuns(const StateFolder& state) const {
  for (const std::string& name : EarlierFiles(*folder_, state)) {
    if (!folder_->Remove(name)) {
      throw std::runtime_error("cannot remove " + (folder_->Shown() / name).string() + ": " +
                               std::strerror(errno));
    }
  }
  const HeldFolder& root = state.Folder();
  // A new record left by an interrupted start would make O_EXCL fail. Usually there is none, so
  // the result is ignored.
  root.Remove(kNewRecord);
  const FileDescriptor record = root.Open(kNewRecord, O_WRONLY | O_CREAT | O_EXCL);
  const std::string line = run_ + "\n";
  // The data is synced before the rename, and the rename replaces the old record in one step, so
  // the record's name does not come to stand for a half-written file.
  if (!record.Valid() ||
      ::write(record.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
      ::fsync(record.Get()) != 0 || ::renameat(root.Fd(), kNewRecord, root.Fd(), kRecord) != 0) {
    throw std::runtime_error("cannot write the record " + (state.Path() / kRecord).string() + ": " +
                             std::strerror(errno));
  }
}

}  // namespace quarlo_local
