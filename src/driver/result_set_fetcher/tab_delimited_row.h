#pragma once
// A result row that arrived with all its values in one text, separated by tab characters, where
// the result has another number of columns.

#include <string_view>
#include <vector>

#include "driver/conversion/column.h"

// The values of the text: every piece ended by a tab (an empty one too), and the piece after the
// last tab when it is not empty. The pieces point into the text.
void SplitTabDelimitedRow(std::string_view text, std::vector<std::string_view>& pieces);

// Fills the cells from the split values, each present (never NULL). Cells left over after the
// last value get the empty text (the split drops a trailing empty value); no value at all, or
// more values than cells, is SqlException HY000, so no value is lost or written past the last cell.
void SetCellsFromTabDelimitedRow(std::string_view text, std::vector<DataColumn>& cells,
                                 std::vector<std::string_view>& pieces);
