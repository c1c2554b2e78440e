// The service's SQL as clients write it: names qualified with their catalog, and typed literals
// that compare with the stored values by value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Runs statements through the whole service against the bundled sample and turns the outcome into
// plain values: the ids of the matching rows, or the text of the failure.
class SqlFormsTest : public ServiceTest {
 protected:
  // The ids of all_types rows that meet `condition`, in order.
  std::vector<std::string> IdsWhere(const std::string& condition, const std::string& extra = "") {
    // Uses StartQuery and not RunQuery, which expects success, so that a failed query can come
    // back as a value.
    const std::string id =
        client->StartQuery("SELECT id FROM all_types WHERE " + condition + " ORDER BY id", extra);
    const Reply reply = client->WaitForQuery(id);
    // A failure becomes a single entry with its reason. It cannot be mistaken for a query without
    // matches, and the reason shows when the ids are compared.
    if (Status(reply).GetString("State") != "SUCCEEDED") {
      return {"<failed> " + Status(reply).GetString("StateChangeReason").value_or("")};
    }
    std::vector<std::string> ids;
    const Table rows = Rows(Results(id));
    // The first row holds the column name, so the ids begin at index 1; a query without matches
    // returns only that row and gives an empty list.
    for (std::size_t i = 1; i < rows.size(); ++i) ids.push_back(rows[i][0]);
    return ids;
  }

  // The reason a query failed with, after its error type; "" when it did not fail.
  std::string Failure(const std::string& sql) {
    const Reply reply = client->WaitForQuery(client->StartQuery(sql));
    const JsonView status = Status(reply);
    if (status.GetString("State") != "FAILED") return "";
    // Joins the number and the reason, as in "1006 CATALOG_NOT_FOUND: ...", so one comparison
    // checks both. A reply without the number shows as 0.
    return std::to_string(status.GetObject("QuarloError").GetInt("ErrorType").value_or(0)) + " " +
           status.GetString("StateChangeReason").value_or("");
  }
};

TEST_F(SqlFormsTest, NamesQualifiedWithACatalogReadTheTable) {
  // The condition is never true, so the answer tells whether the name was resolved and which
  // columns it has, whatever rows the table holds.
  const Reply empty = Results(
      client->RunQuery(R"(SELECT * FROM "ZylDataCatalog"."default"."all_types" WHERE 0 = 1)"));
  ASSERT_EQ(Rows(empty).size(), 1u);  // the header row only
  EXPECT_EQ(Rows(empty)[0].size(), 15u);

  // The catalog may be in any letter case, quoted or bare, with blanks around the dots or left
  // out. The last case also names a column by all four parts.
  const struct {
    const char* sql;
    const char* value;
  } cases[] = {
      {"SELECT count(*) FROM zyldatacatalog.default.numbers", "100"},
      {"SELECT count(*) FROM default.numbers", "100"},
      {R"(SELECT count(*) FROM ZYLDATACATALOG."shop".customers)", "4"},
      {R"(SELECT count(*) FROM "runlet_catalog" . "inventory" . "parts")", "3"},
      {R"(SELECT "ZylDataCatalog"."default"."numbers"."name")"
       R"( FROM "ZylDataCatalog"."default"."numbers" WHERE n = 7)",
       "number 7"},
  };
  for (const auto& c : cases) {
    const Table rows = Rows(Results(client->RunQuery(c.sql)));
    // One header row and one value; an ASSERT, because the next line reads the second row.
    ASSERT_EQ(rows.size(), 2u) << c.sql;
    EXPECT_EQ(rows[1], (std::vector<std::string>{c.value})) << c.sql;
  }

  EXPECT_EQ(Failure(R"(SELECT * FROM "OtherCatalog"."default"."all_types")"),
            "1006 CATALOG_NOT_FOUND: Catalog 'OtherCatalog' does not exist");
  // For an unknown database in a known catalog only the error type is fixed, not the wording.
  EXPECT_EQ(Failure(R"(SELECT * FROM "ZylDataCatalog"."nope"."all_types")").rfind("1006 ", 0), 0u);
}

TEST_F(SqlFormsTest, TypedLiteralsCompareByValue) {
  // A literal has to match however it is written: .1230 finds the stored .123, and a plus sign or
  // leading zero in a decimal does not count. The decimals ending in 788 and 789 differ only in
  // their last digit, so they must not be compared as doubles. An empty list still requires the
  // query to succeed, because a failure would add an entry.
  const struct {
    const char* condition;
    std::vector<std::string> ids;
  } cases[] = {
      {"at = TIMESTAMP '2000-02-29 12:00:00'", {"6"}},
      {"at > TIMESTAMP '2000-02-29 12:00:00'", {"1", "5"}},
      {"at = TIMESTAMP '1970-01-01'", {"3"}},
      {"at = TIMESTAMP '2024-01-31 23:59:59.1230'", {"1"}},
      {"at < TIMESTAMP '2024-01-31 23:59:59.1231' AND at > TIMESTAMP '2024-01-31 23:59:59.1229'",
       {"1"}},
      {"at = CAST('2000-02-29 12:00:00' AS TIMESTAMP)", {"6"}},
      {"day = DATE '2000-2-29'", {"6"}},
      {"day BETWEEN DATE '1970-1-1' AND DATE '2000-02-29'", {"3", "6"}},
      {"price = DECIMAL '12345.670'", {"1"}},
      {"exact = DECIMAL '0.50'", {"6"}},
      {"exact = DECIMAL '+012345678901234567890123456789.123456789'", {"1"}},
      {"exact > DECIMAL '12345678901234567890123456789.123456788'", {"1", "5"}},
      {"exact = DECIMAL '99999999999999999999999999999.999999998'", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IdsWhere(c.condition), c.ids) << c.condition;
  }
  // The driver sends its parameters as such literals.
  EXPECT_EQ(IdsWhere("at = ?", R"("ExecutionParameters":["TIMESTAMP '2000-02-29 12:00:00'"])"),
            (std::vector<std::string>{"6"}));
}

