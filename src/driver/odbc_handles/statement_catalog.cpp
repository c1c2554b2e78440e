// The catalog functions of a statement: each turns its arguments into search patterns, has the
// catalog subsystem build the result set and installs it as the current result.
#include <sqlext.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "driver/connection_settings.h"
#include "driver/metadata_fetcher/metadata_fetcher_services.h"
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"
#include "driver/odbc_handles/descriptor_handle.h"
#include "driver/odbc_handles/descriptor_record.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/result_set_fetcher/result_set_base.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

// The functions whose result sets are fixed take their names literally, case respected: the
// application's text never becomes pattern or expression syntax.
MetadataSearchPatterns LiteralPatterns(const std::string& catalog, const std::string& schema,
                                       const std::string& table) {
  // Fills just these three patterns. Callers that search by column or foreign key table add those
  // to the returned object, and the other members stay as constructed.
  MetadataSearchPatterns patterns;
  patterns.catalogPattern = NamePattern::FromLiteral(catalog);
  patterns.schemaPattern = NamePattern::FromLiteral(schema);
  patterns.tablePattern = NamePattern::FromLiteral(table);
  return patterns;
}

// SQLTables' special arguments, judged on the texts as they arrived.
MetadataFetcherKind TablesKind(const std::string& catalog, const std::string& schema,
                               const std::string& table, const std::string& tableTypes) {
  // The test is for exact text and ignores the table types: "%" with empty schema and table lists
  // catalogs even when tableTypes is "VIEW". With "%" in both catalog and schema no special case
  // matches, and the call is an ordinary table search.
  if (catalog == "%" && schema.empty() && table.empty()) return MetadataFetcherKind::Catalog;
  if (catalog.empty() && schema == "%" && table.empty()) return MetadataFetcherKind::Schema;
  // The three names must be empty here too. Four empty arguments therefore do not list the table
  // types but fall through to the table search.
  if (catalog.empty() && schema.empty() && table.empty() && tableTypes == "%") {
    return MetadataFetcherKind::TableTypes;
  }
  return MetadataFetcherKind::Tables;
}

// The IRD as it stood before a new result set was built. A build that fails may already have
// described its own columns; the result that stays current gets its own description back.
class IrdSnapshot {
 public:
  // Takes full copies, because the build writes into the same descriptor object. It has to be
  // constructed before anything that can describe new columns.
  explicit IrdSnapshot(Descriptor& ird)
      : ird_(ird), count_(ird.GetRecordCount()), prepared_(ird.IsStatementPrepared()) {
    header_.CopyFrom(ird.GetHeader());
    // Descriptor records count from 1, so record 0 is not saved, and an IRD without columns saves
    // just its header, count and flag.
    for (SQLSMALLINT i = 1; i <= count_; ++i) {
      records_.emplace_back().CopyFrom(ird.GetRecord(static_cast<uint64_t>(i)));
    }
  }

  // Puts the saved state back into the same descriptor. The count goes first, so the loop works on
  // records inside it whether the failed build left more columns or fewer.
  void Restore() {
    ird_.SetRecordCount(count_);
    for (SQLSMALLINT i = 1; i <= count_; ++i) {
      // Record numbers start at 1 and deque positions at 0: with three saved columns, records 1 to
      // 3 come from positions 0 to 2.
      ird_.GetRecord(static_cast<uint64_t>(i)).CopyFrom(records_[static_cast<size_t>(i - 1)]);
    }
    ird_.GetHeader().CopyFrom(header_);
    ird_.SetStatementPrepared(prepared_);
  }

 private:
  // A reference, not a copy: the snapshot must not outlive the descriptor. It is a local of
  // BuildCatalogResult for that reason.
  Descriptor& ird_;
  const SQLSMALLINT count_;
  const bool prepared_;
  AttributeMap header_;
  // A deque builds each record in place and does not move the earlier ones as it grows, so the
  // record type need not be movable.
  std::deque<DescriptorRecord> records_;
};

}  // namespace

