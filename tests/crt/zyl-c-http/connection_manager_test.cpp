// The connection manager against our HTTP/1.1 server on loopback: limits, order of service, reuse,
// refused returns, creation failures, idle culling on a scripted clock and the shut-down.

#include <zyl/common/clock.h>
#include <zyl/common/error.h>
#include <zyl/http/connection_manager.h>
#include <zyl/io/channel_bootstrap.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-http/h1_server_support.h"
#include "crt/zyl-c-http/h1_test_support.h"
#include "crt/zyl-c-http/h2_nghttpd_peer.h"
#include "crt/zyl-c-io/tls_channel_test_support.h"
#include "crt/zyl-c-io/tls_test_support.h"

namespace {

using http_test::RuntimeListenerServer;
using io_test::Signal;
using http_test::StreamRecord;
using http_test::TestMessage;

// The system table the cases install: the real one, with creation failures, releases and the
// clock in the test's hands.
struct ManagerTestSystem {
  // The creation and release hooks change the fields below inside this signal's Update, on
  // whichever thread the manager calls them; Created and WaitForReleased read them under the same
  // signal.
  Signal signal;
  std::deque<int> creation_errors;  // each next creation fails with the front one
  // Entries are pushed after the real release has run, so the pointers may no longer be valid and
  // serve only for comparison.
  std::vector<zyl_http_connection*> released;
  // Counts attempts, not successes: a creation that fails with a scripted error is counted too.
  size_t created = 0;
};
// Set by SetUp and cleared by TearDown. The creation and release hooks dereference it without a
// check, so a manager must have ended before its case does.
ManagerTestSystem* g_manager_test_system = nullptr;
// Loop threads may read the clock after a case has ended, so it lives as long as the process.
std::atomic<bool> g_manager_scripted_clock{false};
// In nanoseconds, as ManagerAdvanceClock adds 1000000 for each millisecond. Read only while the
// flag above is on.
std::atomic<uint64_t> g_manager_clock_now{0};

// Counts the attempt and takes the front error in one Update, so creations that start at the same
// time get different errors. With two errors queued, the first two attempts fail and the third
// goes to the real creation.
int ManagerTestCreate(const zyl_http_client_connection_options* options) {
  int error = 0;
  g_manager_test_system->signal.Update([&] {
    ++g_manager_test_system->created;
    if (!g_manager_test_system->creation_errors.empty()) {
      error = g_manager_test_system->creation_errors.front();
      g_manager_test_system->creation_errors.pop_front();
    }
  });
  // Returns before the real creation, so a scripted failure opens no socket and the port in the
  // options does not matter. The manager reads the raised error and passes it to the waiter.
  if (error != 0) return zyl_raise_error(error);
  return zyl_http_connection_manager_get_default_system_vtable()->create_connection(options);
}
// The real release comes first and the record second: once WaitForReleased returns, the real call
// for that connection has returned as well.
void ManagerTestRelease(zyl_http_connection* connection) {
  zyl_http_connection_manager_get_default_system_vtable()->release_connection(connection);
  g_manager_test_system->signal.Update([&] { g_manager_test_system->released.push_back(connection); });
}
// Touches only the two atomics and not g_manager_test_system, so a loop thread that still reads
// the time after TearDown has cleared that pointer does no harm. With the flag off it is the real
// clock.
int ManagerTestClock(uint64_t* out) {
  if (!g_manager_scripted_clock.load()) return zyl_high_res_clock_get_ticks(out);
  *out = g_manager_clock_now.load();
  return 0;
}

// One callback's outcome: a connection with error 0, or null with the error that failed the
// acquisition.
struct ManagerAcquired {
  zyl_http_connection* connection;
  int error;
};

// One manager with its acquisitions recorded in order of their callbacks.
class ManagedPool {
 public:
  // The signal is borrowed and must outlive the pool. Cases usually pass the client's signal, so
  // that pool and stream records wake the same waits.
  explicit ManagedPool(Signal* signal_in) : signal(signal_in) {}
  // Takes the pool back from user_data, so a pool may not move or go away while an acquisition is
  // pending. The index in `acquired` is the order of the callbacks, which is what the cases on
  // waiters check.
  static void OnAcquired(zyl_http_connection* connection, int error, void* user_data) {
    auto* self = static_cast<ManagedPool*>(user_data);
    self->signal->Update([&] { self->acquired.push_back({connection, error}); });
  }
  // Options names this as the shut-down callback with the pool as its user data, so the pool must
  // also outlive its manager.
  static void OnShutdownComplete(void* user_data) {
    auto* self = static_cast<ManagedPool*>(user_data);
    self->signal->Update([&] { self->shut_down = true; });
  }
  // Starts `count` separate acquisitions and does not wait for them. Those past the manager's
  // maximum stay pending until a connection comes back or the manager shuts down.
  void Acquire(int count = 1) {
    for (int i = 0; i < count; ++i) zyl_http_connection_manager_acquire_connection(manager, OnAcquired, this);
  }
  // Waits for at least `count` results, so a surplus one does not fail it. A case that needs to
  // rule out a surplus checks the size itself.
  bool WaitForAcquired(size_t count) {
    return signal->Wait([&] { return acquired.size() >= count; });
  }
  // Returns a copy made under the mutex, because a callback on the loop thread may grow the vector
  // and move its elements. An index not yet filled throws, so wait with WaitForAcquired first.
  ManagerAcquired At(size_t index) {
    std::lock_guard<std::mutex> lock(signal->mutex());
    return acquired.at(index);
  }
  bool WaitForShutdown() {
    return signal->Wait([&] { return shut_down; });
  }

