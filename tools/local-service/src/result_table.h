#pragma once
// The rows of a finished query, kept in the form the result pages are written from: every cell's
// text already escaped for JSON, in one block, so a page costs little more than copying it.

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

  void AddNull();
  void AddText(std::string_view raw);

  std::size_t RowCount() const { return columns.empty() ? 0 : cells_.size() / columns.size(); }
  // Rows as the pages count them: the header row first when there is one.
  std::size_t LogicalRowCount() const { return RowCount() + (header_row ? 1 : 0); }
  std::size_t StoredBytes() const { return data_.size() + cells_.size() * sizeof(uint64_t); }

  bool IsNull(std::size_t row, std::size_t column) const;
  std::string_view EscapedText(std::size_t row, std::size_t column) const;

 private:
  static constexpr uint64_t kNullFlag = uint64_t{1} << 63;

  std::string data_;
  std::vector<uint64_t> cells_;  // end offset of each cell's text in data_, kNullFlag for NULL
};

}  // namespace quarlo_local
