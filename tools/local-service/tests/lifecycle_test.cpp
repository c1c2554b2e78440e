#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>

#include "local_service.h"
#include "service_client.h"
#include "support/other_user_child.h"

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

std::string StartRefusal(const std::filesystem::path& state_folder, int port = 0,
                         const std::filesystem::path& data_folder = {}) {
  LocalServiceOptions options;
  options.state_folder = state_folder;
  options.port = port;
  options.data_folder = data_folder;
  LocalService service{options};
  try {
    service.Start();
  } catch (const std::runtime_error& refused) {
    return refused.what();
  }
  return "";
}

// What a run killed while it kept results leaves in `state`: the files of a running service's
// results/ and its record, copied as they were.
void LeaveAKilledRun(const std::filesystem::path& state) {
  namespace fs = std::filesystem;
  const TestFolder running_folder;
  LocalServiceOptions options;
  options.state_folder = running_folder.path / "state";
  LocalService running{options};
  running.Start();
  ServiceClient client(running);
  client.RunQuery("SELECT n, name FROM numbers ORDER BY n");
  fs::create_directories(state / "results");
  fs::permissions(state, fs::perms::owner_all);
  for (const auto& entry : fs::directory_iterator(options.state_folder / "results")) {
    fs::copy_file(entry.path(), state / "results" / entry.path().filename());
  }
  // The record of what the service wrote, when it keeps one.
  if (fs::exists(options.state_folder / "results.runs")) {
    fs::copy_file(options.state_folder / "results.runs", state / "results.runs");
  }
  ASSERT_FALSE(fs::is_empty(state / "results"));
}

// A SQLite file made, or read, by path as its user would, beside the service.
void MakeDatabase(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::string ReadTexts(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string texts;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* into, int, char** values, char**) {
          *static_cast<std::string*>(into) += std::string(values[0] ? values[0] : "<null>") + ";";
          return 0;
        },
        &texts, nullptr);
  }
  sqlite3_close(db);
  return texts;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A state folder given again holds the result files of a run that was killed; no query names
// them any more, so they go at start instead of filling the disk bound's room for ever.
TEST(LocalServiceLifecycle, AGivenStateFolderLosesTheResultsOfAnEarlierRunAtStart) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quarlo-local-kept-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  LeaveAKilledRun(folder);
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
       [](const fs::path& state, const fs::path& victim) {
         fs::create_directory_symlink(victim, state);
       },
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
       "results/earlier", "not a file the service wrote"},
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

// results/ is emptied at start of what earlier runs left, and of nothing else: whatever the
// service did not write there (the user's own files, a result-named file of no recorded run, a
// folder) refuses the start, naming it, and everything in results/ stays as it was.
TEST(LocalServiceLifecycle, AnythingInResultsTheServiceDidNotWriteRefusesTheStartAndStays) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const fs::path& results)> arrange;
    const char* named;  // under results/
  } cases[] = {
      {"a report of the user's",
       [](const fs::path& results) {
         std::ofstream(results / "q3-report.csv") << "q,total\n3,12\n";
       },
       "q3-report.csv"},
      {"a result-named file of a run the record does not list",
       [](const fs::path& results) {
         std::ofstream(results / "0123456789abcdef-3f2a1c4e-0b6d-4e8f-9a7c-5d1e2f3a4b5c.csv")
             << "\"1\"\n";
       },
       "0123456789abcdef-3f2a1c4e-0b6d-4e8f-9a7c-5d1e2f3a4b5c.csv"},
      {"a folder of the user's",
       [](const fs::path& results) {
         fs::create_directory(results / "drafts");
         std::ofstream(results / "drafts" / "notes.txt") << "mine\n";
       },
       "drafts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder base;
    const fs::path state = base.path / "state";
    LeaveAKilledRun(state);
    c.arrange(state / "results");
    // What results/ holds, each file with its size; the user's entry with its content.
    auto listing = [&] {
      std::string listed;
      for (const auto& entry : fs::recursive_directory_iterator(state / "results")) {
        listed += entry.path().lexically_relative(state / "results").string() + " " +
                  (entry.is_regular_file() ? std::to_string(entry.file_size()) : "folder") + "\n";
      }
      const fs::path named = state / "results" / c.named;
      return listed + (fs::is_regular_file(named) ? FileText(named) : "");
    };
    const std::string before = listing();

    const std::string refusal = StartRefusal(state);
    EXPECT_NE(refusal.find((state / "results" / c.named).string() + " "), std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("not a file the service wrote"), std::string::npos) << refusal;
    const std::string after = listing();
    EXPECT_EQ(after, before) << "results/ was changed by a refused start";
  }
}

