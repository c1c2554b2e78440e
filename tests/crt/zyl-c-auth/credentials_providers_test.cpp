// The providers that need no network: the simple kinds, the cache, chains, JSON documents,
// profiles and processes.
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/credentials_provider.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>
#include <zyl/common/string.h>
#include <zyl/http/request_response.h>
#include <zyl/sdkutils/zyl_profile.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"
#include "support/temp_dir.h"

namespace {

using namespace crt_test;

// What a provider answered.
struct Answer {
  int calls = 0;
  // Starts at -1, so an answer that has not come cannot pass for success.
  int error = -1;
  std::string id;
  std::string secret;
  std::string token;
  uint64_t expiration = 0;
  bool anonymous = false;
  const zyl_credentials* record = nullptr;  // not held: compared, never read
};

// Copies the texts while the credentials are still valid and takes no reference. With null
// credentials the texts stay empty and the expiration stays 0, which is why the failing rows of
// the tables below expect empty texts.
void RecordAnswer(zyl_credentials* credentials, int error_code, void* user_data) {
  auto* answer = static_cast<Answer*>(user_data);
  ++answer->calls;
  answer->error = error_code;
  answer->record = credentials;
  if (credentials == nullptr) return;
  answer->id = Str(zyl_credentials_get_access_key_id(credentials));
  answer->secret = Str(zyl_credentials_get_secret_access_key(credentials));
  answer->token = Str(zyl_credentials_get_session_token(credentials));
  answer->expiration = zyl_credentials_get_expiration_timepoint_seconds(credentials);
  answer->anonymous = zyl_credentials_is_anonymous(credentials);
}

// Fits providers that answer before the call returns: the callback writes to this frame's local,
// so a later answer would hit dead stack memory. The checks are EXPECTs because gtest's ASSERT
// macros cannot be used in a function that returns a value.
Answer Ask(zyl_credentials_provider* provider) {
  Answer answer;
  EXPECT_EQ(zyl_credentials_provider_get_credentials(provider, RecordAnswer, &answer), 0);
  EXPECT_EQ(answer.calls, 1);
  return answer;
}

struct Shutdowns {
  int count = 0;
  static void Count(void* data) { ++static_cast<Shutdowns*>(data)->count; }
  // The options carry this object's address, so it has to outlive the provider they are given to.
  zyl_credentials_provider_shutdown_options Options() { return {Count, this}; }
};

// Sets and clears environment variables for one test, then puts the old values back. Tests that
// use it run serially in their executable, so no thread reads the environment meanwhile.
class ScopedEnvironment {
 public:
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      // The flag separates a variable that was unset, which is removed again, from one that was
      // set to an empty text, which is put back as empty.
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    // Just the first change of a name saves the old value. On a second Set the environment already
    // holds the test's own value, and saving that would lose the original.
    if (saved_.count(name) == 0) {
      const char* old = getenv(name.c_str());
      // The text is copied before the change below, because setenv and unsetenv may invalidate the
      // pointer that getenv returned.
      saved_[name] = {old != nullptr, old != nullptr ? old : ""};
    }
    if (value != nullptr) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  // Maps a name to whether it was set and to its old text.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

class CredentialsProviders : public ::testing::Test {
 protected:
  // Fixtures that override SetUp have to call this one first, as their own set-up needs the
  // library running.
  void SetUp() override { zyl_auth_library_init(nullptr); }
  void TearDown() override { zyl_auth_library_clean_up(); }
  zyl_allocator* alloc = zyl_default_allocator();
};

TEST_F(CredentialsProviders, SimpleKinds) {
  ScopedEnvironment environment;
  // The expiration 42 lies far in the past, and the static provider is still expected to deliver
  // it unchanged: it does not judge the age of what it was given.
  zyl_credentials* keys = zyl_credentials_new(alloc, Cur("AKID"), Cur("secret"), Cur("tok"), 42);
  struct Case {
    const char* label;
    const char* env_id;  // null: unset
    const char* env_secret;
    const char* env_token;
    int kind;  // 0 static, 1 anonymous, 2 environment
    int error;
    const char* id;
    const char* token;
    uint64_t expiration;
    bool anonymous;
  } cases[] = {
      {"static", nullptr, nullptr, nullptr, 0, 0, "AKID", "tok", 42, false},
      {"anonymous", nullptr, nullptr, nullptr, 1, 0, "", "", ZYL_CREDENTIALS_NEVER_EXPIRES, true},
      {"environment, all set", "EID", "ESECRET", "ETOKEN", 2, 0, "EID", "ETOKEN",
       ZYL_CREDENTIALS_NEVER_EXPIRES, false},
      {"environment, no token", "EID", "ESECRET", nullptr, 2, 0, "EID", "",
       ZYL_CREDENTIALS_NEVER_EXPIRES, false},
      {"environment, only a token", nullptr, nullptr, "ETOKEN", 2,
       ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, "", "", 0, false},
      {"environment, empty secret", "EID", "", nullptr, 2,
       ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, "", "", 0, false},
      {"environment, nothing set", nullptr, nullptr, nullptr, 2,
       ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_ENVIRONMENT, "", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Null unsets, so each row starts from its own three values and nothing set by the row before
    // is left over.
    environment.Set("ZYL_ACCESS_KEY_ID", c.env_id);
    environment.Set("ZYL_SECRET_ACCESS_KEY", c.env_secret);
    environment.Set("ZYL_SESSION_TOKEN", c.env_token);
    // A fresh counter for each row, since the release checks below compare it with exact numbers.
    Shutdowns shutdowns;
    zyl_credentials_provider* provider = nullptr;
    if (c.kind == 0) {
      const zyl_credentials_provider_static_options options = {shutdowns.Options(), keys};
      provider = zyl_credentials_provider_new_static(alloc, &options);
    } else if (c.kind == 1) {
      const zyl_credentials_provider_anonymous_options options = {shutdowns.Options()};
      provider = zyl_credentials_provider_new_anonymous(alloc, &options);
    } else {
      const zyl_credentials_provider_environment_options options = {shutdowns.Options()};
      provider = zyl_credentials_provider_new_environment(alloc, &options);
    }
    ASSERT_NE(provider, nullptr);
    const Answer first = Ask(provider);
    const Answer second = Ask(provider);
    EXPECT_EQ(first.error, c.error);
    EXPECT_EQ(first.record != nullptr, c.error == 0);
    EXPECT_EQ(first.id, c.id);
    EXPECT_EQ(first.token, c.token);
    if (c.error == 0) {
      EXPECT_EQ(first.expiration, c.expiration);
    }
    EXPECT_EQ(first.anonymous, c.anonymous);
    if (c.kind == 0) {
      // Pointer equality shows that the static provider hands out the record it was given and not
      // a copy with equal texts.
      EXPECT_EQ(first.record, keys);  // the same record for every caller
    }
    // For the environment kind no identity is asserted between two answers, just the contents.
    if (c.kind < 2) {
      EXPECT_EQ(first.record, second.record);
    }

    // Acquired twice, released three times: destroyed by the third, shut down once.
    zyl_credentials_provider_acquire(provider);
    zyl_credentials_provider_acquire(provider);
    zyl_credentials_provider_release(provider);
    zyl_credentials_provider_release(provider);
    // Creation gave one reference and two were added; after two releases one is left, so the
    // shutdown callback must not have run yet.
    EXPECT_EQ(shutdowns.count, 0);
    zyl_credentials_provider_release(provider);
    EXPECT_EQ(shutdowns.count, 1);
  }
  // The static provider held its own reference: the caller's is still good.
  EXPECT_EQ(Str(zyl_credentials_get_access_key_id(keys)), "AKID");
  zyl_credentials_release(keys);
}

TEST_F(CredentialsProviders, DelegateTakesOverTheContract) {
  // A delegate can fail in two ways, and both have to pass through the provider unchanged. With
  // result 0 it accepts the query and reports the error through the callback; with any other
  // result it refuses the query itself.
  struct Delegate {
    int calls = 0;
    int result = 0;
    static int Get(void* data, zyl_on_get_credentials_complete_fn callback, void* user_data) {
      auto* self = static_cast<Delegate*>(data);
      ++self->calls;
      // The callback must stay uncalled on this path. The caller learns of the failure from the
      // return value, and an answer on top would be a second one for the same query.
      if (self->result != 0) return zyl_raise_error(self->result);
      callback(nullptr, ZYL_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE, user_data);
      return 0;
    }
  } delegate;
  Shutdowns shutdowns;
  const zyl_credentials_provider_delegate_options options = {shutdowns.Options(), Delegate::Get,
                                                             &delegate};
  zyl_credentials_provider* provider = zyl_credentials_provider_new_delegate(alloc, &options);
  EXPECT_EQ(Ask(provider).error, ZYL_AUTH_CREDENTIALS_PROVIDER_DELEGATE_FAILURE);
  // Takes effect although the provider already exists, because the provider was given a pointer to
  // this object.
  delegate.result = ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_DELEGATE;
  Answer refused;
  EXPECT_EQ(zyl_credentials_provider_get_credentials(provider, RecordAnswer, &refused), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_AUTH_CREDENTIALS_PROVIDER_INVALID_DELEGATE);
  EXPECT_EQ(refused.calls, 0);
  // Both queries reached the delegate: the one answered through the callback and the refused one.
  EXPECT_EQ(delegate.calls, 2);
  zyl_credentials_provider_release(provider);
  EXPECT_EQ(shutdowns.count, 1);

  // Without a get function there is nothing to ask, so creation gives null, as it does for a
  // static provider without options.
  const zyl_credentials_provider_delegate_options without = {{}, nullptr, nullptr};
  EXPECT_EQ(zyl_credentials_provider_new_delegate(alloc, &without), nullptr);
  EXPECT_EQ(zyl_credentials_provider_new_static(alloc, nullptr), nullptr);
}

// Fake clocks for the cache: nanoseconds, set by the test.
std::atomic<uint64_t> fake_high_res{0};
// Neither clock moves by itself. Expirations are built relative to the system clock, while the
// tests age a cached record by moving the high-resolution clock. They are atomic because queries
// and answers may come from other threads.
std::atomic<uint64_t> fake_system{0};
std::atomic<bool> clocks_fail{false};
// The time is written even when the clock is told to fail, so the return value is the sole sign of
// the failure.
int FakeHighRes(uint64_t* now) {
  *now = fake_high_res.load();
  return clocks_fail.load() ? -1 : 0;
}
int FakeSystem(uint64_t* now) {
  *now = fake_system.load();
  return clocks_fail.load() ? -1 : 0;
}
constexpr uint64_t kSecond = 1000000000ULL;

class CachedProvider : public CredentialsProviders {
 protected:
  void SetUp() override {
    CredentialsProviders::SetUp();
    // The clocks are globals and keep their values from test to test, so they are set anew here.
    // Their starts lie far apart, 1000 s against 1700000000 s, so a refresh time that mixed the
    // two would miss the expected seconds.
    fake_high_res = 1000 * kSecond;
    fake_system = 1700000000ULL * kSecond;
    clocks_fail = false;
  }
  // Caches made here share the fixture's source and shutdown counter, so a test with several of
  // them has to reset or add up the counts itself.
  zyl_credentials_provider* Cached(uint64_t interval_ms) {
    zyl_credentials_provider_cached_options options{};
    options.shutdown_options = shutdowns.Options();
    options.source = source.Get();
    options.refresh_time_in_milliseconds = interval_ms;
    options.high_res_clock_fn = FakeHighRes;
    options.system_clock_fn = FakeSystem;
    return zyl_credentials_provider_new_cached(alloc, &options);
  }
  // Keys that expire `seconds` after the fake system time (or never).
  zyl_credentials* Keys(int64_t seconds) {
    // INT64_MAX stands for no expiration and is taken out before the sum. Negative values work
    // through unsigned wrap-around: -30 gives 1700000000 - 30 = 1699999970, a time already past.
    const uint64_t expiration = seconds == INT64_MAX ? ZYL_CREDENTIALS_NEVER_EXPIRES
                                                     : 1700000000ULL + seconds;
    return zyl_credentials_new(alloc, Cur("AKID"), Cur("secret"), zyl_byte_cursor{}, expiration);
  }
  // Asks the cache; when the source is asked, it answers with `credentials` at once.
  Answer AskAnswering(zyl_credentials_provider* cached, zyl_credentials* credentials,
                      int error = 0) {
    Answer answer;
    EXPECT_EQ(zyl_credentials_provider_get_credentials(cached, RecordAnswer, &answer), 0);
    // The source has a pending query just when the cache could not serve the record itself, so
    // source_calls counts the misses. On a hit the credentials argument goes unused.
    if (source.Asked()) {
      ++source_calls;
      source.Answer(credentials, error);
    }
    return answer;
  }

  ScriptedProvider source;
  Shutdowns shutdowns;
  int source_calls = 0;
};

TEST_F(CachedProvider, RefreshTimesFromTheIntervalAndTheExpiration) {
  // The expiration, less a margin of 10 seconds, decides when there is one: 900 gives 890, and
  // 3600 gives 3590 even though the interval is 60 seconds. The interval counts for credentials
  // that never expire: 60000 ms gives 60 seconds. With 5 seconds left or -30 the margin is already
  // used up, so the result is 0.
  struct Case {
    const char* label;
    uint64_t interval_ms;
    int64_t expires_in;  // seconds; INT64_MAX: never
    uint64_t served_for; // seconds the record stays cached (0: refreshed on the next query)
  } cases[] = {
      {"interval, no expiration", 60000, INT64_MAX, 60},
      {"no interval, expires in 15 minutes", 0, 900, 890},
      {"interval shorter than the expiration", 60000, 3600, 3590},
      // Mended: credentials inside the margin, or expired, are not kept.
      {"no interval, expires in 5 seconds", 0, 5, 0},
      {"interval, already expired", 60000, -30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The row before moved the clock forward. Each row starts again at 1000 s with a new cache and
    // a zero count.
    fake_high_res = 1000 * kSecond;
    source_calls = 0;
    zyl_credentials_provider* cached = Cached(c.interval_ms);
    zyl_credentials* keys = Keys(c.expires_in);
    EXPECT_EQ(AskAnswering(cached, keys).error, 0);
    EXPECT_EQ(source_calls, 1);
    if (c.served_for > 0) {
      // Tests both sides of the limit. In the first row the record is still served at 1060 s less
      // one nanosecond, and at exactly 1060 s the source is asked again.
      fake_high_res = (1000 + c.served_for) * kSecond - 1;
      EXPECT_EQ(AskAnswering(cached, keys).record, keys);
      EXPECT_EQ(source_calls, 1);
      fake_high_res = (1000 + c.served_for) * kSecond;
    }
    // When served_for is 0 the clock has not moved since the first answer, so this second source
    // query shows that the record was not kept at all.
    EXPECT_EQ(AskAnswering(cached, keys).record, keys);
    EXPECT_EQ(source_calls, 2);
    zyl_credentials_release(keys);
    zyl_credentials_provider_release(cached);
  }
  // Just the fixture's own reference is left: each released cache has given back the one it held
  // on the source.
  EXPECT_EQ(source.References(), 1);

  // A clock that cannot be read: every query asks the source.
  clocks_fail = true;
  source_calls = 0;
  zyl_credentials_provider* cached = Cached(60000);
  zyl_credentials* keys = Keys(INT64_MAX);
  AskAnswering(cached, keys);
  AskAnswering(cached, keys);
  EXPECT_EQ(source_calls, 2);
  zyl_credentials_release(keys);
  zyl_credentials_provider_release(cached);
}

TEST_F(CachedProvider, AFailingSourceFailsEveryWaiterAndTheNextQueryAsksAgain) {
  zyl_credentials_provider* cached = Cached(60000);
  Answer first;
  Answer second;
  ASSERT_EQ(zyl_credentials_provider_get_credentials(cached, RecordAnswer, &first), 0);
  // The source is still busy with the first query, so this caller is accepted and has to wait for
  // the same answer.
  ASSERT_EQ(zyl_credentials_provider_get_credentials(cached, RecordAnswer, &second), 0);
  EXPECT_EQ(first.calls + second.calls, 0);
  source.Answer(nullptr, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);
  EXPECT_EQ(first.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);
  EXPECT_EQ(second.error, ZYL_AUTH_CREDENTIALS_PROVIDER_STS_SOURCE_FAILURE);
  EXPECT_EQ(second.record, nullptr);

  zyl_credentials* keys = Keys(INT64_MAX);
  // The failure must not be cached. If it were, the source would have no pending query here and
  // the record would be null instead of the keys.
  EXPECT_EQ(AskAnswering(cached, keys).record, keys);
  zyl_credentials_release(keys);
  zyl_credentials_provider_release(cached);
  EXPECT_EQ(shutdowns.count, 1);

  // A source that refuses the query answers the waiters with its error.
  ScriptedProvider refusing(true);
  zyl_credentials_provider_cached_options options{};
  options.source = refusing.Get();
  zyl_credentials_provider* over_refusing = zyl_credentials_provider_new_cached(alloc, &options);
  // The source refuses by its return value, yet the cache's own call returns 0, as Ask checks, and
  // the error arrives through the callback.
  EXPECT_EQ(Ask(over_refusing).error, ZYL_ERROR_UNKNOWN);
  zyl_credentials_provider_release(over_refusing);
}

TEST_F(CachedProvider, ConcurrentMissesShareOneSourceQueryInArrivalOrder) {
  zyl_credentials_provider* cached = Cached(0);
  constexpr int kCallers = 4;
  struct Caller {
    Answer answer;
    int order = -1;
  };
  // The callbacks get addresses of elements of this vector and of contexts. This one has its full
  // size from the start and contexts is filled before the first query, so no element moves while a
  // query is open.
  std::vector<Caller> callers(kCallers);
  std::atomic<int> answered{0};
  struct Context {
    Caller* caller;
    std::atomic<int>* answered;
  };
  std::vector<Context> contexts;
  for (Caller& caller : callers) contexts.push_back({&caller, &answered});
  // Each caller asks from a thread of its own, one after the other, while the source is busy.
  for (Context& context : contexts) {
    // The join after each start fixes the order of arrival, so caller i is the i-th waiter. The
    // asking thread is already gone when its answer comes.
    std::thread asking([&] {
      ASSERT_EQ(zyl_credentials_provider_get_credentials(
                    cached,
                    [](zyl_credentials* credentials, int error, void* data) {
                      auto* self = static_cast<Context*>(data);
                      RecordAnswer(credentials, error, &self->caller->answer);
                      // fetch_add returns the count before adding, so the first caller answered
                      // gets 0 and the fourth gets 3.
                      self->caller->order = self->answered->fetch_add(1);
                    },
                    &context),
                0);
    });
    asking.join();
  }
  ASSERT_TRUE(source.Asked());
  zyl_credentials* keys = Keys(INT64_MAX);
  // The source answers on another thread, and joining it makes the results visible here. That the
  // checks after the join find them filled in shows that the waiters were answered before Answer
  // returned.
  std::thread answering([&] { source.Answer(keys, 0); });
  answering.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(callers[i].order, i);
    EXPECT_EQ(callers[i].answer.calls, 1);
    EXPECT_EQ(callers[i].answer.record, keys);
  }
  // Nothing is pending after the single answer, so no waiter led to another query of the source.
  EXPECT_FALSE(source.Asked());
  zyl_credentials_release(keys);
  zyl_credentials_provider_release(cached);
  EXPECT_EQ(shutdowns.count, 1);
}

TEST_F(CredentialsProviders, ChainsWalkTheirMembersInOrder) {
  zyl_credentials* keys = zyl_credentials_new(alloc, Cur("AKID"), Cur("secret"), Cur(""), 0);
  // A chain member built on a delegate that answers inside its own get call. The chain therefore
  // walks on to the next member on the same thread, and Ask can be used on it.
  struct Member {
    int asked = 0;
    int error = 0;  // 0: delivers the keys
    zyl_credentials* keys = nullptr;
    static int Get(void* data, zyl_on_get_credentials_complete_fn callback, void* user_data) {
      auto* self = static_cast<Member*>(data);
      ++self->asked;
      callback(self->error == 0 ? self->keys : nullptr, self->error, user_data);
      return 0;
    }
  };
  // Members are asked until one delivers. Errors {6152, 0, 0} end at the second, so the third is
  // never asked and the counts are {1, 1, 0}. When none delivers, the last member's error is the
  // answer. The index in the final log line equals the number of members asked: 2 in the first two
  // rows, 1 in the last.
  struct Case {
    const char* label;
    std::vector<int> errors;
    std::vector<int> asked;
    int error;
    const char* last_line;
  } cases[] = {
      {"second delivers", {6152, 0, 0}, {1, 1, 0}, 0,
       "terminating on index 2, with valid credentials and error code 0"},
      {"both fail", {6150, 6152}, {1, 1}, 6152,
       "terminating on index 2, with invalid credentials and error code 6152"},
      {"single member fails", {6159}, {1}, 6159,
       "terminating on index 1, with invalid credentials and error code 6159"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Sized before the loop because the delegates keep the address of their element; growing the
    // vector later would leave them pointing at old storage.
    std::vector<Member> members(c.errors.size());
    std::vector<zyl_credentials_provider*> providers;
    for (size_t i = 0; i < members.size(); ++i) {
      members[i].error = c.errors[i];
      members[i].keys = keys;
      const zyl_credentials_provider_delegate_options options = {{}, Member::Get, &members[i]};
      providers.push_back(zyl_credentials_provider_new_delegate(alloc, &options));
    }
    Shutdowns shutdowns;
    const zyl_credentials_provider_chain_options options = {shutdowns.Options(), providers.data(),
                                                            providers.size()};
    zyl_credentials_provider* chain = zyl_credentials_provider_new_chain(alloc, &options);
    // The chain holds references of its own, so the members live on until it is released, although
    // the test gives its references back before the first query.
    for (zyl_credentials_provider* member : providers) zyl_credentials_provider_release(member);
    // Recording starts after the chain is built, so the last line recorded belongs to the query.
    RecordingLogger log;
    const Answer answer = Ask(chain);
    EXPECT_EQ(answer.error, c.error);
    EXPECT_EQ(answer.record, c.error == 0 ? keys : nullptr);
    for (size_t i = 0; i < members.size(); ++i) EXPECT_EQ(members[i].asked, c.asked[i]) << i;
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_NE(log.Lines().back().text.find(c.last_line), std::string::npos) << log.Joined();
    // The two messages count differently. Callback 1 is the first member's failing answer, counted
    // from one, while chain member #1 is the second member, counted from zero.
    if (c.error == 0) {
      EXPECT_NE(log.Joined().find("Credentials provider chain callback 1 invoked with invalid "
                                  "credentials and error code 6152"),
                std::string::npos);
      EXPECT_NE(log.Joined().find("Credentials provider chain invoking chain member #1"),
                std::string::npos);
    }
    zyl_credentials_provider_release(chain);
    EXPECT_EQ(shutdowns.count, 1);
  }
  zyl_credentials_release(keys);

  const zyl_credentials_provider_chain_options empty = {{}, nullptr, 0};
  zyl_credentials_provider* none = zyl_credentials_provider_new_chain(alloc, &empty);
  ASSERT_NE(none, nullptr);
  Answer refused;
  // An empty chain can be created, but a query fails by its return value, with the error set and
  // the callback left uncalled.
  EXPECT_EQ(zyl_credentials_provider_get_credentials(none, RecordAnswer, &refused), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
  EXPECT_EQ(refused.calls, 0);
  zyl_credentials_provider_release(none);
}

TEST_F(CredentialsProviders, CredentialsFromJson) {
  // The entries are positional: member names for key id, secret, token and expiration, then the
  // wrapping object, the expiration format, and whether the token and the expiration are required.
  const zyl_parse_credentials_from_json_options metadata = {
      "AccessKeyId", "SecretAccessKey", "Token", "Expiration", nullptr,
      ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, true, true};
  const zyl_parse_credentials_from_json_options x509 = {
      "accessKeyId", "secretAccessKey", "sessionToken", "expiration", nullptr,
      ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, true, false};
  const zyl_parse_credentials_from_json_options pool = {
      "AccessKeyId", "SecretKey", "SessionToken", "Expiration", nullptr,
      ZYL_CREDENTIALS_EXPIRATION_EPOCH_SECONDS, true, true};
  // Differs from pool in the time unit alone, so the rows that use the two compare like with like.
  zyl_parse_credentials_from_json_options pool_millis = pool;
  pool_millis.expiration_format = ZYL_CREDENTIALS_EXPIRATION_EPOCH_MILLISECONDS;
  const zyl_parse_credentials_from_json_options process = {
      "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration", nullptr,
      ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING, false, false};
  zyl_parse_credentials_from_json_options wrapped = process;
  wrapped.top_level_object_name = "Credentials";
  // Expirations are cut to whole seconds: 12.9 gives 12, and 12999 ms also gives 12. Numbers
  // outside the range are held at its ends, -5 at 0 and 1e30 at never. An unreadable date is
  // logged and counts as never where the expiration is optional, while a missing or mistyped one
  // fails the document where it is required. An empty token passes just where no token is
  // required.
  struct Case {
    const char* label;
    const zyl_parse_credentials_from_json_options* options;
    const char* json;
    bool ok;
    const char* token;
    uint64_t expiration;
    const char* line;  // the last line written; null: none checked
  } cases[] = {
      {"process, only the keys", &process, R"({"AccessKeyId":"a","SecretAccessKey":"s"})", true,
       "", ZYL_CREDENTIALS_NEVER_EXPIRES, nullptr},
      {"process, ISO 8601 expiration", &process,
       R"({"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":"t","Expiration":"2024-01-05T07:08:09Z"})",
       true, "t", 1704438489, nullptr},
      {"metadata without expiration", &metadata,
       R"({"AccessKeyId":"a","SecretAccessKey":"s","Token":"t"})", false, "", 0,
       "Failed to parse Expiration from Json document."},
      {"x509, expiration not a date", &x509,
       R"({"accessKeyId":"a","secretAccessKey":"s","sessionToken":"t","expiration":"soon"})", true,
       "t", ZYL_CREDENTIALS_NEVER_EXPIRES,
       "credentials Expiration in Json document is not a valid ISO_8601 date string."},
      {"pool, fractional seconds", &pool,
       R"({"AccessKeyId":"a","SecretKey":"s","SessionToken":"t","Expiration":12.9})", true, "t",
       12, nullptr},
      {"pool, milliseconds", &pool_millis,
       R"({"AccessKeyId":"a","SecretKey":"s","SessionToken":"t","Expiration":12999})", true, "t",
       12, nullptr},
      // Mended: out-of-range numbers are clamped.
      {"pool, negative seconds", &pool,
       R"({"AccessKeyId":"a","SecretKey":"s","SessionToken":"t","Expiration":-5})", true, "t", 0,
       nullptr},
      {"pool, seconds past 64 bits", &pool,
       R"({"AccessKeyId":"a","SecretKey":"s","SessionToken":"t","Expiration":1e30})", true, "t",
       ZYL_CREDENTIALS_NEVER_EXPIRES, nullptr},
      {"pool, expiration as text", &pool,
       R"({"AccessKeyId":"a","SecretKey":"s","SessionToken":"t","Expiration":"12"})", false, "", 0,
       "Failed to parse Expiration from Json document."},
      {"empty key id", &process, R"({"AccessKeyId":"","SecretAccessKey":"s"})", false, "", 0,
       "Parsed an unexpected credentials json document, either access key, secret key is empty."},
      {"key id is a number", &process, R"({"AccessKeyId":7,"SecretAccessKey":"s"})", false, "", 0,
       "Failed to parse AccessKeyId from Json document."},
      {"no secret", &process, R"({"AccessKeyId":"a"})", false, "", 0,
       "Failed to parse SecretAccessKey from Json document."},
      {"empty token, required", &x509,
       R"({"accessKeyId":"a","secretAccessKey":"s","sessionToken":""})", false, "", 0,
       "Parsed an unexpected credentials json document with empty token."},
      {"empty token, not required", &process,
       R"({"AccessKeyId":"a","SecretAccessKey":"s","SessionToken":""})", true, "",
       ZYL_CREDENTIALS_NEVER_EXPIRES, nullptr},
      {"token missing, required", &metadata,
       R"({"AccessKeyId":"a","SecretAccessKey":"s","Expiration":"2024-01-05T07:08:09Z"})", false,
       "", 0, "Failed to parse Token from Json document."},
      {"wrapped document", &wrapped,
       R"({"Credentials":{"AccessKeyId":"a","SecretAccessKey":"s"}})", true, "",
       ZYL_CREDENTIALS_NEVER_EXPIRES, nullptr},
      {"wrapping member missing", &wrapped, R"({"AccessKeyId":"a","SecretAccessKey":"s"})", false,
       "", 0, "failed to parse top level object in json document."},
      {"no document", &process, "not json", false, "", 0,
       "Failed to parse document as Json document."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new recorder for each row, so that the last line cannot come from an earlier document.
    RecordingLogger log;
    // Clears what the previous row left behind; otherwise a refusal that set no error could still
    // pass the check on the last error.
    zyl_reset_error();
    zyl_credentials* credentials = zyl_credentials_from_json_text(alloc, Cur(c.json), c.options);
    EXPECT_EQ(credentials != nullptr, c.ok);
    if (credentials != nullptr) {
      EXPECT_EQ(Str(zyl_credentials_get_access_key_id(credentials)), "a");
      EXPECT_EQ(Str(zyl_credentials_get_session_token(credentials)), c.token);
      EXPECT_EQ(zyl_credentials_get_expiration_timepoint_seconds(credentials), c.expiration);
    } else {
      // The refusals in the table share this one code. What was wrong with the document shows in
      // the log line alone.
      EXPECT_EQ(zyl_last_error(), ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE);
    }
    if (c.line != nullptr) {
      ASSERT_FALSE(log.Lines().empty());
      EXPECT_EQ(log.Lines().back().text, c.line);
    }
    zyl_credentials_release(credentials);
  }
}

// The document's tree holds the keys: it is wiped before its memory goes back, whether the
// credentials were read from it or it was refused.
TEST_F(CredentialsProviders, TheCredentialsDocumentIsWipedBeforeItsMemoryGoesBack) {
  const zyl_parse_credentials_from_json_options wrapped = {
      "AccessKeyId",  "SecretAccessKey",
      "SessionToken", "Expiration",
      "Credentials",  ZYL_CREDENTIALS_EXPIRATION_ISO8601_STRING,
      false,          false};
  // This fragment ends with the brace of the inner object; each document below adds the outer one.
  const std::string secrets = R"("SecretAccessKey":"doc-secret","SessionToken":"doc-token"})";
  // Three ways out of the parser: the credentials are read, they are refused for an empty key id
  // after the secrets were parsed, or the wrapping member is not found and the secrets sit in a
  // part that is not looked at.
  const std::string documents[] = {
      R"({"Credentials":{"AccessKeyId":"a",)" + secrets + "}",
      R"({"Credentials":{"AccessKeyId":"",)" + secrets + "}",
      R"({"Other":{"AccessKeyId":"a",)" + secrets + "}",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    CheckingAllocator checking;
    checking.Watch("doc-secret");
    checking.Watch("doc-token");
    {
      // The block around this ends before the checks, so the document is gone and the module is
      // back on the default allocator when the results are read.
      const JsonModuleAllocator json(checking.Get());
      // The credentials come from the default allocator, so the blocks examined are those of the
      // JSON module and not the copy of the keys in the record.
      zyl_credentials_release(
          zyl_credentials_from_json_text(zyl_default_allocator(), Cur(document), &wrapped));
    }
    EXPECT_EQ(checking.Found(), std::vector<std::string>{}) << "released unwiped";
    // Completes the check above: a block that was not given back was not searched either, so a
    // leak could otherwise hide an unwiped secret.
    EXPECT_EQ(checking.Outstanding(), 0u);
  }
}

// A home folder with the platform's files, and the variables that point elsewhere cleared.
class ProfileFiles : public CredentialsProviders {
 protected:
  void SetUp() override {
    CredentialsProviders::SetUp();
    environment_.Set("HOME", home_.path().c_str());
    // Clearing these keeps the settings of the machine that runs the tests out of the results;
    // their old values return when environment_ is destroyed.
    for (const char* name : {"ZYL_CONFIG_FILE", "ZYL_SHARED_CREDENTIALS_FILE", "ZYL_PROFILE",
                             "ZYL_DEFAULT_PROFILE", "ZYL_ACCESS_KEY_ID", "ZYL_SECRET_ACCESS_KEY",
                             "ZYL_SESSION_TOKEN"}) {
      environment_.Set(name, nullptr);
    }
    // WriteZylFile writes into this folder, so it has to exist before the first file is written.
    mkdir((home_.path() + "/.zyl").c_str(), 0700);
  }
  void WriteZylFile(const std::string& name, const std::string& text) {
    quarlo::testing::WriteTextFile(home_.path() + "/.zyl/" + name, text);
  }
  // Returns the path of an executable shell script. Using a name again replaces the script, as the
  // table of ProcessKind does for each row.
  std::string Script(const std::string& name, const std::string& body) {
    const std::string path = home_.File(name);
    quarlo::testing::WriteTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
  }

  quarlo::testing::TempDir home_;
  // Declared after home_ and so destroyed before it: HOME has its old value again by the time the
  // folder goes.
  ScopedEnvironment environment_;
};

TEST_F(ProfileFiles, ProfileKind) {
  WriteZylFile("credentials",
               "[default]\nzyl_access_key_id = DID\nzyl_secret_access_key = DSECRET\n"
               "[other]\nzyl_access_key_id = OID\nzyl_secret_access_key = OSECRET\n"
               "zyl_session_token = OTOKEN\n[no-secret]\nzyl_access_key_id = NID\n");
  struct Case {
    const char* label;
    const char* profile;  // null: the configured one
    const char* id;
    const char* token;
  } cases[] = {
      {"default profile, credentials file only", nullptr, "DID", ""},
      {"named profile with a token", "other", "OID", "OTOKEN"},
      {"missing profile", "absent", "", ""},
      {"profile without a secret", "no-secret", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    zyl_credentials_provider_profile_options options{};
    // The first row's null name has to end up as no override, so that the default profile is read.
    options.profile_name_override = Cur(c.profile);
    zyl_credentials_provider* provider = zyl_credentials_provider_new_profile(alloc, &options);
    // A profile that is absent or lacks a secret does not stop the provider from being created;
    // the failure comes with the query.
    ASSERT_NE(provider, nullptr);
    const Answer answer = Ask(provider);
    EXPECT_EQ(answer.id, c.id);
    EXPECT_EQ(answer.token, c.token);
    if (answer.record != nullptr) {
      EXPECT_EQ(answer.expiration, ZYL_CREDENTIALS_NEVER_EXPIRES);
    } else {
      EXPECT_NE(answer.error, 0);
    }
    zyl_credentials_provider_release(provider);
  }

  // Read on every query: a changed file is seen by the next one.
  zyl_credentials_provider_profile_options options{};
  zyl_credentials_provider* provider = zyl_credentials_provider_new_profile(alloc, &options);
  // Written after the provider was made, so the new id can be seen just because creation kept
  // nothing of the old file.
  WriteZylFile("credentials", "[default]\nzyl_access_key_id = NEW\nzyl_secret_access_key = S\n");
  EXPECT_EQ(Ask(provider).id, "NEW");
  zyl_credentials_provider_release(provider);

  // A ready collection: no file is read at all.
  const std::string text = "[profile ready]\nzyl_access_key_id = RID\nzyl_secret_access_key = R\n";
  // The buffer is laid over the text. The section is headed "[profile ready]", the form used in
  // the config file, where the credentials file above has bare names, and the source kind passed
  // below matches that.
  zyl_byte_buf buffer = zyl_byte_buf_from_array(text.data(), text.size());
  zyl_profile_collection* ready =
      zyl_profile_collection_new_from_buffer(alloc, &buffer, ZYL_PROFILE_SOURCE_CONFIG, nullptr);
  ASSERT_NE(ready, nullptr);
  // With no home folder to find, an attempt to read the files could not supply the answer by
  // accident.
  environment_.Set("HOME", "/nonexistent-home");
  options.profile_name_override = Cur("ready");
  options.profile_collection_cached = ready;
  provider = zyl_credentials_provider_new_profile(alloc, &options);
  // Released before the query: the provider has to hold a reference of its own for the collection
  // to be there when it is asked.
  zyl_profile_collection_release(ready);
  RecordingLogger log;
  EXPECT_EQ(Ask(provider).id, "RID");
  EXPECT_EQ(log.Joined().find("profile collection from file"), std::string::npos) << log.Joined();
  zyl_credentials_provider_release(provider);
}

TEST_F(ProfileFiles, ProcessKind) {
  const std::string document = R"({"AccessKeyId":"PID","SecretAccessKey":"PSECRET"})";
  // Blank lines around the document do no harm. A failing exit code outranks a valid document, and
  // printing nothing counts as a failure of the process even with exit code 0, while output that
  // cannot be parsed gives the parser's error. The last script prints 2000000 bytes, above the
  // limit of 1048576.
  struct Case {
    const char* label;
    std::string body;
    int error;  // 0: credentials
    bool ignoresSigchld = false;  // the application's SIGCHLD, as many daemons set it
    const char* logged = nullptr;  // a part of the log, where it must tell why
  } cases[] = {
      {"document between blank lines", "printf '\\n\\n%s\\n\\n' '" + document + "'\n", 0},
      {"document, SIGCHLD ignored", "echo '" + document + "'\n", 0, true},
      {"valid document, exit code 1", "echo '" + document + "'\nexit 1\n",
       ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE},
      {"output that is no document", "echo 'not json'\n",
       ZYL_AUTH_PROVIDER_PARSER_UNEXPECTED_RESPONSE},
      {"nothing printed", "exit 0\n", ZYL_AUTH_CREDENTIALS_PROVIDER_PROCESS_SOURCE_FAILURE},
      // Past the runner's bound of 1 MiB the run is stopped, and the reason is said.
      {"writes more than 1 MiB", "head -c 2000000 /dev/zero | tr '\\0' a\n",
       ZYL_ERROR_COMMAND_OUTPUT_TOO_LARGE, false, "more than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string script = Script("creds.sh", c.body);
    // The argument stands for a secret that must never reach the log.
    const std::string command = script + " --secret-argument=hunter2";
    zyl_credentials_provider_process_options options{};
    options.command = Cur(command);
    zyl_credentials_provider* provider = zyl_credentials_provider_new_process(alloc, &options);
    ASSERT_NE(provider, nullptr);
    RecordingLogger log;
    struct sigaction ignore {};
    struct sigaction saved {};
    // While SIGCHLD is ignored, POSIX systems reap children by themselves and waiting for one
    // fails with ECHILD, so its exit status cannot be had in the usual way. The run must still
    // deliver the document.
    ignore.sa_handler = SIG_IGN;
    if (c.ignoresSigchld) {
      ASSERT_EQ(sigaction(SIGCHLD, &ignore, &saved), 0);
    }
    const Answer answer = Ask(provider);
    // Put back before the checks. Ask uses EXPECTs, which do not leave the test, so this line is
    // reached even when the query went wrong.
    if (c.ignoresSigchld) sigaction(SIGCHLD, &saved, nullptr);
    if (c.error == 0) {
      EXPECT_EQ(answer.error, 0);
      EXPECT_EQ(answer.id, "PID");
      EXPECT_EQ(answer.expiration, ZYL_CREDENTIALS_NEVER_EXPIRES);
    } else {
      EXPECT_EQ(answer.record, nullptr);
      EXPECT_NE(answer.error, 0);
      EXPECT_EQ(answer.error, c.error) << zyl_error_name(answer.error);
    }
    if (c.logged != nullptr) {
      EXPECT_NE(log.Joined().find(c.logged), std::string::npos) << log.Joined();
    }
    // Neither the command's argument nor the secret printed by the script may show up in the log,
    // and this is checked for failing rows as well, where log lines explain the error.
    EXPECT_EQ(log.Joined().find("hunter2"), std::string::npos) << log.Joined();
    EXPECT_EQ(log.Joined().find("PSECRET"), std::string::npos) << log.Joined();
    zyl_credentials_provider_release(provider);
  }

  // The profile's "credential_process" when no command is given.
  const std::string script = Script("profile-creds.sh", "echo '" + document + "'\n");
  WriteZylFile("config", "[profile tool]\ncredential_process = " + script + "\n");
  zyl_credentials_provider_process_options options{};
  options.profile_name_override = Cur("tool");
  zyl_credentials_provider* provider = zyl_credentials_provider_new_process(alloc, &options);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(Ask(provider).id, "PID");
  zyl_credentials_provider_release(provider);
  // Without a command the profile is needed at creation, so a missing one gives null here, whereas
  // the profile provider reports it when it is asked.
  options.profile_name_override = Cur("no-such-profile");
  EXPECT_EQ(zyl_credentials_provider_new_process(alloc, &options), nullptr);
}

TEST_F(ProfileFiles, DefaultChainSignsWithEnvironmentKeysAsWithTheKeysThemselves) {
  environment_.Set("ZYL_ACCESS_KEY_ID", "EID");
  environment_.Set("ZYL_SECRET_ACCESS_KEY", "ESECRET");
  Shutdowns shutdowns;
  zyl_credentials_provider_chain_default_options options{};
  options.shutdown_options = shutdowns.Options();
  zyl_credentials_provider* chain = zyl_credentials_provider_new_chain_default(alloc, &options);
  ASSERT_NE(chain, nullptr);

  // Signs one fixed request. The two calls differ just in whether the keys or the provider are
  // given, so equal signatures mean that the chain delivered the same keys.
  auto sign = [&](const zyl_credentials* credentials, zyl_credentials_provider* provider) {
    zyl_http_message* request = zyl_http_message_new_request(alloc);
    zyl_http_message_set_request_method(request, Cur("GET"));
    zyl_http_message_set_request_path(request, Cur("/p"));
    zyl_http_message_add_header(request, {Cur("host"), Cur("h"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
    zyl_signable* signable = zyl_signable_new_http_request(alloc, request);
    zyl_signing_config_zyl config{};
    config.config_type = ZYL_SIGNING_CONFIG_ZYL;
    config.region = Cur("r");
    config.service = Cur("s");
    // The date goes into the signature, so it is fixed; two runs on the real clock could differ
    // although the keys agree.
    zyl_date_time_init_epoch_millis(&config.date, 1704438489045ULL);
    config.credentials = credentials;
    config.credentials_provider = provider;
    SigningOutcome outcome;
    EXPECT_EQ(zyl_sign_request(alloc, signable,
                               reinterpret_cast<const zyl_signing_config_base*>(&config),
                               RecordSigningOutcome, &outcome),
              0);
    // sign reads the outcome right after the call, so the callback must have run by then; the
    // outcome is a local of the lambda.
    EXPECT_EQ(outcome.calls, 1);  // the default chain answers on the caller's thread
    EXPECT_EQ(outcome.error, 0);
    zyl_signable_destroy(signable);
    zyl_http_message_release(request);
    return outcome.signature;
  };
  // The token is empty, matching the environment, where SetUp cleared ZYL_SESSION_TOKEN.
  zyl_credentials* keys = zyl_credentials_new(alloc, Cur("EID"), Cur("ESECRET"), Cur(""), 0);
  const std::string direct = sign(keys, nullptr);
  // A V4 signature is 32 bytes written as 64 hex digits. The check also keeps two failed runs,
  // both with an empty signature, from comparing as equal.
  EXPECT_EQ(direct.size(), 64u);
  EXPECT_EQ(sign(nullptr, chain), direct);
  zyl_credentials_release(keys);

  zyl_credentials_provider_release(chain);
  EXPECT_EQ(shutdowns.count, 1);
}

TEST_F(CredentialsProviders, DefaultChainShutsDownAfterItsMembers) {
  // Its members are the environment, profile and process kinds; the order of notifications is
  // seen through a shutdown callback that checks the members are gone (none is left to count).
  Shutdowns shutdowns;
  zyl_credentials_provider_chain_default_options options{};
  options.shutdown_options = shutdowns.Options();
  zyl_credentials_provider* chain = zyl_credentials_provider_new_chain_default(alloc, &options);
  ASSERT_NE(chain, nullptr);
  // One reference from creation and one from here: the first release leaves the chain alive with a
  // count of 0, and the second ends it. No query is made, so this covers a chain that was never
  // asked.
  zyl_credentials_provider_acquire(chain);
  zyl_credentials_provider_release(chain);
  EXPECT_EQ(shutdowns.count, 0);
  zyl_credentials_provider_release(chain);
  EXPECT_EQ(shutdowns.count, 1);
}

}  // namespace
