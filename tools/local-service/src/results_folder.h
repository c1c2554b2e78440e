#pragma once
// The results/ folder of the state folder, where the service writes the files of its results.
// It removes there only what it knows it wrote: files named "<run>-<query id>.<form>" of a run
// that the state folder's record "results.runs" lists, each run a random token. Anything else
// there (a file of the user's, a link, a folder) is the user's, and the start is refused naming
// it rather than removing it.

#include <memory>
#include <string>

#include "held_folder.h"
#include "state_folder.h"

namespace quarlo_local {

class ResultsFolder {
 public:
  // results/ (made when missing) and a token for this run; throws when it is refused.
  explicit ResultsFolder(const StateFolder& state);

  // Throws a runtime_error naming the first entry of results/ that no recorded run wrote.
  void CheckEarlierRuns(const StateFolder& state) const;
  // Removes what the recorded runs left (checking first) and records this run alone, before
  // any of its files is written.
  void RemoveEarlierRuns(const StateFolder& state) const;

  const std::shared_ptr<const HeldFolder>& Folder() const { return folder_; }
  // The start of the names of a query's files: "<run>-<query id>".
  std::string StemOf(const std::string& query_id) const { return run_ + "-" + query_id; }

 private:
  std::shared_ptr<const HeldFolder> folder_;
  std::string run_;
};

}  // namespace quarlo_local
