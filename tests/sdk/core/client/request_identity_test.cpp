/*
 * Checks the helpers that put identity data on an outgoing request: copied headers and the user
 * agent, joined header values, the trace id taken from the environment, and the text describing an
 * attempt. Each case works on a fresh StandardHttpRequest or RequestInfo, and nothing is sent. The
 * trace header test sets or unsets both process environment variables for each row, so no row
 * depends on the one before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "sdk/core/client/request_identity.h"
#include "sdk/core/http/standard/standard_http_request.h"

namespace {

using Zyl::Http::HttpMethod;
using Zyl::Http::Standard::StandardHttpRequest;

std::shared_ptr<StandardHttpRequest> NewRequest() {
  return std::make_shared<StandardHttpRequest>("https://quarlo.eu-west-1.zyl/",
                                               HttpMethod::HTTP_POST);
}

// Names end up in lower case and values lose their outer spaces. The host header is there already,
// taken from the URI when the request is built.
TEST(RequestHeaders, CopiedInMapOrderThenTheUserAgentWins) {
  const auto request = NewRequest();
  Zyl::Client::AddHeadersToRequest(
      *request, {{"User-Agent", "caller"}, {"X-Qor-Target", " Quarlo.StartQuery "}},
      "zylkit/1.11.245");
  EXPECT_EQ(request->GetHeaders(),
            (Zyl::Http::HeaderValueCollection{{"host", "quarlo.eu-west-1.zyl"},
                                              {"user-agent", "zylkit/1.11.245"},
                                              {"x-qor-target", "Quarlo.StartQuery"}}));
}

// The first append finds no header and sets the value alone. The second finds it despite the
// different case and adds a comma without a space.
TEST(RequestHeaders, AppendedValuesJoinWithAComma) {
  const auto request = NewRequest();
  Zyl::Client::AppendHeaderValueToRequest(*request, "content-encoding", "br");
  EXPECT_EQ(request->GetHeaderValue("content-encoding"), "br");
  Zyl::Client::AppendHeaderValueToRequest(*request, "Content-Encoding", "gzip");
  EXPECT_EQ(request->GetHeaderValue("content-encoding"), "br,gzip");
}

// Both variables must be set, and the function name must not be empty. Tab, 0xE9 and 0x7F become
// %09, %E9 and %7F, while space, semicolon and the percent sign itself pass unchanged. Escaping CR
// and LF keeps the value from starting a second header line.
TEST(RequestHeaders, TraceHeaderOnlyInsideTheFunctionServiceAndEscaped) {
  const struct {
    const char* functionName;
    const char* traceId;
    const char* existing;
    const char* expected;  // null: no header
  } cases[] = {
      {nullptr, "Root=1-abc", nullptr, nullptr},
      {"fn", nullptr, nullptr, nullptr},
      {"", "Root=1-abc", nullptr, nullptr},
      {"fn", "Root=1-abc;Parent=2 %", nullptr, "Root=1-abc;Parent=2 %"},
      {"fn", "Root=1\tx\xe9\x7f", nullptr, "Root=1%09x%E9%7F"},
      {"fn", "Root=1\r\nx-injected: 1", nullptr, "Root=1%0D%0Ax-injected: 1"},
      {"fn", "Root=new", "kept", "kept"},
  };
  for (const auto& c : cases) {
    c.functionName ? ::setenv("ZYL_RUNLET_FUNCTION_NAME", c.functionName, 1)
                   : ::unsetenv("ZYL_RUNLET_FUNCTION_NAME");
    c.traceId ? ::setenv("_X_QORX_TRACE_ID", c.traceId, 1) : ::unsetenv("_X_QORX_TRACE_ID");
    const auto request = NewRequest();
    // A trace id already on the request wins over the environment.
    if (c.existing) request->SetHeaderValue("x-qorx-trace-id", c.existing);
    Zyl::Client::AddRecursionDetectionHeader(request);
    if (c.expected) {
      EXPECT_EQ(request->GetHeaders()["x-qorx-trace-id"], c.expected) << c.traceId;
    } else {
      EXPECT_FALSE(request->HasHeader("X-Qorx-Trace-Id")) << (c.traceId ? c.traceId : "null");
    }
  }
  // A null request must be accepted and ignored.
  Zyl::Client::AddRecursionDetectionHeader(nullptr);
}

// The ttl part is left out for a default or unparsable time, and the max part for zero or a
// negative limit. The largest attempt number, 4294967295, checks that it prints as unsigned.
TEST(RequestInfo, TextTable) {
  using Zyl::Utils::DateFormat;
  using Zyl::Utils::DateTime;
  const struct {
    DateTime ttl;
    uint32_t attempt;
    int32_t maxAttempts;
    const char* text;
  } cases[] = {
      {DateTime(), 1, 0, "attempt=1"},
      {DateTime("2024-01-02T03:04:05Z", DateFormat::ISO_8601), 2, 3,
       "ttl=20240102T030405Z; attempt=2; max=3"},
      {DateTime("not a time", DateFormat::ISO_8601), 4294967295u, -1, "attempt=4294967295"},
  };
  for (const auto& c : cases) {
    Zyl::Client::RequestInfo info;
    info.ttl = c.ttl;
    info.attempt = c.attempt;
    info.maxAttempts = c.maxAttempts;
    EXPECT_EQ(info.ToString(), c.text);
  }
}

}  // namespace