// Common last step of the catalog functions. It takes mutex_ for the whole build, so a caller must
// not hold it already: std::mutex is not recursive. SQLTables and SQLColumns pass refuseOpenCursor
// as true; the others replace a result that is still open.
SQLRETURN Statement::InstallCatalogResult(MetadataFetcherKind kind,
                                          const MetadataSearchPatterns& patterns,
                                          bool refuseOpenCursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked under the lock and before the build starts, so a refusal leaves the open cursor
  // untouched. A fetcher without a result set does not count as open.
  if (refuseOpenCursor && fetcher_ != nullptr && fetcher_->HasResultSet()) {
    LOG_ERROR("A result set is open.");
    THROW_SQL_EXCEPTION("Invalid cursor state", "24000");
  }
  // The build may run queries and calls of its own: a cancel stops the one in flight.
  return RunCancellable([&] { return BuildCatalogResult(kind, patterns); });
}

// Expects mutex_ to be held and to run inside RunCancellable, since it reads the stop request
// below. Either the new result is installed complete, or the exception leaves with the old
// description restored.
SQLRETURN Statement::BuildCatalogResult(MetadataFetcherKind kind,
                                        const MetadataSearchPatterns& patterns) {
  // Fetched before the snapshot and outside the try: if this throws, the IRD has not been touched
  // and there is nothing to restore.
  QuarloClient& client = GetConnectedClient();
  // Built before the current result is replaced, so a failure leaves that result, its
  // description and the prepared flag as they were.
  IrdSnapshot ird(*GetDescriptor(kDescriptorKindIrd));
  // Declared outside the try so that the finished fetcher can be moved into the statement after
  // it.
  std::unique_ptr<ResultSetFetcherBase> fetcher;
  try {
    fetcher =
        GetMetadataFetcherServices().buildFetcher(kind, client, *settings_, context_, patterns);
    // A missing fetcher becomes an error inside the try, so it takes the same restoring path as a
    // build that throws.
    if (fetcher == nullptr) {
      THROW_SQL_EXCEPTION(
          std::string("No result set of ") + MetadataFetcherKindName(kind) + " was built.",
          "HY000");
    }
    // A build that passed over a stopped call may hold only part of the catalog.
    if (cancelRequested_.IsStopped()) THROW_SQL_EXCEPTION(kOperationCanceledMessage, "HY008");
    // Still inside the try, because it writes the new columns into the IRD and a failure halfway
    // must be undone.
    DescribeResult(*fetcher);
  } catch (...) {
    // Catches exceptions of any type, not just SqlException, and rethrows the original, so its
    // SQLSTATE and message reach the caller unchanged.
    ird.Restore();
    throw;
  }
  // The old fetcher is given up here, after the last step that the catch block covers.
  ReplaceFetcher(std::move(fetcher));
  // GetColumnsCount answers HY010 while this flag is false, so it is set for the catalog result's
  // columns to be counted.
  context_.prepared = true;
  return SQL_SUCCESS;
}

SQLRETURN Statement::RetrieveTables(const std::string& catalog, const std::string& schema,
                                    const std::string& table, const std::string& tableTypes) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table, "TYPE:", tableTypes);
  // With this attribute on, ODBC treats the arguments as identifiers instead of search patterns,
  // so the flag goes into building the patterns.
  const bool metadataId = attributes_.GetAttribute<SQLULEN>(SQL_ATTR_METADATA_ID) != 0;
  const MetadataSearchPatterns patterns(catalog, schema, table, "", tableTypes, metadataId);
  // The kind is judged on the raw texts, not on the patterns, because "%" must still be
  // recognizable as it was passed.
  return InstallCatalogResult(TablesKind(catalog, schema, table, tableTypes), patterns, true);
}

SQLRETURN Statement::RetrieveColumns(const std::string& catalog, const std::string& schema,
                                     const std::string& table, const std::string& column) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table, "COL:", column);
  const bool metadataId = attributes_.GetAttribute<SQLULEN>(SQL_ATTR_METADATA_ID) != 0;
  // Same constructor as in RetrieveTables: here the fourth argument carries the column and the
  // table types are empty.
  const MetadataSearchPatterns patterns(catalog, schema, table, column, "", metadataId);
  return InstallCatalogResult(MetadataFetcherKind::Columns, patterns, true);
}

SQLRETURN Statement::RetrieveColumnPrivileges(const std::string& catalog, const std::string& schema,
                                              const std::string& table, const std::string& column) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table);
  // SQL_ATTR_METADATA_ID is not read here: the names are literal whatever its value.
  MetadataSearchPatterns patterns = LiteralPatterns(catalog, schema, table);
  patterns.columnPattern = NamePattern::FromLiteral(column);
  return InstallCatalogResult(MetadataFetcherKind::ColumnPrivileges, patterns, false);
}

