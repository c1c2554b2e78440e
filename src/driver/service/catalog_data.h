#pragma once
// The plain lists that the connection's catalog calls return: what the service lists of catalogs,
// databases, tables and columns, in the service's order. The catalog result sets match patterns
// and lay out the ODBC columns themselves.

#include <string>
#include <utility>
#include <vector>

// (catalog name, catalog type name); the type is "RUNLET", "MORRICK", "HIVE" or empty.
using CatalogList = std::vector<std::pair<std::string, std::string>>;
// Database (ODBC schema) names.
using SchemaList = std::vector<std::string>;
// (column name, column type name as the service gives it).
using ColumnList = std::vector<std::pair<std::string, std::string>>;

struct TableInfo {
  std::string tableName;
  std::string tableType;
  ColumnList columns;
};
using TableList = std::vector<TableInfo>;