// A data file the service cannot serve refuses the start, naming it, rather than failing every
// query; --data is checked as the state folder is. The user's files stay as they were.
TEST(LocalServiceLifecycle, ADataFileOrFolderTheServiceCannotServeIsRefusedAtStartNamingIt) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    // Arranges the folders; answers the --data folder (empty: the state folder's data/).
    std::function<fs::path(const fs::path& state, const fs::path& mine)> arrange;
    const char* named;  // under the base folder
    const char* why;
  } cases[] = {
      {"data/default.db in the state folder is no database",
       [](const fs::path& state, const fs::path& mine) {
         fs::create_directories(state / "data");
         fs::copy_file(mine / "orders.csv", state / "data" / "default.db");
         return fs::path();
       },
       "state/data/default.db", "cannot be read as a database"},
      {"--data holds a file that is no database",
       [](const fs::path&, const fs::path& mine) {
         fs::copy_file(mine / "orders.csv", mine / "orders.db");
         return mine;
       },
       "mine/orders.db", "cannot be read as a database"},
      {"--data is a link",
       [](const fs::path& state, const fs::path& mine) {
         fs::create_directory(state);
         fs::create_directory_symlink(mine, state / "data-link");
         return state / "data-link";
       },
       "state/data-link", "link"},
      {"--data is writable by others",
       [](const fs::path&, const fs::path& mine) {
         fs::permissions(mine, fs::perms::all);
         return mine;
       },
       "mine", "writable by group or others"},
      {"a database in --data is a link",
       [](const fs::path& state, const fs::path& mine) {
         fs::create_directories(state / "data");
         fs::create_symlink(mine / "sales.db", state / "data" / "sales.db");
         return state / "data";
       },
       "state/data/sales.db", "link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder base;
    const fs::path mine = base.path / "mine";
    fs::create_directory(mine);
    fs::permissions(mine, fs::perms::owner_all);
    std::ofstream(mine / "orders.csv") << "id,total\n1,12\n";
    MakeDatabase(mine / "sales.db",
                 "CREATE TABLE orders (id INTEGER); INSERT INTO orders VALUES (7)");
    const fs::path data = c.arrange(base.path / "state", mine);

    const std::string refusal = StartRefusal(base.path / "state", 0, data);
    EXPECT_NE(refusal.find((base.path / c.named).string() + " "), std::string::npos) << refusal;
    EXPECT_NE(refusal.find(c.why), std::string::npos) << refusal;
    EXPECT_EQ(FileText(mine / "orders.csv"), "id,total\n1,12\n");
    EXPECT_EQ(ReadTexts(mine / "sales.db", "SELECT id FROM orders"), "7;");
  }
}

