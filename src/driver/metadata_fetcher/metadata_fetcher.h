#pragma once
// The result set of a catalog function: computed whole while it is constructed, described (the
// statement applies the description to its IRD), then served row by row through the same fetch
// path as a query result.

#include <cstdint>
#include <string_view>
#include <vector>

#include "driver/conversion/column.h"
#include "driver/metadata_fetcher/metadata_columns.h"
#include "driver/result_set_fetcher/result_set_base.h"

class ConnectionSettings;
class QuarloClient;
struct MetadataSearchPatterns;
struct QueryContext;

using MetadataRow = std::vector<DataColumn>;

// Derived classes fill the rows and declare their columns, then call Build() from their own
// constructor (a base constructor cannot reach their steps).
class MetadataFetcher : public ResultSetFetcherBase {
 public:
  ~MetadataFetcher() override;

  void KeepTakenRows(uint64_t rows) override;
  void ReturnTakenRows(uint64_t rows) override;

 protected:
  // Keeps the references; the patterns only until Build() returns.
  MetadataFetcher(QuarloClient& client, ConnectionSettings& settings, QueryContext& context,
                  const MetadataSearchPatterns& patterns);

  // Rows first, then the description: a failure while the rows are read describes nothing.
  void Build();
  // Fills rows_ (through AppendRow).
  virtual void PrepareDataSourceResultSet() = 0;
  // Declares the columns through InitializeMetadata.
  virtual void InitializeDataSourceMetadata() = 0;

  // One cell per ODBC 3 column, each of its column's type and NULL.
  static MetadataRow MakeTemplateRow(const MetadataLayouts& layouts);
  // Appends a copy: cells the caller does not write again keep their values for the next row.
  void AppendRow(const MetadataRow& row) { rows_.push_back(row); }

  // Describes the columns of the application's ODBC version's layout.
  void InitializeMetadata(const MetadataLayouts& layouts);
  void InitializeTablesMetadata();

  bool IsOdbc2() const;

  QuarloClient& client_;
  ConnectionSettings& settings_;
  const MetadataSearchPatterns& patterns_;
  int64_t odbcVersion_ = 0;

 private:
  bool MoveToNextRow() override;
  void GetNextResultBlock() override {}
  void ProccessCurrentLine() override;
  bool HasMoreData() const override { return false; }

  std::vector<MetadataRow> rows_;
  // The row in the cells, and the one the next fetch takes.
  size_t current_ = 0;
  size_t next_ = 0;
};

// Cell writers of catalog rows. A text goes only into a text cell and an integer only into a
// numeric one (SqlException HY000 "Failed to assign data, data types do not match!").
void SetCellValue(DataColumn& cell, std::string_view text);
void SetCellValue(DataColumn& cell, int32_t number);
inline void SetCellNull(DataColumn& cell) { cell.hasValue = false; }
