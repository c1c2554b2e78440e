#pragma once
// Fetchers over the scripted query service, on a statement of their own: results pages and
// streamed bodies made from rows of optional texts, and the rows a fetcher hands out.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "driver/connection_settings.h"
#include "driver/odbc_handles/statement_test_support.h"
#include "driver/query/query_context.h"
#include "driver/query/scripted_service_calls.h"
#include "driver/result_set_fetcher/result_set_base.h"

// "name" or "name type" (varchar when no type is given).
inline Zyl::Quarlo::Model::ColumnInfo ColumnOf(const std::string& described) {
  const size_t blank = described.find(' ');
  if (blank == std::string::npos) return ResultColumn(described, "varchar");
  return ResultColumn(described.substr(0, blank), described.substr(blank + 1));
}

// A results page: its rows (an absent cell is a datum without value), columns and token.
inline QueryServiceCalls::ResultsOutcome Page(const std::vector<std::string>& columns,
                                              const Rows& rows, const std::string& nextToken = "",
                                              int64_t updateCount = 0) {
  Zyl::Quarlo::Model::ResultSetMetadata metadata;
  std::vector<Zyl::Quarlo::Model::ColumnInfo> infos;
  for (const std::string& described : columns) infos.push_back(ColumnOf(described));
  metadata.SetColumnInfo(infos);
  std::vector<Zyl::Quarlo::Model::Row> pageRows;
  for (const auto& cells : rows) {
    std::vector<Zyl::Quarlo::Model::Datum> data;
    for (const Cell& cell : cells) {
      Zyl::Quarlo::Model::Datum datum;
      if (cell) datum.SetVarCharValue(*cell);
      data.push_back(datum);
    }
    Zyl::Quarlo::Model::Row row;
    row.SetData(data);
    pageRows.push_back(row);
  }
  Zyl::Quarlo::Model::ResultSet set;
  set.SetRows(pageRows);
  set.SetResultSetMetadata(metadata);
  Zyl::Quarlo::Model::GetQueryResultsResult result;
  result.SetResultSet(set);
  result.SetNextToken(nextToken);
  result.SetUpdateCount(updateCount);
  return result;
}

// The metadata line of a streamed page.
inline std::string MetadataLine(const std::vector<std::string>& columns) {
  std::string line = R"({"ColumnInfo":[)";
  for (size_t i = 0; i < columns.size(); ++i) {
    const Zyl::Quarlo::Model::ColumnInfo column = ColumnOf(columns[i]);
    line += (i > 0 ? "," : "") + std::string(R"({"Name":")") + column.GetName() +
            R"(","Type":")" + column.GetType() + "\"}";
  }
  return line + "]}\n";
}

// One row line; an absent cell is an element without value.
inline std::string RowLine(const std::vector<Cell>& cells) {
  std::string line = R"({"data":[)";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ",";
    line += cells[i] ? R"({"varCharValue":")" + *cells[i] + "\"}" : "{}";
  }
  return line + "]}\n";
}

inline QueryServiceCalls::StreamOutcome StreamPage(const std::string& body,
                                                   int64_t updateCount = 0) {
  return std::shared_ptr<ResultStreamPage>(std::make_shared<TextStreamPage>(body, updateCount));
}

class FetcherTest : public StatementTest {
 protected:
  FetcherTest() {
    settings_.SetDefaults();
    context_.queryExecutionId = "q-1";
    context_.statementType = "SELECT";
  }

  // The rows the fetcher hands out until SQL_NO_DATA, each cell as its text or absent.
  static Rows ReadAll(ResultSetFetcherBase& fetcher) {
    Rows rows;
    while (fetcher.FetchNextRow() == SQL_SUCCESS) {
      std::vector<Cell> row;
      for (const DataColumn& cell : fetcher.DataColumns()) {
        row.push_back(cell.hasValue ? Cell(std::get<std::string>(cell.value)) : std::nullopt);
      }
      rows.push_back(row);
    }
    return rows;
  }

  // The statement's diagnostics header, which the fetchers write.
  const DiagnosticManager& Diagnostics() const { return *stmt_; }

  ScriptedServiceCalls calls_;
  ConnectionSettings settings_;
  QueryContext context_;
};
