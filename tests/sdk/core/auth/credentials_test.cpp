#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/auth/zyl_credentials.h"
#include "sdk/core/auth/zyl_credentials_provider.h"
#include "sdk/core/auth/zyl_credentials_provider_chain.h"
#include "sdk/core/fake_clock.h"

namespace {

using std::chrono::milliseconds;
using Zyl::Auth::ZYLCredentials;
using Zyl::Auth::ZYLCredentialsProvider;
using Zyl::Utils::DateTime;

TEST(Credentials, EmptinessNeedsBothHalvesOfTheKeyPair) {
  const struct {
    const char* keyId;
    const char* secret;
    bool empty;
    bool holdsNoKey;
  } cases[] = {
      {"", "", true, true},
      {"AKID", "", true, false},
      {"", "SECRET", true, false},
      {"AKID", "SECRET", false, false},
  };
  for (const auto& c : cases) {
    const ZYLCredentials credentials(c.keyId, c.secret);
    EXPECT_EQ(credentials.IsEmpty(), c.empty) << c.keyId << "/" << c.secret;
    EXPECT_EQ(credentials.HoldsNoKey(), c.holdsNoKey) << c.keyId << "/" << c.secret;
  }
}

TEST(Credentials, ExpiringSoonBelowTwoMinutesLeft) {
  Zyl::testing::FakeClock clock(Zyl::testing::January5th());
  const DateTime now = DateTime::Now();
  const struct {
    int64_t leftMs;
    bool soon;
  } cases[] = {{119999, true}, {120000, false}, {0, true}, {-5000, true}, {3600000, false}};
  for (const auto& c : cases) {
    const ZYLCredentials credentials("AKID", "SECRET", "", now + milliseconds(c.leftMs));
    EXPECT_EQ(credentials.IsExpiringSoon(), c.soon) << c.leftMs;
  }
  EXPECT_FALSE(ZYLCredentials().IsExpiringSoon());
  EXPECT_FALSE(ZYLCredentials("AKID", "SECRET").IsExpired());
  EXPECT_TRUE(ZYLCredentials("AKID", "SECRET", "", now).IsExpired());
  EXPECT_EQ(ZYLCredentials().GetExpiration().Ticks(), INT64_MAX);
}

// Exposes the refresh clock of the base.
class ClockedProvider : public ZYLCredentialsProvider {
 public:
  ZYLCredentials GetZYLCredentials() override { return {}; }
  using ZYLCredentialsProvider::IsTimeToRefresh;
  using ZYLCredentialsProvider::Reload;
};

TEST(CredentialsProvider, RefreshOnlyOnceStrictlyMoreThanTheFrequencyHasPassed) {
  Zyl::testing::FakeClock clock(Zyl::testing::January5th());
  ClockedProvider provider;
  EXPECT_TRUE(provider.IsTimeToRefresh(300000)) << "never reloaded";
  provider.Reload();
  EXPECT_FALSE(provider.IsTimeToRefresh(300000));
  clock.Set(Zyl::testing::January5th() + milliseconds(300000));
  EXPECT_FALSE(provider.IsTimeToRefresh(300000));
  clock.Set(Zyl::testing::January5th() + milliseconds(300001));
  EXPECT_TRUE(provider.IsTimeToRefresh(300000));
}

TEST(CredentialsProvider, SimpleProviderKeepsItsValueEvenWhenExpired) {
  Zyl::testing::FakeClock clock(Zyl::testing::January5th());
  const ZYLCredentials given("AKID", "SECRET", "TOKEN", DateTime::Now() - milliseconds(1));
  Zyl::Auth::SimpleZYLCredentialsProvider provider(given);
  for (int i = 0; i < 2; ++i) {
    const ZYLCredentials got = provider.GetZYLCredentials();
    EXPECT_EQ(got.GetZYLAccessKeyId(), "AKID");
    EXPECT_EQ(got.GetZYLSecretKey(), "SECRET");
    EXPECT_EQ(got.GetSessionToken(), "TOKEN");
    EXPECT_EQ(got.GetExpiration(), given.GetExpiration());
  }
  EXPECT_TRUE(Zyl::Auth::AnonymousZYLCredentialsProvider().GetZYLCredentials().IsEmpty());
}

// Answers what the test sets and counts how often it was asked.
class ScriptedProvider : public ZYLCredentialsProvider {
 public:
  ZYLCredentials GetZYLCredentials() override {
    ++calls;
    if (throws) throw std::runtime_error("provider failed");
    return answer;
  }
  ZYLCredentials answer;
  int calls = 0;
  bool throws = false;
};

class TestChain : public Zyl::Auth::ZYLCredentialsProviderChain {
 public:
  explicit TestChain(const std::vector<std::shared_ptr<ScriptedProvider>>& providers) {
    for (const auto& provider : providers) AddProvider(provider);
  }
};

TEST(CredentialsProviderChain, EmptyChainAnswersEmpty) {
  TestChain chain({});
  EXPECT_TRUE(chain.GetZYLCredentials().IsEmpty());
  EXPECT_TRUE(chain.GetZYLCredentials().IsEmpty());
}

TEST(CredentialsProviderChain, SkipsHalfKeysAndAsksTheCachedProviderFirst) {
  auto keyIdOnly = std::make_shared<ScriptedProvider>();
  keyIdOnly->answer = ZYLCredentials("AKID-ONLY", "");
  auto secretOnly = std::make_shared<ScriptedProvider>();
  secretOnly->answer = ZYLCredentials("", "SECRET-ONLY");
  auto good = std::make_shared<ScriptedProvider>();
  good->answer = ZYLCredentials("AKID", "SECRET");
  TestChain chain({keyIdOnly, secretOnly, good});

  EXPECT_EQ(chain.GetZYLCredentials().GetZYLAccessKeyId(), "AKID");
  EXPECT_EQ(chain.GetZYLCredentials().GetZYLAccessKeyId(), "AKID");
  // The second look-up went straight to the cached provider.
  EXPECT_EQ(keyIdOnly->calls, 1);
  EXPECT_EQ(secretOnly->calls, 1);
  EXPECT_EQ(good->calls, 2);
}

TEST(CredentialsProviderChain, StaleCachedProviderStaysCachedUntilAnotherAnswers) {
  auto first = std::make_shared<ScriptedProvider>();
  auto second = std::make_shared<ScriptedProvider>();
  second->answer = ZYLCredentials("SECOND", "SECRET");
  TestChain chain({first, second});
  EXPECT_EQ(chain.GetZYLCredentials().GetZYLAccessKeyId(), "SECOND");

  // The cached provider fails: the walk asks it a second time at its place, and nothing answers.
  second->answer = ZYLCredentials();
  second->calls = 0;
  EXPECT_TRUE(chain.GetZYLCredentials().IsEmpty());
  EXPECT_EQ(second->calls, 2);

  // Still cached: asked first next time; an earlier provider that recovers takes over.
  first->answer = ZYLCredentials("FIRST", "SECRET");
  second->calls = 0;
  EXPECT_EQ(chain.GetZYLCredentials().GetZYLAccessKeyId(), "FIRST");
  EXPECT_EQ(second->calls, 1);
  second->answer = ZYLCredentials("SECOND", "SECRET");
  second->calls = 0;
  EXPECT_EQ(chain.GetZYLCredentials().GetZYLAccessKeyId(), "FIRST");
  EXPECT_EQ(second->calls, 0);
}

TEST(CredentialsProviderChain, ThrowingProviderReleasesTheCacheLock) {
  auto failing = std::make_shared<ScriptedProvider>();
  failing->throws = true;
  auto good = std::make_shared<ScriptedProvider>();
  good->answer = ZYLCredentials("AKID", "SECRET");
  TestChain chain({failing, good});
  EXPECT_THROW(chain.GetZYLCredentials(), std::runtime_error);
  failing->throws = false;
  // Would hang if the writer side had been kept.
  EXPECT_EQ(chain.GetZYLCredentials().GetZYLAccessKeyId(), "AKID");
}

}  // namespace
