#include "driver/result_set_fetcher/tab_delimited_row.h"

#include <stdexcept>
#include <string>

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

void SplitTabDelimitedRow(std::string_view text, std::vector<std::string_view>& pieces) {
  pieces.clear();
  size_t start = 0;
  for (size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t', start)) {
    pieces.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
}

void SetCellsFromTabDelimitedRow(std::string_view text, std::vector<DataColumn>& cells,
                                 std::vector<std::string_view>& pieces) {
  SplitTabDelimitedRow(text, pieces);
  if (pieces.empty()) {
    LOG_MSG("Failed to parse current line:", text);
    throw SqlException("Failed to parse current line.", "HY000");
  }
  if (pieces.size() > cells.size()) {
    LOG_ERROR("Unexpected number of values, expected:", cells.size(), "received:", pieces.size());
    throw SqlException("Unexpected number of values in a row: expected " +
                           std::to_string(cells.size()) + ", received " +
                           std::to_string(pieces.size()) + ".",
                       "HY000");
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    cells[i].FillFromServiceText(i < pieces.size() ? pieces[i] : std::string_view(), true);
  }
}
