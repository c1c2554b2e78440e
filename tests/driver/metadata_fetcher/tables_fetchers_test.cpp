// SQLTables' four result sets over a client with two catalogs: which calls they make, which rows
// they keep and in which order.
#include <sqlext.h>

#include <string>
#include <vector>

#include "driver/metadata_fetcher/catalog_fetcher_test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Fixture with a small service: two catalogs, three schemas and seven tables. The names t_1/tx1
// and a.b/axb are pairs that differ only where a wildcard or an expression dot would match, so a
// wrongly read pattern shows up as an extra row.
class TablesFetchersTest : public CatalogFetcherTest {
 protected:
  TablesFetchersTest() {
    // The second string is the catalog's type, which comes back in the recorded table calls, as in
    // "tables fn RUNLET s ".
    client_.catalogs = {{"fn", "RUNLET"}, {"main", "HIVE"}};
    client_.schemas = {{"fn", {"s"}}, {"main", {"sales", "hr"}}};
    // Tables are keyed by catalog and schema joined with a dot.
    client_.tables = {{"fn.s", {"f1"}},
                      {"main.sales", {"t_1", "tx1", "a.b", "axb", "orders"}},
                      {"main.hr", {"staff"}}};
  }
};

}  // namespace

TEST_F(TablesFetchersTest, CatalogsSchemasAndTableTypesListTheirOneColumn) {
  auto catalogs = Build(MetadataFetcherKind::Catalog, Tables("%", "", "", "%"));
  EXPECT_EQ(ReadRows(*catalogs), (Strings{"fn|-|-|-|-", "main|-|-|-|-"}));

  // Set before the build so that the schema listing is limited to main; schema s of fn must not
  // appear.
  settings_.Set("Catalog", "main");
  auto schemas = Build(MetadataFetcherKind::Schema, Tables("", "%", "", "%"));
  EXPECT_EQ(ReadRows(*schemas), (Strings{"-|sales|-|-|-", "-|hr|-|-|-"}));
  // The log covers both fetchers built so far: one catalog listing in total, then the schemas of
  // main alone.
  EXPECT_EQ(client_.calls, (Strings{"catalogs", "schemas main"}));

  // Emptied so that the check below speaks for the table types alone, which come from a fixed list
  // without a client call.
  client_.calls.clear();
  auto types = Build(MetadataFetcherKind::TableTypes, Tables("", "", "", "%"));
  EXPECT_EQ(ReadRows(*types),
            (Strings{"-|-|-|EXTERNAL_TABLE|-", "-|-|-|MANAGED_TABLE|-", "-|-|-|SYSTEM TABLE|-",
                     "-|-|-|TABLE|-", "-|-|-|VIEW|-", "-|-|-|VIRTUAL_VIEW|-"}));
  EXPECT_TRUE(client_.calls.empty());
  EXPECT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS");
}

TEST_F(TablesFetchersTest, AllTablesComeGroupedInTheServicesOrder) {
  auto tables = Build(MetadataFetcherKind::Tables, Tables("%", "%", "%", "%"));
  // The last cell is an empty REMARKS, not a null, which would print as '-'. Schema sales stays
  // ahead of hr because the rows keep the client's order and are not sorted by name. In the calls,
  // the blank at the end precedes an empty listing pattern, since '%' restricts nothing.
  EXPECT_EQ(ReadRows(*tables),
            (Strings{"fn|s|f1|TABLE|", "main|sales|t_1|TABLE|", "main|sales|tx1|TABLE|",
                     "main|sales|a.b|TABLE|", "main|sales|axb|TABLE|", "main|sales|orders|TABLE|",
                     "main|hr|staff|TABLE|"}));
  // The catalog's type and the table pattern reach the table listing; columns are not asked for.
  EXPECT_EQ(client_.calls, (Strings{"catalogs", "schemas fn", "tables fn RUNLET s ", "schemas main",
                                    "tables main HIVE sales ", "tables main HIVE hr "}));
}

