#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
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

// A port another listener holds is refused at start, naming the port, whether the holder is a
// second service or a program that asked to share it: two listeners on one port would split the
// connections between them.
TEST(LocalServiceLifecycle, APortInUseIsRefusedAtStartNamingIt) {
  LocalService first{LocalServiceOptions{}};
  first.Start();
  const int sharing = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(sharing, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sharing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(sharing, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(sharing, reinterpret_cast<sockaddr*>(&address), &length);
  const struct {
    const char* holder;
    int port;
  } cases[] = {{"another local service", first.Port()},
               {"a program sharing its port", ntohs(address.sin_port)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    LocalServiceOptions options;
    options.port = c.port;
    LocalService second{options};
    try {
      second.Start();
      ADD_FAILURE() << "the second service started on the port in use";
    } catch (const std::runtime_error& refused) {
      const std::string message = refused.what();
      EXPECT_NE(message.find("127.0.0.1:" + std::to_string(c.port)), std::string::npos) << message;
      EXPECT_NE(message.find("in use"), std::string::npos) << message;
    }
  }
  ::close(sharing);
  ExpectServesQueries(first);
}

// A state folder given again holds the result files of a run that was killed; no query names
// them any more, so they go at start instead of filling the disk bound's room for ever.
TEST(LocalServiceLifecycle, AGivenStateFolderLosesTheResultsOfAnEarlierRunAtStart) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("quarlo-local-kept-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "results" / "stale-run");
  for (const char* name : {"stale.csv", "stale.csv.metadata", "stale-run/rows"}) {
    std::ofstream(folder / "results" / name) << "left by a killed run\n";
  }
  LocalServiceOptions options;
  options.state_folder = folder;
  {
    LocalService service{options};
    service.Start();
    EXPECT_TRUE(std::filesystem::is_empty(folder / "results"));
    ExpectServesQueries(service);
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "data")) << "the sample is kept between runs";
  std::filesystem::remove_all(folder);
}

// The sample's bench table exists before the port takes a connection: a client that knows the
// port (a kept DSN) may query it the moment it connects.
TEST(LocalServiceLifecycle, TheBenchTableExistsOnceStartReturns) {
  LocalServiceOptions options;
  options.bench_rows = 1234;
  LocalService service{options};
  service.Start();
  ServiceClient client(service);
  const std::string id = client.RunQuery("SELECT count(*) FROM bench_rows");
  const Reply page = client.Call("GetQueryResults", "{\"QueryExecutionId\":" + Quoted(id) + "}");
  EXPECT_NE(page.body.find("\"VarCharValue\":\"1234\""), std::string::npos) << page.body;
}

// A stop asked for while the bench table is made ends the start rather than waiting for all its
// rows: Ctrl-C on a large --bench-rows stops the program at once.
TEST(LocalServiceLifecycle, AStopWhileTheBenchTableIsMadeEndsTheStart) {
  const std::atomic<bool> stop{true};
  LocalServiceOptions options;
  options.bench_rows = 100000000;
  options.stop_starting = &stop;
  LocalService service{options};
  EXPECT_THROW(service.Start(), std::runtime_error);
}

}  // namespace
}  // namespace quarlo_local::testing
