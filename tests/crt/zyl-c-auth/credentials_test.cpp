/*
 * Exercises credential records, the ECC keys derived from them, the sorting of failed requests for
 * retry, provider handles and the wiping of secrets. Records are built from strings or cursors,
 * read back through accessors and released by reference count, and a derived record is made from
 * one that still has its secret. The library is started and stopped around every test, so each
 * test has to release what it created before it ends. The tests share no records, and the last one
 * combines creation, derivation and signing under an allocator that inspects the memory.
 */
#include <zyl/auth/auth.h>
#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/cal/ecc.h>
#include <zyl/common/date_time.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/http/http.h>
#include <zyl/http/request_response.h>
#include <zyl/io/io.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auth_test_support.h"
#include "crt/recording_logger.h"
#include "crt/zyl-c-auth/source/key_derivation.h"

namespace {

using namespace crt_test;

// The allocator member is set while the fixture is constructed, which is before SetUp starts the
// library, so it must not depend on that start.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_auth_library_init(nullptr); }
  void TearDown() override { zyl_auth_library_clean_up(); }
  zyl_allocator* alloc = zyl_default_allocator();
};

TEST_F(CredentialsTest, AccessorsByKind) {
  zyl_string* id = zyl_string_new_from_c_str(alloc, "AKID");
  zyl_string* secret = zyl_string_new_from_c_str(alloc, "secret");
  zyl_string* token = zyl_string_new_from_c_str(alloc, "token");
  // Passing no token, as in the next call, is allowed and gives a record without one. The
  // expiration is stored as given: 77 here, 0 there, with no special meaning attached to 0 by the
  // accessor.
  zyl_credentials* keys = zyl_credentials_new_from_string(alloc, id, secret, token, 77);
  zyl_credentials* no_token = zyl_credentials_new_from_string(alloc, id, secret, nullptr, 0);
  zyl_credentials* anonymous = zyl_credentials_new_anonymous(alloc);
  zyl_credentials* ecc = zyl_credentials_derive_ecc(alloc, keys);
  // The strings go before any accessor runs, so the reads below succeed only if each record made
  // its own copies.
  zyl_string_destroy(id);
  zyl_string_destroy(secret);
  zyl_string_destroy(token);
  ASSERT_NE(keys, nullptr);
  ASSERT_NE(ecc, nullptr);

  // An empty expected token does double duty: it is compared as text and also selects the null
  // pointer check in the loop.
  struct Case {
    const char* label;
    const zyl_credentials* credentials;
    const char* id;
    const char* secret;
    const char* token;
    uint64_t expiration;
    bool anonymous;
    bool has_key_pair;
  } cases[] = {
      {"key pair with token", keys, "AKID", "secret", "token", 77, false, false},
      {"key pair", no_token, "AKID", "secret", "", 0, false, false},
      {"anonymous", anonymous, "", "", "", ZYL_CREDENTIALS_NEVER_EXPIRES, true, false},
      // The derived kind keeps the id, token and expiration, never the secret.
      {"derived", ecc, "AKID", "", "token", 77, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Str(zyl_credentials_get_access_key_id(c.credentials)), c.id);
    EXPECT_EQ(Str(zyl_credentials_get_secret_access_key(c.credentials)), c.secret);
    EXPECT_EQ(Str(zyl_credentials_get_session_token(c.credentials)), c.token);
    // Comparing text alone can't tell a missing token from an empty one, so this asks for a null
    // pointer exactly when no token is expected. For "token" both sides are false, for "" both are
    // true.
    EXPECT_EQ(zyl_credentials_get_session_token(c.credentials).ptr == nullptr, c.token[0] == '\0');
    EXPECT_EQ(zyl_credentials_get_expiration_timepoint_seconds(c.credentials), c.expiration);
    EXPECT_EQ(zyl_credentials_is_anonymous(c.credentials), c.anonymous);
    EXPECT_EQ(zyl_credentials_get_ecc_key_pair(c.credentials) != nullptr, c.has_key_pair);
  }
  EXPECT_EQ(zyl_credentials_get_ecc_key_pair(ecc)->curve_name, ZYL_CAL_ECDSA_P256);

  // A record acquired twice goes with the third release.
  zyl_credentials_acquire(keys);
  zyl_credentials_acquire(keys);
  // Creation gave one reference and the two acquires made three. These two releases leave one, so
  // the read that follows is still valid; after the third release the record must not be touched.
  zyl_credentials_release(keys);
  zyl_credentials_release(keys);
  EXPECT_EQ(Str(zyl_credentials_get_access_key_id(keys)), "AKID");
  zyl_credentials_release(keys);
  // Null is accepted by both calls; a crash is the failure this pair would show.
  zyl_credentials_release(nullptr);
  zyl_credentials_acquire(nullptr);
  // The derived record holds its own copies and key reference.
  EXPECT_EQ(Str(zyl_credentials_get_session_token(ecc)), "token");
  zyl_credentials_release(no_token);
  zyl_credentials_release(anonymous);
  zyl_credentials_release(ecc);
}

