/*
 * Sends JSON operations to a running local query service and checks its replies: error shapes,
 * query states, paging, value types, parameters, writes, cancellation and catalog listings. The
 * usual path is to start a query, poll until it leaves QUEUED and RUNNING, then fetch its rows
 * with Results and Rows. RunQuery covers the first two steps and expects SUCCEEDED, so tests that
 * expect a failure or a cancellation use StartQuery with WaitForQuery instead. Rows are compared
 * as text. Row 0 of a SELECT result is the header row, so data starts at index 1.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

using Table = std::vector<std::vector<std::string>>;

// Call posts each operation to the same path and names it in a header, so the service must choose
// the handler from that header alone.
TEST_F(ServiceTest, DispatchesOnTheTargetAndAnswersUnknownTargetsWithTheErrorShape) {
  const Reply workgroup = client->Call("GetWorkGroup", "{\"WorkGroup\":\"primary\"}");
  // ASSERT rather than EXPECT: the checks below read members that an error body would not have.
  ASSERT_EQ(workgroup.status, 200) << workgroup.body;
  const JsonView group = workgroup.Json().GetObject("WorkGroup");
  EXPECT_EQ(group.GetString("State"), "ENABLED");
  EXPECT_EQ(group.GetObject("Configuration").GetObject("EngineVersion").GetString(
                "EffectiveEngineVersion"),
            "Quarlo engine version 3");
  EXPECT_FALSE(workgroup.Header("x-qorx-requestid").empty());

  // The error name has to appear twice, in the body's __type and in a response header, because a
  // client may read either one.
  const Reply unknown = client->Call("DropEverything", "{}");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.ErrorType(), "UnknownOperationException");
  EXPECT_EQ(unknown.Header("x-qorx-ErrorType"), "UnknownOperationException");
  EXPECT_TRUE(unknown.Json().GetString("Message").has_value());

  const Reply missing = client->Call("GetWorkGroup", "{\"WorkGroup\":\"nobody\"}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.ErrorType(), "InvalidRequestException");

  // A body that does not parse gets its own error type, distinct from the one for well-formed JSON
  // with an unknown workgroup above.
  const Reply not_json = client->Call("GetWorkGroup", "{oops");
  EXPECT_EQ(not_json.ErrorType(), "SerializationException");

  // A page size of 1 forces a second page, which shows that the service lists at least two
  // catalogs.
  const Reply catalogs = client->Call("ListDataCatalogs", "{\"MaxResults\":1}");
  ASSERT_EQ(catalogs.status, 200) << catalogs.body;
  EXPECT_EQ(catalogs.Json().GetArray("DataCatalogsSummary")->size(), 1u);
  const std::string token = catalogs.Json().GetString("NextToken").value_or("");
  ASSERT_FALSE(token.empty());
  // The token is sent back unchanged and without MaxResults, so the rest fits on this page and no
  // further NextToken may follow.
  const Reply second = client->Call("ListDataCatalogs", "{\"NextToken\":" + Quoted(token) + "}");
  EXPECT_EQ(second.Json().GetArray("DataCatalogsSummary")->at(0).GetString("Type"), "RUNLET");
  EXPECT_FALSE(second.Json().Has("NextToken"));
}

TEST_F(ServiceTest, QueryWalksFromQueuedThroughRunningToSucceeded) {
  // The first two values hold the query queued and then running for 300 ms each. With a poll about
  // every 20 ms, each state is seen around 15 times, so none is missed.
  service->SetTiming(QueryTiming{300, 300, 60000});
  const std::string id = client->StartQuery("SELECT 1 AS one");
  std::vector<std::string> states;
  // If the query never finishes, the loop ends after 20 seconds and the comparison of states below
  // fails, instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const Reply reply = client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}");
    const std::string state = Status(reply).GetString("State").value_or("?");
    // Records changes only: polls reading QUEUED, QUEUED, RUNNING leave two entries. A return to
    // an earlier state would add an entry and fail the final comparison.
    if (states.empty() || states.back() != state) states.push_back(state);
    // FAILED ends the loop too, so a broken query is reported at once rather than at the deadline.
    if (state == "SUCCEEDED" || state == "FAILED") {
      const JsonView execution = reply.Json().GetObject("QueryExecution");
      EXPECT_EQ(execution.GetString("StatementType"), "DML");
      EXPECT_EQ(execution.GetString("SubstatementType"), "SELECT");
      EXPECT_EQ(execution.GetObject("QueryExecutionContext").GetString("Database"), "default");
      EXPECT_TRUE(Status(reply).Has("CompletionDateTime"));
      // The bound is 250 rather than the 300 set above, which leaves 50 ms for differences between
      // clocks and timers. A missing statistic reads as 0 and fails.
      EXPECT_GE(execution.GetObject("Statistics").GetInt("QueryQueueTimeInMillis").value_or(0), 250);
      const std::string location =
          execution.GetObject("ResultConfiguration").GetString("OutputLocation").value_or("");
      // The result's location is built from the workgroup name and the query id, so the id must be
      // the one StartQuery returned.
      EXPECT_EQ(location, "brelk://quarlo-local-results/primary/" + id + ".csv");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(states, (std::vector<std::string>{"QUEUED", "RUNNING", "SUCCEEDED"}));
}

TEST_F(ServiceTest, SqlThatCannotRunFailsWithTheServiceErrorShape) {
  // Most of these statements are rejected before any row is read. The abs() case is different: the
  // smallest 64-bit integer has no positive 64-bit counterpart, so the statement is well formed
  // and fails while it is evaluated, with a different error type.
  struct Case {
    const char* sql;
    int error_type;
  };
  const Case cases[] = {
      {"SELEC 1", 1006},
      {"SELECT * FROM no_such_table", 1006},
      {"SELECT 1; SELECT 2", 1006},
      {"ATTACH DATABASE '/tmp/x.db' AS x", 1006},
      {"SELECT * FROM (SELECT 1) WHERE abs(-9223372036854775808) > 0", 1100},
      // A listing of a table that does not exist; the listings' column read opens no other
      // pragma (the database list would name the service's files).
      {"DESCRIBE no_such_table", 1006},
      {"SHOW COLUMNS IN shop.no_such_table", 1006},
      {"SHOW CREATE TABLE no_such_table", 1006},
      {"SELECT * FROM pragma_database_list", 1100},
  };
  for (const Case& c : cases) {
    // StartQuery itself expects status 200, so even SQL that cannot run must be accepted and given
    // an id. The failure shows only in the query's status.
    const std::string id = client->StartQuery(c.sql);
    const Reply reply = client->WaitForQuery(id);
    const JsonView status = Status(reply);
    EXPECT_EQ(status.GetString("State"), "FAILED") << c.sql;
    EXPECT_EQ(status.GetObject("QuarloError").GetInt("ErrorType"), c.error_type) << c.sql;
    EXPECT_EQ(status.GetObject("QuarloError").GetInt("ErrorCategory"), 2) << c.sql;
    // A missing reason and an empty one both fail here; the loop's other checks would not notice
    // either.
    EXPECT_FALSE(status.GetString("StateChangeReason").value_or("").empty()) << c.sql;
    // A failed query keeps its id but has no rows, so asking for results is a request error and
    // not an empty page.
    const Reply results = Results(id);
    EXPECT_EQ(results.status, 400) << c.sql;
    EXPECT_EQ(results.ErrorType(), "InvalidRequestException") << c.sql;
  }
}

TEST_F(ServiceTest, PagesResultsWithTheHeaderRowOnTheFirstPage) {
  const std::string id = client->RunQuery("SELECT n, name FROM numbers WHERE n <= 5 ORDER BY n");
  Table all;
  std::string token;
  int pages = 0;
  // The first request carries no token and each later one carries the token of the page before.
  // The limit of 10 pages stops the loop if the service keeps returning tokens.
  do {
    const Reply page = Results(id, "\"MaxResults\":2" +
                                       (token.empty() ? std::string() : ",\"NextToken\":" + Quoted(token)));
    ASSERT_EQ(page.status, 200) << page.body;
    const Table rows = Rows(page);
    // The header row counts towards MaxResults. If it came on top, the first page would hold 3
    // rows and fail here.
    EXPECT_LE(rows.size(), 2u);
    all.insert(all.end(), rows.begin(), rows.end());
    // The column metadata is repeated on each page, so a client can read a later page without
    // keeping the first.
    EXPECT_EQ(page.Json().GetObject("ResultSet").GetObject("ResultSetMetadata").GetArray("ColumnInfo")->size(), 2u);
    token = page.Json().GetString("NextToken").value_or("");
    ++pages;
  } while (!token.empty() && pages < 10);
  // One header and five data rows make 6, so pages of 2 give exactly 3. A token on the last full
  // page would lead to a fourth, empty page and fail this check.
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(all, (Table{{"n", "name"}, {"1", "number 1"}, {"2", "number 2"}, {"3", "number 3"},
                       {"4", "number 4"}, {"5", "number 5"}}));

  // A page of 1000 holds them all; more than 1000 is refused, and so is another query's token.
  EXPECT_EQ(Rows(Results(id)).size(), 6u);
  EXPECT_EQ(Results(id, "\"MaxResults\":1001").ErrorType(), "InvalidRequestException");
  // The header row alone fills a page of 1, so this second query must hand out a token that
  // belongs to it and not to the first query.
  const std::string other = client->RunQuery("SELECT n FROM numbers");
  const std::string other_token =
      Results(other, "\"MaxResults\":1").Json().GetString("NextToken").value_or("");
  EXPECT_EQ(Results(id, "\"NextToken\":" + Quoted(other_token)).ErrorType(),
            "InvalidRequestException");
}

TEST_F(ServiceTest, ReportsServiceTypesAndTheirTexts) {
  const std::string id = client->RunQuery("SELECT * FROM all_types ORDER BY id");
  const Reply page = Results(id);
  // Held in a variable of its own because the loop needs a vector that outlives this statement.
  // Calling value() on a temporary optional in the loop header would leave a reference into a
  // destroyed object under the rules before C++23.
  const auto columns =
      page.Json().GetObject("ResultSet").GetObject("ResultSetMetadata").GetArray("ColumnInfo").value();
  std::vector<std::string> types;
  for (const JsonView& column : columns) types.push_back(column.GetString("Type").value_or(""));
  EXPECT_EQ(types, (std::vector<std::string>{"integer", "boolean", "tinyint", "smallint", "bigint",
                                             "decimal", "decimal", "double", "real", "varchar",
                                             "char", "varchar", "date", "timestamp", "varbinary"}));
  // Result metadata names the type plainly as decimal and gives its size in separate numbers,
  // while the catalog calls write both into one text such as decimal(10,2).
  EXPECT_EQ(columns[5].GetInt("Precision"), 10);
  EXPECT_EQ(columns[5].GetInt("Scale"), 2);
  EXPECT_EQ(columns[6].GetInt("Precision"), 38);
  EXPECT_EQ(columns[9].GetString("TableName"), "all_types");

  const Table rows = Rows(page);
  // A header and six data rows. It is an ASSERT because the checks below index up to rows[6].
  ASSERT_EQ(rows.size(), 7u);
  // The second decimal has 29 integer and 9 fraction digits, which fills a precision of 38. A
  // double keeps about 17 significant digits, so the text matches only if the value never passes
  // through one. Binary values come back as lower-case hex bytes with spaces between them.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "true", "7", "1234", "9000000000", "12345.67",
                                               "12345678901234567890123456789.123456789", "3.5",
                                               "0.25", "plain text", "abc", "first row",
                                               "2024-01-31", "2024-01-31 23:59:59.123",
                                               "0a 1b ff"}));
  // NULL has a text of its own in these rows, which keeps it apart from the empty string checked
  // next.
  EXPECT_EQ(rows[2][1], "<null>");
  EXPECT_EQ(rows[3][9], "");  // an empty text is not NULL
  EXPECT_EQ(rows[4][9], "Grüße, 世界 — ¿qué?");
  // The lowest 64-bit integer: code that negates it to print its digits would overflow.
  EXPECT_EQ(rows[4][4], "-9223372036854775808");
  // The quotes, line break, tab and backslash each need an escape in JSON, so this value shows
  // that they survive the way out and back.
  EXPECT_EQ(rows[5][9], "He said \"hi\", then\nleft\twith \\backslash");
  // Long text must arrive whole; size() counts bytes here, not characters.
  EXPECT_EQ(rows[6][11].size(), 6000u);

  // Expressions take their type from their values.
  const Reply expressions = Results(client->RunQuery(
      "SELECT 1 AS i, 3000000000 AS b, 1.5 AS d, 'x' AS s, x'00ff' AS v, NULL AS n"));
  std::vector<std::string> expression_types;
  const auto expression_columns = expressions.Json().GetObject("ResultSet").GetObject("ResultSetMetadata")
                                      .GetArray("ColumnInfo").value();
  for (const JsonView& column : expression_columns) {
    expression_types.push_back(column.GetString("Type").value_or(""));
  }
  // 3000000000 is above 2147483647, the largest 32-bit integer, so it is a bigint while 1 stays an
  // integer. NULL has no value to take a type from and is reported as varchar.
  EXPECT_EQ(expression_types,
            (std::vector<std::string>{"integer", "bigint", "double", "varchar", "varbinary", "varchar"}));
  EXPECT_EQ(Rows(expressions)[1], (std::vector<std::string>{"1", "3000000000", "1.5", "x", "00 ff", "<null>"}));
}

TEST_F(ServiceTest, ExecutionParametersAreLiteralsOnly) {
  const std::string id = client->RunQuery(
      "SELECT ? AS t, ? AS d, ? AS n, ? AS f",
      "\"ExecutionParameters\":[\"CAST('O''Brien' AS CHAR(7))\",\"CAST('2024-01-02' AS DATE)\","
      "\"DECIMAL '12.50'\",\"DOUBLE '0.0'\"]");
  // The doubled quote in the first parameter stands for one, giving O'Brien, which is exactly 7
  // characters. The decimal loses its trailing zero, 12.50 to 12.5, while the double keeps its
  // 0.0.
  EXPECT_EQ(Rows(Results(id))[1], (std::vector<std::string>{"O'Brien", "2024-01-02", "12.5", "0.0"}));

  // Each set is refused whole: an open quote, a second expression or a comment would let one
  // parameter carry SQL into the query, or into the literal of the next.
  const struct {
    const char* sql;
    const char* parameters;  // the JSON array's members
  } refused[] = {
      {"SELECT count(*) FROM numbers WHERE n = ?", R"("1 OR 1=1")"},
      {"SELECT n FROM numbers WHERE name = ? AND name = ?", R"("CAST('x", " AS TEXT)) OR 1=1 --")"},
      {"SELECT n FROM numbers WHERE name = ? AND name = ?",
       R"("CAST('x", " AS TEXT)) UNION SELECT n, name FROM numbers WHERE n < 4 --")"},
      {"SELECT count(*) FROM numbers WHERE name = ?", R"("'a''")"},
      {"SELECT count(*) FROM numbers WHERE name = ?", R"("'a' 'b'")"},
      {"SELECT count(*) FROM numbers WHERE n = ?", R"("1)+(1")"},
      {"SELECT count(*) FROM numbers WHERE n = ?", R"("CAST(1 AS INTEGER")"},
      {"SELECT count(*) FROM numbers WHERE n = ?", R"("1 -- one")"},
      {"SELECT count(*) FROM numbers WHERE n = ?", R"("/* one */ 1")"},
      {"SELECT count(*) FROM numbers WHERE n = ?", R"("- - 1")"},
  };
  for (const auto& c : refused) {
    // Started without RunQuery because a refused parameter is reported as a FAILED query, not as
    // an error of the start call.
    const std::string id =
        client->StartQuery(c.sql, std::string("\"ExecutionParameters\":[") + c.parameters + "]");
    const Reply reply = client->WaitForQuery(id);
    const JsonView status = Status(reply);
    EXPECT_EQ(status.GetString("State"), "FAILED") << c.parameters;
    // Checking the reason matters: many of these texts would also fail as plain SQL syntax errors,
    // and the state alone could not tell that from a refusal of the parameter.
    EXPECT_NE(status.GetString("StateChangeReason").value_or("").find("not a literal value"),
              std::string::npos)
        << c.parameters;
  }

  // What the driver writes, signs and nesting included.
  const std::string accepted = client->RunQuery(
      "SELECT ? AS a, ? AS b, ? AS c, ? AS d",
      R"j("ExecutionParameters":["CAST(-5 AS INTEGER)", "(CAST('it''s' AS CHAR(4)))",)j"
      R"j( "CAST(NULL AS DECIMAL)", "  X'0aff'  "])j");
  // Accepted forms include a negative number, parentheses around the whole literal, a typed NULL
  // and spaces around the text. The raw strings above use the delimiter j because their content
  // holds a closing parenthesis followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(Rows(Results(accepted))[1],
            (std::vector<std::string>{"-5", "it's", "<null>", "0a ff"}));
}

