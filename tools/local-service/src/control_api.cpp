/*
 * Maps a control route and method to calls on the running LocalService and writes the outcome as
 * JSON. HandleControl parses the body of a POST before it looks at the route, then tries the route
 * and method pairs in turn until one matches. The reading routes build their text with the helpers
 * above it, while the changing routes check their input before they touch the service. Faults,
 * timing and the request log all live in the service, so nothing is kept here between calls.
 */
#include "control_api.h"

#include "json_reader.h"
#include "json_text.h"
#include "local_service.h"

namespace quarlo_local {
namespace {

ServiceResponse Json(std::string body, int status = 200) {
  ServiceResponse response;
  response.status = status;
  response.content_type = "application/json";
  response.body = std::move(body);
  return response;
}

// The default 400 is for input that cannot be used; callers pass 404 when the route or the device
// sign-in named does not exist.
ServiceResponse Refuse(const std::string& message, int status = 400) {
  return JsonError(status, "InvalidRequestException", message, "application/json");
}

// This is also the answer to a timing change, so the caller sees the values the service holds
// afterwards.
std::string Status(LocalService& service) {
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("Port").Int(service.Port()).Key("Requests").BeginObject();
  for (const auto& [operation, count] : service.Requests().Counts()) {
    json.Key(operation).Int(count);
  }
  const QueryTiming timing = service.Timing();
  json.EndObject().Key("Timing").BeginObject()
      .Key("QueuedMillis").Int(timing.queued_ms)
      .Key("MinRunMillis").Int(timing.min_run_ms)
      .Key("MaxRunMillis").Int(timing.max_run_ms)
      .EndObject().EndObject();
  return body;
}

std::string Requests(LocalService& service) {
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("Requests").BeginArray();
  for (const LoggedRequest& entry : service.Requests().Entries()) {
    json.BeginObject()
        .Key("Sequence").Int(static_cast<int64_t>(entry.sequence))
        .Key("Operation").String(entry.operation)
        .Key("Method").String(entry.method)
        .Key("Path").String(entry.path)
        .Key("Query").String(entry.query)
        .Key("Headers").BeginObject();
    for (const auto& [name, value] : entry.headers) json.Key(name).String(value);
    json.EndObject()
        .Key("Body").String(entry.body)
        .Key("Status").Int(entry.status)
        .Key("Fault").String(entry.fault)
        .EndObject();
  }
  json.EndArray().EndObject();
  return body;
}

// Lists what identifies a rule and how often it matched and fired. Status, body, headers and delay
// are left out, so the listing is not enough to add the same rule again.
std::string Faults(LocalService& service) {
  std::string body;
  JsonWriter json(body);
  json.BeginObject().Key("Faults").BeginArray();
  for (const FaultRecord& record : service.Faults().Rules()) {
    json.BeginObject()
        .Key("Id").Int(record.id)
        .Key("Operation").String(record.rule.operation)
        .Key("Kind").String(FaultKindName(record.rule.kind))
        .Key("Times").Int(record.rule.times)
        .Key("Skip").Int(record.rule.skip)
        .Key("Matched").Int(record.matched)
        .Key("Fired").Int(record.fired)
        .EndObject();
  }
  json.EndArray().EndObject();
  return body;
}

// Fills a rule from the request, with a default for each missing member except Kind, and adds it
// only after the range check. A refused request therefore leaves the existing rules as they were.
ServiceResponse AddFault(LocalService& service, const JsonView& request) {
  FaultRule rule;
  rule.operation = request.GetString("Operation").value_or("*");
  const auto kind = FaultKindFromName(request.GetString("Kind").value_or(""));
  if (!kind) {
    return Refuse("Kind must be status, throttle, reset, truncate, stall, delay, answer, ignore-range, length, "
                  "headers, trickle or bare.");
  }
  rule.kind = *kind;
  // The default depends on the kind: an answer or bare rule without Status gets 200, while a stall
  // rule without it gets 500.
  rule.status = static_cast<int>(request.GetInt("Status").value_or(
      rule.kind == FaultKind::kAnswer || rule.kind == FaultKind::kBare ? 200 : 500));
  rule.error_name = request.GetString("ErrorName").value_or("");
  // Message and ContentType fall back to the values FaultRule itself starts with, unlike ErrorName
  // and Body, which become empty.
  rule.message = request.GetString("Message").value_or(rule.message);
  rule.body = request.GetString("Body").value_or("");
  rule.content_type = request.GetString("ContentType").value_or(rule.content_type);
  const JsonView headers = request.GetObject("Headers");
  for (const std::string& name : headers.Keys()) {
    // A header whose value cannot be read as text is kept with an empty value; it does not make
    // the request fail.
    rule.headers.emplace_back(name, headers.GetString(name.c_str()).value_or(""));
  }
  rule.delay_ms = static_cast<int>(request.GetInt("DelayMillis").value_or(0));
  // A missing Bytes is stored as -1, which keeps it apart from an explicit 0.
  rule.bytes = request.GetInt("Bytes").value_or(-1);
  rule.skip = static_cast<int>(request.GetInt("Skip").value_or(0));
  rule.times = static_cast<int>(request.GetInt("Times").value_or(1));
  // The bounds are inclusive: a delay of 600000 ms, ten minutes, is accepted and 600001 is
  // refused. Zero is accepted for Skip and Times.
  if (rule.status < 100 || rule.status > 599 || rule.delay_ms < 0 || rule.delay_ms > 600000 ||
      rule.skip < 0 || rule.times < 0) {
    return Refuse("Status must be 100 to 599, DelayMillis 0 to 600000, Skip and Times not negative.");
  }
  const int id = service.Faults().Add(std::move(rule));
  std::string body;
  JsonWriter(body).BeginObject().Key("Id").Int(id).EndObject();
  return Json(std::move(body));
}

}  // namespace

ServiceResponse HandleControl(LocalService& service, const std::string& method,
                              const std::string& route, const std::string& body) {
  // Only a POST fills the document, so branches for other methods must not dereference it. An
  // empty body counts as {}, which lets a route run on its defaults. Because this check precedes
  // the route comparison, a POST with a malformed body gets 400 even on an unknown route.
  std::optional<JsonDocument> document;
  if (method == "POST") {
    document = JsonDocument::Parse(body.empty() ? "{}" : body);
    if (!document || !document->Root().IsObject()) {
      return Refuse("The body must be a JSON object.");
    }
  }
  if (route == "status" && method == "GET") return Json(Status(service));
  if (route == "requests" && method == "GET") return Json(Requests(service));
  if (route == "requests" && method == "DELETE") {
    service.Requests().Clear();
    return Json("{}");
  }
  if (route == "wait-requests" && method == "POST") {
    const JsonView request = document->Root();
    const std::string operation = request.GetString("Operation").value_or("");
    // Count and CeilingMillis stay in the wider type until they have been checked, so the cast of
    // Count to int below cannot change its value.
    const long long count = request.GetInt("Count").value_or(1);
    const long long ceiling = request.GetInt("CeilingMillis").value_or(60000);
    if (operation.empty() || count < 1 || count > 1000000 || ceiling < 0 || ceiling > 600000) {
      return Refuse("Operation must be named, Count 1 to 1000000, CeilingMillis 0 to 600000.");
    }
    // The call holds this request's thread while it waits. The answer is 200 in either outcome, so
    // the caller has to compare the counts: asking for 3 and getting 2 means the ceiling came
    // first.
    const int reached = service.Requests().WaitForCount(operation, static_cast<int>(count),
                                                        std::chrono::milliseconds(ceiling));
    std::string answer;
    JsonWriter(answer).BeginObject().Key("Count").Int(reached).EndObject();
    return Json(std::move(answer));
  }
  if (route == "faults" && method == "GET") return Json(Faults(service));
  if (route == "faults" && method == "DELETE") {
    service.Faults().Clear();
    return Json("{}");
  }
  if (route == "faults" && method == "POST") return AddFault(service, document->Root());
  if (route == "timing" && method == "POST") {
    const JsonView request = document->Root();
    // Starting from the current timing lets a request change one value alone: {"QueuedMillis": 50}
    // keeps both run times. All three are checked before SetTiming, so a refused request changes
    // none of them.
    QueryTiming timing = service.Timing();
    timing.queued_ms = static_cast<int>(request.GetInt("QueuedMillis").value_or(timing.queued_ms));
    timing.min_run_ms = static_cast<int>(request.GetInt("MinRunMillis").value_or(timing.min_run_ms));
    timing.max_run_ms = static_cast<int>(request.GetInt("MaxRunMillis").value_or(timing.max_run_ms));
    if (timing.queued_ms < 0 || timing.min_run_ms < 0 || timing.max_run_ms < 1) {
      return Refuse("The timings are milliseconds: not negative, and MaxRunMillis at least 1.");
    }
    service.SetTiming(timing);
    return Json(Status(service));
  }
  if (route == "sso/approve" && method == "POST") {
    // A missing UserCode is tried as empty text, and a failed approval is reported as 404 because
    // the code names the thing looked for.
    if (!service.Sso().Approve(document->Root().GetString("UserCode").value_or(""))) {
      return Refuse("No device sign-in waits with that UserCode.", 404);
    }
    return Json("{}");
  }
  if (route == "idp/saml-response" && method == "POST") {
    // The identity provider reads the members and builds the whole answer, errors included.
    return service.IdentityProviderModule().HandleControl(document->Root());
  }
  if (route == "bench-table" && method == "POST") {
    const JsonView request = document->Root();
    const auto rows = request.GetInt("Rows");
    // Rows has no default, unlike Database, so leaving it out is refused before any table is
    // generated.
    if (!rows) return Refuse("Rows is required.");
    try {
      service.GenerateBenchTable(*rows, request.GetString("Database").value_or("default"));
    } catch (const std::exception& error) {
      // An exception from the generator becomes a 400 with its own text, so the caller learns the
      // reason and the exception does not travel up into the HTTP server.
      return Refuse(error.what());
    }
    return Json("{}");
  }
  // A known route with the wrong method ends here too: PUT on status gets 404, not 405.
  return Refuse("No control route " + method + " " + route + ".", 404);
}

}  // namespace quarlo_local