  Signal* signal;
  // Holds the one reference that Start obtained. It is not cleared when a case releases that
  // reference, and ShutDownFailsWaitersAndEndsAfterTheLastConnection still uses it then, while a
  // connection that is out keeps the manager alive.
  zyl_http_connection_manager* manager = nullptr;
  std::vector<ManagerAcquired> acquired;  // under the signal's mutex
  bool shut_down = false;
};

// Puts the hooks in place before each case and takes them out afterwards. A case fills Options,
// calls Start, acquires through a ManagedPool and normally ends with Finish, which does not return
// until the manager's shut-down callback has come or the wait has failed.
class ConnectionManagerTest : public http_test::HttpLibraryTest {
 protected:
  void SetUp() override {
    http_test::HttpLibraryTest::SetUp();
    // Set before the table is installed, since the hooks dereference it from their first call.
    g_manager_test_system = &system_;
    // Starts from a copy of the real table, so entries other than the three replaced below keep
    // their real functions.
    vtable_ = *zyl_http_connection_manager_get_default_system_vtable();
    vtable_.create_connection = ManagerTestCreate;
    vtable_.release_connection = ManagerTestRelease;
    vtable_.get_monotonic_time = ManagerTestClock;
    zyl_http_connection_manager_set_system_vtable(&vtable_);
    socket_options_.type = ZYL_SOCKET_STREAM;
    socket_options_.domain = ZYL_SOCKET_IPV4;
    socket_options_.connect_timeout_ms = 10000;
  }
  void TearDown() override {
    // The table goes first and the pointer its hooks dereference last; the other way round a hook
    // could still be reached with a null pointer behind it.
    zyl_http_connection_manager_set_system_vtable(nullptr);
    g_manager_scripted_clock = false;
    g_manager_test_system = nullptr;
    http_test::HttpLibraryTest::TearDown();
  }

