#include <zyl/common/allocator.h>
#include <zyl/common/string.h>
#include <zyl/io/event_loop.h>
#include <zyl/io/host_resolver.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "io_test_support.h"

namespace {

using io_test::IoLibraryTest;
using io_test::Signal;

// The addresses a lookup "finds", in the order the system would give them; counts its calls.
struct FakeLookup {
  std::vector<std::pair<std::string, zyl_address_record_type>> records;
  Signal* signal;
  int calls = 0;

  static int Resolve(zyl_allocator* allocator, const zyl_string* host, zyl_array_list* output,
                     void* user_data) {
    auto* self = static_cast<FakeLookup*>(user_data);
    self->signal->Update([&] { ++self->calls; });
    for (const auto& record : self->records) {
      zyl_host_address address{};
      address.allocator = allocator;
      address.host = zyl_string_new_from_string(allocator, host);
      address.address = zyl_string_new_from_c_str(allocator, record.first.c_str());
      address.record_type = record.second;
      zyl_array_list_push_back(output, &address);
    }
    return 0;
  }
};

struct Answer {
  int error;
  std::vector<std::string> addresses;  // AAAA first, then A
};

struct Answers {
  Signal* signal;
  std::vector<Answer> received;

  static void OnResolved(zyl_host_resolver*, const zyl_string*, int error,
                         const zyl_array_list* addresses, void* user_data) {
    auto* self = static_cast<Answers*>(user_data);
    Answer answer{error, {}};
    for (size_t i = 0; addresses != nullptr && i < zyl_array_list_length(addresses); ++i) {
      zyl_host_address address{};
      zyl_array_list_get_at(addresses, &address, i);
      answer.addresses.push_back(zyl_string_c_str(address.address));
    }
    self->signal->Update([&] { self->received.push_back(answer); });
  }
};

class HostResolverTest : public IoLibraryTest {
 protected:
  void SetUp() override {
    IoLibraryTest::SetUp();
    group = zyl_event_loop_group_new_default(zyl_default_allocator(), 1, nullptr);
    lookup.signal = &signal;
    answers.signal = &signal;
    shutdown = {[](void* user_data) {
                  auto* self = static_cast<HostResolverTest*>(user_data);
                  self->signal.Update([&] { self->resolver_gone = true; });
                },
                this};
    zyl_host_resolver_default_options options = {8, group, &shutdown, nullptr};
    resolver = zyl_host_resolver_new_default(zyl_default_allocator(), &options);
    config.impl = FakeLookup::Resolve;
    config.impl_data = &lookup;
    config.max_ttl = 30;
    config.resolve_frequency_ns = 60ULL * 1000000000ULL;  // no second lookup during a test
    host = zyl_string_new_from_c_str(zyl_default_allocator(), "service.test");
  }

  void TearDown() override {
    zyl_host_resolver_release(resolver);
    EXPECT_TRUE(signal.Wait([&] { return resolver_gone; }));
    zyl_event_loop_group_release(group);
    zyl_string_destroy(host);
    IoLibraryTest::TearDown();
  }

  Answer Resolve(const zyl_string* name) {
    const size_t before = Received();
    EXPECT_EQ(zyl_host_resolver_resolve_host(resolver, name, Answers::OnResolved, &config, &answers), 0);
    EXPECT_TRUE(signal.Wait([&] { return answers.received.size() > before; }));
    std::lock_guard<std::mutex> lock(signal.mutex());
    return answers.received.back();
  }
  size_t Received() {
    std::lock_guard<std::mutex> lock(signal.mutex());
    return answers.received.size();
  }

  Signal signal;
  FakeLookup lookup;
  Answers answers;
  bool resolver_gone = false;
  zyl_shutdown_callback_options shutdown;
  zyl_event_loop_group* group = nullptr;
  zyl_host_resolver* resolver = nullptr;
  zyl_host_resolution_config config{};
  zyl_string* host = nullptr;
};

TEST_F(HostResolverTest, AnswersRotateThroughEachFamilyAndCountsFollowTheCaches) {
  lookup.records = {{"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A},
                    {"::1", ZYL_ADDRESS_RECORD_TYPE_AAAA},
                    {"127.0.0.2", ZYL_ADDRESS_RECORD_TYPE_A},
                    {"127.0.0.3", ZYL_ADDRESS_RECORD_TYPE_A},
                    {"::2", ZYL_ADDRESS_RECORD_TYPE_AAAA}};
  std::vector<std::vector<std::string>> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(Resolve(host).addresses);
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"::1", "127.0.0.1"},
                                                         {"::2", "127.0.0.2"},
                                                         {"::1", "127.0.0.3"},
                                                         {"::2", "127.0.0.1"}}));
  EXPECT_EQ(lookup.calls, 1);  // the later answers came from the cache

  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, host, ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_A), 3u);
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, host, ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_AAAA), 2u);
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, host, 3), 5u);
  zyl_string* unknown = zyl_string_new_from_c_str(zyl_default_allocator(), "unknown.test");
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, unknown, 3), 0u);
  zyl_string_destroy(unknown);

  // A reported connection failure takes the address out of the answers.
  zyl_host_address failed{};
  failed.allocator = zyl_default_allocator();
  failed.host = host;
  failed.address = zyl_string_new_from_c_str(zyl_default_allocator(), "127.0.0.2");
  failed.record_type = ZYL_ADDRESS_RECORD_TYPE_A;
  EXPECT_EQ(zyl_host_resolver_record_connection_failure(resolver, &failed), 0);
  zyl_string_destroy(failed.address);
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, host, ZYL_GET_HOST_ADDRESS_COUNT_RECORD_TYPE_A), 2u);
  EXPECT_EQ(Resolve(host).addresses, (std::vector<std::string>{"::1", "127.0.0.3"}));
  EXPECT_EQ(Resolve(host).addresses, (std::vector<std::string>{"::2", "127.0.0.1"}));
}

