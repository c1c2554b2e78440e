/*
 * Tests a registry that terminates the clients still registered, a guard that counts running
 * operations, and a container that remembers enum texts unknown to the client. The registry and
 * the container are reached through global functions and exist between their init and cleanup
 * calls, so a test opens and closes the one it uses. Termination functions write to globals keyed
 * by client address, which the tests then read. Log capture shows what happens when a call comes
 * outside that lifetime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/core/capturing_log_system.h"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/enum_overflow_container.h"
#include "sdk/core/utils/in_flight_counter_guard.h"

namespace {

namespace Registry = Zyl::Utils::ComponentRegistry;

std::map<void*, std::pair<int, int64_t>> terminations;
// Counting per client exposes a double termination, which a plain set of addresses would hide. The
// first call for an address creates its entry at zero; the wait kept is that of the latest call.
void RecordTermination(void* client, int64_t wait) {
  auto& entry = terminations[client];
  ++entry.first;
  entry.second = wait;
}
int otherTerminations = 0;
void OtherTermination(void*, int64_t) { ++otherTerminations; }

// Matches anywhere in a line, so the caller need not know the line's prefix or how many other
// lines were logged.
bool AnyLineHas(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(ComponentRegistry, TerminatesEveryClientOnceAndEmpties) {
  Registry::InitComponentRegistry();
  int clients[3];
  for (int& client : clients) Registry::RegisterComponent("quarlo", &client, RecordTermination);
  // Registered again: one entry, the later function.
  Registry::RegisterComponent("brelk", &clients[2], OtherTermination);
  Registry::TerminateAllComponents();
  // Two and not three: clients[2] now belongs to OtherTermination, which counts separately and
  // leaves the map alone.
  EXPECT_EQ(terminations.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(terminations[&clients[i]].first, 1);
    EXPECT_EQ(terminations[&clients[i]].second, -1);
  }
  EXPECT_EQ(otherTerminations, 1);
  // The count stays at 1 after this second call, so the first one removed the clients as well as
  // terminating them.
  Registry::TerminateAllComponents();
  EXPECT_EQ(terminations[&clients[0]].first, 1);
  Registry::ShutdownComponentRegistry();
}

TEST(ComponentRegistry, DeRegisteredClientIsNotTerminated) {
  Registry::InitComponentRegistry();
  int kept, gone;
  Registry::RegisterComponent("quarlo", &kept, RecordTermination);
  Registry::RegisterComponent("quarlo", &gone, RecordTermination);
  Registry::DeRegisterComponent(&gone);
  // A repeated removal finds no entry and must do no harm; `kept` is still terminated once.
  Registry::DeRegisterComponent(&gone);
  Registry::TerminateAllComponents();
  EXPECT_EQ(terminations.count(&gone), 0u);
  EXPECT_EQ(terminations[&kept].first, 1);
  Registry::ShutdownComponentRegistry();
}

TEST(ComponentRegistry, DeRegisteringAfterShutdownLogsAndDoesNotFail) {
  Zyl::testing::ScopedCapturingLog log;
  int client;
  Registry::InitComponentRegistry();
  Registry::RegisterComponent("quarlo", &client, RecordTermination);
  // The client is still registered at this point. The empty map checked below shows that shutdown
  // drops it without calling its function.
  Registry::ShutdownComponentRegistry();
  Registry::DeRegisterComponent(&client);
  Registry::RegisterComponent("quarlo", &client, RecordTermination);  // ignored, no registry
  Registry::TerminateAllComponents();
  EXPECT_TRUE(terminations.empty());
  const auto lines = log.Lines();
  // De-registering wrote the first line and registering the second. Terminating without a registry
  // adds no line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("[ERROR] "), std::string::npos);
  EXPECT_NE(lines[1].find("Attempt to register the quarlo client while registry is not "
                          "initialized"),
            std::string::npos);
  EXPECT_NE(lines[0].find("[ERROR] "), std::string::npos);
  EXPECT_NE(lines[0].find("ComponentRegistryAllocTag"), std::string::npos);
  EXPECT_NE(lines[0].find("Attempt to de-register a component while registry is not initialized "
                          "(or already terminated).\nThis is likely a call from a client "
                          "destructor that outlived InitAPI(){...}ShutdownAPI() scope.\n"),
            std::string::npos);
}

TEST(InFlightCounterGuard, CountsAndWakesTheWaiterWhenTheLastOperationEnds) {
  std::atomic<int64_t> counter{0};
  {
    // The signal may be null; the guard then counts without waking anyone.
    Zyl::Utils::InFlightCounterGuard onlyCounts(&counter, nullptr);
    EXPECT_EQ(counter.load(), 1);
  }
  EXPECT_EQ(counter.load(), 0);

  std::mutex mutex;
  std::condition_variable shutdownSignal;
  std::atomic<bool> release{false};
  std::thread operation([&] {
    Zyl::Utils::InFlightCounterGuard guard(&counter, &shutdownSignal);
    while (!release.load()) std::this_thread::yield();
  });
  while (counter.load() == 0) std::this_thread::yield();
  // The counter has been seen above zero before the release, so the wait below cannot succeed
  // merely because the operation has not started.
  release = true;
  std::unique_lock<std::mutex> lock(mutex);
  // Bounded so a lost wake-up fails the test instead of hanging it.
  EXPECT_TRUE(
      shutdownSignal.wait_for(lock, std::chrono::seconds(10), [&] { return counter.load() == 0; }));
  lock.unlock();
  // The thread uses the counter, the signal and the flag by reference, so it must end before they
  // go out of scope.
  operation.join();
}

TEST(EnumOverflowContainer, ExistsOnlyBetweenInitAndCleanup) {
  EXPECT_EQ(Zyl::GetEnumOverflowContainer(), nullptr);
  Zyl::InitEnumOverflowContainer();
  EXPECT_NE(Zyl::GetEnumOverflowContainer(), nullptr);
  Zyl::CleanupEnumOverflowContainer();
  EXPECT_EQ(Zyl::GetEnumOverflowContainer(), nullptr);
}

TEST(EnumOverflowContainer, KeepsCollidingTextsApartAndWritesEachBack) {
  Zyl::testing::ScopedCapturingLog log;
  Zyl::InitEnumOverflowContainer();
  auto* container = Zyl::GetEnumOverflowContainer();
  const int32_t first = container->StoreOverflow(2081, "NEW_STATE");
  // The same hash with a different text must get another value; sharing 2081 would write back the
  // wrong text for one of them.
  const int32_t colliding = container->StoreOverflow(2081, "OTHER_STATE");
  // A text already stored gets its earlier value back, so repeated responses do not use up new
  // values.
  const int32_t again = container->StoreOverflow(2081, "NEW_STATE");
  const int32_t atTheTop = container->StoreOverflow(INT32_MAX, "TOP");
  // INT32_MAX is taken by "TOP", so the search for a free value moves on and wraps to INT32_MIN.
  const int32_t wrapped = container->StoreOverflow(INT32_MAX, "WRAPPED");
  EXPECT_EQ(first, 2081);
  EXPECT_NE(colliding, first);
  EXPECT_EQ(again, first);
  EXPECT_EQ(atTheTop, INT32_MAX);
  EXPECT_EQ(wrapped, INT32_MIN);
  EXPECT_EQ(container->RetrieveOverflow(first), "NEW_STATE");
  EXPECT_EQ(container->RetrieveOverflow(colliding), "OTHER_STATE");
  EXPECT_EQ(container->RetrieveOverflow(wrapped), "WRAPPED");
  // 77 was never stored. The caller gets an empty string, and the error line checked below is the
  // sign that something was lost.
  EXPECT_EQ(container->RetrieveOverflow(77), "");
  const auto lines = log.Lines();
  EXPECT_TRUE(AnyLineHas(lines,
                         "Encountered enum member OTHER_STATE which is not modeled in your "
                         "clients. You should update your clients when you get a chance."));
  EXPECT_TRUE(
      AnyLineHas(lines, "Found value NEW_STATE for hash 2081 from enum overflow container."));
  EXPECT_TRUE(AnyLineHas(lines, "[ERROR] "));
  EXPECT_TRUE(AnyLineHas(lines,
                         "Could not find a previously stored overflow value for hash 77. "
                         "This will likely break some requests."));
  Zyl::CleanupEnumOverflowContainer();
}

}  // namespace