  // The result points at the fixture's socket options and at `pool`, so it is good only within the
  // case. Fields not set here stay zero: no TLS, no HTTP/2 prior knowledge and no idle time, which
  // means no culling unless a case sets max_idle_ms.
  zyl_http_connection_manager_options Options(zyl_client_bootstrap* bootstrap, uint16_t port, size_t max_connections,
                                              ManagedPool* pool) {
    zyl_http_connection_manager_options options = {};
    options.bootstrap = bootstrap;
    options.initial_window_size = SIZE_MAX;
    options.socket_options = &socket_options_;
    options.host = zyl_byte_cursor_from_c_str("127.0.0.1");
    options.port = port;
    options.max_connections = max_connections;
    options.on_shutdown_complete = ManagedPool::OnShutdownComplete;
    options.shutdown_user_data = pool;
    return options;
  }
  // False when the manager refused the options; the pool's manager is null then, and Finish must
  // not be called.
  bool Start(ManagedPool* pool, const zyl_http_connection_manager_options& options) {
    pool->manager = zyl_http_connection_manager_new(zyl_default_allocator(), &options);
    return pool->manager != nullptr;
  }
  // Takes the lock because a creation may run on the loop thread while the case reads the count.
  size_t Created() {
    std::lock_guard<std::mutex> lock(system_.signal.mutex());
    return system_.created;
  }
  bool WaitForReleased(size_t count) {
    return system_.signal.Wait([&] { return system_.released.size() >= count; });
  }
  // Gives every connection of `pool` back and lets the manager go; waits for its end.
  void Finish(ManagedPool& pool, const std::vector<zyl_http_connection*>& out) {
    // `out` must name exactly the connections still with the case. One left out would keep the
    // manager from ending, and one already given back would be refused.
    for (zyl_http_connection* connection : out) {
      EXPECT_EQ(zyl_http_connection_manager_release_connection(pool.manager, connection), 0);
    }
    // The manager releases its idle connections itself while it ends. Waiting for the callback
    // keeps `pool` alive for it and lets a case read the list of released connections afterwards.
    zyl_http_connection_manager_release(pool.manager);
    EXPECT_TRUE(pool.WaitForShutdown());
  }

  // GoogleTest builds a new fixture for each case, so counts, queued errors and released
  // connections start empty.
  ManagerTestSystem system_;
  zyl_http_connection_manager_system_vtable vtable_{};
  zyl_socket_options socket_options_{};
};

// Each row after the first also carries the faults of the rows below it. The row without socket
// options has zero connections and TLS with prior knowledge too, so seeing only its own message
// proves which check comes first.
TEST_F(ConnectionManagerTest, BadOptionsAreRefusedInOrder) {
  zyl_socket_options socket_options{};
  io_test::ContextPtr ctx = io_test::NewClientContext(io_test::TestPki::Get().ca.certificate_pem);
  io_test::ConnectionOptions tls(ctx.get());
  struct Case {
    const char* name;
    bool null_options;
    const zyl_socket_options* socket_options;
    size_t max_connections;
    bool tls_with_prior_knowledge;
    const char* message;
  };
  const Case cases[] = {
      {"no options", true, &socket_options, 1, false, "Invalid options - options is null"},
      {"no socket options", false, nullptr, 0, true, "Invalid options - socket_options is null"},
      {"no connections", false, &socket_options, 0, true, "Invalid options - max_connections cannot be 0"},
      {"TLS with prior knowledge", false, &socket_options, 1, true,
       "Invalid options - HTTP/2 prior knowledge cannot be set when TLS is used"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new logger for each row, so that the count below covers that row's messages alone.
    io_test::CapturingLogger log(ZYL_LL_ERROR);
    zyl_http_connection_manager_options options = {};
    options.socket_options = c.socket_options;
    options.max_connections = c.max_connections;
    options.tls_options = c.tls_with_prior_knowledge ? &tls.options : nullptr;
    options.http2_prior_knowledge = c.tls_with_prior_knowledge;
    // Clears the error of the row before, which has the same code and would otherwise satisfy the
    // check below.
    zyl_reset_error();
    // Host, port and bootstrap are left unset on purpose of the check order: the refusal comes
    // before any of them is needed.
    EXPECT_EQ(zyl_http_connection_manager_new(zyl_default_allocator(), c.null_options ? nullptr : &options), nullptr);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(log.Count(c.message), 1u);
  }
}

// With a maximum of 2, four acquisitions give two connections and two waiters. The creation count
// stays at 2 throughout, which shows that every later acquisition was served by reuse.
TEST_F(ConnectionManagerTest, WaitersPastTheMaximumAreServedInOrderAndTheNewestIdleGoesFirst) {
  RuntimeListenerServer server;
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  ASSERT_TRUE(Start(&pool, Options(client.bootstrap, server.port(), 2, &pool)));

  pool.Acquire(4);
  ASSERT_TRUE(pool.WaitForAcquired(2));
  const ManagerAcquired first = pool.At(0);
  const ManagerAcquired second = pool.At(1);
  ASSERT_EQ(first.error, 0);
  ASSERT_EQ(second.error, 0);
  ASSERT_NE(first.connection, second.connection);
  EXPECT_EQ(Created(), 2u);

  // The served connection carries a request.
  StreamRecord record(&client.signal);
  // Uses the connection while the other one is also out, and leaves it fit for reuse by the
  // waiters below.
  http_test::RunRequest(first.connection, record, TestMessage::Request("GET", "/pooled", {{"Host", "127.0.0.1"}}));
  EXPECT_EQ(record.body, "GET /pooled ");

  // Each connection given back goes to the next waiter, oldest first.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, second.connection), 0);
  ASSERT_TRUE(pool.WaitForAcquired(3));
  // The waiter gets the very connection just returned, so the pointer tells which return served
  // which waiter: second goes to the third acquisition, first to the fourth.
  EXPECT_EQ(pool.At(2).connection, second.connection);
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, first.connection), 0);
  ASSERT_TRUE(pool.WaitForAcquired(4));
  EXPECT_EQ(pool.At(3).connection, first.connection);
  EXPECT_EQ(Created(), 2u);

