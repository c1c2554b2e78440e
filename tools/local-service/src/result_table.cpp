#include "result_table.h"

#include "json_text.h"

namespace quarlo_local {

void ResultTable::AddNull() { cells_.push_back(data_.size() | kNullFlag); }

void ResultTable::AddText(std::string_view raw) {
  AppendJsonEscaped(data_, raw);
  cells_.push_back(data_.size());
}

bool ResultTable::IsNull(std::size_t row, std::size_t column) const {
  return (cells_[row * columns.size() + column] & kNullFlag) != 0;
}

std::string_view ResultTable::EscapedText(std::size_t row, std::size_t column) const {
  const std::size_t index = row * columns.size() + column;
  const uint64_t end = cells_[index] & ~kNullFlag;
  const uint64_t start = index == 0 ? 0 : (cells_[index - 1] & ~kNullFlag);
  return std::string_view(data_).substr(start, end - start);
}

}  // namespace quarlo_local
