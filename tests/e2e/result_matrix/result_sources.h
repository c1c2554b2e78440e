#pragma once
// The results the matrix reads: queries through each of the three fetchers, every catalog
// function, and the fixture database they read from.
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

namespace quarlo::testing {

// A cell whose text the service fixes, whatever read the driver's reference gives.
struct KnownCell {
  size_t row;     // from 0
  size_t column;  // from 1
  std::string text;
};

struct ResultSource {
  std::string name;
  // Connection string keys of the statement that reads the source; the reference read always
  // goes through the paged fetcher, so the other fetchers are held to its answers.
  std::string connection;
  // Produces the result on `stmt`, through the narrow or the wide form of the call.
  std::function<SQLRETURN(SQLHSTMT stmt, bool wide)> run;
  // More than a thousand rows: read only the ways whose cost does not grow with each value's
  // length.
  bool large = false;
  std::vector<KnownCell> known;
};

const std::vector<ResultSource>& ResultSources();

// The three fetchers of a query's result, each with the connection keys that choose it.
struct MatrixFetcher {
  std::string name;
  std::string connection;
};
const std::vector<MatrixFetcher>& MatrixFetchers();

// Writes the databases the sources read into `folder` ("<database>.db" files).
void WriteMatrixDatabases(const std::string& folder);

}  // namespace quarlo::testing