TEST_F(TablesFetchersTest, PatternsAndTypeListsSelectTheTables) {
  struct Case {
    const char* catalog;
    const char* schema;
    const char* table;
    const char* types;
    bool metadataId;
    // Expected TABLE_NAME cells, in row order.
    Strings names;
  };
  // With metadataId set, names ignore case, lose their quotes and trailing blanks, and the type
  // list ignores case as well: "table" finds staff only in that mode.
  const std::vector<Case> cases = {
      {"main", "sales", "t\\_1", "%", false, {"t_1"}},
      {"main", "sales", "t_1", "%", false, {"t_1", "tx1"}},
      {"main", "sales", "a.b", "%", false, {"a.b"}},
      {"%", "%", "t%", "%", false, {"t_1", "tx1"}},
      {"ma_n", "h%", "%", "%", false, {"staff"}},
      {"main", "sales", "ORDERS", "%", false, {}},
      {"MAIN", "SALES", "ORDERS", "%", true, {"orders"}},
      {"main", "sales", "\"ORDERS\"", "%", true, {"orders"}},
      {"main", "sales", "orders  \t", "%", true, {"orders"}},
      // Identifiers match only themselves: '%' and '_' are ordinary characters.
      {"main", "sales", "t_1", "%", true, {"t_1"}},
      {"main", "hr", "%", "'TABLE','VIEW'", false, {"staff"}},
      {"main", "hr", "%", "TABLE, VIEW", false, {"staff"}},
      {"main", "hr", "%", "table", false, {}},
      {"main", "hr", "STAFF", "table", true, {"staff"}},
      // Expression syntax in a type list is plain text.
      {"main", "hr", "%", "T.*", false, {}},
      {"main", "hr", "%", "(TABLE", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.catalog) + " " + c.schema + " " + c.table + " " + c.types);
    auto tables = Build(MetadataFetcherKind::Tables,
                        Tables(c.catalog, c.schema, c.table, c.types, c.metadataId));
    Strings names;
    for (const std::string& row : ReadRows(*tables)) {
      // Finds the third cell. In main|hr|staff|TABLE| the second bar is at 7, so the cell starts
      // at 8, the next bar is at 13 and substr(8, 5) gives staff.
      const size_t first = row.find('|', row.find('|') + 1) + 1;
      names.push_back(row.substr(first, row.find('|', first) - first));
    }
    EXPECT_EQ(names, c.names);
  }
}

// The client's tables are of type TABLE, so a list without it can be answered before even the
// catalogs are listed. An empty list counts as selecting nothing, not as no restriction.
TEST_F(TablesFetchersTest, TypeListsWithoutTableAskTheServiceNothing) {
  for (const char* types : {"VIEW", "", "'VIEW','SYSTEM TABLE'"}) {
    auto tables = Build(MetadataFetcherKind::Tables, Tables("%", "%", "%", types));
    EXPECT_EQ(tables->FetchNextRow(), SQL_NO_DATA) << types;
    // The columns are described although there are no rows.
    EXPECT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,TABLE_TYPE,REMARKS");
  }
  EXPECT_TRUE(client_.calls.empty());
}

TEST_F(TablesFetchersTest, Odbc2ApplicationsSeeQualifierAndOwner) {
  // Has to precede Build, as the column names are already in place when it returns.
  settings_.SetOdbcVersion(SQL_OV_ODBC2);
  auto tables = Build(MetadataFetcherKind::Tables, Tables("fn", "%", "%", "%"));
  EXPECT_EQ(ColumnNames(), "TABLE_QUALIFIER,TABLE_OWNER,TABLE_NAME,TABLE_TYPE,REMARKS");
  EXPECT_EQ(ReadRows(*tables), (Strings{"fn|s|f1|TABLE|"}));
}

// The rows are read before the IRD is touched: a failing listing leaves the old description.
TEST_F(TablesFetchersTest, AFailingListingLeavesTheIrdAsItWas) {
  // Leaves a description whose columns differ from those of SQLTables, so an overwritten IRD would
  // be noticed.
  auto first = Build(MetadataFetcherKind::PrimaryKeys, MetadataSearchPatterns());
  client_.failSchemas = true;
  // The exception comes out of Build itself, not out of a later fetch.
  EXPECT_THROW(Build(MetadataFetcherKind::Tables, Tables("%", "%", "%", "%")), SqlException);
  EXPECT_EQ(ColumnNames(), "TABLE_CAT,TABLE_SCHEM,TABLE_NAME,COLUMN_NAME,KEY_SEQ,PK_NAME");
}