TEST_F(HostResolverTest, WithoutTimeToLiveNothingIsKeptAndEveryRequestFails) {
  config.max_ttl = 0;
  lookup.records = {{"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A}, {"::1", ZYL_ADDRESS_RECORD_TYPE_AAAA}};
  for (int i = 0; i < 2; ++i) {
    const Answer answer = Resolve(host);
    EXPECT_EQ(answer.error, ZYL_IO_DNS_QUERY_FAILED);
    EXPECT_TRUE(answer.addresses.empty());
  }
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, host, 3), 0u);
  EXPECT_EQ(zyl_host_resolver_resolve_host(resolver, host, Answers::OnResolved, nullptr, &answers), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST_F(HostResolverTest, PurgeCallbacksRunOnceTheHostIsGone) {
  lookup.records = {{"127.0.0.1", ZYL_ADDRESS_RECORD_TYPE_A}};
  struct Purged {
    Signal* signal;
    zyl_event_loop_group* group;
    int count = 0;
    bool on_loop_thread = false;
  } purged{&signal, group};
  auto on_purged = [](void* user_data) {
    auto* self = static_cast<Purged*>(user_data);
    const bool on_loop = zyl_event_loop_thread_is_callers_thread(zyl_event_loop_group_get_loop_at(self->group, 0));
    self->signal->Update([&] {
      ++self->count;
      self->on_loop_thread = on_loop;
    });
  };

  // A host without an entry: the callback comes from a loop of the resolver's group.
  zyl_string* unknown = zyl_string_new_from_c_str(zyl_default_allocator(), "unknown.test");
  zyl_host_resolver_purge_host_options unknown_options = {unknown, on_purged, &purged};
  EXPECT_EQ(zyl_host_resolver_purge_host_cache(resolver, &unknown_options), 0);
  ASSERT_TRUE(signal.Wait([&] { return purged.count == 1; }));
  EXPECT_TRUE(purged.on_loop_thread);
  zyl_string_destroy(unknown);

  // A cached host: the callback comes when its thread ends; the next request looks it up anew.
  Resolve(host);
  zyl_host_resolver_purge_host_options options = {host, on_purged, &purged};
  EXPECT_EQ(zyl_host_resolver_purge_host_cache(resolver, &options), 0);
  ASSERT_TRUE(signal.Wait([&] { return purged.count == 2; }));
  EXPECT_FALSE(purged.on_loop_thread);
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, host, 3), 0u);
  EXPECT_EQ(Resolve(host).addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_EQ(lookup.calls, 2);

  // Everything at once: one callback after both hosts' threads.
  zyl_string* other = zyl_string_new_from_c_str(zyl_default_allocator(), "other.test");
  Resolve(other);
  EXPECT_EQ(zyl_host_resolver_purge_cache_with_callback(resolver, on_purged, &purged), 0);
  ASSERT_TRUE(signal.Wait([&] { return purged.count == 3; }));
  EXPECT_EQ(zyl_host_resolver_get_host_address_count(resolver, other, 3), 0u);
  zyl_string_destroy(other);

  EXPECT_EQ(zyl_host_resolver_purge_host_cache(resolver, nullptr), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
}

TEST_F(HostResolverTest, SystemLookupOfALiteralAddress) {
  zyl_host_resolution_config system_config;
  zyl_host_resolver_init_default_resolution_config(&system_config);
  EXPECT_EQ(system_config.max_ttl, 30u);
  zyl_array_list found;
  zyl_array_list_init_dynamic(&found, zyl_default_allocator(), 2, sizeof(zyl_host_address));
  zyl_string* literal = zyl_string_new_from_c_str(zyl_default_allocator(), "127.0.0.1");
  ASSERT_EQ(zyl_default_dns_resolve(zyl_default_allocator(), literal, &found, nullptr), 0);
  ASSERT_GE(zyl_array_list_length(&found), 1u);
  zyl_host_address first{};
  zyl_array_list_get_at(&found, &first, 0);
  EXPECT_STREQ(zyl_string_c_str(first.address), "127.0.0.1");
  EXPECT_EQ(first.record_type, ZYL_ADDRESS_RECORD_TYPE_A);
  for (size_t i = 0; i < zyl_array_list_length(&found); ++i) {
    zyl_host_address* address = nullptr;
    zyl_array_list_get_at_ptr(&found, reinterpret_cast<void**>(&address), i);
    zyl_host_address_clean_up(address);
  }
  zyl_array_list_clean_up(&found);
  zyl_string_destroy(literal);
}

}  // namespace
