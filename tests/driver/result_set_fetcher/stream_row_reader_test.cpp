// The streamed row reader: the compact scan takes only the service's own form, and every line it
// takes the document parse reads to the same cells.
#include "driver/result_set_fetcher/stream_row_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using StreamRowCells = std::vector<std::optional<std::string>>;

StreamRowCells StreamRowCellsOf(const StreamRowReader& reader) {
  StreamRowCells cells;
  for (const StreamRowCell& cell : reader.Cells()) {
    cells.push_back(cell.present ? std::optional<std::string>(cell.text) : std::nullopt);
  }
  return cells;
}

struct StreamRowCase {
  std::string line;
  bool compact;
  bool row;
  StreamRowCells cells;
};

TEST(StreamRowReaderTest, BothRoadsReadTheSameCells) {
  const std::string withNul = std::string(R"({"data":[{"varCharValue":"x"}]})") + '\0' + "]";
  // A row wider than every one before it.
  std::string wide = R"({"data":[)";
  StreamRowCells wideCells;
  for (int i = 0; i < 40; ++i) {
    wide += i % 3 == 2 ? std::string("{}") : R"({"varCharValue":")" + std::to_string(i) + "\"}";
    wide += i < 39 ? "," : "]}";
    wideCells.push_back(i % 3 == 2 ? std::nullopt : std::optional<std::string>(std::to_string(i)));
  }
  const std::vector<StreamRowCase> cases = {
      {R"({"data":[{"varCharValue":"1"},{},{"varCharValue":""}]})", true, true,
       {"1", std::nullopt, ""}},
      {R"({"data":[]})", true, true, {}},
      {"{\"data\":[{},{\"varCharValue\":\"\xc3\xbc \x7f\"}]} \t\r", true, true,
       {std::nullopt, "\xc3\xbc \x7f"}},
      // Escapes, blanks, other value types and repeated keys go to the document parse.
      {R"({"data":[{"varCharValue":"a\"b\u00e9"}]})", false, true, {"a\"b\xc3\xa9"}},
      {R"({ "data":[ {"varCharValue" : "x"} ]})", false, true, {"x"}},
      {R"({"data":[{"varCharValue":null},{"VarCharValue":"x"},{"varCharValue":7},[]]})", false,
       true, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {R"({"data":[{"varCharValue":"a","varCharValue":"b"}]})", false, true, {"a"}},
      {R"({"data":[{"varCharValue":"a"}],"data":[]})", false, true, {"a"}},
      // The document ends at a NUL, as the line's own end does.
      {withNul, false, true, {"x"}},
      // No row: not JSON, cut, trailing comma, text after it, a raw control character, no array.
      {R"({"data":[{"varCharValue":"x"},]})", false, false, {}},
      {R"({"data":[{"varCharValue":"x"}]}x)", false, false, {}},
      {R"({"data":[{"varCharValue":"12)", false, false, {}},
      {"{\"data\":[{\"varCharValue\":\"a\tb\"}]}", false, false, {}},
      // Texts longer than a word: the first byte that is not plain decides, wherever it lies.
      {"{\"data\":[{\"varCharValue\":\"\xc3\xbc\xc3\xbc\xc3\xbc\x7f abcdefghij\"}]}", true, true,
       {"\xc3\xbc\xc3\xbc\xc3\xbc\x7f abcdefghij"}},
      {R"({"data":[{"varCharValue":"0123456789abc\"d"}]})", false, true, {"0123456789abc\"d"}},
      {R"({"data":[{"varCharValue":"012345678\\x"}]})", false, true, {"012345678\\x"}},
      {"{\"data\":[{\"varCharValue\":\"012345678\x01\"}]}", false, false, {}},
      {R"({"data":[{"varCharValue":"0123456789abcdefghijklmn\"o"}]})", false, true,
       {"0123456789abcdefghijklmn\"o"}},
      {"{\"data\":[{\"varCharValue\":\"0123456789abcdefgh\x1f\"}]}", false, false, {}},
      {R"({"Data":[{"varCharValue":"2"}]})", false, false, {}},
      // The step from one value to the next is read in one piece: any change in it is left to
      // the document parse.
      {R"({"data":[{"varCharValue":"a"},{"varCharValue":"b"},{"varCharValue":"c"}]})", true,
       true, {"a", "b", "c"}},
      {R"({"data":[{"varCharValue":"a"},{"varCharValuX":"b"}]})", false, true, {"a", std::nullopt}},
      {R"({"data":[{"varCharValue":"a"}, {"varCharValue":"b"}]})", false, true, {"a", "b"}},
      {R"({"data":[{"varCharValue":"a"},{"varCharValue":"b"})", false, false, {}},
      {wide, true, true, wideCells},
      {R"({"data":[{"varCharValue":"z"}]})", true, true, {"z"}},
      {R"({"data":{}})", false, false, {}},
      {R"([{"data":[]}])", false, false, {}},
  };
  StreamRowReader reader;
  for (const StreamRowCase& c : cases) {
    EXPECT_EQ(reader.ScanCompact(c.line), c.compact) << c.line;
    std::string line = c.line;
    ASSERT_EQ(reader.Read(line.data(), line.size()), c.row) << c.line;
    if (!c.row) continue;
    EXPECT_EQ(StreamRowCellsOf(reader), c.cells) << c.line;
    std::string again = c.line;
    ASSERT_TRUE(reader.ParseDocument(again.data())) << c.line;
    EXPECT_EQ(StreamRowCellsOf(reader), c.cells) << c.line;
  }
}

}  // namespace