  // Two idle: the one given back last goes out first.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, first.connection), 0);
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, second.connection), 0);
  pool.Acquire();
  ASSERT_TRUE(pool.WaitForAcquired(5));
  // The returns were first, then second, so taking the newest idle one yields second; an
  // oldest-first pool would yield first.
  EXPECT_EQ(pool.At(4).connection, second.connection);
  EXPECT_EQ(Created(), 2u);
  // Only second is out at this point. The manager releases first from its idle list, which makes
  // two releases in all.
  Finish(pool, {second.connection});
  EXPECT_EQ(system_.released.size(), 2u);
}

// The manager must know which connections are out and not just how many. Here one is out and one
// idle, so a bare count would accept a second return of the idle one.
TEST_F(ConnectionManagerTest, ConnectionsNotOutWithAUserAreRefused) {
  RuntimeListenerServer server;
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  ASSERT_TRUE(Start(&pool, Options(client.bootstrap, server.port(), 2, &pool)));
  pool.Acquire(2);
  ASSERT_TRUE(pool.WaitForAcquired(2));
  zyl_http_connection* kept = pool.At(0).connection;
  zyl_http_connection* returned = pool.At(1).connection;

  // Given back twice while another is still out: the second return is refused, not counted.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, returned), 0);
  // Counting this return would bring the number out to zero although `kept` is still in use, and
  // could put the same connection in the idle list twice.
  EXPECT_EQ(zyl_http_connection_manager_release_connection(pool.manager, returned), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW);
  // The idle one goes to one user only, and the one still out stays counted.
  pool.Acquire(2);
  // Of the two new acquisitions one takes the idle connection. That makes two out of two, so the
  // other must wait and only three results may be there.
  ASSERT_TRUE(pool.WaitForAcquired(3));
  EXPECT_EQ(pool.At(2).connection, returned);
  {
    std::lock_guard<std::mutex> lock(client.signal.mutex());
    EXPECT_EQ(pool.acquired.size(), 3u);
  }
  // This return serves the acquisition that was left waiting, with the connection that had been
  // out all along.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, kept), 0);
  ASSERT_TRUE(pool.WaitForAcquired(4));
  EXPECT_EQ(pool.At(3).connection, kept);
  EXPECT_EQ(Created(), 2u);

  // With nothing out at all.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, kept), 0);
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, returned), 0);
  // Both connections are idle now, so there is no count left to take from and the return is
  // refused with the same error.
  EXPECT_EQ(zyl_http_connection_manager_release_connection(pool.manager, kept), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_CONNECTION_MANAGER_VENDED_CONNECTION_UNDERFLOW);
  Finish(pool, {});
}

