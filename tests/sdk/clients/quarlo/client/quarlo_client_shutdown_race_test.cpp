// Calls racing the shut-down of their client: every call either runs whole or is refused, and
// nothing a running call uses is released under it (AddressSanitizer checks the second).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sdk/clients/quarlo/client/quarlo_client_fixture.h"
#include "sdk/clients/quarlo/model/get_work_group_request.h"

namespace quarlo::testing {
namespace {

using Zyl::Quarlo::QuarloClient;

TEST_F(QuarloClientTest, CallsRacingShutdownRunWholeOrAreRefused) {
  server.SetDefaultResponse(Answer(200, R"({"WorkGroup":{"Name":"primary"}})"));
  for (const bool throughSdkShutdown : {false, true}) {
    SCOPED_TRACE(throughSdkShutdown ? "SDK shut-down" : "client shut-down");
    auto client = std::make_unique<QuarloClient>(Keys(), Config());
    std::atomic<int> succeeded{0};
    std::atomic<int> unexpected{0};
    std::atomic<int> calledAfterRefusal{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
      callers.emplace_back([&] {
        Zyl::Quarlo::Model::GetWorkGroupRequest request;
        request.SetWorkGroup("primary");
        bool refused = false;
        for (int i = 0; i < 2000; ++i) {
          const auto outcome = client->GetWorkGroup(request);
          if (outcome.IsSuccess()) {
            if (refused) ++calledAfterRefusal;
            if (outcome.GetResult().GetWorkGroup().GetName() != "primary") ++unexpected;
            ++succeeded;
          } else if (outcome.GetError().GetExceptionName() == "NOT_INITIALIZED") {
            if (refused) break;
            refused = true;  // one more call, which must be refused as well
          } else {
            ++unexpected;
          }
        }
      });
    }
    while (succeeded.load() < 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (throughSdkShutdown) {
      Zyl::ShutdownAPI(options_);
    } else {
      // No time-out at all: the shut-down still waits for the calls that are running.
      QuarloClient::ShutdownSdkClient(client.get(), 0);
    }
    EXPECT_FALSE(client->IsInitialized());
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(calledAfterRefusal.load(), 0);
    client.reset();
    if (throughSdkShutdown) Zyl::InitAPI(options_);
  }
}

}  // namespace
}  // namespace quarlo::testing