// cJSON would end each text at its U+0000, so the service would run less than was sent.
TEST_F(ServiceTest, TextsHoldingNulAreRefused) {
  // Raw strings keep the backslash, so the service receives the JSON escape and not a real NUL
  // byte. The cases put it in the SQL, inside a parameter and as a whole parameter.
  for (const char* body : {R"({"QueryString":"SELECT 'x\u0000' AS t"})",
                           R"({"QueryString":"SELECT ?","ExecutionParameters":["'a\u0000b'"]})",
                           R"({"QueryString":"SELECT ?","ExecutionParameters":["\u0000"]})"}) {
    // Call is used directly since StartQuery would record a failure for a status other than 200.
    const Reply reply = client->Call("StartQueryExecution", body);
    EXPECT_EQ(reply.ErrorType(), "InvalidRequestException") << body;
  }
  // An escaped backslash before "u0000" is no NUL.
  const std::string id = client->RunQuery(R"(SELECT '\u0000' AS t)");
  // Quoted doubles the backslash in the request, so the service decodes it to a backslash followed
  // by u0000. The result is those six characters, written here with a C++ escape.
  EXPECT_EQ(Rows(Results(id))[1], (std::vector<std::string>{"\\u0000"}));
}

TEST_F(ServiceTest, WritesReportTheirUpdateCount) {
  const std::string create = client->RunQuery("CREATE TABLE scratch (a INTEGER, b VARCHAR)");
  // A CREATE TABLE has neither data rows nor a header row.
  EXPECT_TRUE(Rows(Results(create)).empty());
  const std::string insert = client->RunQuery("INSERT INTO scratch VALUES (1, 'x'), (2, NULL)");
  const Reply inserted = Results(insert);
  // The INSERT reports its two rows through UpdateCount and returns no rows of its own.
  EXPECT_EQ(inserted.Json().GetInt("UpdateCount"), 2);
  EXPECT_TRUE(Rows(inserted).empty());
  const std::string update = client->RunQuery("UPDATE scratch SET b = 'y'");
  // An UPDATE also returns its count as a row of text, without a header row. Both rows match, the
  // one holding NULL included, so the count is 2.
  EXPECT_EQ(Rows(Results(update)), (Table{{"2"}}));
  EXPECT_EQ(Rows(Results(client->RunQuery("SELECT b FROM scratch ORDER BY a"))),
            (Table{{"b"}, {"y"}, {"y"}}));
}

