#pragma once
// The rows of a finished query, kept already written in the two forms the pages are made of: the
// JSON row of GetQueryResults ({"Data":[{"VarCharValue":".."},{}]},) and the line of the
// streaming endpoint ({"data":[{"varCharValue":".."},{}]}\n). A page is then one contiguous
// range of each, sent as it lies, so the service costs little more than the network does.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service_types.h"

namespace quarlo_local {

struct ResultColumn {
  std::string name;
  std::string table_name;
  ServiceType type;
};

class ResultTable {
 public:
  std::vector<ResultColumn> columns;
  bool header_row = false;   // the first logical row holds the column names
  int64_t update_count = 0;  // rows changed by a statement that writes
  std::string column_info;   // the pages' "ColumnInfo" array, written once (ColumnInfoJson)

  // A row is its cells, in column order, between these two.
  void BeginRow();
  void AddNull();
  void AddText(std::string_view raw);
  void EndRow();

  std::size_t RowCount() const { return paged_end_.size(); }
  // Rows as the pages count them: the header row first when there is one.
  std::size_t LogicalRowCount() const { return RowCount() + (header_row ? 1 : 0); }
  std::size_t StoredBytes() const { return paged_.size() + streamed_.size(); }

  // Stored rows [first, end) in each form; the paged range without its last separator.
  std::string_view PagedRows(std::size_t first, std::size_t end) const;
  std::string_view StreamedRows(std::size_t first, std::size_t end) const;
  // The header row in each form, with the same separators as the stored rows.
  std::string PagedHeader() const;
  std::string StreamedHeader() const;

 private:
  void AddCell(bool is_null, std::string_view escaped);

  std::string paged_;
  std::string streamed_;
  std::vector<uint64_t> paged_end_;
  std::vector<uint64_t> streamed_end_;
  std::string escaped_;
  bool first_cell_ = true;
};

}  // namespace quarlo_local
