#pragma once
// The two forms in which a finished query's rows are paged: the JSON document of GetQueryResults
// and the line-per-row body of the streaming endpoint. Both count the header row (the column
// names, for SELECT, EXPLAIN and EXECUTE) as the first row of the first page.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "result_table.h"

namespace quarlo_local {

struct PageContext {
  std::string catalog;
  std::string database;
};

// An opaque token naming a row of one query; another query's token is not accepted.
std::string PageToken(const std::string& query_id, std::size_t offset);
std::optional<std::size_t> ReadPageToken(std::string_view token, const std::string& query_id);

// {"UpdateCount":..,"ResultSet":{"Rows":[..],"ResultSetMetadata":{..}},"NextToken":".."}
std::string QueryResultsPage(const ResultTable& table, const PageContext& context,
                             std::size_t offset, std::size_t count, const std::string& next_token);

// The metadata line, the rows one per line ({"data":[{"varCharValue":".."},{}]}) and, when more
// rows follow, the next token alone on the last line.
std::string StreamPage(const ResultTable& table, const PageContext& context, std::size_t offset,
                       std::size_t count, const std::string& next_token);

}  // namespace quarlo_local
