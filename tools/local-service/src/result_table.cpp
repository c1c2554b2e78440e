/*
 * Stores each row already rendered as JSON, in two forms and two files, with a third file noting
 * where every row ends in both. A row is built between BeginRow and EndRow, and Finish closes the
 * writing. A range of rows is then answered by looking up at most two index entries and
 * subtracting, so the cost does not grow with the number of rows.
 */
#include "result_table.h"

#include <fcntl.h>

#include <stdexcept>

#include "json_text.h"

namespace quarlo_local {
namespace {

void BeginForms(std::string& paged, std::string& streamed) {
  paged.assign("{\"Data\":[");
  streamed.assign("{\"data\":[");
}

// Appends one cell to both forms; `escaped` must be JSON-escaped already. A null still leaves an
// empty object, so later cells keep their column.
void AddCellForms(std::string& paged, std::string& streamed, bool& first, bool is_null,
                  std::string_view escaped) {
  if (!first) {
    paged.push_back(',');
    streamed.push_back(',');
  }
  first = false;
  if (is_null) {
    paged.append("{}");
    streamed.append("{}");
    return;
  }
  paged.append("{\"VarCharValue\":\"");
  paged.append(escaped);
  paged.append("\"}");
  streamed.append("{\"varCharValue\":\"");
  streamed.append(escaped);
  streamed.append("\"}");
}

void EndForms(std::string& paged, std::string& streamed) {
  // The comma lets stored rows follow one another as array elements; whoever cuts a range drops
  // the last one.
  paged.append("]},");
  streamed.append("]}\n");
}

struct HeaderForms {
  std::string paged;
  std::string streamed;
};

HeaderForms HeaderOf(const std::vector<ResultColumn>& columns) {
  HeaderForms header;
  BeginForms(header.paged, header.streamed);
  bool first = true;
  std::string escaped;
  for (const ResultColumn& column : columns) {
    escaped.clear();
    AppendJsonEscaped(escaped, column.name);
    AddCellForms(header.paged, header.streamed, first, false, escaped);
  }
  EndForms(header.paged, header.streamed);
  return header;
}

}  // namespace

ResultTable::ResultTable(const std::shared_ptr<const HeldFolder>& folder, const std::string& stem)
    : folder_(folder),
      paged_(folder, stem + ".paged"),
      streamed_(folder, stem + ".stream"),
      index_(folder, stem + ".index") {}

ResultTable::~ResultTable() {
  if (result_file_) folder_->Remove(*result_file_);
}

void ResultTable::BeginRow() {
  BeginForms(paged_row_, streamed_row_);
  first_cell_ = true;
}

void ResultTable::AddNull() { AddCellForms(paged_row_, streamed_row_, first_cell_, true, {}); }

void ResultTable::AddText(std::string_view raw) {
  escaped_.clear();
  AppendJsonEscaped(escaped_, raw);
  AddCellForms(paged_row_, streamed_row_, first_cell_, false, escaped_);
}

void ResultTable::EndRow() {
  EndForms(paged_row_, streamed_row_);
  paged_.Append(paged_row_);
  streamed_.Append(streamed_row_);
  // Taken after both appends, so entry n holds the end of row n and thereby the start of row n +
  // 1.
  const RowEnds ends{paged_.Size(), streamed_.Size()};
  index_.Append(std::string_view(reinterpret_cast<const char*>(&ends), sizeof ends));
  ++rows_;
}

bool ResultTable::Finish() {
  // Each is finished on its own line so that one failure does not keep the others from finishing.
  const bool paged = paged_.Finish();
  const bool streamed = streamed_.Finish();
  const bool index = index_.Finish();
  // Swapping with an empty string gives the memory back, where clear() may keep it.
  std::string().swap(paged_row_);
  std::string().swap(streamed_row_);
  std::string().swap(escaped_);
  return paged && streamed && index;
}

void ResultTable::AdoptResultFile(std::string name) {
  result_file_bytes_ = folder_->SizeOf(name).value_or(0);
  result_file_ = std::move(name);
}

FileDescriptor ResultTable::OpenResultFile() const {
  return result_file_ ? folder_->Open(*result_file_, O_RDONLY) : FileDescriptor();
}

uint64_t ResultTable::StoredBytes() const {
  return paged_.Size() + streamed_.Size() + index_.Size() + result_file_bytes_;
}

ResultTable::RowEnds ResultTable::EndsBefore(std::size_t row) const {
  RowEnds ends;
  if (row > 0 &&
      !index_.Read((row - 1) * sizeof ends, reinterpret_cast<char*>(&ends), sizeof ends)) {
    throw std::runtime_error("cannot read the index of a result");
  }
  return ends;
}

FileBytes ResultTable::PagedRows(std::size_t first, std::size_t end) const {
  // Needed before the subtraction below, which would wrap for an empty range.
  if (first >= end) return {};
  const uint64_t start = EndsBefore(first).paged;
  // With paged ends 40, 90 and 130, rows [1, 3) start at 40 and take 89 bytes, the last comma left
  // out.
  return {&paged_, start, EndsBefore(end).paged - start - 1};
}

FileBytes ResultTable::StreamedRows(std::size_t first, std::size_t end) const {
  if (first >= end) return {};
  const uint64_t start = EndsBefore(first).streamed;
  return {&streamed_, start, EndsBefore(end).streamed - start};
}

std::string ResultTable::PagedHeader() const { return HeaderOf(columns).paged; }

std::string ResultTable::StreamedHeader() const { return HeaderOf(columns).streamed; }

}  // namespace quarlo_local
