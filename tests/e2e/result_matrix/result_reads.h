#pragma once
// The ways an application reads a result, each comparing every cell it reads with the reference
// read of the same source. A read reports what differs, one line per finding naming the row
// (from 1) and the column.
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "cell_expectations.h"
#include "result_sources.h"

namespace quarlo::testing {

using Findings = std::vector<std::string>;

struct ResultRead {
  std::string name;
  // Reads whose calls grow with each value's length (values in small parts) skip large sources.
  bool forLarge = true;
  // Produces the source on `stmt`, a statement of its own connection, and reads it.
  std::function<void(SQLHSTMT stmt, const ResultSource& source, const ReferenceResult& reference,
                     Findings& findings)>
      read;
};

const std::vector<ResultRead>& ResultReads();

// The reference read of `source` on `stmt`; what stops it goes to `findings`.
ReferenceResult ReadReference(SQLHSTMT stmt, const ResultSource& source, Findings& findings);

// Quoted and with control characters escaped, so that a finding stays on one line.
std::string Shown(const std::string& text);
std::string ReturnName(SQLRETURN rc);

// "SQLSTATE message" of each diagnostic record of the statement.
std::vector<std::string> StatementRecords(SQLHSTMT stmt);

}  // namespace quarlo::testing