// Each failed creation fails one waiter with that creation's error and is not tried again: three
// acquisitions, three attempts, three different errors in order.
TEST_F(ConnectionManagerTest, CreationFailuresFailTheWaitersWithTheirOwnErrorsInOrder) {
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  system_.creation_errors = {ZYL_ERROR_OOM, ZYL_ERROR_INVALID_STATE, ZYL_ERROR_SYS_CALL_FAILURE};
  // Port 1 is never dialled, as all three attempts fail in the hook. A maximum of 3 lets the two
  // later acquisitions start their creations together.
  ASSERT_TRUE(Start(&pool, Options(client.bootstrap, 1, 3, &pool)));
  // The first acquisition's creation fails at once; then two more wait on two more failures.
  pool.Acquire(1);
  // Waiting here before acquiring more ties the first queued error to the first acquisition.
  ASSERT_TRUE(pool.WaitForAcquired(1));
  EXPECT_EQ(pool.At(0).error, ZYL_ERROR_OOM);
  pool.Acquire(2);
  ASSERT_TRUE(pool.WaitForAcquired(3));
  EXPECT_EQ(pool.At(1).error, ZYL_ERROR_INVALID_STATE);
  EXPECT_EQ(pool.At(2).error, ZYL_ERROR_SYS_CALL_FAILURE);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(pool.At(i).connection, nullptr);
  EXPECT_EQ(Created(), 3u);
  // Ends with nothing to give back; a failed attempt that still counted as pending would hold up
  // the shut-down.
  Finish(pool, {});
}

// A maximum of 1 and three acquisitions leave one connection out and two waiters when the manager
// is released.
TEST_F(ConnectionManagerTest, ShutDownFailsWaitersAndEndsAfterTheLastConnection) {
  RuntimeListenerServer server;
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  ASSERT_TRUE(Start(&pool, Options(client.bootstrap, server.port(), 1, &pool)));
  pool.Acquire(3);
  ASSERT_TRUE(pool.WaitForAcquired(1));
  zyl_http_connection* out = pool.At(0).connection;
  ASSERT_NE(out, nullptr);

  http_test::CapturingLogger log(ZYL_LL_INFO);
  // Gives up the case's only reference. Finish is not used here because it would return the
  // connection first, and the state in between is what this case looks at.
  zyl_http_connection_manager_release(pool.manager);
  ASSERT_TRUE(pool.WaitForAcquired(3));
  EXPECT_EQ(pool.At(1).error, ZYL_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN);
  EXPECT_EQ(pool.At(2).error, ZYL_ERROR_HTTP_CONNECTION_MANAGER_SHUTTING_DOWN);
  // The line counts the two waiters it failed.
  EXPECT_EQ(log.Count("manager release, failing 2 pending acquisitions"), 1u);
  // The connection still out keeps the manager alive; given back, it is released, not pooled.
  {
    // Read under the lock without waiting: the callback must not have come while `out` is still
    // with the case.
    std::lock_guard<std::mutex> lock(client.signal.mutex());
    EXPECT_FALSE(pool.shut_down);
  }
  StreamRecord record(&client.signal);
  // The manager's shut-down does not close a connection that is in use; a request on it still runs
  // to its end.
  http_test::RunRequest(out, record, TestMessage::Request("GET", "/late", {{"Host", "127.0.0.1"}}));
  EXPECT_EQ(record.body, "GET /late ");
  // The manager pointer is still valid here only because this connection has not yet been
  // returned. After this call the manager may be gone.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, out), 0);
  ASSERT_TRUE(WaitForReleased(1));
  EXPECT_EQ(system_.released[0], out);
  EXPECT_TRUE(pool.WaitForShutdown());
}

// Moves the scripted clock and waits until the client's loop has run a turn after it.
void ManagerAdvanceClock(http_test::LoopbackClient* client, uint64_t ms) {
  // Converts to the clock's nanoseconds: 500 ms adds 500000000. A value of 0 leaves the time as it
  // is and just runs a turn.
  g_manager_clock_now += ms * 1000000ull;
  // The task and its flag sit on this stack frame, so the function has to wait for the task to run
  // before it returns.
  struct Turn {
    zyl_task task;
    Signal ran;
    bool done = false;
  } turn;
  zyl_task_init(&turn.task, [](zyl_task*, void* arg, zyl_task_status) {
    auto* self = static_cast<Turn*>(arg);
    self->ran.Update([&] { self->done = true; });
  }, &turn, "manager_test_turn");
  // Scheduling the task also wakes a loop that sleeps on a wait it worked out from the old time,
  // so that it reads the moved clock.
  zyl_event_loop_schedule_task_now(client->loop(), &turn.task);
  EXPECT_TRUE(turn.ran.Wait([&] { return turn.done; }));
}

