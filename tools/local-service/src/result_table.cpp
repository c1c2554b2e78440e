#include "result_table.h"

#include "json_text.h"

namespace quarlo_local {

void ResultTable::BeginRow() {
  paged_.append("{\"Data\":[");
  streamed_.append("{\"data\":[");
  first_cell_ = true;
}

void ResultTable::AddCell(bool is_null, std::string_view escaped) {
  if (!first_cell_) {
    paged_.push_back(',');
    streamed_.push_back(',');
  }
  first_cell_ = false;
  if (is_null) {
    paged_.append("{}");
    streamed_.append("{}");
    return;
  }
  paged_.append("{\"VarCharValue\":\"");
  paged_.append(escaped);
  paged_.append("\"}");
  streamed_.append("{\"varCharValue\":\"");
  streamed_.append(escaped);
  streamed_.append("\"}");
}

void ResultTable::AddNull() { AddCell(true, {}); }

void ResultTable::AddText(std::string_view raw) {
  escaped_.clear();
  AppendJsonEscaped(escaped_, raw);
  AddCell(false, escaped_);
}

void ResultTable::EndRow() {
  paged_.append("]},");
  streamed_.append("]}\n");
  paged_end_.push_back(paged_.size());
  streamed_end_.push_back(streamed_.size());
}

std::string_view ResultTable::PagedRows(std::size_t first, std::size_t end) const {
  if (first >= end) return {};
  const uint64_t start = first == 0 ? 0 : paged_end_[first - 1];
  return std::string_view(paged_).substr(start, paged_end_[end - 1] - start - 1);
}

std::string_view ResultTable::StreamedRows(std::size_t first, std::size_t end) const {
  if (first >= end) return {};
  const uint64_t start = first == 0 ? 0 : streamed_end_[first - 1];
  return std::string_view(streamed_).substr(start, streamed_end_[end - 1] - start);
}

std::string ResultTable::PagedHeader() const {
  ResultTable header;
  header.BeginRow();
  for (const ResultColumn& column : columns) header.AddText(column.name);
  header.EndRow();
  return header.paged_;
}

std::string ResultTable::StreamedHeader() const {
  ResultTable header;
  header.BeginRow();
  for (const ResultColumn& column : columns) header.AddText(column.name);
  header.EndRow();
  return header.streamed_;
}

}  // namespace quarlo_local