// Once started, the service reaches its folders through what it checked: a state or data folder
// renamed and replaced (by a link, or by another user's folder when that user owns the folder
// above) is not followed. Its own rows are served, its INSERT lands in its own database and its
// result files are written into its own folder; the stand-in is left untouched.
TEST(LocalServiceLifecycle, AFolderSwappedAfterTheStartIsNotFollowed) {
  namespace fs = std::filesystem;
  enum class Swap { kStateByLink, kDataByLink, kStateByAnotherUser };
  const struct {
    const char* name;
    Swap swap;
  } cases[] = {
      {"the state folder renamed and a link put in its place", Swap::kStateByLink},
      {"the --data folder renamed and a link put in its place", Swap::kDataByLink},
      {"another user's folder above: the state folder swapped for theirs",
       Swap::kStateByAnotherUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder base;
    const bool other_user = c.swap == Swap::kStateByAnotherUser;
    if (other_user && ::geteuid() != 0) {
      std::cout << "skipped without root: " << c.name << "\n";
      continue;
    }
    // The folder that holds the swapped one: another user's, or the test's own.
    const fs::path above = other_user ? base.path / "shared" : base.path;
    fs::create_directories(above);
    const fs::path mine = above / (c.swap == Swap::kDataByLink ? "data" : "state");
    const fs::path moved = above / "moved";
    const fs::path forged = above / "forged";
    // The forged stand-in, laid out as the real folder is, with a row of its own.
    const fs::path forged_data = c.swap == Swap::kDataByLink ? forged : forged / "data";
    fs::create_directories(forged_data);
    fs::create_directories(forged / "results");
    MakeDatabase(forged_data / "default.db",
                 "CREATE TABLE notes (t VARCHAR); INSERT INTO notes VALUES ('forged')");
    LocalServiceOptions options;
    options.state_folder = c.swap == Swap::kDataByLink ? base.path / "state" : mine;
    if (c.swap == Swap::kDataByLink) {
      fs::create_directory(mine);
      fs::permissions(mine, fs::perms::owner_all);
      MakeDatabase(mine / "default.db", "SELECT 1");
      options.data_folder = mine;
    }
    LocalService service{options};
    service.Start();
    ServiceClient client(service);
    client.RunQuery("CREATE TABLE notes (t VARCHAR)");
    client.RunQuery("INSERT INTO notes VALUES ('mine')");

    if (other_user) {
      ASSERT_EQ(::chmod(base.path.c_str(), 0711), 0);
      ASSERT_EQ(::chown(above.c_str(), quarlo::testing::kOtherUser, quarlo::testing::kOtherUser),
                0);
      for (const auto& entry : fs::recursive_directory_iterator(forged)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), quarlo::testing::kOtherUser,
                           quarlo::testing::kOtherUser),
                  0);
      }
      ASSERT_EQ(::chown(forged.c_str(), quarlo::testing::kOtherUser, quarlo::testing::kOtherUser),
                0);
      const std::string from = mine.string(), to = moved.string(), theirs = forged.string();
      quarlo::testing::OtherUserChild swapper([&](int report, int) {
        const char done =
            ::rename(from.c_str(), to.c_str()) == 0 && ::rename(theirs.c_str(), from.c_str()) == 0
                ? 'y'
                : 'n';
        return ::write(report, &done, 1) == 1 ? 0 : 1;
      });
      ASSERT_TRUE(swapper.Started());
      char done = 0;
      ASSERT_TRUE(swapper.ReadReport(&done, 1, std::chrono::seconds(30)));
      ASSERT_EQ(done, 'y') << "the other user could not swap the folder";
      EXPECT_EQ(swapper.Finish(), 0);
    } else {
      fs::rename(mine, moved);
      fs::create_directory_symlink(forged, mine);
    }
    const fs::path stand_in = other_user ? mine : forged;  // where the forged folder is now
    const fs::path my_database =
        c.swap == Swap::kDataByLink ? moved / "default.db" : moved / "data" / "default.db";

    const std::string id = client.RunQuery("SELECT t FROM notes");
    const Reply page = client.Call("GetQueryResults", "{\"QueryExecutionId\":" + Quoted(id) + "}");
    EXPECT_NE(page.body.find("\"VarCharValue\":\"mine\""), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("forged"), std::string::npos) << page.body;
    client.RunQuery("INSERT INTO notes VALUES ('after the swap')");
    EXPECT_EQ(ReadTexts(my_database, "SELECT t FROM notes ORDER BY rowid"), "mine;after the swap;");
    EXPECT_EQ(ReadTexts(stand_in / (c.swap == Swap::kDataByLink ? "" : "data") / "default.db",
                        "SELECT t FROM notes"),
              "forged;");
    EXPECT_TRUE(fs::is_empty(stand_in / "results")) << "result files went to the stand-in";
    if (c.swap != Swap::kDataByLink) {
      EXPECT_FALSE(fs::is_empty(moved / "results")) << "no result file in the service's own folder";
    }
    service.Stop();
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
  LeaveAKilledRun(other);
  const auto earlier = std::distance(std::filesystem::directory_iterator(other / "results"),
                                     std::filesystem::directory_iterator());
  EXPECT_NE(StartRefusal(other, first.Port()).find("in use"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other / "results"),
                          std::filesystem::directory_iterator()),
            earlier)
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