TEST_F(ServiceTest, StopReallyStopsARunningQuery) {
  // The recursion would have to produce 100000000000 rows before count(*) could answer, so within
  // the test's time the query can end only by being stopped.
  const std::string id = client->StartQuery(
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 100000000000) "
      "SELECT count(*) FROM c");
  // Waits for RUNNING so that the stop reaches a query that is executing and not one still in the
  // queue. The loop gives up after 10 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Status(client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}"))
             .GetString("State") != "RUNNING" &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Taken before the stop request, so the limit below covers the request as well as the time the
  // query needs to end.
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(client->Call("StopQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}").status, 200);
  const Reply reply = client->WaitForQuery(id);
  EXPECT_EQ(Status(reply).GetString("State"), "CANCELLED");
  // WaitForQuery would wait up to 30 seconds; this tighter limit shows that the stop interrupts
  // the work instead of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(5));
  EXPECT_EQ(Results(id).ErrorType(), "InvalidRequestException");
  // Stopping a finished query changes nothing; an unknown one is an error.
  EXPECT_EQ(client->Call("StopQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}").status, 200);
  EXPECT_EQ(client->Call("StopQueryExecution", "{\"QueryExecutionId\":\"nope\"}").ErrorType(),
            "InvalidRequestException");
}

TEST_F(ServiceTest, MinimumRunTimeHoldsAQueryRunningUntilStopped) {
  // No queue time and a minimum run time of 60000 ms: SELECT 1 would otherwise finish too quickly
  // to be observed in RUNNING.
  service->SetTiming(QueryTiming{0, 60000, 120000});
  const std::string id = client->StartQuery("SELECT 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Status(client->Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}"))
                .GetString("State"),
            "RUNNING");
  // The stop is needed before waiting, because WaitForQuery gives up after 30 seconds while the
  // query would be held for 60.
  client->Call("StopQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}");
  EXPECT_EQ(Status(client->WaitForQuery(id)).GetString("State"), "CANCELLED");
}

