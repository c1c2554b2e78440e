/*
 * Tests the request base class through a small subclass whose payload is a plain string and whose
 * two URL hooks write a tag to a trail, so that a test can see which hook ran first. The tests
 * cover header normalisation, the body stream, presigned URLs, what a copy carries over and the
 * default response stream. Each test builds its own request, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/veltro_web_service_request.h"

namespace {

class PayloadRequest : public Zyl::VeltroSerializableWebServiceRequest {
 public:
  std::string payload;
  // Mutable because the hooks that write to it are const overrides.
  mutable std::string trail;

  Zyl::Http::HeaderValueCollection GetHeaders() const override { return {}; }
  const char* GetServiceRequestName() const override { return "StartQueryExecution"; }
  std::string SerializePayload() const override { return payload; }
  void AddQueryStringParameters(Zyl::Http::URI& uri) const override {
    trail += "query;";
    uri.AddQueryStringParameter("q", "1");
  }
  void DumpBodyToUrl(Zyl::Http::URI& uri) const override {
    trail += "body;";
    uri.AddQueryStringParameter("b", payload);
  }
};

std::string ReadAll(std::iostream& stream) {
  std::ostringstream all;
  // Reads straight from the buffer, so the text is consumed and a later call returns only what was
  // written since. An empty buffer sets the fail bit on `all`, not on the stream, and the result
  // is still "".
  all << stream.rdbuf();
  return all.str();
}

TEST(VeltroWebServiceRequest, CustomHeadersAreLowerCasedTrimmedAndReplaced) {
  PayloadRequest request;
  request.SetAdditionalCustomHeaderValue("X-Qor-Client", "  odbc \t");
  EXPECT_EQ(request.GetAdditionalCustomHeaders(),
            (Zyl::Http::HeaderValueCollection{{"x-qor-client", "odbc"}}));
  // Differs from the first name only in case, so it lower-cases to the same key and overwrites
  // "odbc" instead of adding a second entry.
  request.SetAdditionalCustomHeaderValue("x-QOR-client", "driver");
  EXPECT_EQ(request.GetAdditionalCustomHeaders(),
            (Zyl::Http::HeaderValueCollection{{"x-qor-client", "driver"}}));
}

TEST(VeltroWebServiceRequest, BodyIsThePayloadOrNothingWhenItIsEmpty) {
  PayloadRequest request;
  EXPECT_EQ(request.GetBody(), nullptr);
  request.payload = "{}";
  const std::shared_ptr<std::iostream> body = request.GetBody();
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(ReadAll(*body), "{}");
}

TEST(VeltroWebServiceRequest, PresignedUrlTakesTheBodyBeforeTheQueryParameters) {
  PayloadRequest request;
  request.payload = "p";
  Zyl::Http::URI uri("https://host/");
  request.PutToPresignedUrl(uri);
  EXPECT_EQ(request.trail, "body;query;");
  EXPECT_EQ(uri.GetQueryString(), "?b=p&q=1");
}

TEST(VeltroWebServiceRequest, CopiesKeepHandlersAndShareServiceParameters) {
  PayloadRequest request;
  int sent = 0, retried = 0;
  request.SetDataSentEventHandler(
      [&sent](const Zyl::Http::HttpRequest*, long long n) { sent += static_cast<int>(n); });
  request.SetRequestRetryHandler([&retried](const Zyl::VeltroWebServiceRequest&) { ++retried; });
  request.SetContinueRequestHandler([](const Zyl::Http::HttpRequest*) { return false; });
  auto parameters = std::make_shared<Zyl::Http::ServiceSpecificParameters>();
  request.SetServiceSpecificParameters(parameters);

  const PayloadRequest copy = request;
  copy.GetDataSentEventHandler()(nullptr, 3);
  copy.GetRequestRetryHandler()(copy);
  EXPECT_EQ(sent, 3);
  EXPECT_EQ(retried, 1);
  EXPECT_FALSE(copy.GetContinueRequestHandler()(nullptr));
  EXPECT_FALSE(copy.GetDataReceivedEventHandler());
  // Written through the original pointer after the copy was made; the copy can only see it if both
  // hold the same object.
  parameters->parameterMap["session"] = "s";
  EXPECT_EQ(copy.GetServiceSpecificParameters()->parameterMap.at("session"), "s");
}

TEST(VeltroWebServiceRequest, ResponseBodyGoesToAFreshInMemoryStreamByDefault) {
  const PayloadRequest request;
  for (int i = 0; i < 2; ++i) {
    // The factory hands over a raw pointer, and the wrapper frees it at the end of each round.
    Zyl::UniquePtr<std::iostream> stream(request.GetResponseStreamFactory()());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(*stream), "");
    stream->clear();
    *stream << "written";
    EXPECT_EQ(ReadAll(*stream), "written");
  }
}

}  // namespace
