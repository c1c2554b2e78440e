/*
 * Exercises the local service from the client side, over HTTP and once over TLS, and checks the
 * status, headers and exact body text of the replies. Several tests first run a query, then read
 * its result as JSON pages, as a stream of lines, or as a file whose path ObjectPath takes from
 * GetQueryExecution. Others send badly signed requests, script faults, or call StartService with
 * their own options and go on with the fixture's client against that service. The order of calls
 * within a test matters, because the request log and the fault counters build up from the calls
 * before.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service_fixture.h"
#include "xml_reader.h"

namespace quarlo_local::testing {
namespace {

// Splits on "\n" alone: a final newline adds no empty line, a "\r" stays at the end of its line,
// and an empty body gives an empty vector.
std::vector<std::string> Lines(const std::string& body) {
  std::vector<std::string> lines;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Turns the result location of a query into the path to request from object storage. Use it only
// for queries that have an OutputLocation: without one the string is empty and substr throws
// std::out_of_range.
std::string ObjectPath(ServiceClient& client, const std::string& id) {
  const Reply execution =
      client.Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}");
  const std::string location = execution.Json()
                                   .GetObject("QueryExecution")
                                   .GetObject("ResultConfiguration")
                                   .GetString("OutputLocation")
                                   .value_or("");
  return location.substr(std::string("brelk:/").size());  // "/bucket/prefix/<id>.csv"
}

TEST_F(ServiceTest, StreamsPagesOfLinesWithATokenLine) {
  const std::string id = client->RunQuery("SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n");
  // The header counts as a row of the page: MaxResults=2 gives the header and row 1. With the
  // metadata line before them and the token line after, that makes four lines.
  const Reply first = client->Stream("QueryExecutionId=" + id + "&MaxResults=2");
  ASSERT_EQ(first.status, 200) << first.body;
  const std::vector<std::string> lines = Lines(first.body);
  // Stops the test here on a wrong count, since the lines below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u) << first.body;
  EXPECT_EQ(JsonDocument::Parse(lines[0])->Root().GetArray("ColumnInfo")->size(), 2u);
  EXPECT_EQ(lines[1], "{\"data\":[{\"varCharValue\":\"n\"},{\"varCharValue\":\"name\"}]}");
  EXPECT_EQ(lines[2], "{\"data\":[{\"varCharValue\":\"1\"},{\"varCharValue\":\"number 1\"}]}");
  const std::string token = lines[3];
  // A reader can tell the token from a row because the line is not a JSON object. Text that does
  // not parse and text that parses to something else both pass.
  EXPECT_FALSE(JsonDocument::Parse(token) && JsonDocument::Parse(token)->Root().IsObject());

  // The token resumes after row 1, leaving rows 2 and 3. They fit within MaxResults=5, so the
  // reply ends without another token.
  const Reply last = client->Stream("QueryExecutionId=" + id + "&MaxResults=5&NextToken=" + token);
  const std::vector<std::string> rest = Lines(last.body);
  ASSERT_EQ(rest.size(), 3u) << last.body;  // metadata and two rows, no header, no token
  EXPECT_EQ(rest[2], "{\"data\":[{\"varCharValue\":\"3\"},{\"varCharValue\":\"number 3\"}]}");
  EXPECT_EQ(last.Header("x-qorx-quarlo-update-count"), "0");

  // A token the service cannot use and, below, a missing QueryExecutionId are both refused as
  // InvalidRequestException.
  const Reply bad = client->Stream("QueryExecutionId=" + id + "&NextToken=zz");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.ErrorType(), "InvalidRequestException");
  EXPECT_EQ(client->Stream("MaxResults=2").ErrorType(), "InvalidRequestException");
}

// Row 2 has a null label and row 3 an empty one. In JSON a null is an object without the value
// key, and empty text has the key with "".
TEST_F(ServiceTest, NullAndEmptyTextStayApartInEveryResultForm) {
  const std::string id = client->RunQuery("SELECT id, label FROM all_types WHERE id IN (2, 3) ORDER BY id");
  const Reply page = Results(id);
  EXPECT_NE(page.body.find("{\"Data\":[{\"VarCharValue\":\"2\"},{}]}"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("{\"Data\":[{\"VarCharValue\":\"3\"},{\"VarCharValue\":\"\"}]}"),
            std::string::npos);

  const std::vector<std::string> lines = Lines(client->Stream("QueryExecutionId=" + id).body);
  // Metadata, header and two rows: without MaxResults the short result fits one page, so no token
  // line follows.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "{\"data\":[{\"varCharValue\":\"2\"},{}]}");
  EXPECT_EQ(lines[3], "{\"data\":[{\"varCharValue\":\"3\"},{\"varCharValue\":\"\"}]}");

  const Reply file = client->Object("GET", ObjectPath(*client, id));
  // The file marks the difference by quotes: a null leaves nothing after the comma, while empty
  // text is written as "".
  EXPECT_EQ(file.body, "\"id\",\"label\"\n\"2\",\n\"3\",\"\"\n");
}

TEST_F(ServiceTest, ServesTheResultFileWholeAndInRanges) {
  const std::string id = client->RunQuery("SELECT id, note FROM all_types WHERE id IN (1, 5) ORDER BY id");
  const std::string path = ObjectPath(*client, id);
  // The line break inside the second note is kept as "\r\n" within its quotes, while rows end in
  // "\n" alone. The file is 12 + 16 + 25 = 53 bytes, the size the range checks below rest on.
  const std::string expected =
      "\"id\",\"note\"\n\"1\",\"first row\"\n\"5\",\"line one\r\nline two\"\n";

  const Reply head = client->Object("HEAD", path);
  EXPECT_EQ(head.status, 200);
  // HEAD sends no body, so the length header is what shows that the size matches a full GET.
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(expected.size()));
  EXPECT_FALSE(head.Header("x-qor-request-id").empty());

  const Reply whole = client->Object("GET", path);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, expected);

  // Both ends of a range are inclusive: 5-9 is five bytes, here "\"note", and Content-Range reads
  // "bytes 5-9/53".
  const Reply part = client->Object("GET", path, "bytes=5-9");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, expected.substr(5, 5));
  EXPECT_EQ(part.Header("Content-Range"), "bytes 5-9/" + std::to_string(expected.size()));

  // An end past the file is cut to its last byte, so the reply is still 206 with the 33 bytes from
  // offset 20.
  const Reply tail = client->Object("GET", path, "bytes=20-100000000");
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, expected.substr(20));

  // Only a start past the end makes a range unsatisfiable, which gives 416 instead of a shortened
  // part.
  const Reply beyond = client->Object("GET", path, "bytes=100000-100009");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_NE(beyond.body.find("<Code>InvalidRange</Code>"), std::string::npos) << beyond.body;

  const Reply missing = client->Object("GET", "/quarlo-local-results/primary/none.csv");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("<Code>NoSuchKey</Code>"), std::string::npos);
  // A HEAD reply has no body to carry NoSuchKey, so the status is the whole answer.
  EXPECT_EQ(client->Object("HEAD", "/quarlo-local-results/primary/none.csv").status, 404);

  // A query of the work group without result location has no result file.
  const Reply execution = client->WaitForQuery(
      client->StartQuery("SELECT 1", "\"WorkGroup\":\"streaming\""));
  EXPECT_FALSE(execution.Json().GetObject("QueryExecution").GetObject("ResultConfiguration").Has(
      "OutputLocation"));
}

TEST_F(ServiceTest, RefusesUnsignedWronglySignedAndStaleRequests) {
  const SignatureScope query = client->QueryScope();
  const HeaderList api_headers{{"Content-Type", "application/x-qor-json-1.1"},
                               {"X-Qor-Target", "VeltroQuarlo.ListWorkGroups"}};
  // The last argument, false, sends the request without a signature.
  const Reply unsigned_call = client->Send("POST", "/", "", api_headers, "{}", query, false);
  EXPECT_EQ(unsigned_call.status, 403);
  EXPECT_EQ(unsigned_call.ErrorType(), "MissingAuthenticationTokenException");

  // A client of its own, so that the changed secret does not spoil the fixture's client.
  ServiceClient wrong(*service);
  wrong.credentials.secret_key = "not-the-secret";
  const Reply mismatch = wrong.Call("ListWorkGroups", "{}");
  EXPECT_EQ(mismatch.status, 403);
  EXPECT_EQ(mismatch.ErrorType(), "InvalidSignatureException");
  // Object storage reports the same fault as XML with its own code. The signature error comes back
  // and not NoSuchKey, so the check runs before the object is looked up.
  EXPECT_NE(wrong.Object("GET", "/quarlo-local-results/primary/x.csv").body.find(
                "<Code>SignatureDoesNotMatch</Code>"),
            std::string::npos);

  ServiceClient stale(*service);
  // Signed with the right secret but dated an hour back. The query API answers as for a bad
  // signature, while object storage has a separate code for the time.
  stale.signing_time = std::chrono::system_clock::now() - std::chrono::hours(1);
  EXPECT_EQ(stale.Call("ListWorkGroups", "{}").ErrorType(), "InvalidSignatureException");
  EXPECT_NE(stale.Object("GET", "/a/b.csv").body.find("<Code>RequestTimeTooSkewed</Code>"),
            std::string::npos);

  ServiceClient stranger(*service);
  stranger.credentials.access_key_id = "SOMEONEELSE";
  // No query has the id "x", yet the answer is about the key: the caller is identified before the
  // parameters are looked at.
  EXPECT_EQ(stranger.Stream("QueryExecutionId=x").ErrorType(), "UnrecognizedClientException");
}

// A document body is read with the service's own parser before the operation: one that is not
// well-formed XML is refused as the platform refuses it.
TEST_F(ServiceTest, ObjectStorageRefusesADocumentThatIsNotWellFormed) {
  const HeaderList xml{{"Content-Type", "application/xml"}};
  const std::string prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const struct {
    const char* name;
    std::string body;
    // 405 marks a body the parser accepted: the request got past it and was then refused for its
    // method. 400 marks a body stopped by the parser.
    int status;
  } cases[] = {
      {"well-formed, with references", prolog + "<Tagging><K a=\"x&#x9;y\">a&#xD;b</K></Tagging>",
       405},
      {"a control character", prolog + "<Tagging><K>a\x07</K></Tagging>", 400},
      {"U+FFFF", prolog + "<Tagging><K>\xef\xbf\xbf</K></Tagging>", 400},
      {"unclosed", prolog + "<Tagging><K>", 400},
  };
  for (const auto& c : cases) {
    const Reply reply =
        client->Send("PUT", "/bucket/key", "tagging", xml, c.body, client->StorageScope(), true);
    EXPECT_EQ(reply.status, c.status) << c.name;
    // Compares two booleans, so MalformedXML must appear in the 400 replies and must be absent
    // from the 405 one.
    EXPECT_EQ(reply.body.find("<Code>MalformedXML</Code>") != std::string::npos, c.status == 400)
        << c.name;
  }
  // Reads the accepted body directly to see the values. A tab or carriage return written as a
  // character reference must survive, although XML would normalize the literal characters. Items
  // come out attribute first, then the element's text, with the parent after its child.
  const auto items = ReadXmlItems(cases[0].body);
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(*items, (std::vector<XmlItem>{
                        {"Tagging/K@a", "x\ty"}, {"Tagging/K", "a\rb"}, {"Tagging", ""}}));
}

TEST_F(ServiceTest, SessionTokenIsRequiredAndNeverLogged) {
  LocalServiceOptions options;
  options.credentials = SigningCredentials{"QLOCALTOKENKEY", "token-secret", "the-session-token"};
  // The credentials are fixed when the service starts, so the test needs a service of its own.
  StartService(options);
  EXPECT_EQ(client->Call("ListWorkGroups", "{}").status, 200);
  ServiceClient without(*service);
  // Key and secret stay valid; the missing session token alone must cause the refusal.
  without.credentials.session_token.clear();
  EXPECT_EQ(without.Call("ListWorkGroups", "{}").ErrorType(), "UnrecognizedClientException");
  for (const LoggedRequest& entry : service->Requests().Entries()) {
    for (const auto& [name, value] : entry.headers) {
      EXPECT_EQ(value.find("the-session-token"), std::string::npos) << name;
    }
  }
}

// Each rule matches one operation by name. The rules stay in the service as the test goes on, so
// later steps rely on the earlier ones being used up.
TEST_F(ServiceTest, ScriptedFaultsFireExactlyAsOftenAsAsked) {
  const std::string id = client->RunQuery("SELECT n FROM numbers");
  FaultRule throttle;
  throttle.operation = "GetQueryResults";
  throttle.kind = FaultKind::kThrottle;
  throttle.times = 2;
  const int rule = service->Faults().Add(throttle);
  // times = 2 covers this call and the next; the third gets through. Throttling arrives as status
  // 400, so the error type is what tells it apart.
  EXPECT_EQ(Results(id).ErrorType(), "TooManyRequestsException");
  EXPECT_EQ(Results(id).status, 400);
  EXPECT_EQ(Results(id).status, 200);
  EXPECT_EQ(client->Call("ListWorkGroups", "{}").status, 200);
  // A used-up rule stays in the list with its count.
  EXPECT_EQ(service->Faults().Rules().at(0).id, rule);
  EXPECT_EQ(service->Faults().Rules().at(0).fired, 2);

  FaultRule unavailable;
  unavailable.operation = "GetObject";
  unavailable.kind = FaultKind::kStatus;
  unavailable.status = 503;
  unavailable.error_name = "SlowDown";
  // The first matching request passes, the second gets the 503 and the third passes again.
  unavailable.skip = 1;
  service->Faults().Add(unavailable);
  // ObjectPath calls GetQueryExecution, which does not use up the skipped GetObject.
  const std::string path = ObjectPath(*client, id);
  EXPECT_EQ(client->Object("GET", path).status, 200);  // skipped
  const Reply slow = client->Object("GET", path);
  EXPECT_EQ(slow.status, 503);
  EXPECT_NE(slow.body.find("<Code>SlowDown</Code>"), std::string::npos);
  EXPECT_EQ(client->Object("GET", path).status, 200);

  FaultRule reset;
  reset.operation = "GetQueryResultsStream";
  reset.kind = FaultKind::kReset;
  service->Faults().Add(reset);
  // The client reports status 0 when no complete reply arrived.
  EXPECT_EQ(client->Stream("QueryExecutionId=" + id).status, 0);
  EXPECT_EQ(client->Stream("QueryExecutionId=" + id).status, 200);

  FaultRule truncate;
  truncate.operation = "GetObject";
  truncate.kind = FaultKind::kTruncate;
  truncate.bytes = 10;
  service->Faults().Add(truncate);
  EXPECT_EQ(client->Object("GET", path).status, 0);  // the body ended before its length

  FaultRule answer;
  answer.operation = "GetWorkGroup";
  answer.kind = FaultKind::kAnswer;
  answer.status = 200;
  answer.body = "{\"WorkGroup\":{\"Name\":\"scripted\"}}";
  service->Faults().Add(answer);
  EXPECT_EQ(client->Call("GetWorkGroup", "{\"WorkGroup\":\"primary\"}").Json().GetObject("WorkGroup")
                .GetString("Name"),
            "scripted");

  FaultRule delay;
  delay.operation = "ListWorkGroups";
  delay.kind = FaultKind::kDelay;
  delay.delay_ms = 300;
  service->Faults().Add(delay);
  // A steady clock, so a change of the system time cannot distort the measured delay.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(client->Call("ListWorkGroups", "{}").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));

  const std::vector<LoggedRequest> log = service->Requests().Entries();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().operation, "ListWorkGroups");
  EXPECT_EQ(log.back().fault, "delay");
  EXPECT_EQ(log.back().body, "{}");
  // Two throttled calls and one served: requests answered by a fault are counted too.
  EXPECT_EQ(service->Requests().Counts().at("GetQueryResults"), 3);
}

TEST_F(ServiceTest, ControlRoutesNeedTheControlToken) {
  ServiceClient& c = *client;
  const std::string rule =
      "{\"Operation\":\"ListWorkGroups\",\"Kind\":\"status\",\"Status\":500,\"Times\":1}";
  const HeaderList json{{"Content-Type", "application/json"}};
  // The request is unsigned, here and below: the control token alone opens these routes.
  EXPECT_EQ(c.Send("POST", "/__quarlo_local/faults", "", json, rule, c.QueryScope(), false).status, 403);
  HeaderList with_token = json;
  with_token.emplace_back(std::string(kControlTokenHeader), service->Options().control_token);
  const Reply added = c.Send("POST", "/__quarlo_local/faults", "", with_token, rule, c.QueryScope(), false);
  EXPECT_EQ(added.status, 200) << added.body;
  // The rule gives status 500 without an error name, and the reply carries this type. The call
  // also uses up the rule's single time, which Fired shows next.
  EXPECT_EQ(c.Call("ListWorkGroups", "{}").ErrorType(), "InternalServerException");
  const Reply faults = c.Send("GET", "/__quarlo_local/faults", "", with_token, "", c.QueryScope(), false);
  EXPECT_EQ(faults.Json().GetArray("Faults")->at(0).GetInt("Fired"), 1);
  const Reply log = c.Send("GET", "/__quarlo_local/requests", "", with_token, "", c.QueryScope(), false);
  // The control calls made since then are not in the log, so the last entry is still the query
  // call.
  EXPECT_EQ(log.Json().GetArray("Requests")->back().GetString("Operation"), "ListWorkGroups");
  const Reply timing = c.Send("POST", "/__quarlo_local/timing", "", with_token,
                              "{\"MinRunMillis\":250}", c.QueryScope(), false);
  EXPECT_EQ(timing.status, 200);
  EXPECT_EQ(service->Timing().min_run_ms, 250);
}

TEST_F(ServiceTest, ServesHttpsWithACertificateFromTheTestAuthority) {
  LocalServiceOptions options;
  options.tls = true;
  StartService(options);
  ASSERT_FALSE(service->CaCertificateFile().empty());
  EXPECT_EQ(client->Call("ListWorkGroups", "{}").status, 200);

  httplib::SSLClient untrusting("127.0.0.1", service->Port());
  // /dev/null holds no certificates, so with verification on nothing can vouch for the service.
  untrusting.set_ca_cert_path("/dev/null");
  untrusting.enable_server_certificate_verification(true);
  // The result is false only when no response came; even a 404 would make it true.
  EXPECT_FALSE(untrusting.Get("/"));  // the handshake fails: the certificate is not trusted
}

TEST_F(ServiceTest, BenchmarkTableHasTheRowsAskedFor) {
  service->GenerateBenchTable(2500);
  const std::string id = client->RunQuery("SELECT * FROM bench_rows");
  // One row is enough, as the column metadata comes with the page however few rows it holds.
  const Reply page = Results(id, "\"MaxResults\":1");
  EXPECT_EQ(page.Json().GetObject("ResultSet").GetObject("ResultSetMetadata").GetArray("ColumnInfo")->size(), 10u);
  const auto info = service->Executions().Get(id);
  ASSERT_TRUE(info && info->result);
  // RowCount leaves out the header row that the result pages include.
  EXPECT_EQ(info->result->RowCount(), 2500u);
}

}  // namespace
}  // namespace quarlo_local::testing
