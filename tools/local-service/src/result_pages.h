#pragma once
// The two forms in which a finished query's rows are paged: the JSON document of GetQueryResults
// and the line-per-row body of the streaming endpoint. Both count the header row (the column
// names, for SELECT, EXPLAIN and EXECUTE) as the first row of the first page.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result_table.h"
#include "service_response.h"

namespace quarlo_local {

struct PageContext {
  std::string catalog;
  std::string database;
};

// The "ColumnInfo" array of the table's columns, as every page of it carries it.
std::string ColumnInfoJson(const ResultTable& table, const PageContext& context);

// An opaque token naming a row of one query; another query's token is not accepted.
std::string PageToken(const std::string& query_id, std::size_t offset);
std::optional<std::size_t> ReadPageToken(std::string_view token, const std::string& query_id);

// A page as the pieces it is sent in: `rows` is a range of the table's file, which `table` keeps.
struct PageBody {
  std::shared_ptr<const ResultTable> table;
  std::string head;
  FileBytes rows;
  std::string tail;

  std::size_t Size() const { return head.size() + rows.length + tail.size(); }
  std::string Text() const;
};

// The page as an answer whose body is sent from the pieces without copying them.
ServiceResponse PageResponse(PageBody page, std::string_view content_type);

// {"UpdateCount":..,"ResultSet":{"Rows":[..],"ResultSetMetadata":{..}},"NextToken":".."}
PageBody QueryResultsPage(std::shared_ptr<const ResultTable> table, const PageContext& context,
                          std::size_t offset, std::size_t count, const std::string& next_token);

// The metadata line, the rows one per line ({"data":[{"varCharValue":".."},{}]}) and, when more
// rows follow, the next token alone on the last line.
PageBody StreamPage(std::shared_ptr<const ResultTable> table, const PageContext& context,
                    std::size_t offset, std::size_t count, const std::string& next_token);

}  // namespace quarlo_local
