/*
 * Cuts a window of rows out of a stored result and wraps it as one page, in either of two forms. A
 * page is a head and a tail built in memory around a byte range of the result's file, so the rows
 * are not parsed or rebuilt. Both builders turn the caller's offset and count into stored rows the
 * same way, then hold the table through the page so that the range stays readable. Tokens carry
 * the offset from one page to the next.
 */
#include "result_pages.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "crypto.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

void WriteColumnInfo(JsonWriter& json, const ResultTable& table, const PageContext& context) {
  json.Key("ColumnInfo");
  // A ready text in the table is used as it stands, and `context` then has no effect.
  if (!table.column_info.empty()) {
    json.Raw(table.column_info);
    return;
  }
  json.Raw(ColumnInfoJson(table, context));
}

}  // namespace

std::string ColumnInfoJson(const ResultTable& table, const PageContext& context) {
  std::string text;
  JsonWriter json(text);
  json.BeginArray();
  for (const ResultColumn& column : table.columns) {
    json.BeginObject()
        .Key("CatalogName").String(context.catalog)
        .Key("SchemaName").String(context.database)
        .Key("TableName").String(column.table_name)
        .Key("Name").String(column.name)
        .Key("Label").String(column.name)
        .Key("Type").String(column.type.name)
        .Key("Precision").Int(column.type.precision)
        .Key("Scale").Int(column.type.scale)
        .Key("Nullable").String("UNKNOWN")
        .Key("CaseSensitive").Bool(column.type.case_sensitive)
        .EndObject();
  }
  json.EndArray();
  return text;
}

namespace {

// The stored rows of logical rows [offset, offset + count), and whether the header row leads.
struct Slice {
  bool header = false;
  std::size_t first = 0;
  std::size_t end = 0;
};

// Logical rows count the header as row 0, stored rows do not. With a header and 6 logical rows,
// offset 0 and count 3 give the header and stored rows [0, 2); offset 3 and count 3 give [2, 5).
Slice SliceOf(const ResultTable& table, std::size_t offset, std::size_t count) {
  const std::size_t logical_end = std::min(table.LogicalRowCount(), offset + count);
  Slice slice;
  const std::size_t shift = table.header_row ? 1 : 0;
  slice.header = table.header_row && offset == 0 && logical_end > 0;
  // Taking the maximum first keeps the unsigned subtraction from wrapping when the value is 0.
  slice.first = std::max(offset, shift) - shift;
  slice.end = std::max(logical_end, shift) - shift;
  // An offset past the last row yields an empty slice, not a reversed one.
  if (slice.first > slice.end) slice.first = slice.end;
  return slice;
}

}  // namespace

std::string PageBody::Text() const {
  std::string text = head;
  text.resize(head.size() + rows.length);
  if (rows.length > 0 && !rows.file->Read(rows.offset, text.data() + head.size(), rows.length)) {
    throw std::runtime_error("cannot read the rows of a result");
  }
  text.append(tail);
  return text;
}

ServiceResponse PageResponse(PageBody page, std::string_view content_type) {
  // Moved to its final place before the pieces are made, since they refer to its strings; `owner`
  // keeps it alive with the response.
  auto owned = std::make_shared<PageBody>(std::move(page));
  ServiceResponse response;
  response.content_type = std::string(content_type);
  response.pieces = {BodyPiece{owned->head},
                     BodyPiece{{}, owned->rows.file, owned->rows.offset, owned->rows.length},
                     BodyPiece{owned->tail}};
  response.owner = owned;
  return response;
}

std::string PageToken(const std::string& query_id, std::size_t offset) {
  return HexEncode(query_id + ":" + std::to_string(offset));
}

std::optional<std::size_t> ReadPageToken(std::string_view token, const std::string& query_id) {
  if (token.size() % 2 != 0 || token.size() > 256) {
    return std::nullopt;
  }
  std::string text;
  for (std::size_t i = 0; i < token.size(); i += 2) {
    unsigned value = 0;
    const auto result = std::from_chars(token.data() + i, token.data() + i + 2, value, 16);
    // from_chars succeeds on a valid prefix, as for "4g", so the end pointer must be checked as
    // well.
    if (result.ec != std::errc() || result.ptr != token.data() + i + 2) {
      return std::nullopt;
    }
    text.push_back(static_cast<char>(value));
  }
  // Splits at the last colon, so an id may hold colons itself: 713a35 decodes to "q:5", row 5 of
  // query "q".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || text.substr(0, colon) != query_id) {
    return std::nullopt;
  }
  std::size_t offset = 0;
  const auto result = std::from_chars(text.data() + colon + 1, text.data() + text.size(), offset);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return offset;
}

PageBody QueryResultsPage(std::shared_ptr<const ResultTable> table, const PageContext& context,
                          std::size_t offset, std::size_t count, const std::string& next_token) {
  PageBody page;
  const Slice slice = SliceOf(*table, offset, count);
  page.head = "{\"UpdateCount\":" + std::to_string(table->update_count) +
              ",\"ResultSet\":{\"Rows\":[";
  if (slice.header) {
    page.head += table->PagedHeader();
    if (slice.first == slice.end) page.head.pop_back();  // no row follows the header's comma
  }
  page.rows = table->PagedRows(slice.first, slice.end);
  JsonWriter json(page.tail);
  page.tail = "],\"ResultSetMetadata\":{";
  WriteColumnInfo(json, *table, context);
  page.tail += "}}";
  if (!next_token.empty()) {
    // The token goes in unescaped, which suits the hex digits PageToken makes.
    page.tail += ",\"NextToken\":\"" + next_token + "\"";
  }
  page.tail += "}";
  // Moved last, as the steps above still read through `table`; `page.rows` points into the table
  // itself, which stays where it is.
  page.table = std::move(table);
  return page;
}

PageBody StreamPage(std::shared_ptr<const ResultTable> table, const PageContext& context,
                    std::size_t offset, std::size_t count, const std::string& next_token) {
  PageBody page;
  const Slice slice = SliceOf(*table, offset, count);
  {
    JsonWriter json(page.head);
    json.BeginObject();
    WriteColumnInfo(json, *table, context);
    json.EndObject();
  }
  page.head.push_back('\n');
  if (slice.header) {
    page.head += table->StreamedHeader();
  }
  page.rows = table->StreamedRows(slice.first, slice.end);
  if (!next_token.empty()) {
    page.tail = next_token + "\n";
  }
  page.table = std::move(table);
  return page;
}

}  // namespace quarlo_local