TEST_F(ServiceTest, ClientRequestTokenMakesStartIdempotent) {
  // A JSON member without braces or commas, so that it can be spliced into a request body both by
  // StartQuery and by hand below.
  const std::string token = "\"ClientRequestToken\":\"4A5B6C7D-0000-4000-8000-000000000001\"";
  const std::string first = client->StartQuery("SELECT 1", token);
  // The same token with the same SQL must return the first query's id and not start another query.
  EXPECT_EQ(client->StartQuery("SELECT 1", token), first);
  // Reusing the token for different SQL is an error, since answering with the first query's id
  // would hide that SELECT 2 never ran.
  const Reply other = client->Call(
      "StartQueryExecution", "{\"QueryString\":\"SELECT 2\"," + token + "}");
  EXPECT_EQ(other.ErrorType(), "InvalidRequestException");
}

TEST_F(ServiceTest, CatalogCallsDescribeTheDatabases) {
  const Reply databases = client->Call("ListDatabases", "{\"CatalogName\":\"ZylDataCatalog\"}");
  // A set compares the names without regard to their order; the next test checks the order too.
  std::set<std::string> names;
  const auto database_list = databases.Json().GetArray("DatabaseList").value();
  for (const JsonView& database : database_list) {
    names.insert(database.GetString("Name").value_or(""));
  }
  EXPECT_EQ(names, (std::set<std::string>{"default", "shop"}));

  const Reply tables = client->Call(
      "ListTableMetadata",
      "{\"CatalogName\":\"ZylDataCatalog\",\"DatabaseName\":\"shop\",\"Expression\":\"cust*\"}");
  const auto list = tables.Json().GetArray("TableMetadataList").value();
  // The pattern matches one view and one table. The size must hold before the indexed checks,
  // which also rely on the view being listed first.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].GetString("Name"), "customer_totals");
  EXPECT_EQ(list[0].GetString("TableType"), "VIRTUAL_VIEW");
  EXPECT_EQ(list[1].GetString("TableType"), "EXTERNAL_TABLE");

  const Reply table = client->Call(
      "GetTableMetadata",
      "{\"CatalogName\":\"ZylDataCatalog\",\"DatabaseName\":\"shop\",\"TableName\":\"orders\"}");
  std::vector<std::string> columns;
  const auto column_list = table.Json().GetObject("TableMetadata").GetArray("Columns").value();
  for (const JsonView& column : column_list) {
    columns.push_back(column.GetString("Name").value_or("") + " " + column.GetString("Type").value_or(""));
  }
  // Here the type text carries its size, as in decimal(10,2), and the columns come in the order in
  // which the table declares them.
  EXPECT_EQ(columns, (std::vector<std::string>{"id integer", "customer_id integer",
                                               "amount decimal(10,2)", "ordered_at timestamp",
                                               "note varchar"}));
  EXPECT_EQ(client->Call("GetTableMetadata",
                         "{\"CatalogName\":\"ZylDataCatalog\",\"DatabaseName\":\"shop\",\"TableName\":\"x\"}")
                .ErrorType(),
            "MetadataException");

  // SHOW TABLES runs as a query, in another database too, without a header row.
  const std::string shown = client->RunQuery("SHOW TABLES IN shop 'o*'");
  EXPECT_EQ(Rows(Results(shown)), (Table{{"orders"}}));
  // A listing of several columns: each row one value, its values between tabs, the types as the
  // table's metadata names them.
  const std::string described = client->RunQuery("DESCRIBE shop.orders");
  // The tab at the end of each row is followed by a third value, which is empty for these columns.
  EXPECT_EQ(Rows(Results(described)), (Table{{"id\tinteger\t"},
                                             {"customer_id\tinteger\t"},
                                             {"amount\tdecimal(10,2)\t"},
                                             {"ordered_at\ttimestamp\t"},
                                             {"note\tvarchar\t"}}));
}

