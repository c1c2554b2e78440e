#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "local_service.h"
#include "service_client.h"

namespace quarlo_local::testing {
namespace {

// Whether something accepts TCP connections on 127.0.0.1:<port>.
bool Listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

void ExpectServesQueries(LocalService& service) {
  ServiceClient client(service);
  client.RunQuery("SELECT 1");
}

TEST(LocalServiceLifecycle, StopEndsListeningAndASecondStartServesOnTheSamePortWithAFreshFolder) {
  LocalService service{LocalServiceOptions{}};
  service.Start();
  const int port = service.Port();
  const std::filesystem::path first_folder = service.Options().state_folder;
  ExpectServesQueries(service);

  service.Stop();
  EXPECT_FALSE(Listening(port)) << "the port is still bound after Stop";
  EXPECT_FALSE(std::filesystem::exists(first_folder));
  service.Stop();  // nothing left to stop

  service.Start();
  EXPECT_EQ(service.Port(), port);
  const std::filesystem::path second_folder = service.Options().state_folder;
  ExpectServesQueries(service);
  service.Stop();
  EXPECT_FALSE(Listening(port));
  EXPECT_FALSE(std::filesystem::exists(second_folder)) << "the restarted service left its folder";
}

// A Stop that follows Start at once must still find the listener and end its thread: otherwise
// it hangs in the join, or returns with the port still accepting.
TEST(LocalServiceLifecycle, StopRightAfterStartEndsTheListenerEveryTime) {
  LocalService service{LocalServiceOptions{}};
  for (int round = 0; round < 10; ++round) {
    service.Start();
    const int port = service.Port();
    service.Stop();
    ASSERT_FALSE(Listening(port)) << "round " << round;
  }
}

TEST(LocalServiceLifecycle, DestroyingARunningServiceStopsIt) {
  int port = 0;
  std::filesystem::path folder;
  {
    LocalService service{LocalServiceOptions{}};
    service.Start();
    port = service.Port();
    folder = service.Options().state_folder;
    ASSERT_TRUE(Listening(port));
  }
  EXPECT_FALSE(Listening(port));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace quarlo_local::testing
