#pragma once
// Answers of the query service as the model's readers receive them.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "sdk/clients/quarlo/model/get_query_results_page_result.h"
#include "sdk/core/http/http_types.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/json/json_value.h"
#include "sdk/core/client/veltro_web_service_result.h"

using Zyl::Utils::Json::JsonValue;
using ServiceResult = Zyl::VeltroWebServiceResult<JsonValue>;

inline JsonValue ParseJson(const std::string& text) {
  JsonValue value(text);
  EXPECT_TRUE(value.WasParseSuccessful()) << text;
  return value;
}

// A shape read from a document; the shape keeps nothing of the document.
template <typename Shape>
Shape Read(const std::string& text) {
  JsonValue document = ParseJson(text);
  return Shape(document.View());
}

inline ServiceResult Answer(const std::string& text, Zyl::Http::HeaderValueCollection headers = {}) {
  return ServiceResult(ParseJson(text), headers);
}

// Unknown enumeration texts are kept only while the SDK's overflow container exists.
class WithOverflowContainer : public ::testing::Test {
 protected:
  WithOverflowContainer() { Zyl::InitEnumOverflowContainer(); }
  ~WithOverflowContainer() override { Zyl::CleanupEnumOverflowContainer(); }
};

// The page as one text: update count, token, columns, then each row's cells.
inline std::string DescribeResultsPage(const Zyl::Quarlo::Model::GetQueryResultsPageResult& page) {
  std::string text = std::to_string(page.GetUpdateCount()) + " token=" + page.GetNextToken() + " columns=";
  for (const Zyl::Quarlo::Model::ColumnInfo& column : page.GetResultSetMetadata().GetColumnInfo()) {
    text += column.GetName() + ":" + column.GetType() + ":" + std::to_string(column.GetPrecision()) + ",";
  }
  for (size_t row = 0; row < page.RowCount(); ++row) {
    text += "\n[";
    for (size_t c = 0; c < page.RowWidth(row); ++c) {
      const Zyl::Quarlo::Model::PageCell& cell = page.RowCells(row)[c];
      text += cell.present ? "'" + std::string(page.Text(cell)) + "'," : "NULL,";
    }
    text += "]";
  }
  return text;
}
