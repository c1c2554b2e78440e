#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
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

// A folder made for one test, removed with it.
struct TestFolder {
  TestFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quarlo-local-state-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TestFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

std::string StartRefusal(const std::filesystem::path& state_folder, int port = 0) {
  LocalServiceOptions options;
  options.state_folder = state_folder;
  options.port = port;
  LocalService service{options};
  try {
    service.Start();
  } catch (const std::runtime_error& refused) {
    return refused.what();
  }
  return "";
}

// The service empties and narrows what it keeps in its state folder, so a folder someone else
// could have pointed elsewhere is refused at start, naming it, before anything in it is touched;
// and a link inside results/ is removed, never followed.
TEST(LocalServiceLifecycle, AStateFolderNotTheUsersAloneIsRefusedAndNoLinkInItIsFollowed) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const fs::path& state, const fs::path& victim)> arrange;
    const char* named;  // under the state folder; empty: the state folder itself
    const char* why;    // in the refusal; empty: the start succeeds
  } cases[] = {
      {"the state folder is a link",
       [](const fs::path& state, const fs::path& victim) { fs::create_directory_symlink(victim, state); },
       "", "link"},
      {"results/ is a link",
       [](const fs::path& state, const fs::path& victim) {
         fs::create_directory(state);
         fs::create_directory_symlink(victim, state / "results");
       },
       "results", "link"},
      {"data/ is a link",
       [](const fs::path& state, const fs::path& victim) {
         fs::create_directory(state);
         fs::create_directory_symlink(victim, state / "data");
       },
       "data", "link"},
      {"the state folder is writable by others",
       [](const fs::path& state, const fs::path&) {
         fs::create_directory(state);
         fs::permissions(state, fs::perms::all);
       },
       "", "writable by group or others"},
      {"results/ is writable by its group",
       [](const fs::path& state, const fs::path&) {
         fs::create_directories(state / "results");
         fs::permissions(state / "results", fs::perms::owner_all | fs::perms::group_all);
       },
       "results", "writable by group or others"},
      {"the state folder is another user's",
       [](const fs::path& state, const fs::path&) {
         fs::create_directory(state);
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(state.c_str(), 65534, 65534), 0);
         }
       },
       "", "belongs to another user"},
      {"a link inside results/",
       [](const fs::path& state, const fs::path& victim) {
         fs::create_directories(state / "results");
         fs::create_directory_symlink(victim, state / "results" / "earlier");
       },
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder base;
    const fs::path victim = base.path / "victim";
    fs::create_directory(victim);
    fs::permissions(victim, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(victim / "chapter.tex") << "another user's work\n";
    fs::path state = base.path / "state";
    c.arrange(state, victim);
    // Without root the folder cannot be given away; the root folder is another user's.
    if (std::string(c.why) == "belongs to another user" && ::geteuid() != 0) state = "/";

    const std::string refusal = StartRefusal(state);
    if (*c.why == '\0') {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(fs::is_empty(state / "results"));
    } else {
      const std::string named = (*c.named == '\0' ? state : state / c.named).string();
      EXPECT_NE(refusal.find(named + " "), std::string::npos) << refusal;
      EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
    }
    EXPECT_TRUE(fs::exists(victim / "chapter.tex")) << "a file behind a link was removed";
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec)
        << "a folder behind a link was narrowed";
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1)
        << "the service wrote behind a link";
  }
}

// One service at a time on a state folder: a second one is refused before it empties the first
// one's results, and a service refused its port leaves the results of its folder as they are.
TEST(LocalServiceLifecycle, ASecondServiceOnTheStateFolderIsRefusedBeforeItTouchesIt) {
  const TestFolder base;
  LocalServiceOptions options;
  options.state_folder = base.path / "state";
  LocalService first{options};
  first.Start();
  ServiceClient client(first);
  const std::string id = client.RunQuery("SELECT n, name FROM numbers ORDER BY n");

  const std::string refusal = StartRefusal(options.state_folder);
  EXPECT_NE(refusal.find("another local service runs on the state folder " +
                         options.state_folder.string()),
            std::string::npos)
      << refusal;
  const Reply page = client.Call("GetQueryResults", "{\"QueryExecutionId\":" + Quoted(id) + "}");
  EXPECT_EQ(page.status, 200) << page.body;

  const std::filesystem::path other = base.path / "other";
  std::filesystem::create_directories(other / "results");
  std::ofstream(other / "results" / "earlier.csv") << "left by an earlier run\n";
  EXPECT_NE(StartRefusal(other, first.Port()).find("in use"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(other / "results" / "earlier.csv"))
      << "results/ was emptied before the port was held";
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
