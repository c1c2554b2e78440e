#pragma once
// The result file a query leaves in object storage: one CSV line per row, every value in double
// quotes (a quote inside doubled), an empty unquoted field for NULL, lines ended by "\n"; or, for
// the statements that list, one tab-separated line of plain texts per row (NULL empty).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "held_folder.h"

namespace quarlo_local {

class ResultFileWriter {
 public:
  // `name` in `folder`, created owner-only; it must not exist yet.
  ResultFileWriter(const HeldFolder& folder, const std::string& name, bool tab_separated = false);
  // One that only counts the bytes it would write.
  ResultFileWriter() = default;
  ~ResultFileWriter();
  ResultFileWriter(const ResultFileWriter&) = delete;
  ResultFileWriter& operator=(const ResultFileWriter&) = delete;

  void AddNull();
  void AddText(std::string_view text);
  void EndRow();
  // Flushes and closes; false when anything could not be written.
  bool Finish();
  uint64_t Bytes() const { return bytes_ + buffer_.size(); }  // every byte of the rows so far

 private:
  void Flush();

  std::FILE* file_ = nullptr;
  std::string buffer_;
  bool tab_separated_ = false;
  bool first_in_row_ = true;
  bool failed_ = false;
  uint64_t bytes_ = 0;  // flushed
};

}  // namespace quarlo_local
