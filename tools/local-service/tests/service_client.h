#pragma once
// A client for the tests: sends requests to a running LocalService, signed as the platform's
// clients sign them (or deliberately not), and waits for queries.

#include <httplib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "json_reader.h"
#include "local_service.h"
#include "signature.h"

namespace quarlo_local::testing {

struct Reply {
  int status = 0;  // 0: no HTTP answer (the connection broke)
  std::string body;
  httplib::Headers headers;
  std::optional<JsonDocument> json;  // the body parsed, when it is JSON

  JsonView Json() const { return json ? json->Root() : JsonView(); }
  std::string Header(const std::string& name) const;
  std::string ErrorType() const;  // "__type" of a JSON error
};

class ServiceClient {
 public:
  explicit ServiceClient(LocalService& service);

  // The query API: operation name without prefix, JSON body.
  Reply Call(const std::string& operation, const std::string& body);
  // The streaming endpoint: GET / with the query string.
  Reply Stream(const std::string& query);
  // Object storage: path-style "/bucket/key".
  Reply Object(const std::string& method, const std::string& path, const std::string& range = "");
  // Sends as given, signing only when `sign` is set.
  Reply Send(const std::string& method, const std::string& path, const std::string& query,
             HeaderList headers, const std::string& body, const SignatureScope& scope, bool sign);

  // Starts a query and returns its id (fails the test when the call fails).
  std::string StartQuery(const std::string& sql, const std::string& extra_members = "");
  // Polls until the query has left QUEUED and RUNNING; returns the GetQueryExecution reply.
  Reply WaitForQuery(const std::string& id);
  // Starts, waits and expects SUCCEEDED; returns the id.
  std::string RunQuery(const std::string& sql, const std::string& extra_members = "");

  SignatureScope QueryScope() const;
  SignatureScope StorageScope() const;

  SigningCredentials credentials;  // what requests are signed with; the service's by default
  std::optional<std::chrono::system_clock::time_point> signing_time;

 private:
  LocalService& service_;
  std::unique_ptr<httplib::ClientImpl> http_;
};

// The JSON text of a string value, quoted.
std::string Quoted(const std::string& text);

}  // namespace quarlo_local::testing