// Times from the start: older is returned at 0 and due at 1000 ms, newer is returned at 500 and
// due at 1500. The steps of 500, 499 and 1 stop at 999, where nothing goes, and at 1000, where
// only older goes.
TEST_F(ConnectionManagerTest, IdleConnectionsAreCulledWhenTheirTimeComes) {
  uint64_t start = 0;
  zyl_high_res_clock_get_ticks(&start);
  // Seeded from the real clock, so time does not jump back when the script takes over, and stored
  // before the flag so that no reader sees the script switched on with an old value.
  g_manager_clock_now = start;
  g_manager_scripted_clock = true;
  RuntimeListenerServer server;
  // The loop reads the scripted clock too, so cull times come due when the case moves it.
  http_test::LoopbackClient client(ManagerTestClock);
  ManagedPool pool(&server.signal);
  zyl_http_connection_manager_options options = Options(client.bootstrap, server.port(), 2, &pool);
  options.max_idle_ms = 1000;
  ASSERT_TRUE(Start(&pool, options));
  pool.Acquire(2);
  ASSERT_TRUE(pool.WaitForAcquired(2));
  zyl_http_connection* older = pool.At(0).connection;
  zyl_http_connection* newer = pool.At(1).connection;
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, older), 0);
  ManagerAdvanceClock(&client, 500);
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, newer), 0);

  // 1 ms early nothing goes; at its cull time exactly the older one goes, the newer stays.
  ManagerAdvanceClock(&client, 499);
  EXPECT_TRUE(system_.released.empty());
  ManagerAdvanceClock(&client, 1);
  ASSERT_TRUE(WaitForReleased(1));
  // Runs one more turn at the same time, so that a wrongly early cull of newer would show before
  // the size is checked.
  ManagerAdvanceClock(&client, 0);
  EXPECT_EQ(system_.released.size(), 1u);
  EXPECT_EQ(system_.released[0], older);
  pool.Acquire();
  ASSERT_TRUE(pool.WaitForAcquired(3));
  // Taking newer out at 1000 ms cancels its due time of 1500. Returned at once, it is due at 2000,
  // which the step of 1000 reaches exactly.
  EXPECT_EQ(pool.At(2).connection, newer);
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, newer), 0);
  ManagerAdvanceClock(&client, 1000);
  ASSERT_TRUE(WaitForReleased(2));
  EXPECT_EQ(system_.released[1], newer);
  Finish(pool, {});
  EXPECT_EQ(Created(), 2u);
}

TEST_F(ConnectionManagerTest, WithoutAnIdleTimeNothingIsCulled) {
  // No cull task: the manager's end needs no loop turn of its own.
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  ASSERT_TRUE(Start(&pool, Options(client.bootstrap, 1, 1, &pool)));
  // The case takes the lock straight after this call and does not wait, so the shut-down callback
  // must have run inside it. That needs a manager with no connections and no task on the loop.
  zyl_http_connection_manager_release(pool.manager);
  std::lock_guard<std::mutex> lock(client.signal.mutex());
  EXPECT_TRUE(pool.shut_down);
}

// Against nghttpd (label e2e).
class ConnectionManagerPeerTest : public ConnectionManagerTest {};