SQLRETURN Statement::RetrieveForeignKeys(const std::string& catalog, const std::string& schema,
                                         const std::string& table,
                                         const std::string& foreignKeyCatalog,
                                         const std::string& foreignKeySchema,
                                         const std::string& foreignKeyTable) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table);
  MetadataSearchPatterns patterns = LiteralPatterns(catalog, schema, table);
  // The second set of names gets patterns of its own, so the two tables of the relationship stay
  // apart. Empty names are passed on too, not skipped.
  patterns.foreignKeyCatalogPattern = NamePattern::FromLiteral(foreignKeyCatalog);
  patterns.foreignKeySchemaPattern = NamePattern::FromLiteral(foreignKeySchema);
  patterns.foreignKeyTablePattern = NamePattern::FromLiteral(foreignKeyTable);
  return InstallCatalogResult(MetadataFetcherKind::ForeignKeys, patterns, false);
}

SQLRETURN Statement::RetrievePrimaryKeys(const std::string& catalog, const std::string& schema,
                                         const std::string& table) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table);
  // The temporary patterns live until the end of this full expression, which includes the whole
  // build, so passing them by reference holds.
  return InstallCatalogResult(MetadataFetcherKind::PrimaryKeys,
                              LiteralPatterns(catalog, schema, table), false);
}

SQLRETURN Statement::RetrieveProcedureColumns(const std::string& catalog, const std::string& schema,
                                              const std::string& procedure,
                                              const std::string& column) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "PROC_NAME:", procedure, "COLUMN_NAME:", column);
  // LiteralPatterns does not fit here: its third name would land in the table pattern, while this
  // one belongs in the procedure pattern.
  MetadataSearchPatterns patterns;
  patterns.catalogPattern = NamePattern::FromLiteral(catalog);
  patterns.schemaPattern = NamePattern::FromLiteral(schema);
  patterns.procedurePattern = NamePattern::FromLiteral(procedure);
  patterns.columnPattern = NamePattern::FromLiteral(column);
  return InstallCatalogResult(MetadataFetcherKind::ProcedureColumns, patterns, false);
}

SQLRETURN Statement::RetrieveProcedures(const std::string& catalog, const std::string& schema,
                                        const std::string& procedure) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "PROCEDURE:", procedure);
  // As for the procedure columns, but the column pattern stays as constructed.
  MetadataSearchPatterns patterns;
  patterns.catalogPattern = NamePattern::FromLiteral(catalog);
  patterns.schemaPattern = NamePattern::FromLiteral(schema);
  patterns.procedurePattern = NamePattern::FromLiteral(procedure);
  return InstallCatalogResult(MetadataFetcherKind::Procedures, patterns, false);
}

// The identifier type, scope and nullability do not change the (fixed) result set.
SQLRETURN Statement::RetrieveSpecialColumns(SQLUSMALLINT, const std::string& catalog,
                                            const std::string& schema, const std::string& table,
                                            SQLUSMALLINT, SQLUSMALLINT) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table);
  // The names still travel as literal patterns, although the three unnamed arguments are dropped.
  return InstallCatalogResult(MetadataFetcherKind::SpecialColumns,
                              LiteralPatterns(catalog, schema, table), false);
}

SQLRETURN Statement::RetrieveStatistics(const std::string& catalog, const std::string& schema,
                                        const std::string& table, SQLUSMALLINT unique,
                                        SQLUSMALLINT reserved) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table);
  MetadataSearchPatterns patterns = LiteralPatterns(catalog, schema, table);
  // Both options are handed on as received, without a range check here.
  patterns.unique = unique;
  patterns.reserved = reserved;
  return InstallCatalogResult(MetadataFetcherKind::Statistics, patterns, false);
}

SQLRETURN Statement::RetrieveTablePrivileges(const std::string& catalog, const std::string& schema,
                                             const std::string& table) {
  LOG_MSG("CAT:", catalog, "SCHEM:", schema, "TABLE:", table);
  return InstallCatalogResult(MetadataFetcherKind::TablePrivileges,
                              LiteralPatterns(catalog, schema, table), false);
}

SQLRETURN Statement::RetrieveTypeInfo(SQLSMALLINT dataType) {
  LOG_MSG("DATA_TYPE:", dataType);
  // No names are involved: the requested type code is the one member set, and it is passed on
  // unchecked.
  MetadataSearchPatterns patterns;
  patterns.dataType = dataType;
  return InstallCatalogResult(MetadataFetcherKind::TypeInfo, patterns, false);
}