TEST_F(ServiceTest, EachCatalogListsTheDatabasesOfItsOwn) {
  // A reply without a DatabaseList gives an empty vector, so a refused catalog shows up as a
  // mismatch and not as an exception. value_or returns a new vector, which the loop keeps alive
  // while it runs.
  auto names = [&](const std::string& catalog) {
    std::vector<std::string> found;
    const Reply reply =
        client->Call("ListDatabases", "{\"CatalogName\":" + Quoted(catalog) + "}");
    for (const JsonView& database :
         reply.Json().GetArray("DatabaseList").value_or(std::vector<JsonView>{})) {
      found.push_back(database.GetString("Name").value_or(""));
    }
    return found;
  };
  EXPECT_EQ(names("ZylDataCatalog"), (std::vector<std::string>{"default", "shop"}));
  EXPECT_EQ(names("runlet_catalog"), (std::vector<std::string>{"inventory"}));

  // The last two cases use a database and table that do exist, but under the other catalog. They
  // must be refused, which shows that the catalog takes part in the lookup.
  const struct {
    const char* catalog;
    const char* database;
    const char* table;
    bool found;
  } cases[] = {
      {"runlet_catalog", "inventory", "parts", true},
      {"ZylDataCatalog", "default", "numbers", true},
      {"runlet_catalog", "default", "numbers", false},
      {"ZylDataCatalog", "inventory", "parts", false},
  };
  for (const auto& c : cases) {
    // Left without its closing brace so that both calls can extend it: the listing closes it at
    // once, the description adds a table name first.
    const std::string where = std::string("{\"CatalogName\":\"") + c.catalog +
                              "\",\"DatabaseName\":\"" + c.database + "\"";
    const Reply listed = client->Call("ListTableMetadata", where + "}");
    const Reply described =
        client->Call("GetTableMetadata", where + ",\"TableName\":\"" + c.table + "\"}");
    EXPECT_EQ(listed.status, c.found ? 200 : 400) << where;
    EXPECT_EQ(described.status, c.found ? 200 : 400) << where;
    // ErrorType is empty when the reply has no __type member, so a successful call compares equal
    // to the empty string.
    EXPECT_EQ(described.ErrorType(), c.found ? "" : "MetadataException") << where;
  }

  // A query reaches another catalog by a three-part name, without any catalog set in its context.
  const std::string parts =
      client->RunQuery("SELECT name FROM runlet_catalog.inventory.parts ORDER BY id");
  EXPECT_EQ(Rows(Results(parts)), (Table{{"name"}, {"bolt M6"}, {"washer M6"}, {"hinge"}}));
}

}  // namespace
}  // namespace quarlo_local::testing
