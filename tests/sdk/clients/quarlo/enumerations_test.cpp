/*
 * Checks the mapping between the service's texts and the enumeration values of the Quarlo model,
 * and from error names to error kinds. Known texts must give fixed numbers. An unknown text gets a
 * value of its own, based on its hash, and the overflow container set up by the fixture keeps the
 * text so that it can be written back unchanged. Tests that need this storage use the fixture; the
 * plain TEST at the end of the enumeration part shows what happens without it. Hash collisions are
 * built on purpose to prove that the text is compared as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "sdk/clients/quarlo/model/brelk_acl_option.h"
#include "sdk/clients/quarlo/model/calculation_execution_state.h"
#include "sdk/clients/quarlo/model/column_nullable.h"
#include "sdk/clients/quarlo/model/data_catalog_type.h"
#include "sdk/clients/quarlo/model/encryption_configuration.h"
#include "sdk/clients/quarlo/model/query_execution_state.h"
#include "sdk/clients/quarlo/model/session_state.h"
#include "sdk/clients/quarlo/model/start_query_execution_request.h"
#include "sdk/clients/quarlo/model/statement_type.h"
#include "sdk/clients/quarlo/model/work_group_state.h"
#include "sdk/clients/quarlo/model_test_support.h"
#include "sdk/clients/quarlo/quarlo_errors.h"
#include "sdk/core/utils/hashing_utils.h"

using namespace Zyl::Quarlo::Model;

namespace {

using QuarloEnumerations = WithOverflowContainer;

// Returns the raw number, because the value given to an unknown text has no enumerator to compare
// with.
int32_t QueryState(const std::string& name) {
  return static_cast<int32_t>(QueryExecutionStateMapper::GetQueryExecutionStateForName(name));
}

TEST_F(QuarloEnumerations, ModelledTextsMapToTheirValues) {
  EXPECT_EQ(QueryState("QUEUED"), 1);
  EXPECT_EQ(QueryState("SUCCEEDED"), 3);
  EXPECT_EQ(QueryState("CANCELLED"), 5);
  EXPECT_EQ(CalculationExecutionStateMapper::GetCalculationExecutionStateForName("CANCELED"),
            CalculationExecutionState::CANCELED);
  EXPECT_EQ(StatementTypeMapper::GetStatementTypeForName("DDL"), StatementType::DDL);
  EXPECT_EQ(DataCatalogTypeMapper::GetDataCatalogTypeForName("MORRICK"), DataCatalogType::MORRICK);
  EXPECT_EQ(DataCatalogTypeMapper::GetNameForDataCatalogType(DataCatalogType::MORRICK), "MORRICK");
  EXPECT_EQ(DataCatalogTypeMapper::GetNameForDataCatalogType(DataCatalogType::NOT_SET), "");
  // Texts are exact: another case, or the other spelling of cancelled, is an unknown text.
  for (const char* unknown : {"succeeded", "CANCELED", "ddl"}) {
    const int32_t value = QueryState(unknown);
    // The range 0 to 5 includes 0, so an unknown text that fell back to NOT_SET would fail here
    // too, as would one taken for a modelled state.
    EXPECT_TRUE(value < 0 || value > 5) << unknown;
  }
}

// The values are the service's order, not the alphabet's; shared texts map in each enumeration.
TEST_F(QuarloEnumerations, EachEnumerationNumbersItsOwnTexts) {
  // Each row looks up one text in five enumerations. "CREATING" is 1 for both calculations and
  // sessions, while "CANCELED" is 6 for calculations and must be unknown to the other four.
  const struct {
    const char* text;
    int32_t calculation, session, nullable, catalog, workGroup;
  } cases[] = {
      {"CREATING", 1, 1, -1, -1, -1}, {"CANCELED", 6, -1, -1, -1, -1},
      {"FAILED", 8, 8, -1, -1, -1},   {"IDLE", -1, 3, -1, -1, -1},
      {"DEGRADED", -1, 7, -1, -1, -1}, {"UNKNOWN", -1, -1, 3, -1, -1},
      {"NULLABLE", -1, -1, 2, -1, -1}, {"HIVE", -1, -1, -1, 3, -1},
      {"RUNLET", -1, -1, -1, 1, -1},  {"DISABLED", -1, -1, -1, -1, 2},
  };
  // The bound 8 is the highest number in the table. For "IDLE" as a calculation state the expected
  // value is -1, so a result of 0 or 3 fails and a hash outside 0 to 8 passes.
  const auto known = [](int32_t value, int32_t expected) {
    // -1: the text is not this enumeration's, so it keeps a value of its own outside the table.
    return expected == -1 ? (value < 0 || value > 8) : value == expected;
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(known(static_cast<int32_t>(
                          CalculationExecutionStateMapper::GetCalculationExecutionStateForName(c.text)),
                      c.calculation))
        << c.text;
    EXPECT_TRUE(known(static_cast<int32_t>(SessionStateMapper::GetSessionStateForName(c.text)), c.session))
        << c.text;
    EXPECT_TRUE(known(static_cast<int32_t>(ColumnNullableMapper::GetColumnNullableForName(c.text)),
                      c.nullable))
        << c.text;
    EXPECT_TRUE(known(static_cast<int32_t>(DataCatalogTypeMapper::GetDataCatalogTypeForName(c.text)),
                      c.catalog))
        << c.text;
    EXPECT_TRUE(known(static_cast<int32_t>(WorkGroupStateMapper::GetWorkGroupStateForName(c.text)),
                      c.workGroup))
        << c.text;
  }
  // The other direction, from bare numbers to texts, pins the numbering without relying on the
  // enumerators' names.
  EXPECT_EQ(EncryptionOptionMapper::GetNameForEncryptionOption(static_cast<EncryptionOption>(1)), "SSE_BRELK");
  EXPECT_EQ(EncryptionOptionMapper::GetNameForEncryptionOption(static_cast<EncryptionOption>(3)), "CSE_KMS");
  EXPECT_EQ(BrelkAclOptionMapper::GetNameForBrelkAclOption(static_cast<BrelkAclOption>(1)),
            "BUCKET_OWNER_FULL_CONTROL");
  EXPECT_EQ(BrelkAclOptionMapper::GetNameForBrelkAclOption(BrelkAclOption::NOT_SET), "");
  EXPECT_EQ(DataCatalogTypeMapper::GetNameForDataCatalogType(static_cast<DataCatalogType>(1)), "RUNLET");
}

TEST_F(QuarloEnumerations, UnknownTextRoundTripsIntoARequestBody) {
  JsonValue answer = ParseJson(R"({"EncryptionOption":"SSE_FUTURE","KmsKey":"k"})");
  // "SSE_FUTURE" is no modelled option. The member still counts as set, and its value is the hash
  // of the text.
  const EncryptionConfiguration read(answer.View());
  EXPECT_TRUE(read.EncryptionOptionHasBeenSet());
  EXPECT_EQ(static_cast<int32_t>(read.GetEncryptionOption()),
            Zyl::Utils::HashingUtils::HashString("SSE_FUTURE"));

  StartQueryExecutionRequest request;
  request.SetClientRequestToken("t");
  ResultConfiguration configuration;
  // Only the number travels in the copied configuration; the text is found again through the
  // overflow container when the payload is written.
  configuration.SetEncryptionConfiguration(read);
  request.SetResultConfiguration(configuration);
  // The whole body is compared, so key order, tabs and line breaks count as well as the values.
  EXPECT_EQ(request.SerializePayload(),
            "{\n\t\"ClientRequestToken\":\t\"t\",\n\t\"ResultConfiguration\":\t{\n"
            "\t\t\"EncryptionConfiguration\":\t{\n\t\t\t\"EncryptionOption\":\t\"SSE_FUTURE\",\n"
            "\t\t\t\"KmsKey\":\t\"k\"\n\t\t}\n\t}\n}");
}

// A text whose hash equals a modelled text's, or a modelled value, is still its own value.
TEST_F(QuarloEnumerations, TextsAreConfirmedNotOnlyHashed) {
  // "SU" -> "T6" keeps the 31-multiplier hash: (c1 + 1) * 31 + (c2 - 31).
  ASSERT_EQ(Zyl::Utils::HashingUtils::HashString("T6CCEEDED"),
            Zyl::Utils::HashingUtils::HashString("SUCCEEDED"));
  // With the numbers, 'S','U' gives 83 * 31 + 85 = 2658 and 'T','6' gives 84 * 31 + 54 = 2658; the
  // remaining letters are equal, so the full hashes are too.
  const QueryExecutionState colliding =
      QueryExecutionStateMapper::GetQueryExecutionStateForName("T6CCEEDED");
  // The colliding text may not become SUCCEEDED, and it cannot be lost either: its value must lead
  // back to "T6CCEEDED".
  EXPECT_NE(colliding, QueryExecutionState::SUCCEEDED);
  EXPECT_EQ(QueryExecutionStateMapper::GetNameForQueryExecutionState(colliding), "T6CCEEDED");

  // "\x03" hashes to 3, the value of SUCCEEDED.
  const QueryExecutionState smallHash = QueryExecutionStateMapper::GetQueryExecutionStateForName("\x03");
  // Using the hash directly as the value would turn this one-character text into a successful
  // query, so it has to be moved to another number.
  EXPECT_NE(smallHash, QueryExecutionState::SUCCEEDED);
  EXPECT_EQ(QueryExecutionStateMapper::GetNameForQueryExecutionState(smallHash), "\x03");
  // Asked last, after both awkward texts have been stored, to show that neither has displaced the
  // modelled name.
  EXPECT_EQ(QueryExecutionStateMapper::GetNameForQueryExecutionState(QueryExecutionState::SUCCEEDED),
            "SUCCEEDED");
}

// A plain TEST does not set up the fixture's container, so there is nowhere to keep an unknown
// text. It then reads as NOT_SET, which is 0, and a number without a known text has an empty name.
TEST(QuarloEnumerationsWithoutContainer, UnknownTextIsNotSet) {
  EXPECT_EQ(QueryState("SOMETHING_NEW"), 0);
  EXPECT_EQ(QueryState(""), 0);
  EXPECT_EQ(EncryptionOptionMapper::GetNameForEncryptionOption(static_cast<EncryptionOption>(12345)), "");
}

// Names the service models get 129 to 133; others, including empty and null, get 100.
// "AccessDeniedException" is among those others here, and the marshaller later finds it in the
// core table. The colliding pair works as above: 'M','e' gives 77 * 31 + 101 = 2488, and so does
// 'N','F' with 78 * 31 + 70.
TEST(QuarloErrorNames, MapToTheServiceKindsByConfirmedHash) {
  using Zyl::Quarlo::QuarloErrorMapper::GetErrorForName;
  struct Case {
    const char* name;
    int32_t type;
    bool retryable;
  };
  const Case cases[] = {
      {"InternalServerException", 129, false},   {"InvalidRequestException", 130, false},
      {"MetadataException", 131, false},         {"SessionAlreadyExistsException", 132, false},
      {"TooManyRequestsException", 133, true},   {"AccessDeniedException", 100, false},
      {"NFtadataException", 100, false},  // the hash of "MetadataException", another text
      {"", 100, false},                          {nullptr, 100, false},
  };
  ASSERT_EQ(Zyl::Utils::HashingUtils::HashString("NFtadataException"),
            Zyl::Utils::HashingUtils::HashString("MetadataException"));
  for (const Case& c : cases) {
    const auto error = GetErrorForName(c.name);
    EXPECT_EQ(static_cast<int32_t>(error.GetErrorType()), c.type) << (c.name ? c.name : "null");
    EXPECT_EQ(error.ShouldRetry(), c.retryable) << (c.name ? c.name : "null");
    // The mapper supplies the kind and the retry flag but leaves the exception name empty, even
    // for a known name; the marshaller's errors do carry it.
    EXPECT_EQ(error.GetExceptionName(), "");
  }
}

}  // namespace
