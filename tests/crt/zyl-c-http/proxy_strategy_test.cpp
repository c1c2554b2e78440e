// Proxy strategies and negotiators: the Proxy-Authorization values they add, what a CONNECT
// transform reports, and the retry directive after the proxy's answer.

#include <zyl/common/error.h>
#include <zyl/http/proxy_strategy.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crt/zyl-c-http/h1_test_support.h"

namespace {

using http_test::CursorOf;
using http_test::TestMessage;
using http_test::TextOf;

// Behaves in three ways, picked by the text behind `user_data`: "error 42" gives null with the
// code 42, an empty string gives null with the code untouched, and other text is returned as a new
// string. One callback thus covers the success and both failure cases of the table below.
zyl_string* ProxyTestToken(void* user_data, int* out_error_code) {
  const std::string& token = *static_cast<std::string*>(user_data);
  // `rfind` with position 0 matches at the start alone, so this is a prefix test. For "error 42",
  // `substr(6)` leaves "42", which becomes the error code.
  if (token.rfind("error ", 0) == 0) {
    *out_error_code = std::stoi(token.substr(6));
    return nullptr;
  }
  if (token.empty()) return nullptr;  // no error code either
  return zyl_string_new_from_c_str(zyl_default_allocator(), token.c_str());
}

// Echoes the challenge inside its answer so the test can see which bytes the strategy handed over.
// For the header "NTLM chal" the expected request value is "NTLM answer(NTLM chal)": the callback
// gets the whole header value, scheme included, and the strategy puts its own "NTLM " in front.
zyl_string* ProxyTestChallengeAnswer(void*, const zyl_byte_cursor* challenge, int*) {
  const std::string answer = "answer(" + TextOf(*challenge) + ")";
  return zyl_string_new_from_c_str(zyl_default_allocator(), answer.c_str());
}

// Returns "(none)" when the header is absent, so a missing header can't be mistaken for one with
// an empty value.
std::string ProxyAuthorizationOf(zyl_http_message* request) {
  zyl_http_headers* headers = zyl_http_message_get_headers(request);
  zyl_byte_cursor value = {};
  if (zyl_http_headers_get(headers, zyl_byte_cursor_from_c_str("Proxy-Authorization"), &value) != 0) return "(none)";
  return TextOf(value);
}

// One step: a CONNECT through the negotiator, or the proxy's answer to the last one.
struct ProxyStep {
  // Selects which of the other fields count. `header` serves both kinds of step, with a different
  // meaning for each.
  bool connect;
  int error;           // connect: the transform's outcome, 0 for success
  std::string header;  // connect: the Proxy-Authorization value; answer: Proxy-Authenticate ("" none)
  int status = 0;      // answer
  zyl_proxy_negotiation_retry_directive directive = ZYL_PROXY_NEGOTIATION_RETRY_STOP;  // answer
};

// Leaves `status` and `directive` at their defaults, which the loop doesn't read for a CONNECT
// step.
ProxyStep Connect(int error, std::string header) { return {true, error, std::move(header)}; }
ProxyStep Answer(int status, std::string authenticate, zyl_proxy_negotiation_retry_directive directive) {
  return {false, 0, std::move(authenticate), status, directive};
}

// Receives the result of one CONNECT transform. `error` starts at -1, so a transform that calls
// neither callback can't pass for a success, which stores 0; `calls` is raised by both callbacks
// and so also exposes a double report.
struct ProxyOutcome {
  int calls = 0;
  int error = -1;
  static void Failed(zyl_http_message*, int error_code, void* user_data) {
    auto* self = static_cast<ProxyOutcome*>(user_data);
    ++self->calls;
    self->error = error_code;
  }
  static void Succeeded(zyl_http_message*, void* user_data) {
    auto* self = static_cast<ProxyOutcome*>(user_data);
    ++self->calls;
    self->error = 0;
  }
};

using ProxyStrategyPtr = std::unique_ptr<zyl_http_proxy_strategy, void (*)(zyl_http_proxy_strategy*)>;

// The constructor's result goes straight into the smart pointer, null included: a `unique_ptr`
// doesn't run its deleter on null, so a refused set of options can simply be compared with
// `nullptr`.
ProxyStrategyPtr Basic(zyl_http_proxy_connection_type type, const char* user, const char* password) {
  const zyl_http_proxy_strategy_basic_auth_options options = {type, zyl_byte_cursor_from_c_str(user),
                                                              zyl_byte_cursor_from_c_str(password)};
  return {zyl_http_proxy_strategy_new_basic_authentication(zyl_default_allocator(), &options),
          zyl_http_proxy_strategy_release};
}

class ProxyStrategyTest : public http_test::HttpLibraryTest {
 protected:
  // The strategies get the address of this string, not its text, so the callback reads whatever it
  // holds at the time of the call. It must therefore outlive the negotiators, which it does as a
  // member of the fixture.
  std::string token_ = "token-1";
  // The same options and callbacks feed both halves of the NTLM exchange; `challenge` picks the
  // half that answers the proxy, otherwise the one that opens with the token.
  ProxyStrategyPtr Ntlm(bool challenge) {
    const zyl_http_proxy_strategy_tunneling_ntlm_options options = {ProxyTestToken, ProxyTestChallengeAnswer,
                                                                    &token_};
    return {challenge ? zyl_http_proxy_strategy_new_tunneling_ntlm_challenge(zyl_default_allocator(), &options)
                      : zyl_http_proxy_strategy_new_tunneling_ntlm_initial(zyl_default_allocator(), &options),
            zyl_http_proxy_strategy_release};
  }
  ProxyStrategyPtr Negotiate() {
    const zyl_http_proxy_strategy_tunneling_kerberos_options options = {ProxyTestToken, &token_};
    return {zyl_http_proxy_strategy_new_tunneling_kerberos(zyl_default_allocator(), &options),
            zyl_http_proxy_strategy_release};
  }
  // The options take a pointer to non-const elements, hence the copy of `steps`. Callers let go of
  // their own step strategies as soon as this returns, so the sequence has to keep its own
  // references to them.
  static ProxyStrategyPtr Sequence(const std::vector<zyl_http_proxy_strategy*>& steps) {
    std::vector<zyl_http_proxy_strategy*> list = steps;
    const zyl_http_proxy_strategy_tunneling_sequence_options options = {list.data(),
                                                                        static_cast<uint32_t>(list.size())};
    return {zyl_http_proxy_strategy_new_tunneling_sequence(zyl_default_allocator(), &options),
            zyl_http_proxy_strategy_release};
  }
};

// Runs each case of the table as a script against one negotiator. The script carries state from
// step to step: what an answer brings decides what the next CONNECT sends, so the order of steps
// within a case matters.
TEST_F(ProxyStrategyTest, HeaderValuesOutcomesAndRetryDirectives) {
  using R = zyl_proxy_negotiation_retry_directive;
  const R stop = ZYL_PROXY_NEGOTIATION_RETRY_STOP;
  const R fresh = ZYL_PROXY_NEGOTIATION_RETRY_NEW_CONNECTION;
  const R current = ZYL_PROXY_NEGOTIATION_RETRY_CURRENT_CONNECTION;
  struct Case {
    const char* name;
    std::function<ProxyStrategyPtr()> strategy;
    std::string token;
    std::vector<ProxyStep> steps;
  };
  // The Basic values are base64 of "user:password": "dXNlcjpwYXNz" is "user:pass", and "Og==" is a
  // lone ":" for an empty user and password. A single-step strategy spends itself on its first
  // CONNECT, so a second one fails with no header added, whether the proxy said 407 or 200.
  const std::vector<Case> cases = {
      {"basic, one CONNECT per attempt",
       [] { return Basic(ZYL_HTTP_PROXY_CONNECTION_TUNNEL, "user", "pass"); },
       "",
       {Connect(0, "Basic dXNlcjpwYXNz"), Answer(407, "", stop), Connect(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, "(none)")}},
      {"basic, empty user and password", [] { return Basic(ZYL_HTTP_PROXY_CONNECTION_TUNNEL, "", ""); }, "",
       {Connect(0, "Basic Og==")}},
      {"no credentials, one CONNECT per attempt",
       [] { return ProxyStrategyPtr(zyl_http_proxy_strategy_new_tunnel_no_auth(zyl_default_allocator()),
                                    zyl_http_proxy_strategy_release); },
       "",
       {Connect(0, "(none)"), Answer(200, "", stop), Connect(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, "(none)")}},
      {"negotiate token", [this] { return Negotiate(); }, "tok",
       {Connect(0, "Negotiate tok"), Answer(407, "", stop), Connect(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, "(none)")}},
      {"negotiate, callback fails without a code", [this] { return Negotiate(); }, "",
       {Connect(ZYL_ERROR_UNKNOWN, "(none)"), Connect(ZYL_ERROR_INVALID_STATE, "(none)")}},
      {"negotiate, callback fails with a code", [this] { return Negotiate(); }, "error 42",
       {Connect(42, "(none)")}},
      {"NTLM challenge step without a challenge", [this] { return Ntlm(true); }, "t",
       {Connect(ZYL_ERROR_HTTP_PROXY_STRATEGY_NTLM_CHALLENGE_TOKEN_MISSING, "(none)")}},
      {"NTLM in two steps",
       [this] {
         // After "NTLM t1" the 407 with a challenge asks for a retry on the current connection,
         // since NTLM ties its handshake to one connection. The second 407 finds no step left: the
         // directive is stop and a further CONNECT fails.
         ProxyStrategyPtr first = Ntlm(false);
         ProxyStrategyPtr second = Ntlm(true);
         return Sequence({first.get(), second.get()});
       },
       "t1",
       {Connect(0, "NTLM t1"), Answer(407, "NTLM chal", current), Connect(0, "NTLM answer(NTLM chal)"),
        Answer(407, "NTLM again", stop), Connect(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, "(none)")}},
      {"a sequence moves on after a 407",
       [] {
         // Two independent credentials need no shared connection, so the first 407 asks for a new
         // one. "YTox" is "a:1" and "Yjoy" is "b:2", which shows that the sequence moved on; after
         // the second 407 nothing is left and it says stop.
         ProxyStrategyPtr first = Basic(ZYL_HTTP_PROXY_CONNECTION_TUNNEL, "a", "1");
         ProxyStrategyPtr second = Basic(ZYL_HTTP_PROXY_CONNECTION_TUNNEL, "b", "2");
         return Sequence({first.get(), second.get()});
       },
       "",
       {Connect(0, "Basic YTox"), Answer(407, "", fresh), Connect(0, "Basic Yjoy"), Answer(407, "", stop)}},
      {"a sequence whose step fails with more to come",
       [this] {
         // The challenge step has no challenge to answer, so it fails at once. Alone it would
         // report the missing challenge, as in the case above; here the sequence reports a
         // retryable failure because another step remains, and the next CONNECT sends that step's
         // "b:2".
         ProxyStrategyPtr first = Ntlm(true);
         ProxyStrategyPtr second = Basic(ZYL_HTTP_PROXY_CONNECTION_TUNNEL, "b", "2");
         return Sequence({first.get(), second.get()});
       },
       "",
       {Connect(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED_RETRYABLE, "(none)"), Connect(0, "Basic Yjoy")}},
      {"an empty sequence", [] { return Sequence({}); }, "", {Connect(ZYL_ERROR_HTTP_PROXY_CONNECT_FAILED, "(none)")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the steps run, because the callback reads `token_` through a pointer when a
    // CONNECT asks for a token.
    token_ = c.token;
    ProxyStrategyPtr strategy = c.strategy();
    ASSERT_NE(strategy, nullptr);
    zyl_http_proxy_negotiator* negotiator = zyl_http_proxy_strategy_create_negotiator(strategy.get(),
                                                                                      zyl_default_allocator());
    ASSERT_NE(negotiator, nullptr);
    strategy.reset();  // the negotiator holds what it needs
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const ProxyStep& step = c.steps[i];
      if (step.connect) {
        TestMessage request = TestMessage::Request("CONNECT", "h:443", {{"Host", "h:443"}});
        // Lives on the stack for this step and is read straight after the transform, so the test
        // expects the callback to have run before `connect_request_transform` returns.
        ProxyOutcome outcome;
        negotiator->vtable->connect_request_transform(negotiator, request.get(), ProxyOutcome::Failed,
                                                      ProxyOutcome::Succeeded, &outcome);
        EXPECT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.error, step.error);
        EXPECT_EQ(ProxyAuthorizationOf(request.get()), step.header);
        continue;
      }
      std::vector<zyl_http_header> headers;
      const std::string authenticate = step.header;
      // An empty string in the step stands for an answer without the header, not for a header with
      // an empty value.
      if (!authenticate.empty()) {
        headers.push_back({zyl_byte_cursor_from_c_str("proxy-authenticate"), CursorOf(authenticate), ZYL_HTTP_HEADER_COMPRESSION_DEFAULT});
      }
      // A negotiator may leave either hook null, so both are checked. The headers go in before the
      // status, and the directive is read after both.
      if (negotiator->vtable->on_incoming_headers != nullptr) {
        negotiator->vtable->on_incoming_headers(negotiator, ZYL_HTTP_HEADER_BLOCK_MAIN, headers.data(), headers.size());
      }
      if (negotiator->vtable->on_status != nullptr) negotiator->vtable->on_status(negotiator, step.status);
      EXPECT_EQ(zyl_http_proxy_negotiator_get_retry_directive(negotiator), step.directive);
    }
    zyl_http_proxy_negotiator_release(negotiator);
  }
}

// A forwarding strategy puts its credentials on plain requests and isn't used up by the first,
// unlike the tunnelling cases above. The second half checks that bad arguments give null plus an
// error code.
TEST_F(ProxyStrategyTest, ForwardingAddsCredentialsToEveryRequestAndBadArgumentsAreRefused) {
  ProxyStrategyPtr basic = Basic(ZYL_HTTP_PROXY_CONNECTION_FORWARD, "user", "pass");
  zyl_http_proxy_negotiator* negotiator = zyl_http_proxy_strategy_create_negotiator(basic.get(), zyl_default_allocator());
  ASSERT_NE(negotiator, nullptr);
  // Two rounds on one negotiator: the second must succeed with the same header, where a second
  // tunnelling CONNECT would fail.
  for (int i = 0; i < 2; ++i) {
    TestMessage request = TestMessage::Request("GET", "http://h:80/", {{"Host", "h"}});
    EXPECT_EQ(negotiator->vtable->forward_request_transform(negotiator, request.get()), 0);
    EXPECT_EQ(ProxyAuthorizationOf(request.get()), "Basic dXNlcjpwYXNz");
  }
  zyl_http_proxy_negotiator_release(negotiator);

  // Basic authentication must be told whether it forwards or tunnels, so the legacy type is
  // refused. The last error is read right after each call, before a later one can replace it.
  EXPECT_EQ(Basic(ZYL_HTTP_PROXY_CONNECTION_LEGACY, "u", "p"), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_http_proxy_strategy_new_forward_no_auth(nullptr), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_http_proxy_strategy_create_negotiator(nullptr, zyl_default_allocator()), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_http_proxy_ntlm_initial_create_negotiator(basic.get(), nullptr), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  // A sequence takes tunnelling strategies only.
  zyl_http_proxy_strategy* forwarding = basic.get();
  // `basic` is a valid strategy by itself, so the refusal comes from its forwarding type and not
  // from a null or an empty list.
  const zyl_http_proxy_strategy_tunneling_sequence_options options = {&forwarding, 1};
  EXPECT_EQ(zyl_http_proxy_strategy_new_tunneling_sequence(zyl_default_allocator(), &options), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  // Asking without a negotiator gives the answer that ends the attempt.
  EXPECT_EQ(zyl_http_proxy_negotiator_get_retry_directive(nullptr), ZYL_PROXY_NEGOTIATION_RETRY_STOP);
}

}  // namespace
