// Clients that hold many connections open at once, as a pool of keep-alive connections does.
#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "service_fixture.h"

namespace quarlo_local::testing {
namespace {

TEST_F(ServiceTest, ServesEveryOpenKeepAliveConnectionAtOnce) {
  constexpr int kConnections = 80;
  std::vector<std::unique_ptr<httplib::Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    auto http = std::make_unique<httplib::Client>("127.0.0.1", service->Port());
    http->set_keep_alive(true);
    http->set_read_timeout(10);
    // Each connection stays open, idle, while the next one asks.
    const httplib::Result answer = http->Get("/");
    ASSERT_TRUE(answer) << "connection " << i + 1 << " got no answer";
    EXPECT_EQ(answer->status, 403);
    clients.push_back(std::move(http));
  }
  for (auto& http : clients) {
    const httplib::Result again = http->Get("/");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 403);
  }
}

}  // namespace
}  // namespace quarlo_local::testing