TEST_F(CredentialsTest, RefusedInputs) {
  struct Case {
    const char* label;
    zyl_byte_cursor id;
    zyl_byte_cursor secret;
  } cases[] = {
      {"empty secret", Cur("AKID"), Cur("")},
      {"null key id", zyl_byte_cursor{}, Cur("secret")},
      {"key id of length 0", zyl_byte_cursor_from_array("AKID", 0), Cur("secret")},
  };
  for (const Case& c : cases) {
    // All rows expect the same code, so an error left over from the previous row would hide a call
    // that failed to set its own.
    zyl_reset_error();
    EXPECT_EQ(zyl_credentials_new(alloc, c.id, c.secret, Cur("t"), 0), nullptr) << c.label;
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT) << c.label;
  }

  // The key follows from the secret: without one (or without an argument) nothing is derived.
  zyl_credentials* anonymous = zyl_credentials_new_anonymous(alloc);
  zyl_credentials* keys = zyl_credentials_new(alloc, Cur("AKID"), Cur("s"), zyl_byte_cursor{}, 0);
  zyl_credentials* derived = zyl_credentials_derive_ecc(alloc, keys);
  // Three ways to have no secret: the anonymous record never had one, the derived record dropped
  // it, and null is no record at all.
  const zyl_credentials* const sources[] = {anonymous, derived, nullptr};
  for (const zyl_credentials* source : sources) {
    zyl_reset_error();
    EXPECT_EQ(zyl_ecc_key_pair_derive_from_credentials(alloc, source), nullptr);
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  }
  EXPECT_EQ(zyl_ecc_key_pair_derive_from_credentials(nullptr, keys), nullptr);
  EXPECT_EQ(zyl_credentials_derive_ecc(alloc, anonymous), nullptr);
  zyl_credentials_release(anonymous);
  zyl_credentials_release(keys);
  zyl_credentials_release(derived);
}

// Secret and token stay fixed while the id varies, so the last comparison shows that the id feeds
// the derivation too.
TEST_F(CredentialsTest, DerivationIsDeterministic) {
  auto private_key = [&](const char* id) {
    zyl_credentials* keys = zyl_credentials_new(alloc, Cur(id), Cur("same secret"), Cur(""), 0);
    zyl_ecc_key_pair* pair = zyl_ecc_key_pair_derive_from_credentials(alloc, keys);
    // The bytes are copied out with an explicit length because the buffer belongs to the pair
    // released next, and a binary key may contain zero bytes.
    std::string d(reinterpret_cast<const char*>(pair->priv_d.buffer), pair->priv_d.len);
    zyl_ecc_key_pair_release(pair);
    zyl_credentials_release(keys);
    return d;
  };
  EXPECT_EQ(private_key("AKID1").size(), 32u);
  EXPECT_EQ(private_key("AKID1"), private_key("AKID1"));
  EXPECT_NE(private_key("AKID1"), private_key("AKID2"));
}

