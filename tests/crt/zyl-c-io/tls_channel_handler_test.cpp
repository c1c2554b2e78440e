/*
 * Tests TLS contexts and the client's TLS channel handler against a server run by the test itself.
 * The context tests build contexts directly from options and check error codes and log lines. The
 * handshake tests start a TestTlsServer, usually with a script for its side of the connection,
 * connect a TlsClientChannel on the fixture's loop and wait for its recorded results. Declaration
 * order matters there: what a script captures comes before the server, and a client comes after
 * the context and options it uses, so that it is torn down before them.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/error.h>
#include <zyl/common/string.h>
#include <zyl/io/channel.h>
#include <zyl/io/io.h>
#include <zyl/io/tls_channel_handler.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "tls_channel_test_support.h"
#include "tls_server_support.h"
#include "tls_test_support.h"

namespace {

using io_test::CapturingLogger;
using io_test::ConnectionOptions;
using io_test::ContextPtr;
using io_test::Credential;
using io_test::IoLibraryTest;
using io_test::LoopPtr;
using io_test::NewClientContext;
using io_test::NewLoop;
using io_test::Signal;
using io_test::TestPki;
using io_test::TestTlsServer;
using io_test::TlsClientChannel;

// Copies `text` into an option field that is still in its default state; the caller's string may
// go away afterwards.
void SetText(zyl_byte_buf* field, const std::string& text) {
  const zyl_byte_cursor cursor = zyl_byte_cursor_from_array(text.data(), text.size());
  zyl_byte_buf_init_copy_from_cursor(field, zyl_default_allocator(), cursor);
}

class TlsContextTest : public IoLibraryTest {};

TEST_F(TlsContextTest, DefaultsVerifyThePeerAndConnectionsWaitTenSeconds) {
  zyl_tls_ctx_options options;
  zyl_tls_ctx_options_init_default_client(&options, zyl_default_allocator());
  EXPECT_EQ(options.minimum_tls_version, ZYL_IO_TLS_VER_SYS_DEFAULTS);
  EXPECT_EQ(options.cipher_pref, ZYL_IO_TLS_CIPHER_SYSTEM_DEFAULT);
  EXPECT_TRUE(options.verify_peer);
  EXPECT_EQ(options.max_fragment_size, 16384u);
  // Capturing starts before the context is made, so the zero count below covers its whole
  // creation.
  CapturingLogger log(ZYL_LL_WARN);
  zyl_tls_ctx* ctx = zyl_tls_client_ctx_new(zyl_default_allocator(), &options);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(log.Count("x.509 validation has been disabled"), 0u);

  zyl_tls_connection_options connection;
  zyl_tls_connection_options_init_from_ctx(&connection, ctx);
  EXPECT_EQ(connection.timeout_ms, 10000u);
  EXPECT_EQ(connection.ctx, ctx);
  zyl_tls_ctx_release(ctx);  // the connection options keep it alive
  zyl_tls_connection_options copy{};
  ASSERT_EQ(zyl_tls_connection_options_copy(&copy, &connection), 0);
  // The test has already given up its own reference, so from here the copy is what holds the
  // context.
  zyl_tls_connection_options_clean_up(&connection);
  EXPECT_EQ(copy.ctx, ctx);
  zyl_tls_connection_options_clean_up(&copy);
  zyl_tls_ctx_options_clean_up(&options);
}

TEST_F(TlsContextTest, TurningVerificationOffIsWarnedAbout) {
  CapturingLogger log(ZYL_LL_WARN);
  ContextPtr ctx = NewClientContext("", false);
  // Turning verification off is a warning and not an error: the context must still be made.
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(log.Count("static: x.509 validation has been disabled. If this is not running in a test environment, "
                      "this is likely a security vulnerability."),
            1u);
}

TEST_F(TlsContextTest, ContextsThatCannotBeBuiltSayWhy) {
  const TestPki& pki = TestPki::Get();
  // `configure` changes default options so that creation must fail with `error` and log `message`
  // once. It is a plain function pointer, which a lambda converts to only without captures, hence
  // the `pki` parameter.
  struct Case {
    const char* name;
    void (*configure)(zyl_tls_ctx_options* options, const TestPki& pki);
    bool server;
    int error;
    const char* message;
  };
  const Case cases[] = {
      {"cipher preference other than the system's",
       [](zyl_tls_ctx_options* options, const TestPki&) { options->cipher_pref = static_cast<zyl_tls_cipher_pref>(1); },
       false, ZYL_IO_TLS_CIPHER_PREF_UNSUPPORTED, "static: TLS Cipher Preference is not supported: 1."},
      {"custom authority text that is not PEM",
       [](zyl_tls_ctx_options* options, const TestPki&) { SetText(&options->ca_file, "not a certificate"); }, false,
       ZYL_ERROR_PEM_MALFORMED, "static: failed to import custom CA with error 1179"},
      {"certificate in UTF-16",
       [](zyl_tls_ctx_options* options, const TestPki& p) {
         // FF FE is the UTF-16 little-endian byte-order mark. The PEM text behind it is left as it
         // was, so the mark alone has to bring the refusal.
         SetText(&options->certificate, std::string("\xFF\xFE", 2) + p.leaf.certificate_pem);
         SetText(&options->private_key, p.leaf.key_pem);
       },
       true, ZYL_IO_FILE_VALIDATION_FAILURE, "static: failed to import certificate, must be ASCII/UTF-8 encoded"},
      {"key that is not the certificate's",
       [](zyl_tls_ctx_options* options, const TestPki& p) {
         // Certificate and key are each usable, but the key belongs to the authority and not to
         // the leaf, so the failure must come from matching the two.
         SetText(&options->certificate, p.leaf.certificate_pem);
         SetText(&options->private_key, p.ca.key_pem);
       },
       true, ZYL_IO_FILE_VALIDATION_FAILURE, "static: failed to import certificate and private key with error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One logger per case, so that messages from an earlier case do not enter the count.
    CapturingLogger log(ZYL_LL_ERROR);
    zyl_tls_ctx_options options;
    zyl_tls_ctx_options_init_default_client(&options, zyl_default_allocator());
    c.configure(&options, pki);
    zyl_tls_ctx* ctx = c.server ? zyl_tls_server_ctx_new(zyl_default_allocator(), &options)
                                : zyl_tls_client_ctx_new(zyl_default_allocator(), &options);
    // EXPECT and not ASSERT, so that a failure still reaches the clean-up of the options and the
    // remaining cases.
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(zyl_last_error(), c.error);
    EXPECT_EQ(log.Count(c.message), 1u);
    zyl_tls_ctx_options_clean_up(&options);
  }

  // A server context that must succeed, as a counterpart to the failing ones: it too starts from
  // the client defaults and has a mark before its certificate, but the UTF-8 one.
  zyl_tls_ctx_options options;
  zyl_tls_ctx_options_init_default_client(&options, zyl_default_allocator());
  SetText(&options.certificate, std::string("\xEF\xBB\xBF") + TestPki::RsaLeaf().certificate_pem);
  SetText(&options.private_key, TestPki::RsaLeaf().key_pem);
  zyl_tls_ctx* server = zyl_tls_server_ctx_new(zyl_default_allocator(), &options);
  EXPECT_NE(server, nullptr) << "a UTF-8 byte-order mark is allowed";
  zyl_tls_ctx_release(server);
  zyl_tls_ctx_options_clean_up(&options);
}

// Supplies a running event loop and the Signal through which client callbacks wake the test.
// Locals of a test body, clients among them, are gone before TearDown runs, so nothing of theirs
// is still on the loop when it is reset.
class TlsHandshakeTest : public IoLibraryTest {
 protected:
  void SetUp() override {
    IoLibraryTest::SetUp();
    loop = NewLoop();
    ASSERT_EQ(zyl_event_loop_run(loop.get()), 0);
  }
  void TearDown() override {
    // The loop was made after the base set-up, so it goes before the base tear-down.
    loop.reset();
    IoLibraryTest::TearDown();
  }

  // The options keep the address of `credential`, not a copy, so it must outlive the server made
  // from them.
  static TestTlsServer::Options Serving(const Credential& credential, TestTlsServer::Script script = nullptr) {
    TestTlsServer::Options options;
    options.credential = &credential;
    options.script = std::move(script);
    return options;
  }

  Signal signal;
  LoopPtr loop;
};

// Collects decrypted bytes until at least `length` have come; the result may be longer, as a read
// is not cut to what is missing. A close or an error ends it early with a shorter text. The buffer
// is larger than the 16384 plaintext bytes a TLS record may hold, so one read can take a whole
// record.
std::string ReadAll(SSL* ssl, size_t length, std::vector<size_t>* reads = nullptr) {
  std::string text;
  char buffer[20000];
  while (text.size() < length) {
    const int read = SSL_read(ssl, buffer, sizeof(buffer));
    if (read <= 0) break;
    if (reads != nullptr) reads->push_back(static_cast<size_t>(read));
    text.append(buffer, static_cast<size_t>(read));
  }
  return text;
}

TEST_F(TlsHandshakeTest, TheRightAuthorityGivesAChannelThatCarriesDataUntilThePeerCloses) {
  const TestPki& pki = TestPki::Get();
  std::string server_received;
  TestTlsServer server(Serving(pki.leaf, [&](SSL* ssl, int) {
    // Waiting for "ping" first means the client's write has arrived before the server answers and
    // closes.
    server_received = ReadAll(ssl, 4);
    SSL_write(ssl, "hello", 5);
    SSL_shutdown(ssl);  // the close notification
  }));
  ContextPtr ctx = NewClientContext(pki.ca.certificate_pem);
  ASSERT_NE(ctx, nullptr);
  ConnectionOptions tls(ctx.get());
  TlsClientChannel client(loop.get(), &signal, server.port(), tls.options);
  ASSERT_TRUE(client.WaitForNegotiation());
  ASSERT_EQ(client.negotiation_error, 0);
  client.Write("ping");
  // The test itself asks for no shut-down here: the peer's notification alone must end the
  // channel.
  ASSERT_TRUE(client.WaitForShutdown());
  EXPECT_EQ(client.shutdown_error, 0) << "the peer's close notification ends the channel cleanly";
  EXPECT_EQ(client.app.received, "hello");
  EXPECT_EQ(client.write_completions, 1);
  EXPECT_EQ(client.negotiation_calls, 1);
  // Can be read by now, because the script stored it before sending the notification that ended
  // the channel.
  EXPECT_EQ(server_received, "ping");
}

TEST_F(TlsHandshakeTest, APeerThatIsNotVouchedForFailsTheNegotiation) {
  const TestPki& pki = TestPki::Get();
  // `ca` and `server_name` are what the client trusts and expects, while the server presents the
  // same leaf certificate in all cases. The first two rows break one of these each. The third
  // shows that an address can serve as the name, and the last has both wrong but passes because
  // nothing is verified.
  struct Case {
    const char* name;
    const std::string* ca;
    bool verify_peer;
    const char* server_name;
    int error;
  };
  const Case cases[] = {
      {"another authority", &pki.other_ca.certificate_pem, true, "localhost", ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE},
      {"another host name", &pki.ca.certificate_pem, true, "otherhost", ZYL_IO_TLS_ERROR_NEGOTIATION_FAILURE},
      {"the address it names", &pki.ca.certificate_pem, true, "127.0.0.1", 0},
      {"another authority, verification off", &pki.other_ca.certificate_pem, false, "otherhost", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturingLogger log(ZYL_LL_ERROR);
    TestTlsServer server(Serving(pki.leaf));
    ContextPtr ctx = NewClientContext(*c.ca, c.verify_peer);
    ConnectionOptions tls(ctx.get(), c.server_name);
    TlsClientChannel client(loop.get(), &signal, server.port(), tls.options);
    ASSERT_TRUE(client.WaitForNegotiation());
    EXPECT_EQ(client.negotiation_error, c.error);
    EXPECT_EQ(client.negotiation_calls, 1);
    // A failed negotiation must also shut the channel down, with the same error. In the passing
    // cases the client's destructor shuts it down.
    if (c.error != 0) {
      ASSERT_TRUE(client.WaitForShutdown());
      EXPECT_EQ(client.shutdown_error, c.error);
      EXPECT_EQ(log.Count("certificate verification failed"), 1u);
    }
  }
}

TEST_F(TlsHandshakeTest, VerifyingThePeerWithoutAServerNameIsRefused) {
  ContextPtr ctx = NewClientContext(TestPki::Get().ca.certificate_pem);
  ConnectionOptions tls(ctx.get(), nullptr);
  // The refusal comes from the client's own set-up, but that starts only after the socket has
  // connected, so a listening server is still needed.
  TestTlsServer server(Serving(TestPki::Get().leaf));
  TlsClientChannel client(loop.get(), &signal, server.port(), tls.options);
  ASSERT_TRUE(client.WaitForSetupError());
  EXPECT_EQ(client.negotiation_error, ZYL_ERROR_INVALID_ARGUMENT);
}

TEST_F(TlsHandshakeTest, ASilentServerRunsIntoTheNegotiationTimeout) {
  TestTlsServer::Options silent;
  silent.silent = true;
  TestTlsServer server(silent);
  ContextPtr ctx = NewClientContext(TestPki::Get().ca.certificate_pem);
  ConnectionOptions tls(ctx.get());
  // Replaces the default of ten seconds to keep the test short. It must be set before the client
  // is constructed, which takes its own copy.
  tls.options.timeout_ms = 200;
  TlsClientChannel client(loop.get(), &signal, server.port(), tls.options);
  ASSERT_TRUE(client.WaitForShutdown());
  EXPECT_EQ(client.shutdown_error, ZYL_IO_TLS_NEGOTIATION_TIMEOUT);
  // A timeout is reported by the shut-down alone, which is why the test waits for that and not for
  // a negotiation result.
  EXPECT_EQ(client.negotiation_calls, 0);
}

TEST_F(TlsHandshakeTest, AlpnAgreesOnTheServersChoiceOfTheOfferedProtocols) {
  const TestPki& pki = TestPki::Get();
  TestTlsServer::Options options = Serving(pki.leaf);
  options.alpn = {"http/1.1"};
  TestTlsServer server(options);
  // The client lists h2 first but the server has only http/1.1, so the result must be the shared
  // protocol and not the client's first.
  ContextPtr ctx = NewClientContext(pki.ca.certificate_pem, true, "h2;http/1.1");
  ConnectionOptions tls(ctx.get());
  TlsClientChannel client(loop.get(), &signal, server.port(), tls.options);
  ASSERT_TRUE(client.WaitForNegotiation());
  ASSERT_EQ(client.negotiation_error, 0);
  const zyl_byte_buf protocol = zyl_tls_handler_protocol(client.tls_handler);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(protocol.buffer), protocol.len), "http/1.1");

  // Five protocols are more than the handler accepts. The error is expected when the channel is
  // set up, not when the context is made.
  ContextPtr five = NewClientContext(pki.ca.certificate_pem, true, "a;b;c;d;e");
  ConnectionOptions too_many(five.get());
  TestTlsServer idle(Serving(pki.leaf));
  TlsClientChannel refused(loop.get(), &signal, idle.port(), too_many.options);
  ASSERT_TRUE(refused.WaitForSetupError());
  EXPECT_EQ(refused.negotiation_error, ZYL_ERROR_LIST_EXCEEDS_MAX_SIZE);
}

TEST_F(TlsHandshakeTest, ARecordSplitOverTwoReadsIsDecryptedOnceWhole) {
  // Trace level is needed because the script below waits for a message of that level before it
  // goes on.
  CapturingLogger log(ZYL_LL_TRACE);
  const TestPki& pki = TestPki::Get();
  const std::string payload(1000, 'r');
  size_t rest = 0;
  TestTlsServer server(Serving(pki.leaf, [&](SSL* ssl, int fd) {
    // The record is built aside and sent in two halves, the second once the client has said it waits.
    BIO* aside = BIO_new(BIO_s_mem());
    // From here SSL_write fills memory and sends nothing. The call hands `aside` over to `ssl`, so
    // the script must not free it.
    SSL_set0_wbio(ssl, aside);
    SSL_write(ssl, payload.data(), static_cast<int>(payload.size()));
    char* record = nullptr;
    // `record` points into the memory of `aside`, so nothing more may be written through `ssl`
    // until both halves are sent.
    const long length = BIO_get_mem_data(aside, &record);
    const size_t half = static_cast<size_t>(length) / 2;
    // Takes the odd byte, if there is one: a record of 1023 bytes goes out as 511 and 512. This is
    // the number the client has to report as missing.
    rest = static_cast<size_t>(length) - half;
    // With MSG_NOSIGNAL a client that has gone away gives an error return and not a SIGPIPE that
    // would end the test program.
    send(fd, record, half, MSG_NOSIGNAL);
    // Without this wait both halves could reach the client in a single read, and the split would
    // go untested.
    log.WaitFor("Expecting remaining portion of size");
    send(fd, record + half, rest, MSG_NOSIGNAL);
    char byte;
    recv(fd, &byte, 1, 0);  // until the client closes
  }));
  ContextPtr ctx = NewClientContext(pki.ca.certificate_pem);
  ConnectionOptions tls(ctx.get());
  TlsClientChannel client(loop.get(), &signal, server.port(), tls.options);
  ASSERT_TRUE(client.WaitForNegotiation());
  ASSERT_EQ(client.negotiation_error, 0);
  ASSERT_TRUE(signal.Wait([&] { return client.app.received.size() == payload.size(); }));
  EXPECT_EQ(client.app.received, payload);
  EXPECT_EQ(log.Count("Expecting remaining portion of size " + std::to_string(rest) + "."), 1u);
}

TEST_F(TlsHandshakeTest, ALargeWriteGoesOutAsSeveralRecordsWithOneCompletion) {
  const TestPki& pki = TestPki::Get();
  // A payload as large as a whole fragment leaves no room for the record's header and
  // authentication tag, so it must be split.
  const size_t size = g_zyl_channel_max_fragment_size;
  std::string payload(size, '\0');
  // A repeating alphabet makes lost or swapped pieces visible, which equal bytes would hide.
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i % 26);
  std::vector<size_t> record_lengths;
  std::string server_received;
  auto server = std::make_unique<TestTlsServer>(Serving(pki.leaf, [&](SSL* ssl, int) {
    // OpenSSL takes a plain function pointer here, so the lambda cannot capture and gets the
    // vector through the callback argument. Both must be set before ReadAll, whose reads trigger
    // the calls.
    SSL_set_msg_callback(ssl, [](int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
      const auto* header = static_cast<const unsigned char*>(buf);
      // Keeps only the five-byte headers of incoming application data records; other protocol
      // messages reach the same callback.
      if (write_p == 0 && content_type == SSL3_RT_HEADER && len == 5 && header[0] == SSL3_RT_APPLICATION_DATA) {
        // Bytes 3 and 4 hold the length of the record's body, high byte first: 0x40 0x11 is 16401,
        // and with the header the record takes 16406 bytes.
        static_cast<std::vector<size_t>*>(arg)->push_back(5 + (static_cast<size_t>(header[3]) << 8 | header[4]));
      }
    });
    SSL_set_msg_callback_arg(ssl, &record_lengths);
    server_received = ReadAll(ssl, size);
  }));
  ContextPtr ctx = NewClientContext(pki.ca.certificate_pem);
  ConnectionOptions tls(ctx.get());
  TlsClientChannel client(loop.get(), &signal, server->port(), tls.options);
  ASSERT_TRUE(client.WaitForNegotiation());
  ASSERT_EQ(client.negotiation_error, 0);
  client.Write(payload);
  ASSERT_TRUE(signal.Wait([&] { return client.write_completions == 1; }));
  EXPECT_EQ(client.write_error, 0);
  server.reset();  // the server has read everything once its thread has ended
  EXPECT_EQ(server_received, payload);
  // Filled on the server's side, so it is looked at only after the reset above.
  ASSERT_GE(record_lengths.size(), 2u);
  for (size_t length : record_lengths) EXPECT_LE(length, g_zyl_channel_max_fragment_size);
  // Checked again after the server has ended, to catch a second completion that came after the
  // wait.
  EXPECT_EQ(client.write_completions, 1);
}

}  // namespace

namespace {

TEST_F(TlsHandshakeTest, AClosedDownstreamWindowHoldsPlaintextUntilItOpens) {
  CapturingLogger log(ZYL_LL_TRACE);
  const TestPki& pki = TestPki::Get();
  TestTlsServer server(Serving(pki.leaf, [](SSL* ssl, int) {
    SSL_write(ssl, "hello", 5);
    ReadAll(ssl, 1);  // until the client closes
  }));
  ContextPtr ctx = NewClientContext(pki.ca.certificate_pem);
  ConnectionOptions tls(ctx.get());
  // Back pressure is on and the application's window starts at 0, so the TLS handler may decrypt
  // but must not pass anything on.
  TlsClientChannel client(loop.get(), &signal, server.port(), tls.options, true, 0);
  ASSERT_TRUE(client.WaitForNegotiation());
  ASSERT_EQ(client.negotiation_error, 0);
  ASSERT_TRUE(log.WaitFor("Decrypted message with length 5."));
  // An empty task makes the test wait for one more turn of the loop. Without it the check below
  // could run before a wrongly delivered message had arrived.
  io_test::RunOnLoop(loop.get(), [] {});
  EXPECT_EQ(client.app.received, "");
  // Three bytes of window must let through exactly "hel", with "lo" held back although it was
  // decrypted in the same record.
  io_test::RunOnLoop(loop.get(), [&] { zyl_channel_slot_increment_read_window(client.app_slot, 3); });
  ASSERT_TRUE(signal.Wait([&] { return client.app.received == "hel"; }));
  // Far more than the two bytes left, so the rest must follow without new data from the server.
  io_test::RunOnLoop(loop.get(), [&] { zyl_channel_slot_increment_read_window(client.app_slot, 100); });
  ASSERT_TRUE(signal.Wait([&] { return client.app.received == "hello"; }));
}

}  // namespace
