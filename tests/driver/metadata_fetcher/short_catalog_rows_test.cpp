// A catalog row with fewer cells than its layout has columns: the cells it lacks are NULL, as in
// every other fetcher, and never the values of the row before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/metadata_fetcher/catalog_fetcher_test_support.h"
#include "driver/metadata_fetcher/metadata_fetcher.h"

namespace {

// SQLTables' layout with a full row, a row of two cells, and a full row again.
class ShortRowsFetcher : public MetadataFetcher {
 public:
  ShortRowsFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                   const MetadataSearchPatterns& patterns)
      : MetadataFetcher(client, settings, context, patterns) {
    Build();
  }

 private:
  void PrepareDataSourceResultSet() override {
    MetadataRow full = MakeTemplateRow(TablesLayouts());
    for (DataColumn& cell : full) SetCellValue(cell, "v");
    AppendRow(full);
    MetadataRow shortRow(full.begin(), full.begin() + 2);
    SetCellValue(shortRow[0], "s");
    SetCellValue(shortRow[1], "t");
    AppendRow(shortRow);
    AppendRow(full);
  }
  void InitializeDataSourceMetadata() override { InitializeTablesMetadata(); }
};

class ShortCatalogRowsTest : public CatalogFetcherTest {};

TEST_F(ShortCatalogRowsTest, CellsARowLacksAreNull) {
  const MetadataSearchPatterns patterns = Tables("%", "", "", "");
  std::unique_ptr<ResultSetFetcherBase> fetcher;
  {
    std::lock_guard<std::mutex> lock(stmt_->Mutex());
    fetcher = Described(*stmt_,
                        std::make_unique<ShortRowsFetcher>(client_, settings_, context_, patterns));
  }
  EXPECT_EQ(ReadRows(*fetcher), (std::vector<std::string>{"v|v|v|v|v", "s|t|-|-|-", "v|v|v|v|v"}));
}

}  // namespace