// An accepted candidate becomes the private key by adding one. Candidates 0 to n - 2 therefore
// give keys 1 to n - 1, the valid range, and anything above n - 2 has to be rejected.
TEST_F(CredentialsTest, CandidateTestAtTheOrderBoundary) {
  // n - 2 of the P-256 group, big-endian.
  const std::vector<uint8_t> n_minus_2 = {
      0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
      0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x4F};
  // The last byte is 0x4F, so deltas of -1, 1 and 2 give 0x4E, 0x50 and 0x51. None of them
  // carries, which is why changing one byte is enough.
  auto with_last = [&](int delta) {
    std::vector<uint8_t> value = n_minus_2;
    value[31] = static_cast<uint8_t>(value[31] + delta);
    return value;
  };
  std::vector<uint8_t> high_byte_greater = n_minus_2;
  high_byte_greater[4] = 0x01;  // greater in the fifth byte, the rest unchanged
  // The first differing byte must decide. A comparison that let later bytes override it would call
  // this value greater, since 0xFF exceeds many of the bytes after the first.
  std::vector<uint8_t> high_byte_smaller(32, 0xFF);
  high_byte_smaller[0] = 0xFE;  // smaller first, larger everywhere after
  struct Case {
    const char* label;
    std::vector<uint8_t> candidate;
    bool above;
  } cases[] = {
      {"n - 2 is taken (key n - 1)", n_minus_2, false},
      {"n - 3", with_last(-1), false},
      {"n - 1", with_last(1), true},
      {"n", with_last(2), true},
      {"all ones", std::vector<uint8_t>(32, 0xFF), true},
      {"zero", std::vector<uint8_t>(32, 0), false},
      {"greater in a middle byte", high_byte_greater, true},
      {"smaller in the first byte", high_byte_smaller, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zyl_ecc_candidate_above_order_minus_two(c.candidate.data()), c.above) << c.label;
  }
}

