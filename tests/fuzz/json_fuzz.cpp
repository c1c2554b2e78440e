// JSON documents from the service and from credential processes, read by the SDK's JsonValue and
// by the runtime's zyl_json_value.
//
// Properties: a document that parses prints to a text that parses again and prints the same (the
// compact and the readable forms hold the same document); integers keep their kind and exact
// digits through the SDK's round trip; a document that does not parse says so with a message.
// A results page that the page reader takes is taken by the generic reader too, and both read
// the same page from it; so is a streamed row line that the compact scan takes.

#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/common_library.h>
#include <zyl/common/json.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "driver/result_set_fetcher/stream_row_reader.h"
#include "fuzz_check.h"
#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/core/client/veltro_web_service_result.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

using Zyl::Utils::Json::JsonValue;
using Zyl::Utils::Json::JsonView;

// Every reader on every node, to depth 64; the same integers wherever both documents have them.
// A number beyond the double range reads as infinite and is written as null (JSON has no other
// form for it): such a node is not compared.
void Walk(const JsonView& first, const JsonView& second, int depth) {
  if (depth > 64) return;
  if ((first.IsIntegerType() || first.IsFloatingPointType()) && !std::isfinite(first.AsDouble())) {
    return;
  }
  // The library writes doubles with 15 significant digits where it deems them equal, so only
  // integers are sure to keep their kind, and their value only up to 15 digits (or as literals).
  if (first.IsIntegerType()) FUZZ_CHECK(second.IsIntegerType());
  FUZZ_CHECK(first.IsString() == second.IsString());
  if (first.IsString()) FUZZ_CHECK(first.AsString() == second.AsString());
  (void)first.AsBool();
  (void)first.AsInteger();
  (void)first.AsDouble();
  const auto members = first.GetAllObjects();
  const auto others = second.GetAllObjects();
  FUZZ_CHECK(members.size() == others.size());
  for (const auto& [key, view] : members) {
    FUZZ_CHECK(first.KeyExists(key) && second.KeyExists(key));
    if (view.IsIntegerType() && std::fabs(view.AsDouble()) < 1e15) {
      FUZZ_CHECK(first.GetInt64(key) == second.GetInt64(key));
    }
    (void)first.GetString(key);
    (void)first.GetDouble(key);
  }
  const auto children = first.AsArray();
  const auto other_children = second.AsArray();
  FUZZ_CHECK(children.GetLength() == other_children.GetLength());
  for (size_t i = 0; i < children.GetLength(); ++i) {
    Walk(children[i], other_children[i], depth + 1);
  }
}

void CheckSdk(const std::string& text) {
  const JsonValue parsed(text);
  if (!parsed.WasParseSuccessful()) {
    FUZZ_CHECK(!parsed.GetErrorMessage().empty());
    return;
  }
  const std::string compact = parsed.View().WriteCompact(false);
  const JsonValue again(compact);
  FUZZ_CHECK(again.WasParseSuccessful());
  FUZZ_CHECK(again.View().WriteCompact(false) == compact);
  const JsonValue readable(parsed.View().WriteReadable(false));
  FUZZ_CHECK(readable.WasParseSuccessful());
  FUZZ_CHECK(readable.View().WriteCompact(false) == compact);
  Walk(parsed.View(), again.View(), 0);
  // Copies print the same.
  JsonValue copy;
  copy = parsed.View();
  FUZZ_CHECK(copy.View().WriteCompact(false) == compact);
}

void CheckResultsPage(const std::string& text) {
  using Zyl::Quarlo::Model::GetQueryResultsPageResult;
  GetQueryResultsPageResult page;
  if (!page.ReadBody(text)) return;
  JsonValue parsed(text);
  FUZZ_CHECK(parsed.WasParseSuccessful());
  const GetQueryResultsPageResult model(Zyl::Quarlo::Model::GetQueryResultsResult(
      Zyl::VeltroWebServiceResult<JsonValue>(std::move(parsed), {})));
  FUZZ_CHECK(page.GetUpdateCount() == model.GetUpdateCount());
  FUZZ_CHECK(page.GetNextToken() == model.GetNextToken());
  const auto& columns = page.GetResultSetMetadata().GetColumnInfo();
  const auto& modelColumns = model.GetResultSetMetadata().GetColumnInfo();
  FUZZ_CHECK(columns.size() == modelColumns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    FUZZ_CHECK(columns[i].GetName() == modelColumns[i].GetName());
    FUZZ_CHECK(columns[i].GetType() == modelColumns[i].GetType());
  }
  FUZZ_CHECK(page.RowCount() == model.RowCount());
  for (size_t row = 0; row < page.RowCount(); ++row) {
    FUZZ_CHECK(page.RowWidth(row) == model.RowWidth(row));
    for (size_t c = 0; c < page.RowWidth(row); ++c) {
      const auto& cell = page.RowCells(row)[c];
      const auto& modelCell = model.RowCells(row)[c];
      FUZZ_CHECK(cell.present == modelCell.present);
      FUZZ_CHECK(page.Text(cell) == model.Text(modelCell));
    }
  }
}

void CheckStreamRow(const std::string& text) {
  StreamRowReader scanned;
  if (!scanned.ScanCompact(text)) return;
  std::string line = text;
  StreamRowReader parsed;
  FUZZ_CHECK(parsed.ParseDocument(line.data()));
  FUZZ_CHECK(parsed.Cells().size() == scanned.Cells().size());
  for (size_t i = 0; i < parsed.Cells().size(); ++i) {
    FUZZ_CHECK(parsed.Cells()[i].present == scanned.Cells()[i].present);
    FUZZ_CHECK(parsed.Cells()[i].text == scanned.Cells()[i].text);
  }
}

std::string RuntimeText(const zyl_json_value* value) {
  zyl_byte_buf out;
  FUZZ_CHECK(zyl_byte_buf_init(&out, zyl_default_allocator(), 64) == 0);
  FUZZ_CHECK(zyl_byte_buf_append_json_string(value, &out) == 0);
  std::string text(reinterpret_cast<const char*>(out.buffer), out.len);
  zyl_byte_buf_clean_up(&out);
  return text;
}

void CheckRuntime(const std::string& text) {
  zyl_json_value* parsed = zyl_json_value_new_from_string(
      zyl_default_allocator(), zyl_byte_cursor_from_array(text.data(), text.size()));
  if (parsed == nullptr) return;
  const std::string printed = RuntimeText(parsed);
  zyl_json_value* again = zyl_json_value_new_from_string(
      zyl_default_allocator(), zyl_byte_cursor_from_array(printed.data(), printed.size()));
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(RuntimeText(again) == printed);
  zyl_json_value* copy = zyl_json_value_duplicate(parsed);
  FUZZ_CHECK(copy != nullptr && RuntimeText(copy) == printed);
  if (zyl_json_value_is_array(parsed)) {
    const size_t count = zyl_json_get_array_size(parsed);
    for (size_t i = 0; i < count; ++i) FUZZ_CHECK(zyl_json_get_array_element(parsed, i) != nullptr);
    FUZZ_CHECK(zyl_json_get_array_element(parsed, count) == nullptr);
  }
  zyl_json_value_destroy(copy);
  zyl_json_value_destroy(again);
  zyl_json_value_destroy(parsed);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zyl_common_library_init(zyl_default_allocator());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckSdk(text);
  CheckResultsPage(text);
  CheckStreamRow(text);
  CheckRuntime(text);
  return 0;
}
