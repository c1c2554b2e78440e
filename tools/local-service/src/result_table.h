#pragma once
// The rows of a finished query, written once in the two forms the pages are made of: the JSON
// row of GetQueryResults ({"Data":[{"VarCharValue":".."},{}]},) and the line of the streaming
// endpoint ({"data":[{"varCharValue":".."},{}]}\n). Each form is a file of the state folder with
// an index of where every row ends, so a page is one contiguous range of a file, sent as it lies,
// and a result costs disk rather than memory however many rows it has or how many are kept. The
// files (and the query's result file, once adopted) go with the table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service_types.h"
#include "spool_file.h"

namespace quarlo_local {

struct ResultColumn {
  std::string name;
  std::string table_name;
  ServiceType type;
};

// A range of one of the table's files.
struct FileBytes {
  const SpoolFile* file = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;
};

class ResultTable {
 public:
  // The rows go into "<stem>.paged", "<stem>.stream" and "<stem>.index" in `folder`; throws when
  // they cannot be created.
  ResultTable(const std::shared_ptr<const HeldFolder>& folder, const std::string& stem);
  // One that only counts the bytes its rows would hold, and keeps none of them.
  ResultTable() = default;
  ~ResultTable();
  ResultTable(const ResultTable&) = delete;
  ResultTable& operator=(const ResultTable&) = delete;

  std::vector<ResultColumn> columns;
  bool header_row = false;   // the first logical row holds the column names
  int64_t update_count = 0;  // rows changed by a statement that writes
  std::string column_info;   // the pages' "ColumnInfo" array, written once (ColumnInfoJson)

  // A row is its cells, in column order, between these two.
  void BeginRow();
  void AddNull();
  void AddText(std::string_view raw);
  void EndRow();
  // After the last row: false when the files could not be written.
  bool Finish();
  // The query's result file (object storage's copy) in the table's folder, removed with the
  // table from now on.
  void AdoptResultFile(std::string name);
  const std::optional<std::string>& ResultFile() const { return result_file_; }
  // The result file opened for reading; invalid when there is none or it cannot be opened.
  FileDescriptor OpenResultFile() const;

  std::size_t RowCount() const { return rows_; }
  // Rows as the pages count them: the header row first when there is one.
  std::size_t LogicalRowCount() const { return RowCount() + (header_row ? 1 : 0); }
  // Every byte the result holds on disk: both forms, their index and the adopted result file.
  uint64_t StoredBytes() const;

  // Stored rows [first, end) in each form; the paged range without its last separator. Throws
  // when the index cannot be read.
  FileBytes PagedRows(std::size_t first, std::size_t end) const;
  FileBytes StreamedRows(std::size_t first, std::size_t end) const;
  // The header row in each form, with the same separators as the stored rows.
  std::string PagedHeader() const;
  std::string StreamedHeader() const;

 private:
  struct RowEnds {
    uint64_t paged = 0;
    uint64_t streamed = 0;
  };
  RowEnds EndsBefore(std::size_t row) const;  // where row `row` starts in each form

  std::shared_ptr<const HeldFolder> folder_;
  SpoolFile paged_;
  SpoolFile streamed_;
  SpoolFile index_;  // per row: where it ends in each form, two native 64-bit numbers
  std::optional<std::string> result_file_;
  uint64_t result_file_bytes_ = 0;
  std::size_t rows_ = 0;
  std::string paged_row_;
  std::string streamed_row_;
  std::string escaped_;
  bool first_cell_ = true;
};

}  // namespace quarlo_local
