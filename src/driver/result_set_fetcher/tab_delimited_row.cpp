/*
 * Cuts a text that holds a whole row at its tabs and fills the cells from the left with the
 * pieces, leaving NULL in the cells after them. The pieces are views, so the text must outlive the
 * fill.
 */
#include "driver/result_set_fetcher/tab_delimited_row.h"

#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

void SplitTabDelimitedRow(std::string_view text, std::vector<std::string_view>& pieces) {
  pieces.clear();
  size_t start = 0;
  // "a\t\tb" gives "a", "" and "b", with start going 0, 2, 3. After a trailing tab, start equals
  // the text's size and the last piece is empty.
  for (size_t tab = text.find('\t'); tab != std::string_view::npos; tab = text.find('\t', start)) {
    pieces.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  pieces.push_back(text.substr(start));
}

void ThrowTooManyValues(size_t columns, size_t values) {
  LOG_ERROR("Unexpected number of columns, expected:", columns, "received:", values);
  throw BadRowError("Single column is expected.", "HY000");
}

void SetCellsFromTabDelimitedRow(std::string_view text, bool present,
                                 std::vector<DataColumn>& cells,
                                 std::vector<std::string_view>& pieces) {
  if (!present) {
    SetMissingCellsNull(cells, 0);
    return;
  }
  SplitTabDelimitedRow(text, pieces);
  // Checked before the first cell is written, so a refused row changes no cell.
  if (pieces.size() > cells.size()) ThrowTooManyValues(cells.size(), pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) cells[i].FillFromServiceText(pieces[i], true);
  SetMissingCellsNull(cells, pieces.size());
}
