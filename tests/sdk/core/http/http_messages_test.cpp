#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/http/standard/standard_http_request.h"
#include "sdk/core/http/standard/standard_http_response.h"
#include "sdk/core/utils/memory/zyl_memory.h"

namespace {

using Zyl::Http::HttpMethod;
using Zyl::Http::HttpResponseCode;
using Zyl::Http::Standard::StandardHttpRequest;
using Zyl::Http::Standard::StandardHttpResponse;

// The client layer owns the error kinds; the response only carries one.
const auto kNetworkConnection = static_cast<Zyl::Client::CoreErrors>(99);

int CountMissingKeyErrors(const std::vector<std::string>& lines, const char* tag,
                          const std::string& name) {
  int count = 0;
  for (const std::string& line : lines) {
    count += line.rfind("[ERROR] ", 0) == 0 &&
             line.find(std::string(" ") + tag + " [") != std::string::npos &&
             line.find("] Requested a header value for a missing header key: " + name + "\n") !=
                 std::string::npos;
  }
  return count;
}

TEST(StandardHttpRequest, HostHeaderCarriesThePortUnlessItIsTheSchemesDefault) {
  const struct {
    const char* uri;
    const char* host;
  } cases[] = {
      {"https://host:8443/x", "host:8443"},
      {"https://host/x", "host"},
      {"http://host/x", "host"},
      {"http://host:443/x", "host:443"},
      {"https://host:80/", "host:80"},
      {"http://[::1]:8080/", "[::1]:8080"},
  };
  for (const auto& c : cases) {
    const StandardHttpRequest request(c.uri, HttpMethod::HTTP_GET);
    EXPECT_EQ(request.GetHeaderValue("Host"), c.host) << c.uri;
    EXPECT_EQ(request.GetHeaders().size(), 1u) << c.uri;
  }
}

TEST(StandardHttpRequest, HeaderNamesAreLowerCasedAndValuesTrimmed) {
  StandardHttpRequest request("https://host/x", HttpMethod::HTTP_POST);
  request.SetHeaderValue("Content-Type", "  text/plain \r\n");
  EXPECT_TRUE(request.HasHeader("CONTENT-TYPE"));
  EXPECT_EQ(request.GetHeaderValue("content-TYPE"), "text/plain");
  request.SetHeaderValue(std::string("CONTENT-type"), "\tapplication/json");
  EXPECT_EQ(request.GetHeaders(), (Zyl::Http::HeaderValueCollection{
                                      {"content-type", "application/json"}, {"host", "host"}}));
  EXPECT_EQ(request.GetSize(), static_cast<int64_t>(std::string("content-typeapplication/json"
                                                                "hosthost")
                                                        .size()));
  request.DeleteHeader("Content-Type");
  EXPECT_FALSE(request.HasHeader("content-type"));
  request.DeleteHeader("absent");
  EXPECT_EQ(request.GetMethod(), HttpMethod::HTTP_POST);
}

TEST(StandardHttpRequest, LineBreaksInsideANameOrValueAreRefused) {
  Zyl::testing::ScopedCapturingLog log;
  StandardHttpRequest request("https://host/x", HttpMethod::HTTP_GET);
  request.SetHeaderValue("x-a", "1\r\nx-injected: 2");
  request.SetHeaderValue("x-b\nx-injected", "1");
  request.SetHeaderValue("x-c", std::string("a\0b", 3));
  request.SetHeaderValue("x-d", "kept\r\n");  // trailing white space is trimmed, not refused
  EXPECT_EQ(request.GetHeaders(),
            (Zyl::Http::HeaderValueCollection{{"host", "host"}, {"x-d", "kept"}}));
  int refusals = 0;
  for (const std::string& line : log.Lines()) {
    refusals += line.find("] Refused header x-") != std::string::npos;
    EXPECT_EQ(line.find("injected: 2"), std::string::npos) << "values are never logged";
  }
  EXPECT_EQ(refusals, 3);
}

TEST(StandardHttpRequest, MissingHeaderLogsOncePerLookupAndReadsEmpty) {
  Zyl::testing::ScopedCapturingLog log;
  const StandardHttpRequest request("https://host/x", HttpMethod::HTTP_GET);
  EXPECT_EQ(request.GetHeaderValue("X-Absent"), "");
  EXPECT_EQ(request.GetHeaderValue("X-Absent"), "");
  EXPECT_EQ(CountMissingKeyErrors(log.Lines(), "StandardHttpRequest", "X-Absent"), 2);
}

TEST(StandardHttpRequest, MetricsKeepTheirFirstValueAndCallbacksArePlainFields) {
  StandardHttpRequest request("https://host/x", HttpMethod::HTTP_GET);
  request.AddRequestMetric("DnsLatency", 5);
  request.AddRequestMetric("DnsLatency", 9);
  EXPECT_EQ(request.GetRequestMetrics().at("DnsLatency"), 5);
  request.SetRequestMetrics({{"Throughput", 1}});
  EXPECT_EQ(request.GetRequestMetrics(),
            (Zyl::Http::HttpClientMetricsCollection{{"Throughput", 1}}));

  EXPECT_FALSE(request.GetContinueRequestHandler());
  EXPECT_EQ(request.GetContentBody(), nullptr);
  auto body = std::make_shared<std::stringstream>("abc");
  request.AddContentBody(body);
  EXPECT_EQ(request.GetContentBody(), body);
}

std::shared_ptr<StandardHttpRequest> RequestWritingTo(std::string* written) {
  auto request = std::make_shared<StandardHttpRequest>("https://host/x", HttpMethod::HTTP_GET);
  request->SetResponseStreamFactory([written] {
    *written += "made;";
    return Zyl::New<std::stringstream>("test");
  });
  return request;
}

TEST(StandardHttpResponse, FreshResponseHasNoStatusNoErrorAndABodyFromTheRequestsFactory) {
  std::string made;
  const auto request = RequestWritingTo(&made);
  StandardHttpResponse response(request);
  EXPECT_EQ(made, "made;");
  EXPECT_EQ(response.GetOriginatingRequest(), request);
  EXPECT_EQ(response.GetResponseCode(), HttpResponseCode::REQUEST_NOT_MADE);
  EXPECT_FALSE(response.HasClientError());
  EXPECT_EQ(static_cast<int>(response.GetClientErrorType()), -1);
  response.GetResponseBody() << "payload";
  std::string read;
  response.GetResponseBody() >> read;
  EXPECT_EQ(read, "payload");

  response.SetClientErrorType(kNetworkConnection);
  response.SetClientErrorMessage("Connection refused");
  EXPECT_TRUE(response.HasClientError());
  EXPECT_EQ(response.GetClientErrorType(), kNetworkConnection);
  EXPECT_EQ(response.GetClientErrorMessage(), "Connection refused");
}

TEST(StandardHttpResponse, RequestWithoutFactoryStillGetsAWritableBody) {
  for (const auto& request :
       {std::shared_ptr<StandardHttpRequest>(),
        std::make_shared<StandardHttpRequest>("https://host/x", HttpMethod::HTTP_GET)}) {
    StandardHttpResponse response(request);
    response.GetResponseBody() << "kept";
    std::string read;
    response.GetResponseBody() >> read;
    EXPECT_EQ(read, "kept");
  }
}

TEST(StandardHttpResponse, HeaderArrivingTwiceKeepsTheFirstValueUnlessCopiedIn) {
  Zyl::testing::ScopedCapturingLog log;
  StandardHttpResponse response(nullptr);
  response.AddHeader("x-a", std::string("1"));
  response.AddHeader("X-A", std::string("2"));
  EXPECT_EQ(response.GetHeader("x-a"), "1");
  const std::string copied = "3";
  response.AddHeader("X-a", copied);
  EXPECT_EQ(response.GetHeader("X-A"), "3");
  EXPECT_TRUE(response.HasHeader("x-A"));

  EXPECT_EQ(response.GetContentType(), "");
  EXPECT_EQ(CountMissingKeyErrors(log.Lines(), "StandardHttpResponse", "content-type"), 1);
  response.SetContentType("application/json");
  response.SetContentType("text/xml");
  EXPECT_EQ(response.GetContentType(), "text/xml");
  EXPECT_EQ(response.GetHeaders(),
            (Zyl::Http::HeaderValueCollection{{"content-type", "text/xml"}, {"x-a", "3"}}));
  response.SetResponseCode(HttpResponseCode::TOO_MANY_REQUESTS);
  EXPECT_EQ(static_cast<int>(response.GetResponseCode()), 429);
}

}  // namespace
