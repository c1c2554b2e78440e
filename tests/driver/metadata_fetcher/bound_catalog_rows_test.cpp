// Catalog results read through bound columns: every row the cells hold, in order, one by one and
// in rowsets, in the ODBC 3 and the shorter ODBC 2 layouts.
#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/metadata_fetcher/catalog_fetcher_test_support.h"

namespace {

using Strings = std::vector<std::string>;

class BoundCatalogRowsTest : public CatalogFetcherTest {
 protected:
  // Table lists are keyed by catalog and schema joined with a dot, so "main.sales" must match the
  // entries in the two lists above it.
  BoundCatalogRowsTest() {
    client_.catalogs = {{"fn", "RUNLET"}, {"main", "HIVE"}};
    client_.schemas = {{"fn", {"s"}}, {"main", {"sales"}}};
    client_.tables = {{"fn.s", {"f1"}}, {"main.sales", {"t_1", "orders", "staff"}}};
  }

  // The rows of a fetcher built as the statement builds it, read through every column bound as
  // text, `rowsetSize` rows per fetch; NULL is "-".
  Strings ReadBound(MetadataFetcherKind kind, const MetadataSearchPatterns& patterns,
                    SQLULEN rowsetSize) {
    {
      // The statement takes ownership of the fetcher under its own mutex, which the block releases
      // before the calls below. No catalog function is called, so the prepared flag is set by
      // hand.
      auto fetcher = Build(kind, patterns);
      std::lock_guard<std::mutex> lock(stmt_->Mutex());
      stmt_->ReplaceFetcher(std::move(fetcher));
      stmt_->Context().prepared = true;
    }
    const SQLSMALLINT columns = stmt_->GetDescriptor(kDescriptorKindIrd)->GetRecordCount();
    constexpr SQLLEN kWidth = 64;
    // Column-wise layout: each column owns a run of rowsetSize cells of 64 bytes, with a parallel
    // run of lengths. For 5 columns and 4 rows that is 1280 bytes, and column index 2 starts at
    // byte 512.
    std::vector<char> texts(static_cast<size_t>(columns * kWidth) * rowsetSize);
    std::vector<SQLLEN> lengths(static_cast<size_t>(columns) * rowsetSize);
    EXPECT_EQ(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, rowsetSize), SQL_SUCCESS);
    SQLULEN fetched = 0;
    EXPECT_EQ(SetPtr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched), SQL_SUCCESS);
    for (SQLSMALLINT c = 0; c < columns; ++c) {
      EXPECT_EQ(Bind(static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR,
                     &texts[static_cast<size_t>(c * kWidth) * rowsetSize], kWidth,
                     &lengths[static_cast<size_t>(c) * rowsetSize]),
                SQL_SUCCESS);
    }
    Strings rows;
    SQLRETURN rc;
    while ((rc = Fetch()) == SQL_SUCCESS) {
      // Only the rows just fetched are read. With 5 rows and a rowset of 4, the second fetch
      // reports 1, and the other cells may still hold rows of the first.
      for (SQLULEN r = 0; r < fetched; ++r) {
        std::string row;
        for (SQLSMALLINT c = 0; c < columns; ++c) {
          // Column 2, row 1 in a rowset of 4 is cell 9, whose text starts at byte 576.
          const size_t cell = static_cast<size_t>(c) * rowsetSize + r;
          row += (c == 0 ? "" : "|") + (lengths[cell] == SQL_NULL_DATA
                                            ? std::string("-")
                                            : std::string(&texts[cell * kWidth]));
        }
        rows.push_back(row);
      }
    }
    // The loop stops at anything but plain success. Text over 63 characters would be truncated and
    // give SQL_SUCCESS_WITH_INFO, which fails here with the statement's message.
    EXPECT_EQ(rc, SQL_NO_DATA) << Message();
    return rows;
  }
};

TEST_F(BoundCatalogRowsTest, BoundColumnsGetEveryRowTheCellsHold) {
  MetadataSearchPatterns allTypes;
  allTypes.dataType = SQL_ALL_TYPES;
  const struct {
    const char* name;
    MetadataFetcherKind kind;
    MetadataSearchPatterns patterns;
  } cases[] = {
      {"tables", MetadataFetcherKind::Tables, Tables("%", "%", "%", "TABLE")},
      {"catalogs", MetadataFetcherKind::Catalog, Tables("%", "", "", "%")},
      {"table types", MetadataFetcherKind::TableTypes, Tables("", "", "", "%")},
      {"type info", MetadataFetcherKind::TypeInfo, allTypes},
      {"no rows", MetadataFetcherKind::PrimaryKeys, MetadataSearchPatterns()},
  };
  for (const SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    // Set before either fetcher is built, so the bound and the unbound reading use the same
    // layout.
    settings_.SetOdbcVersion(version);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (version == SQL_OV_ODBC2 ? " (ODBC 2)" : ""));
      // The expected rows come from a second fetcher of the same kind, read directly without
      // binding, so the test compares two ways of reading and not a fixed list.
      auto unbound = Build(c.kind, c.patterns);
      const Strings expected = ReadRows(*unbound);
      // Requires at least two rows, since two empty results would compare equal and prove nothing;
      // primary keys are the case meant to be empty.
      if (c.kind != MetadataFetcherKind::PrimaryKeys) {
        ASSERT_GE(expected.size(), 2u);
      }
      for (const SQLULEN rowsetSize : {SQLULEN{1}, SQLULEN{4}}) {
        EXPECT_EQ(ReadBound(c.kind, c.patterns, rowsetSize), expected) << rowsetSize;
      }
    }
  }
}

}  // namespace
