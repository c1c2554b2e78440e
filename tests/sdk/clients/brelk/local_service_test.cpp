// On the wire: the object-storage client, signed with static keys, against the local test
// service started in this process, which checks the signature itself (scope "brelk", unsigned
// payload, the path as sent) and serves the result files that finished queries left.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "brelk_client_test_support.h"
#include "local_service.h"
#include "sdk/clients/brelk/brelk_errors.h"
#include "sdk/clients/brelk/model/get_object_request.h"
#include "sdk/clients/brelk/model/head_object_request.h"
#include "sdk/core/utils/memory/zyl_memory.h"
#include "sdk/core/utils/stream/preallocated_stream_buf.h"

namespace {

using quarlo_local::LocalService;
using quarlo_local::LocalServiceOptions;
using quarlo_local::QueryState;
using Zyl::Brelk::Model::GetObjectRequest;
using Zyl::Brelk::Model::HeadObjectRequest;

constexpr char kBrelkLocalKeyId[] = "QLOCALBRELK";
constexpr char kBrelkLocalSecret[] = "local-brelk-secret";

class BrelkAgainstTheLocalService : public quarlo::testing::BrelkSdkTest {
 protected:
  void SetUp() override {
    BrelkSdkTest::SetUp();
    LocalServiceOptions options;
    options.credentials = {kBrelkLocalKeyId, kBrelkLocalSecret, ""};
    options.region = "us-east-1";
    service = std::make_unique<LocalService>(options);
    service->Start();
  }
  void TearDown() override {
    BrelkSdkTest::TearDown();
    service->Stop();
  }

