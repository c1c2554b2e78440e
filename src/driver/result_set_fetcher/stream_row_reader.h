#pragma once
// One row line of the streaming endpoint ({"data":[{"varCharValue":"..."},{}]}) read into its
// cells. Rows in the service's own compact form are scanned where they lie; any other line is
// parsed as a JSON document, in place, with the same outcome for every line both could read.

#include <cstddef>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

// A cell of the row: its text inside the line, or absent (an element without a string
// "varCharValue" is NULL).
struct StreamRowCell {
  std::string_view text;
  bool present = false;
};

class StreamRowReader {
 public:
  StreamRowReader() = default;
  StreamRowReader(const StreamRowReader&) = delete;
  StreamRowReader& operator=(const StreamRowReader&) = delete;

  // Reads the line (which ends with a NUL at line[size], and may be changed in place); true when
  // it is a row, whose cells Cells() then holds until the next read.
  bool Read(char* line, std::size_t size);
  const std::vector<StreamRowCell>& Cells() const { return cells_; }

  // A compact row at `at` and the blanks after it, read into Cells(): the byte after them (`end`
  // or the first other byte), or null when the bytes there are no compact row. The scan never
  // passes a line feed, so `end` may lie beyond the row's line.
  const char* ScanCompactAt(const char* at, const char* end);

  // Each road alone, for tests that hold them to the same rows.
  bool ScanCompact(std::string_view line);
  bool ParseDocument(char* line);

 private:
  std::vector<StreamRowCell> cells_;
  // Each document parse starts from this block again; only a row too large for it takes more.
  alignas(std::max_align_t) char parseBlock_[16384];
  rapidjson::MemoryPoolAllocator<> parseAllocator_{parseBlock_, sizeof parseBlock_};
  rapidjson::Document document_{&parseAllocator_};
};