TEST_F(ConnectionManagerPeerTest, HttpTwoConnectionsCountUntilTheirSettingsAreAcknowledged) {
  ASSERT_EQ(::access("/usr/sbin/nghttpd", X_OK), 0) << "nghttpd is missing: scripts/install-deps";
  // Held by pointer so that the case can end the server midway with reset().
  auto peer = std::make_unique<http_test::NghttpdPeer>(false);
  ASSERT_TRUE(peer->running());
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  zyl_http_connection_manager_options options = Options(client.bootstrap, peer->port, 1, &pool);
  options.http2_prior_knowledge = true;
  const zyl_http2_setting settings[] = {{4, 12345}};  // the initial stream window
  options.initial_settings = settings;
  options.num_initial_settings = 1;
  ASSERT_TRUE(Start(&pool, options));

  // Set up but not yet settled, the first connection still fills the one place: no second.
  pool.Acquire(2);
  // Only one result may come: the place is taken from the start of the set-up until the connection
  // is returned, so the second acquisition waits.
  ASSERT_TRUE(pool.WaitForAcquired(1));
  zyl_http_connection* connection = pool.At(0).connection;
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(zyl_http_connection_get_version(connection), ZYL_HTTP_VERSION_2);
  // Holds the six settings in order of their identifiers, which start at 1, so identifier 4 is
  // found at index 3.
  zyl_http2_setting local[6];
  zyl_http2_connection_get_local_settings(connection, local);
  EXPECT_EQ(local[3].value, 12345u);  // served only once the peer acknowledged it
  EXPECT_EQ(Created(), 1u);
  StreamRecord record(&client.signal);
  http_test::RunRequest(connection, record, TestMessage::Request("GET", "/index.html", {{"Host", "localhost"}}));
  EXPECT_EQ(record.body, "hello h2");
  // The waiting acquisition gets this same connection, which shows that an HTTP/2 connection is
  // pooled like an HTTP/1.1 one.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, connection), 0);
  ASSERT_TRUE(pool.WaitForAcquired(2));
  EXPECT_EQ(pool.At(1).connection, connection);

  // Idle when the peer goes away: released, never handed out again.
  ASSERT_EQ(zyl_http_connection_manager_release_connection(pool.manager, connection), 0);
  peer.reset();
  ASSERT_TRUE(WaitForReleased(1));
  EXPECT_EQ(system_.released[0], connection);
  // The pool is empty and the server gone, so this starts a second creation, which fails to
  // connect. The creation count of 2 below includes that failed attempt.
  pool.Acquire();
  ASSERT_TRUE(pool.WaitForAcquired(3));
  EXPECT_EQ(pool.At(2).connection, nullptr);
  EXPECT_NE(pool.At(2).error, 0);
  EXPECT_EQ(Created(), 2u);
  Finish(pool, {});
}

// Several threads acquire, use and give back connections while the loop sets up and shuts down
// the manager's connections.
class ConnectionManagerThreadsTest : public ConnectionManagerTest {};

// Four threads share three connections, so acquisitions compete and some may have to wait. Ten
// rounds each give 40 acquire, request and return cycles.
TEST_F(ConnectionManagerThreadsTest, AcquireAndReleaseFromManyThreads) {
  RuntimeListenerServer server;
  http_test::LoopbackClient client;
  ManagedPool pool(&client.signal);
  zyl_http_connection_manager_options options = Options(client.bootstrap, server.port(), 3, &pool);
  // Short enough that idle connections may be culled while the threads still acquire.
  options.max_idle_ms = 5;
  ASSERT_TRUE(Start(&pool, options));
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  // The threads only count what went wrong; the checks are made on the main thread once they have
  // joined.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Signal signal;
        // Serves only as the receiver of one callback, so its own manager stays null and the
        // acquisition goes to the shared one. Record and signal belong to a single round, so
        // threads do not wake each other.
        ManagedPool one(&signal);
        zyl_http_connection_manager_acquire_connection(pool.manager, ManagedPool::OnAcquired, &one);
        if (!one.WaitForAcquired(1) || one.At(0).connection == nullptr) {
          ++failures;
          continue;
        }
        zyl_http_connection* connection = one.At(0).connection;
        StreamRecord record(&signal);
        const std::string path = "/t" + std::to_string(t) + "r" + std::to_string(round);
        // The last round asks the server to close, so connections also go while others wait.
        http_test::RunRequest(connection, record,
                              TestMessage::Request("GET", round == kRounds - 1 ? "/close" : path, {{"Host", "127.0.0.1"}}));
        if (record.error != 0) ++failures;
        // A connection that the server closed after its answer is still out with this thread and
        // must be returned like the others; the manager must accept it.
        if (zyl_http_connection_manager_release_connection(pool.manager, connection) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Every round that obtained a connection has returned it, so nothing is out.
  Finish(pool, {});
}

}  // namespace
