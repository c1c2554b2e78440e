// The automatic choice between the result file and the stream, and the tab-delimited rows both
// service fetchers re-split.
#include "driver/result_set_fetcher/fetcher_choice.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/query/query_context.h"
#include "driver/result_set_fetcher/tab_delimited_row.h"
#include "driver/sql_exception.h"

namespace {

// Has no rows and does no reading; it only carries a name, so that a test can tell which of the
// two builders made the fetcher it got back.
class NamedFetcher : public ResultSetFetcherBase {
 public:
  explicit NamedFetcher(std::string name) : name(std::move(name)) {}
  std::string name;
  void KeepTakenRows(uint64_t) override {}
  void ReturnTakenRows(uint64_t) override {}

 protected:
  bool MoveToNextRow() override { return false; }
  void GetNextResultBlock() override {}
  void ProccessCurrentLine() override {}
  bool HasMoreData() const override { return false; }
};

TEST(FetcherChoice, ResultFileWhenItMayBeReadElseTheStream) {
  // kAccessDenied returns an attempt with no fetcher and the refusal flag set, the three after it
  // throw, and kNone leaves the storage builder unset.
  enum Storage { kBuilds, kAccessDenied, kAccessDeniedState, kOtherSqlState, kOtherError, kNone };
  const struct {
    const char* location;
    const char* option;
    Storage storage;
    const char* chosen;  // "" when the failure passes on
    // Tells apart two ways to the stream: chosen outright, as for CSE_KMS, or taken after the
    // storage builder was called and refused.
    bool storageTried;
  } cases[] = {
      {"", "", kBuilds, "stream", false},
      {"", "SSE_KMS", kBuilds, "stream", false},
      {"brelk://r/q.csv", "CSE_KMS", kBuilds, "stream", false},
      {"brelk://r/q.csv", "", kBuilds, "storage", true},
      {"brelk://r/q.csv", "SSE_BRELK", kBuilds, "storage", true},
      {"brelk://r/q.csv", "SSE_KMS", kBuilds, "storage", true},
      {"brelk://r/q.csv", "", kAccessDenied, "stream", true},
      // The refusal is the builder's answer, never a text in a SQLSTATE field.
      {"brelk://r/q.csv", "", kAccessDeniedState, "", true},
      {"brelk://r/q.csv", "", kOtherSqlState, "", true},
      {"brelk://r/q.csv", "", kOtherError, "", true},
      // Without an object-storage fetcher in the build.
      {"brelk://r/q.csv", "", kNone, "stream", false},
  };
  for (const auto& c : cases) {
    QueryContext context;
    context.outputLocation = c.location;
    context.encryption.option = c.option;
    bool storageTried = false;
    ObjectStorageBuilder storage;
    if (c.storage != kNone) {
      // The kind is copied into the lambda while the flag is captured by reference. The flag is
      // set before any throw, so a failing builder still counts as tried.
      storage = [&, kind = c.storage]() -> ObjectStorageAttempt {
        storageTried = true;
        if (kind == kAccessDenied) return {nullptr, true};
        if (kind == kAccessDeniedState) throw SqlException("denied", "AccessDenied");
        if (kind == kOtherSqlState) throw SqlException("no such key", "unknown");
        if (kind == kOtherError) throw std::runtime_error("broken");
        return {std::make_unique<NamedFetcher>("storage"), false};
      };
    }
    const FetcherBuilder stream = [] { return std::make_unique<NamedFetcher>("stream"); };
    const std::string label = std::string(c.location) + " " + c.option;
    // The failure has to leave ChooseAutoFetcher; falling back to the stream here would fail the
    // case.
    if (*c.chosen == '\0') {
      EXPECT_ANY_THROW(ChooseAutoFetcher(context, storage, stream)) << label;
    } else {
      const auto fetcher = ChooseAutoFetcher(context, storage, stream);
      // The downcast holds because both builders in this test make a NamedFetcher and nothing
      // else.
      EXPECT_EQ(static_cast<NamedFetcher&>(*fetcher).name, c.chosen) << label;
    }
    EXPECT_EQ(storageTried, c.storageTried) << label;
  }
}

TEST(TabDelimitedRow, EveryValueBetweenTabsAndMissingValuesNull) {
  const struct {
    std::string_view text;
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"a\tb\tc", {"a", "b", "c"}},
      {"a\t\t", {"a", "", ""}},
      {"\t", {"", ""}},
      {"a\t", {"a", ""}},
      {"", {""}},
      {"x\"\\y", {"x\"\\y"}},
  };
  // One vector serves all the cases, so pieces left from an earlier split would show: "a\t\t"
  // gives three, and the "\t" after it must give exactly two.
  std::vector<std::string_view> pieces;
  for (const auto& c : cases) {
    // The count is always one more than the tabs, so an empty text is one empty piece. Quotes and
    // backslashes are ordinary characters.
    SplitTabDelimitedRow(c.text, pieces);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  // Values are never lost nor written past the last cell; a value the row lacks is NULL, also
  // where an earlier row left one.
  std::vector<DataColumn> cells(2);
  for (DataColumn& cell : cells) BuildDataColumn(cell, 12 /* SQL_VARCHAR */, false);
  // The text ends in a tab, so the second cell is an empty string, which is a value and not NULL.
  SetCellsFromTabDelimitedRow("a\t", true, cells, pieces);
  EXPECT_EQ(std::get<std::string>(cells[0].value), "a");
  EXPECT_TRUE(cells[1].hasValue);
  EXPECT_EQ(std::get<std::string>(cells[1].value), "");
  // No tab means one piece for two cells; the second must lose the value the row before gave it.
  SetCellsFromTabDelimitedRow("b", true, cells, pieces);
  EXPECT_EQ(std::get<std::string>(cells[0].value), "b");
  EXPECT_FALSE(cells[1].hasValue);
  // With false the row has no text at all, so even the first cell is NULL, unlike an empty text
  // that is present.
  SetCellsFromTabDelimitedRow("", false, cells, pieces);
  EXPECT_FALSE(cells[0].hasValue);
  EXPECT_FALSE(cells[1].hasValue);
  // Three pieces do not fit two cells, and the row is refused instead of dropping "c".
  EXPECT_THROW(SetCellsFromTabDelimitedRow("a\tb\tc", true, cells, pieces), std::runtime_error);
}

}  // namespace
