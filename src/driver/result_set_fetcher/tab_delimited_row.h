#pragma once
// A result row whose number of values differs from the result's number of columns: a row of one
// value that holds all the row's values separated by tab characters, or a row of fewer values,
// whose missing ones are NULL.

#include <cstddef>
#include <string_view>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/result_set_fetcher/result_set_base.h"

// The values of the text: the pieces between its tabs, the empty ones too, and the piece after
// the last tab (a text without a tab is one value). The pieces point into the text.
void SplitTabDelimitedRow(std::string_view text, std::vector<std::string_view>& pieces);

// Fills the cells from the split values of a present text, each present; the cells after the
// last value are NULL, as they are all for an absent text. More values than cells is
// SqlException HY000, so no value is lost or written past the last cell.
void SetCellsFromTabDelimitedRow(std::string_view text, bool present,
                                 std::vector<DataColumn>& cells,
                                 std::vector<std::string_view>& pieces);

[[noreturn]] void ThrowTooManyValues(size_t columns, size_t values);

// A row of `count` values (each with `present`, its text given by `textOf`) for a result whose
// number of columns is another: one value is split at its tabs, fewer values leave the cells
// after them NULL, more are SqlException HY000.
template <class Value, class TextOf>
void SetCellsFromRowOfOtherWidth(const Value* values, size_t count, TextOf textOf,
                                 std::vector<DataColumn>& cells,
                                 std::vector<std::string_view>& pieces) {
  if (count == 1) {
    SetCellsFromTabDelimitedRow(textOf(values[0]), values[0].present, cells, pieces);
    return;
  }
  if (count > cells.size()) ThrowTooManyValues(cells.size(), count);
  for (size_t i = 0; i < count; ++i) {
    cells[i].FillFromServiceText(textOf(values[i]), values[i].present);
  }
  SetMissingCellsNull(cells, count);
}
