/*
 * Talks to the local service over HTTP or TLS on behalf of the tests and turns each response into
 * a Reply. Call, Stream and Object prepare the headers and signing scope for their kind of
 * request, and all three pass through Send, which signs and sends it. The query helpers build on
 * Call: StartQuery returns an id, WaitForQuery polls it, and RunQuery joins the two and expects
 * success.
 */
#include "service_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "json_text.h"

namespace quarlo_local::testing {

// A header that is missing and one that is empty give the same result.
std::string Reply::Header(const std::string& name) const {
  const auto found = headers.find(name);
  return found == headers.end() ? "" : found->second;
}

// Empty when the body has no __type member, which tests use as the sign of success.
std::string Reply::ErrorType() const { return Json().GetString("__type").value_or(""); }

std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  AppendJsonEscaped(quoted, text);
  return quoted + "\"";
}

ServiceClient::ServiceClient(LocalService& service)
    : credentials(service.Options().credentials), service_(service) {
  // The port is read once, here, so a client stays tied to the port the service had at this
  // moment.
  if (service.Options().tls) {
    auto tls = std::make_unique<httplib::SSLClient>("127.0.0.1", service.Port());
    // The certificate is checked against the service's own CA file. These settings come before the
    // move because they are made through the SSLClient type.
    tls->set_ca_cert_path(service.CaCertificateFile().c_str());
    tls->enable_server_certificate_verification(true);
    http_ = std::move(tls);
  } else {
    http_ = std::make_unique<httplib::ClientImpl>("127.0.0.1", service.Port());
  }
  // The path and query must go out exactly as they were signed; encoding them again here would
  // make the signature differ from the request.
  http_->set_url_encode(false);
  http_->set_read_timeout(20);
  http_->set_connection_timeout(5);
}

SignatureScope ServiceClient::QueryScope() const {
  SignatureScope scope;
  scope.region = service_.Options().region;
  scope.service = "quarlo";
  return scope;
}

SignatureScope ServiceClient::StorageScope() const {
  // Starting from the query scope keeps the region the same for both kinds of request.
  SignatureScope scope = QueryScope();
  scope.service = "brelk";
  scope.path_form = PathForm::kAsSent;
  scope.unsigned_payload_allowed = true;
  return scope;
}

Reply ServiceClient::Send(const std::string& method, const std::string& path,
                          const std::string& query, HeaderList headers, const std::string& body,
                          const SignatureScope& scope, bool sign) {
  // Added before signing so that the signature can cover it. The list was taken by value, so the
  // caller's headers stay as they were.
  headers.emplace_back("Host", service_.HostPort());
  if (sign) {
    // A set signing_time replaces the current clock, which lets a test sign for a chosen moment.
    SignRequest(credentials, scope, method, path, query, body, headers,
                signing_time.value_or(std::chrono::system_clock::now()),
                scope.service == "brelk");
  }
  httplib::Request request;
  request.method = method;
  request.path = query.empty() ? path : path + "?" + query;
  // Copied after signing, so that headers added by SignRequest are sent too.
  for (const auto& [name, value] : headers) {
    request.headers.emplace(name, value);
  }
  request.body = body;
  Reply reply;
  auto result = http_->send(request);
  // Without a response, for example after a timeout, the Reply goes back as constructed, with no
  // body or headers filled in.
  if (!result) {
    return reply;
  }
  reply.status = result->status;
  reply.body = result->body;
  reply.headers = result->headers;
  reply.json = JsonDocument::Parse(reply.body);
  return reply;
}

Reply ServiceClient::Call(const std::string& operation, const std::string& body) {
  return Send("POST", "/", "",
              {{"Content-Type", "application/x-qor-json-1.1"},
               {"X-Qor-Target", "VeltroQuarlo." + operation},
               {"x-qor-api-version", "2017-05-18"}},
              body, QueryScope(), true);
}

Reply ServiceClient::Stream(const std::string& query) {
  // The request is carried by the query string, which has to be encoded already since the HTTP
  // client does not do it.
  return Send("GET", "/", query,
              {{"Content-Type", "application/json"}, {"x-qor-api-version", "2018-03-20"}}, "",
              QueryScope(), true);
}

Reply ServiceClient::Object(const std::string& method, const std::string& path,
                            const std::string& range) {
  HeaderList headers;
  // An empty range leaves the header out, which asks for the whole object.
  if (!range.empty()) {
    headers.emplace_back("Range", range);
  }
  return Send(method, path, "", std::move(headers), "", StorageScope(), true);
}

std::string ServiceClient::StartQuery(const std::string& sql, const std::string& extra_members) {
  // extra_members holds raw JSON members without a leading comma, for example
  // "ClientRequestToken":"abc"; the comma is added only when there are some.
  const Reply reply = Call("StartQueryExecution", "{\"QueryString\":" + Quoted(sql) +
                                                      (extra_members.empty() ? "" : ",") +
                                                      extra_members + "}");
  // A failed expectation does not stop the test, so callers may receive an empty id.
  EXPECT_EQ(reply.status, 200) << reply.body;
  return reply.Json().GetString("QueryExecutionId").value_or("");
}

Reply ServiceClient::WaitForQuery(const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (true) {
    Reply reply = Call("GetQueryExecution", "{\"QueryExecutionId\":" + Quoted(id) + "}");
    const std::string state = reply.Json()
                                  .GetObject("QueryExecution")
                                  .GetObject("Status")
                                  .GetString("State")
                                  .value_or("");
    // Any other state ends the wait, an empty one from an error reply included. After 30 seconds
    // the last reply is returned even if the query is still running, so callers must check the
    // state.
    if ((state != "QUEUED" && state != "RUNNING") ||
        std::chrono::steady_clock::now() > deadline) {
      return reply;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ServiceClient::RunQuery(const std::string& sql, const std::string& extra_members) {
  const std::string id = StartQuery(sql, extra_members);
  const Reply reply = WaitForQuery(id);
  const JsonView status = reply.Json().GetObject("QueryExecution").GetObject("Status");
  // The id is returned even when the query did not succeed; the failure is recorded here with the
  // SQL and the reason.
  EXPECT_EQ(status.GetString("State").value_or(""), "SUCCEEDED")
      << sql << ": " << status.GetString("StateChangeReason").value_or("");
  return id;
}

}  // namespace quarlo_local::testing