  // Runs a query whose result file goes below `folder`; returns the file's key.
  std::string ResultKeyBelow(const std::string& folder) {
    quarlo_local::StartRequest start;
    start.query = "SELECT n, name FROM numbers WHERE n <= 20 ORDER BY n";
    start.output_folder = "brelk://results-bucket/" + folder;
    const auto started = service->Executions().Start(start);
    EXPECT_TRUE(started.error.empty()) << started.error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto info = service->Executions().Get(started.id);
      if (info && info->state != QueryState::kQueued && info->state != QueryState::kRunning) {
        EXPECT_EQ(info->state, QueryState::kSucceeded) << info->state_change_reason;
        return info->output_location.substr(std::string("brelk://results-bucket/").size());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the query did not finish";
    return {};
  }

  std::string ObjectBytes(const std::string& key) {
    const auto path = service->Executions().ResultObject("results-bucket/" + key);
    EXPECT_TRUE(path.has_value());
    std::ifstream file(*path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  Zyl::Brelk::BrelkClient& Client(const std::string& secret = kBrelkLocalSecret) {
    return MakeClient(DriverConfiguration(BaseConfiguration(service->BaseUrl())), StaticKeys(kBrelkLocalKeyId, secret));
  }

  template <typename RequestT>
  static RequestT ObjectRequest(const std::string& bucket, const std::string& key) {
    RequestT request;
    request.SetBucket(bucket);
    request.SetKey(key);
    return request;
  }

  std::unique_ptr<LocalService> service;
};

TEST_F(BrelkAgainstTheLocalService, HeadGivesTheLengthAndARangedGetFillsExactlyThoseBytes) {
  const std::string key = ResultKeyBelow("prefix/");
  const std::string bytes = ObjectBytes(key);
  ASSERT_GT(bytes.size(), 20u);
  auto& client = Client();

  const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket", key));
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetExceptionName() << ": " << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(bytes.size()));

  // Bytes 5-14 into the caller's buffer; the guard bytes around them stay as they were.
  std::vector<unsigned char> block(12, '#');
  Zyl::Utils::Stream::PreallocatedStreamBuf storage(block.data() + 1, 10);
  auto request = ObjectRequest<GetObjectRequest>("results-bucket", key);
  request.SetRange("bytes=5-14");
  request.SetResponseStreamFactory([&storage]() -> std::iostream* {
    return Zyl::New<std::iostream>("BrelkWireTest", &storage);
  });
  const auto got = client.GetObject(request);
  ASSERT_TRUE(got.IsSuccess()) << got.GetError().GetMessage();
  EXPECT_EQ(got.GetResult().GetContentLength(), 10);
  EXPECT_EQ(std::string(block.begin(), block.end()), "#" + bytes.substr(5, 10) + "#");
}

TEST_F(BrelkAgainstTheLocalService, KeysTravelAsWrittenAndAPrefixedBucketIsAPath) {
  auto& client = Client();
  // Empty pieces, "." and ".." are names of the key, not path steps.
  for (const std::string folder : {"a//b/../c/./", "/lead/", "plain/"}) {
    SCOPED_TRACE(folder);
    const std::string key = ResultKeyBelow(folder);
    const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket", key));
    ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetExceptionName() << ": " << head.GetError().GetMessage();
    EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(ObjectBytes(key).size()));
  }
  // brelk://results-bucket/deep/er/<file>: the key prefix travels in the bucket.
  const std::string key = ResultKeyBelow("deep/er/");
  const std::string file = key.substr(std::string("deep/er/").size());
  const auto head = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket/deep/er", file));
  ASSERT_TRUE(head.IsSuccess()) << head.GetError().GetMessage();
  EXPECT_EQ(head.GetResult().GetContentLength(), static_cast<int64_t>(ObjectBytes(key).size()));
}

TEST_F(BrelkAgainstTheLocalService, ServiceErrorsGiveTheirTypesAndNeverReachTheCallersBuffer) {
  const std::string key = ResultKeyBelow("errors/");
  std::vector<unsigned char> block(64, '#');
  Zyl::Utils::Stream::PreallocatedStreamBuf storage(block.data(), block.size());
  auto missing = ObjectRequest<GetObjectRequest>("results-bucket", key + ".gone");
  missing.SetResponseStreamFactory([&storage]() -> std::iostream* {
    return Zyl::New<std::iostream>("BrelkWireTest", &storage);
  });
  auto& client = Client();
  const auto got = client.GetObject(missing);
  ASSERT_FALSE(got.IsSuccess());
  EXPECT_EQ(static_cast<int>(got.GetError().GetErrorType()), static_cast<int>(Zyl::Brelk::BrelkErrors::NO_SUCH_KEY));
  EXPECT_EQ(got.GetError().GetMessage(), "The specified key does not exist.");
  EXPECT_EQ(std::string(block.begin(), block.end()), std::string(64, '#'));

  const auto headMissing = client.HeadObject(ObjectRequest<HeadObjectRequest>("results-bucket", key + ".gone"));
  ASSERT_FALSE(headMissing.IsSuccess());
  EXPECT_EQ(headMissing.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::NOT_FOUND);
  EXPECT_EQ(static_cast<int>(headMissing.GetError().GetErrorType()),
            static_cast<int>(Zyl::Client::CoreErrors::RESOURCE_NOT_FOUND));

  // No keys: the request goes unsigned and the service refuses it.
  auto& anonymous = MakeClient(DriverConfiguration(BaseConfiguration(service->BaseUrl())),
                               std::make_shared<Zyl::Auth::AnonymousZYLCredentialsProvider>());
  const auto denied = anonymous.GetObject(ObjectRequest<GetObjectRequest>("results-bucket", key));
  ASSERT_FALSE(denied.IsSuccess());
  EXPECT_EQ(static_cast<int>(denied.GetError().GetErrorType()), static_cast<int>(Zyl::Client::CoreErrors::ACCESS_DENIED));

  // A wrong secret: the service's own check refuses the signature.
  auto& wrong = Client("not-the-secret");
  const auto refused = wrong.GetObject(ObjectRequest<GetObjectRequest>("results-bucket", key));
  ASSERT_FALSE(refused.IsSuccess());
  EXPECT_EQ(refused.GetError().GetExceptionName(), "SignatureDoesNotMatch");
  EXPECT_EQ(refused.GetError().GetResponseCode(), Zyl::Http::HttpResponseCode::FORBIDDEN);
}

TEST_F(BrelkAgainstTheLocalService, AFieldHoldingALineBreakFailsBeforeAnythingIsSent) {
  auto& client = Client();
  auto request = ObjectRequest<GetObjectRequest>("results-bucket", "any.csv");
  request.SetRange("bytes=0-1\r\nx-injected: 1");
  const auto got = client.GetObject(request);
  ASSERT_FALSE(got.IsSuccess());
  EXPECT_EQ(got.GetError().GetExceptionName(), "INVALID_PARAMETER_VALUE");
  EXPECT_NE(got.GetError().GetMessage().find("[Range]"), std::string::npos);
  EXPECT_TRUE(service->Requests().Entries().empty());
}

TEST_F(BrelkAgainstTheLocalService, ADirectoryBucketRequestIsNeverSentUnsigned) {
  // Its endpoint asks for session signing, which this build cannot do yet: the call fails.
  auto& client = Client();
  const auto got = client.GetObject(ObjectRequest<GetObjectRequest>("mybucket--use1-az1--x-brelk", "f.csv"));
  ASSERT_FALSE(got.IsSuccess());
  EXPECT_EQ(static_cast<int>(got.GetError().GetErrorType()),
            static_cast<int>(Zyl::Client::CoreErrors::CLIENT_SIGNING_FAILURE));
  EXPECT_TRUE(service->Requests().Entries().empty());
}

}  // namespace