// A date is the instant of its midnight wherever it meets a timestamp, and a cast of a column
// writes the value in the one form of its type.
TEST_F(SqlFormsTest, DatesAndTimestampsCompareAsInstants) {
  // The day 2024-01-31 is its midnight, so a timestamp one millisecond later no longer equals it.
  // "at <= DATE '1970-01-01'" takes row 3, which is exactly that midnight, and row 4, which is
  // earlier. Row 2 has NULL in both columns, so even "CAST(at AS DATE) = day" leaves it out.
  const struct {
    const char* condition;
    const char* parameter;  // the one execution parameter, as the driver writes it; or null
    std::vector<std::string> ids;
  } cases[] = {
      {"day = TIMESTAMP '2024-01-31 00:00:00'", nullptr, {"1"}},
      {"day = TIMESTAMP '2024-01-31 00:00:00.001'", nullptr, {}},
      {"day >= TIMESTAMP '2000-02-29 00:00:00'", nullptr, {"1", "5", "6"}},
      {"at <= DATE '1970-01-01'", nullptr, {"3", "4"}},
      {"day = CAST('2024-01-31 00:00:00' AS TIMESTAMP)", nullptr, {"1"}},
      {"day = ?", "CAST('2024-01-31 00:00:00.000' AS TIMESTAMP)", {"1"}},
      {"day BETWEEN ? AND DATE '2000-02-29'",
       "CAST('1970-01-01 00:00:00.000' AS TIMESTAMP)",
       {"3", "6"}},
      {"CAST(day AS TIMESTAMP) = TIMESTAMP '2024-01-31 00:00:00'", nullptr, {"1"}},
      {"CAST(at AS DATE) = DATE '2000-02-29'", nullptr, {"6"}},
      {"CAST(at AS DATE) = day", nullptr, {"1", "3", "4", "5", "6"}},
      {"CAST(CAST(day AS TIMESTAMP(3)) AS DATE) = day", nullptr, {"1", "3", "4", "5", "6"}},
  };
  for (const auto& c : cases) {
    // Without a parameter the member is left out of the request, because an extra parameter would
    // be refused. Quoted turns the SQL text into a JSON string.
    const std::string extra =
        c.parameter == nullptr ? "" : "\"ExecutionParameters\":[" + Quoted(c.parameter) + "]";
    EXPECT_EQ(IdsWhere(c.condition, extra), c.ids) << c.condition;
  }

  const Table cast = Rows(Results(client->RunQuery(
      "SELECT CAST(day AS TIMESTAMP) AS t, CAST(at AS DATE) AS d, CAST(NULL AS TIMESTAMP) AS n "
      "FROM all_types WHERE id IN (1, 2) ORDER BY id")));
  // A cast date gains the time 00:00:00.000 and a cast timestamp loses its time; NULL stays NULL
  // and is no cast error.
  EXPECT_EQ(cast, (Table{{"t", "d", "n"},
                         {"2024-01-31 00:00:00.000", "2024-01-31", "<null>"},
                         {"<null>", "<null>", "<null>"}}));
  // The text comes from a stored row, and the failure has type 1100 with QUERY_FAILED in front.
  // The same cast of a literal, in the next test, has type 1006 and no such prefix.
  EXPECT_EQ(Failure("SELECT CAST(label AS DATE) FROM all_types WHERE id = 1"),
            "1100 QUERY_FAILED: INVALID_CAST_ARGUMENT: Value cannot be cast to date: plain text");
}

TEST_F(SqlFormsTest, LiteralsThatNameNoValueAreRefused) {
  // The refused forms are a day that 2001 does not have, a T between date and time, and an
  // exponent. A typed literal fails with INVALID_LITERAL, a cast of a text with
  // INVALID_CAST_ARGUMENT.
  const struct {
    const char* literal;
    const char* reason;
  } cases[] = {
      {"DATE '2001-02-29'", "1006 INVALID_LITERAL: '2001-02-29' is not a valid DATE literal"},
      {"TIMESTAMP '2000-02-29T12:00:00'",
       "1006 INVALID_LITERAL: '2000-02-29T12:00:00' is not a valid TIMESTAMP literal"},
      {"DECIMAL '1e3'", "1006 INVALID_LITERAL: '1e3' is not a valid DECIMAL literal"},
      {"CAST('yesterday' AS DATE)",
       "1006 INVALID_CAST_ARGUMENT: Value cannot be cast to date: yesterday"},
  };
  for (const auto& c : cases) {
    // The SELECT has no table, so the literal alone must make the query fail; no stored value is
    // involved.
    EXPECT_EQ(Failure(std::string("SELECT ") + c.literal), c.reason) << c.literal;
  }
}

}  // namespace
}  // namespace quarlo_local::testing
