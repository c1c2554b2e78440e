#include "result_pages.h"

#include <charconv>

#include "crypto.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

void WriteColumnInfo(JsonWriter& json, const ResultTable& table, const PageContext& context) {
  json.Key("ColumnInfo").BeginArray();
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
}

// One row's cells; the logical row 0 is the header row when the table has one.
template <typename Cell>
void ForEachCell(const ResultTable& table, std::size_t logical_row, Cell&& cell) {
  const std::size_t columns = table.columns.size();
  if (table.header_row && logical_row == 0) {
    std::string escaped;
    for (std::size_t c = 0; c < columns; ++c) {
      escaped.clear();
      AppendJsonEscaped(escaped, table.columns[c].name);
      cell(c, false, std::string_view(escaped));
    }
    return;
  }
  const std::size_t row = logical_row - (table.header_row ? 1 : 0);
  for (std::size_t c = 0; c < columns; ++c) {
    cell(c, table.IsNull(row, c), table.EscapedText(row, c));
  }
}

std::size_t EstimatedBytes(const ResultTable& table, std::size_t count) {
  const std::size_t rows = table.RowCount();
  const std::size_t per_row = rows == 0 ? 64 : table.StoredBytes() / rows + table.columns.size() * 24;
  return 512 + table.columns.size() * 200 + per_row * count;
}

}  // namespace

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
    if (result.ec != std::errc() || result.ptr != token.data() + i + 2) {
      return std::nullopt;
    }
    text.push_back(static_cast<char>(value));
  }
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || text.substr(0, colon) != query_id) {
    return std::nullopt;
  }
  std::size_t offset = 0;
  const char* digits = text.data() + colon + 1;
  const auto result = std::from_chars(digits, text.data() + text.size(), offset);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size() || colon + 1 == text.size()) {
    return std::nullopt;
  }
  return offset;
}

std::string QueryResultsPage(const ResultTable& table, const PageContext& context,
                             std::size_t offset, std::size_t count, const std::string& next_token) {
  std::string out;
  out.reserve(EstimatedBytes(table, count));
  JsonWriter json(out);
  json.BeginObject().Key("UpdateCount").Int(table.update_count);
  json.Key("ResultSet").BeginObject().Key("Rows").BeginArray();
  const std::size_t end = std::min(table.LogicalRowCount(), offset + count);
  for (std::size_t row = offset; row < end; ++row) {
    out.append(row == offset ? "{\"Data\":[" : ",{\"Data\":[");
    ForEachCell(table, row, [&](std::size_t c, bool is_null, std::string_view escaped) {
      if (c != 0) out.push_back(',');
      if (is_null) {
        out.append("{}");
      } else {
        out.append("{\"VarCharValue\":\"");
        out.append(escaped);
        out.append("\"}");
      }
    });
    out.append("]}");
  }
  json.EndArray();
  json.Key("ResultSetMetadata").BeginObject();
  WriteColumnInfo(json, table, context);
  json.EndObject().EndObject();
  if (!next_token.empty()) {
    json.Key("NextToken").String(next_token);
  }
  json.EndObject();
  return out;
}

std::string StreamPage(const ResultTable& table, const PageContext& context, std::size_t offset,
                       std::size_t count, const std::string& next_token) {
  std::string out;
  out.reserve(EstimatedBytes(table, count));
  {
    JsonWriter json(out);
    json.BeginObject();
    WriteColumnInfo(json, table, context);
    json.EndObject();
  }
  out.push_back('\n');
  const std::size_t end = std::min(table.LogicalRowCount(), offset + count);
  for (std::size_t row = offset; row < end; ++row) {
    out.append("{\"data\":[");
    ForEachCell(table, row, [&](std::size_t c, bool is_null, std::string_view escaped) {
      if (c != 0) out.push_back(',');
      if (is_null) {
        out.append("{}");
      } else {
        out.append("{\"varCharValue\":\"");
        out.append(escaped);
        out.append("\"}");
      }
    });
    out.append("]}\n");
  }
  if (!next_token.empty()) {
    out.append(next_token);
    out.push_back('\n');
  }
  return out;
}

}  // namespace quarlo_local
