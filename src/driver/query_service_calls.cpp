/*
 * Makes each QuarloClient method defined here fail at once with the same HY000 error, raised by
 * one shared helper, and gives two service types their out-of-line destructors.
 */
#include "driver/query_service_calls.h"

#include "driver/db_client.h"
#include "driver/zyl_logger.h"

ResultStreamPage::~ResultStreamPage() = default;

QueryServiceCalls::~QueryServiceCalls() = default;

namespace {
// The attribute lets the value-returning methods below end in this call without a return
// statement; control coming back from here would be undefined behaviour, so the body must always
// throw.
[[noreturn]] void Unreachable() {
  THROW_SQL_EXCEPTION("The query service cannot be reached through this connection.", "HY000");
}
}  // namespace

QueryServiceCalls& QuarloClient::GetQueryServiceCalls() { Unreachable(); }
// Throws instead of giving an empty list, which a caller could take for a service without
// catalogs.
CatalogList QuarloClient::RetrieveCatalogs() { Unreachable(); }
SchemaList QuarloClient::RetrieveSchemas(const std::string&) { Unreachable(); }
TableList QuarloClient::RetrieveTables(const std::string&, const std::string&, const std::string&,
                                       const std::string&, bool) {
  Unreachable();
}
TableList QuarloClient::RetrieveTablesWithQuarloAPI(const std::string&, const std::string&,
                                                    const std::string&, bool) {
  Unreachable();
}
TableList QuarloClient::RetrieveTablesWithQuery(const std::string&, const std::string&,
                                                const std::string&) {
  Unreachable();
}
ColumnList QuarloClient::RetrieveColumns(const std::string&, const std::string&,
                                         const std::string&) {
  Unreachable();
}