TEST_F(CredentialsTest, RetryClassification) {
  // The codes' values are the ones the retry rules name.
  EXPECT_EQ(ZYL_IO_SOCKET_CONNECTION_REFUSED, 1047);
  EXPECT_EQ(ZYL_IO_TLS_NEGOTIATION_TIMEOUT, 1067);
  EXPECT_EQ(ZYL_ERROR_HTTP_CONNECTION_CLOSED, 2058);
  EXPECT_EQ(ZYL_ERROR_HTTP_SERVER_CLOSED, 2070);
  // The rows fix the precedence. Status 429 wins even over a socket timeout; next, a listed
  // network error wins over the status, so 404 with a failed DNS query is transient; then 400 to
  // 499 is a client error. What remains, including status 0 with error 0, counts as a server
  // error.
  struct Case {
    int status;
    int error;
    zyl_retry_error_type expected;
  } cases[] = {
      {429, ZYL_IO_SOCKET_TIMEOUT, ZYL_RETRY_ERROR_TYPE_THROTTLING},
      {429, 0, ZYL_RETRY_ERROR_TYPE_THROTTLING},
      {404, 0, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR},
      {400, 0, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR},
      {499, 0, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR},
      {500, 0, ZYL_RETRY_ERROR_TYPE_SERVER_ERROR},
      {0, 0, ZYL_RETRY_ERROR_TYPE_SERVER_ERROR},
      {0, ZYL_ERROR_HTTP_CONNECTION_CLOSED, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {404, ZYL_IO_DNS_QUERY_FAILED, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_SOCKET_CONNECTION_REFUSED, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_SOCKET_TIMEOUT, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_SOCKET_NETWORK_DOWN, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_SOCKET_CLOSED, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_SOCKET_CONNECT_ABORTED, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_DNS_NO_ADDRESS_FOR_HOST, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {0, ZYL_IO_TLS_NEGOTIATION_TIMEOUT, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {503, ZYL_ERROR_HTTP_SERVER_CLOSED, ZYL_RETRY_ERROR_TYPE_TRANSIENT},
      {408, 0, ZYL_RETRY_ERROR_TYPE_CLIENT_ERROR},
  };
  for (const Case& c : cases) {
    // Both arguments are plain integers, status first, so swapping them would still compile.
    EXPECT_EQ(zyl_credentials_provider_compute_retry_error_type(c.status, c.error), c.expected)
        << c.status << " " << c.error;
  }
}

// Follows the reference count: one at the start, two after the acquire, three while the query
// exists, two after its clean-up, then one and zero through the releases.
TEST_F(CredentialsTest, ProviderHandleAndQueries) {
  ScriptedProvider provider;
  zyl_credentials_provider* handle = provider.Get();
  int shutdowns = 0;
  handle->shutdown_options = {[](void* data) { ++*static_cast<int*>(data); }, &shutdowns};
  EXPECT_EQ(zyl_credentials_provider_acquire(handle), handle);
  EXPECT_EQ(zyl_credentials_provider_acquire(nullptr), nullptr);

  zyl_credentials_query query;
  zyl_credentials_query_init(&query, handle, [](zyl_credentials*, int, void*) {}, &shutdowns);
  EXPECT_EQ(provider.References(), 3);
  // Initialising a query takes a provider reference but puts the query in no list; queuing it is a
  // separate step.
  EXPECT_FALSE(zyl_list_node_is_linked(&query.node));
  zyl_credentials_query_clean_up(&query);
  zyl_credentials_query_clean_up(nullptr);
  EXPECT_EQ(provider.References(), 2);

  // Release returns null whether or not references remain, so a caller can assign the result back
  // to its pointer.
  EXPECT_EQ(zyl_credentials_provider_release(handle), nullptr);
  EXPECT_EQ(provider.destroyed, 0);
  EXPECT_EQ(zyl_credentials_provider_release(handle), nullptr);
  EXPECT_EQ(provider.destroyed, 1);
  EXPECT_EQ(zyl_credentials_provider_release(nullptr), nullptr);

  // A count of one also shows that the last release did not run the callback itself; whoever
  // finishes the shutdown must invoke it.
  zyl_credentials_provider_invoke_shutdown_callback(handle);
  EXPECT_EQ(shutdowns, 1);
  // With the options cleared there is no callback to run, so the count has to stay at one.
  handle->shutdown_options = {};
  zyl_credentials_provider_invoke_shutdown_callback(handle);
  zyl_credentials_provider_invoke_shutdown_callback(nullptr);
  EXPECT_EQ(shutdowns, 1);
}

TEST_F(CredentialsTest, SecretsAndKeysAreWipedBeforeTheirMemoryGoesBack) {
  const std::string secret = "wiped-secret-0123456789";
  const std::string token = "wiped-session-token-42";
  CheckingAllocator checking;
  // The patterns are registered before the first allocation, so no block can be returned before
  // its contents are being looked for.
  checking.Watch(secret);
  checking.Watch(token);

  // Signing runs of both algorithms, everything through the checking allocator.
  zyl_credentials* keys =
      zyl_credentials_new(checking.Get(), Cur("AKID"), Cur(secret), Cur(token), 0);
  // This pair is made to learn the key bytes. Derivation is deterministic, so the same pattern
  // matches any later derivation from these credentials, and watching it before the release covers
  // this pair as well.
  zyl_ecc_key_pair* derived = zyl_ecc_key_pair_derive_from_credentials(checking.Get(), keys);
  ASSERT_NE(derived, nullptr);
  checking.Watch(std::string(reinterpret_cast<const char*>(derived->priv_d.buffer),
                             derived->priv_d.len));
  zyl_ecc_key_pair_release(derived);

  zyl_http_message* request = zyl_http_message_new_request(checking.Get());
  zyl_http_message_set_request_method(request, Cur("GET"));
  zyl_http_message_set_request_path(request, Cur("/p?a=b"));
  zyl_http_message_add_header(request, {Cur("host"), Cur("h"), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
  zyl_signable* signable = zyl_signable_new_http_request(checking.Get(), request);
  // Two algorithms times two signature types give four signing runs over the same signable and
  // credentials.
  for (zyl_signing_algorithm algorithm :
       {ZYL_SIGNING_ALGORITHM_V4, ZYL_SIGNING_ALGORITHM_V4_ASYMMETRIC}) {
    for (zyl_signature_type type : {ZYL_ST_HTTP_REQUEST_HEADERS, ZYL_ST_HTTP_REQUEST_QUERY_PARAMS}) {
      zyl_signing_config_zyl config{};
      config.config_type = ZYL_SIGNING_CONFIG_ZYL;
      config.algorithm = algorithm;
      config.signature_type = type;
      config.region = Cur("r");
      config.service = Cur("s");
      config.credentials = keys;
      SigningOutcome outcome;
      // Failure can arrive in two ways: the return value reports a run that could not start, the
      // recorded outcome one that failed later. The outcome is a local read straight after the
      // call, so the callback must have run by then.
      ASSERT_EQ(zyl_sign_request(checking.Get(), signable,
                                 reinterpret_cast<const zyl_signing_config_base*>(&config),
                                 RecordSigningOutcome, &outcome),
                0);
      ASSERT_EQ(outcome.error, 0) << zyl_error_debug_str(outcome.error);
    }
  }
  // Everything has to be released before the final checks: a live block would count as
  // outstanding, and its contents would not yet have been examined on return.
  zyl_signable_destroy(signable);
  zyl_http_message_release(request);
  zyl_credentials_release(keys);
  EXPECT_EQ(checking.Outstanding(), 0u);
  EXPECT_EQ(checking.Found(), std::vector<std::string>{});
}

}  // namespace
