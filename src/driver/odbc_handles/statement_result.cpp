// What a newly built fetcher found, applied to the statement that owns it: the IRD and the row
// counts. Fetchers only report; the statement alone writes its own descriptors.

#include <sqlext.h>

#include <vector>

#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"

namespace {

std::vector<SQLSMALLINT> ConciseTypesOf(Descriptor& ird, size_t columns) {
  std::vector<SQLSMALLINT> types(columns);
  for (size_t i = 0; i < columns; ++i) {
    types[i] = ird.GetRecord(i + 1).Fields().GetAttribute<SQLSMALLINT>(SQL_DESC_CONCISE_TYPE);
  }
  return types;
}

}  // namespace

void Statement::DescribeResult(ResultSetFetcherBase& fetcher) {
  const ResultDescription& description = fetcher.Description();
  Descriptor& ird = *GetDescriptor(kDescriptorKindIrd);
  switch (description.kind) {
    case ResultDescription::Kind::kColumns:
      SetRowCount(-1);
      SetCursorRowCount(-1);
      ird.SetupIrdResultSetInformation(description.columns);
      fetcher.DescribeCells(ConciseTypesOf(ird, description.columns.size()));
      return;
    case ResultDescription::Kind::kCatalogColumns:
      ird.SetupIrdCatalogInformation(description.catalogColumns);
      SetRowCount(-1);
      SetCursorRowCount(-1);
      fetcher.DescribeCells(std::vector<SQLSMALLINT>(description.catalogColumns.size()));
      return;
    case ResultDescription::Kind::kUpdateCount:
      SetRowCount(description.updateCount);
      SetCursorRowCount(-1);
      // Described, with no columns: SQLNumResultCols answers 0 instead of HY007.
      ird.SetStatementPrepared(true);
      return;
    case ResultDescription::Kind::kNone:
      return;
  }
}
