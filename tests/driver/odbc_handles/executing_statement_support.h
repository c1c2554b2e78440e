#pragma once
// A connected statement whose executions get their result fetchers and parameter literals from
// fakes: every fetcher serves `result_` from memory and records which kind was asked for.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/odbc_handles/connected_statement_support.h"
#include "driver/odbc_handles/execution_services.h"

class ExecutingStatementTest : public ConnectedStatementTest {
 protected:
  struct Result {
    std::vector<Zyl::Quarlo::Model::ColumnInfo> columns;
    Rows rows;
    bool hasResultSet = true;
    int64_t rowCount = -1;
  };
  // What one fetcher was built for.
  struct FetcherRequest {
    std::string kind;
    bool metadataQuery;
  };

  ExecutingStatementTest() {
    ExecutionServices services;
    // The fetchers that may read the result file get the connection's provider.
    const auto storage = [this](const char* kind) {
      return [this, kind](const ResultFetcherInputs& inputs) {
        EXPECT_NE(inputs.provider, nullptr);
        return Build(kind, inputs.context);
      };
    };
    const auto service = [this](const char* kind) {
      return
          [this, kind](const ResultFetcherInputs& inputs) { return Build(kind, inputs.context); };
    };
    services.resultFetchers = {
        {"auto", storage("auto")},
        {"Brelk", storage("Brelk")},
        {"GetQueryResultsStream", service("GetQueryResultsStream")},
        {"GetQueryResults", service("GetQueryResults")},
    };
    services.constructExecutionParameters = [](const std::vector<DataColumn>& cells,
                                               const std::vector<ConversionContext>& bindings) {
      std::vector<std::string> literals;
      for (size_t i = 0; i < cells.size(); ++i) literals.push_back(Literal(cells[i], bindings[i]));
      return literals;
    };
    previousExecution_ = SetExecutionServices(std::move(services));
  }
  ~ExecutingStatementTest() override { SetExecutionServices(previousExecution_); }

  // Enough of a literal to tell the values apart: text quoted, 32-bit integers in decimal.
  static std::string Literal(const DataColumn& cell, const ConversionContext& binding) {
    if (binding.lengthIndicator != nullptr && *binding.lengthIndicator == SQL_NULL_DATA) {
      return "NULL";
    }
    if (!cell.hasValue) return "no value";
    if (const auto* text = std::get_if<std::string>(&cell.value)) return "'" + *text + "'";
    if (const auto* number = std::get_if<int32_t>(&cell.value)) return std::to_string(*number);
    return "other";
  }

  std::unique_ptr<ResultSetFetcherBase> Build(const char* kind, const QueryContext& context) {
    fetchers_.push_back({kind, context.metadataQuery});
    return std::make_unique<MemoryFetcher>(result_.columns, result_.rows, result_.hasResultSet,
                                           result_.rowCount);
  }

  Result result_{{ResultColumn("a", "integer"), ResultColumn("b", "varchar")},
                 {{Cell("1"), Cell("x")}, {Cell("2"), Cell("y")}}};
  std::vector<FetcherRequest> fetchers_;
  ExecutionServices previousExecution_;
};
