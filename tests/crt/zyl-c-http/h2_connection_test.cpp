// The HTTP/2 client connection over the in-memory channel: what it writes is read back with our
// frame decoder, what the peer "sends" is frames made by hand.

#include <zyl/http/connection.h>
#include <zyl/http/h2_frames.h>
#include <zyl/http/stream.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "crt/zyl-c-http/h1_test_support.h"
#include "crt/zyl-c-http/h2_test_support.h"
#include "crt/zyl-c-http/source/h2_connection.h"

namespace {

using h2_test::Be32;
using h2_test::Bytes;
using h2_test::Frame;
using h2_test::Join;
using h2_test::Setting;
using http_test::HeaderPairs;
using http_test::MemoryChannel;
using http_test::MemoryChannelConfig;
using http_test::StreamRecord;
using http_test::TestMessage;

// Tests drive a real connection from one side and play its peer from the other. Bytes handed to
// Send reach the connection, and whatever it writes piles up in channel.peer.written, which the
// helpers decode from the first byte into text lines such as "end_stream 1". Work happens on the
// channel's event loop, so a test waits on channel.signal for a line or a callback before it
// asserts. The usual order is open, handshake once, start a request, wait until it is written,
// answer it, wait for completion, release the stream. The last two tests call the frame queue and
// the elapsed-time helper directly, with no channel.
const char kH2TestPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Frames are built as byte vectors but the channel sends strings. The iterator pair keeps embedded
// zero bytes, which nearly every frame header contains.
std::string H2TestText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ":status" from the static table, then content-length as a literal with its static name.
Bytes H2TestResponseHeaders(uint32_t stream_id, const std::string& content_length, bool end_stream) {
  // 0x88 is an HPACK indexed field, static entry 8, which is ":status: 200". Every response built
  // here is therefore a 200.
  Bytes block = {0x88};
  if (!content_length.empty()) {
    // 0x0f 0x0d names static entry 28: the four-bit prefix is full at 15 and the next byte adds
    // 13. The length byte is written plainly, without Huffman coding, which works for values up to
    // 126 characters. "5" becomes 0f 0d 01 35.
    block.insert(block.end(), {0x0f, 0x0d, static_cast<uint8_t>(content_length.size())});
    block.insert(block.end(), content_length.begin(), content_length.end());
  }
  // END_HEADERS is set in both cases because the block fits one frame and no CONTINUATION follows.
  // END_STREAM makes the response complete without a body.
  const uint8_t flags = ZYL_H2_FRAME_F_END_HEADERS | (end_stream ? ZYL_H2_FRAME_F_END_STREAM : 0);
  return Frame(ZYL_H2_FRAME_T_HEADERS, flags, stream_id, block);
}

// An empty string is valid input and gives a DATA frame of length 0, which the push promise case
// uses just to carry END_STREAM.
Bytes H2TestData(uint32_t stream_id, const std::string& data, bool end_stream) {
  return Frame(ZYL_H2_FRAME_T_DATA, end_stream ? ZYL_H2_FRAME_F_END_STREAM : 0, stream_id,
               Bytes(data.begin(), data.end()));
}

// Stream 0 widens the window of the whole connection, another id that of one stream. A body needs
// room in both, so tests with large bodies send both.
Bytes H2TestWindowUpdate(uint32_t stream_id, uint32_t increment) {
  return Frame(ZYL_H2_FRAME_T_WINDOW_UPDATE, 0, stream_id, Be32(increment));
}

// Acknowledges the oldest SETTINGS the client still has outstanding. Sending one with nothing
// outstanding is a connection error, as the "extra SETTINGS ACK" case shows.
Bytes H2TestSettingsAck() { return Frame(ZYL_H2_FRAME_T_SETTINGS, ZYL_H2_FRAME_F_ACK, 0, {}); }

// Fixture for the client side. The options, the settings array and the acknowledgement flag are
// members because the connection is given pointers to them, and the channels are locals of the
// test bodies, so they go away before the fixture does.
class H2ClientConnectionTest : public http_test::HttpLibraryTest {
 protected:
  std::unique_ptr<MemoryChannel> Open(bool manual_connection_window = false,
                                      std::vector<zyl_http2_setting> settings = {}) {
    // The settings are moved into the member first, then options_ takes the address of that
    // storage. Pointing at the parameter would leave a dangling pointer once Open returns.
    settings_ = std::move(settings);
    options_ = {};
    options_.initial_settings = settings_.empty() ? nullptr : settings_.data();
    options_.num_initial_settings = settings_.size();
    options_.manual_connection_window = manual_connection_window;
    // The lambda captures nothing so that it converts to a C function pointer. It finds the
    // fixture through user_data, which is the connection_user_data set below to this.
    options_.on_initial_settings_acked = [](zyl_http_connection*, int error, void* user_data) {
      auto* self = static_cast<H2ClientConnectionTest*>(user_data);
      self->initial_settings_acked_ = error == 0 ? 1 : -1;
    };
    MemoryChannelConfig config;
    config.http2 = true;
    config.http2_options = &options_;
    config.connection_user_data = this;
    auto channel = std::make_unique<MemoryChannel>(config);
    EXPECT_EQ(zyl_http_connection_get_version(channel->connection), ZYL_HTTP_VERSION_2);
    return channel;
  }

  // Every frame the connection wrote so far, as lines of the recording decoder.
  static std::vector<std::string> WrittenLines(MemoryChannel& channel) {
    // Meant for use outside a wait, when the expected bytes are known to have arrived. Unlike
    // LinesSoFar it also expects the decoder to accept the output, so malformed frames fail the
    // test here.
    const std::string written = channel.Written();
    h2_test::RecordingDecoder decoder(true, false);
    const zyl_h2_error_pair result = decoder.Feed(Bytes(written.begin(), written.end()));
    EXPECT_FALSE(zyl_h2_error_pair_is_failure(result)) << zyl_h2_error_pair_http2_code(result);
    return h2_test::JoinDataRuns(decoder.Lines());
  }

  // Compares whole lines, not prefixes, so the caller must give the complete text, down to a
  // trailing space where the last field is empty: "goaway 0 1 " is a GOAWAY without debug data.
  static bool WaitForLine(MemoryChannel& channel, const std::string& line) {
    return channel.signal.Wait([&] {
      const auto lines = LinesSoFar(channel);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  static size_t CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test
    // that does not search the rest.
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  // Until at least `count` written lines begin with `prefix`.
  static bool WaitForLines(MemoryChannel& channel, const std::string& prefix, size_t count) {
    // The whole output is decoded again on each check. Header compression and frame boundaries
    // depend on earlier bytes, so decoding cannot start in the middle.
    return channel.signal.Wait([&] { return CountLines(LinesSoFar(channel), prefix) >= count; });
  }

  // Inside a wait: the peer end appends under the signal's mutex, so the bytes are read as a copy.
  static std::vector<std::string> LinesSoFar(MemoryChannel& channel) {
    const std::string written = channel.peer.written;
    h2_test::RecordingDecoder decoder(true, false);
    decoder.Feed(Bytes(written.begin(), written.end()));
    return h2_test::JoinDataRuns(decoder.Lines());
  }

  // Body bytes written on one stream, over all its DATA frames.
  static size_t DataBytes(const std::vector<std::string>& lines, uint32_t stream_id) {
    // The space after the id keeps stream 1 from matching stream 11, and the one after "data"
    // keeps "data_begin" lines out.
    const std::string prefix = "data " + std::to_string(stream_id) + " ";
    size_t total = 0;
    for (const std::string& line : lines) {
      // What follows the prefix is the payload itself: "data 1 hello" has 12 characters, the
      // prefix "data 1 " has 7, so 5 bytes are counted.
      if (line.rfind(prefix, 0) == 0) total += line.size() - prefix.size();
    }
    return total;
  }
  // Waits for at least this many bytes. A test that needs the exact amount, to show that the
  // writer stopped at a window, checks DataBytes again afterwards.
  bool WaitForDataBytes(MemoryChannel& channel, uint32_t stream_id, size_t bytes) {
    return channel.signal.Wait([&] {
      const std::string written = channel.peer.written;
      h2_test::RecordingDecoder decoder(true, false);
      decoder.Feed(Bytes(written.begin(), written.end()));
      return DataBytes(decoder.Lines(), stream_id) >= bytes;
    });
  }

  // The peer's side of the SETTINGS exchange.
  static void Handshake(MemoryChannel& channel, const Bytes& peer_settings = h2_test::EmptySettings()) {
    // Sends the peer's own SETTINGS and the acknowledgement of the client's. Call it once per
    // channel, since a second acknowledgement would end the connection. Because both go out before
    // later frames, a limit given in peer_settings is handled ahead of anything the test sends
    // afterwards.
    channel.Send(H2TestText(Join({peer_settings, H2TestSettingsAck()})));
  }

  // Makes and activates a request in one step. The caller owns the returned stream and must
  // release it. Ids are given at activation, so on a fresh connection the first call gets stream 1
  // and the second stream 3.
  static zyl_http_stream* Start(MemoryChannel& channel, StreamRecord& record, const TestMessage& message,
                                bool manual_writes = false) {
    zyl_http_make_request_options options = record.RequestOptions(message.get());
    options.http2_use_manual_data_writes = manual_writes;
    zyl_http_stream* stream = zyl_http_connection_make_request(channel.connection, &options);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a pointer.
    EXPECT_NE(stream, nullptr);
    // Stored before activation, because from then on the loop may run the record's callbacks.
    record.stream = stream;
    EXPECT_EQ(zyl_http_stream_activate(stream), 0);
    return stream;
  }

  zyl_h2_connection_options options_{};
  std::vector<zyl_http2_setting> settings_;
  // 0 until the callback has run, then 1 for success or -1 for failure. Waiting for a nonzero
  // value ends the wait on failure as well, and the test then checks which one it was.
  std::atomic<int> initial_settings_acked_{0};
};

// With automatic windows the connection raises its receive window from 65535 to the largest
// allowed value: 2147483647 - 65535 = 2147418112, the increment in the first case. Under manual
// control it sends no such update, and the settings appear in the order they were given.
TEST_F(H2ClientConnectionTest, InstallationWritesPrefaceSettingsAndWindowUpdate) {
  struct Case {
    bool manual_window;
    std::vector<zyl_http2_setting> settings;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {false, {}, {"settings", "window_update 0 2147418112"}},
      {true, {{ZYL_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}, {ZYL_HTTP2_SETTINGS_ENABLE_PUSH, 0}}, {"settings 3=100 2=0"}},
  };
  for (const Case& c : cases) {
    auto channel = Open(c.manual_window, c.settings);
    ASSERT_TRUE(channel->WaitForWritten("\x04\x00\x00\x00\x00"));  // the SETTINGS frame header
    ASSERT_TRUE(channel->signal.Wait([&] { return channel->peer.write_messages >= 2; }));
    const std::string written = channel->Written();
    // The client preface is 24 bytes long and has to precede the first frame.
    EXPECT_EQ(written.compare(0, 24, kH2TestPreface), 0);
    EXPECT_EQ(WrittenLines(*channel), c.lines);
    // Before the exchange both sides hold the protocol's initial values.
    zyl_http2_setting local[6];
    zyl_http2_setting remote[6];
    zyl_http2_connection_get_local_settings(channel->connection, local);
    zyl_http2_connection_get_remote_settings(channel->connection, remote);
    // Indexed by setting id minus one: header table size, push, concurrent streams, initial
    // window, frame size, header list size. 4294967295 stands for "no limit". The settings passed
    // to Open must not show yet, as they are still unacknowledged.
    const uint32_t initial[6] = {4096, 1, 4294967295u, 65535, 16384, 4294967295u};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(local[i].id, static_cast<uint32_t>(i + 1));
      EXPECT_EQ(local[i].value, initial[i]);
      EXPECT_EQ(remote[i].value, initial[i]);
    }
    // Acknowledged, our settings apply.
    Handshake(*channel);
    ASSERT_TRUE(channel->signal.Wait([&] { return initial_settings_acked_ != 0; }));
    EXPECT_EQ(initial_settings_acked_, 1);
    if (!c.settings.empty()) {
      zyl_http2_connection_get_local_settings(channel->connection, local);
      // Index 2 holds id 3, the concurrent stream limit, and index 1 holds id 2, push. They
      // changed from 4294967295 and 1 only through the acknowledgement.
      EXPECT_EQ(local[2].value, 100u);
      EXPECT_EQ(local[1].value, 0u);
    }
    // The flag belongs to the fixture and outlives this case's channel. Left at 1, it would let
    // the next case's wait pass before its own acknowledgement.
    initial_settings_acked_ = 0;
  }
}

// Covers the translation from HTTP/1 style headers: Host becomes :authority, Connection is dropped
// because HTTP/2 forbids it, and the scheme follows from the channel having no TLS.
TEST_F(H2ClientConnectionTest, GetExchangeOverCleartextSendsHttpScheme) {
  auto channel = Open();
  Handshake(*channel);
  StreamRecord record(&channel->signal);
  TestMessage request = TestMessage::Request("GET", "/index", {{"Host", "example.test"}, {"Connection", "keep-alive"}});
  Start(*channel, record, request);
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
  const auto lines = WrittenLines(*channel);
  // The trailing space makes the prefix match cover the whole value, so "https" would not count as
  // "http".
  EXPECT_EQ(CountLines(lines, "header 1 :scheme: http "), 1u);
  EXPECT_EQ(CountLines(lines, "header 1 :authority: example.test "), 1u);
  EXPECT_EQ(CountLines(lines, "header 1 connection"), 0u);
  EXPECT_EQ(CountLines(lines, "settings_ack"), 1u);
  // The announced length must equal the body, here 5 for "hello". A mismatch would fail the
  // stream, which the peer fault cases rely on.
  channel->Send(H2TestText(Join({H2TestResponseHeaders(1, "5", false), H2TestData(1, "hello", true)})));
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  EXPECT_EQ(record.status, 200);
  EXPECT_EQ(record.body, "hello");
  EXPECT_EQ(record.Header("content-length"), "5");
  // Automatic windows give the connection window back at once.
  EXPECT_TRUE(WaitForLine(*channel, "window_update 0 5"));
  zyl_http_stream_release(record.stream);
}

// Both the stream window and the connection window start at 65535, so 70000 bytes cannot go out at
// once. The remaining 4465 have to wait for the peer.
TEST_F(H2ClientConnectionTest, BodyLargerThanWindowWaitsForWindowUpdates) {
  auto channel = Open();
  Handshake(*channel);
  StreamRecord record(&channel->signal);
  const std::string body(70000, 'b');
  TestMessage request = TestMessage::Request("POST", "/upload", {{"Host", "h"}}, body);
  Start(*channel, record, request);
  ASSERT_TRUE(WaitForDataBytes(*channel, 1, 65535));
  // The writer stopped at the peer's window.
  EXPECT_EQ(DataBytes(WrittenLines(*channel), 1), 65535u);
  // The end of the stream must not be announced while body bytes are still held back.
  EXPECT_EQ(CountLines(WrittenLines(*channel), "end_stream 1"), 0u);
  // Both windows are exhausted, so both need an update; raising one alone would leave the writer
  // blocked by the other. 10000 each is more than the 4465 bytes left.
  channel->Send(H2TestText(Join({H2TestWindowUpdate(0, 10000), H2TestWindowUpdate(1, 10000)})));
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
  EXPECT_EQ(DataBytes(WrittenLines(*channel), 1), body.size());
  channel->Send(H2TestText(H2TestResponseHeaders(1, "", true)));
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  zyl_http_stream_release(record.stream);
}

// A peer whose window never exceeds the preferred minimum still gets the body.
TEST_F(H2ClientConnectionTest, TinyPeerWindowStillCarriesTheBody) {
  auto channel = Open();
  // A stream window of 100 splits the 250 byte body into 100, 100 and 50. The connection window
  // keeps its 65535, so the updates below are needed for stream 1 alone.
  Handshake(*channel, Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 100)));
  StreamRecord record(&channel->signal);
  TestMessage request = TestMessage::Request("POST", "/small", {{"Host", "h"}}, std::string(250, 's'));
  Start(*channel, record, request);
  ASSERT_TRUE(WaitForDataBytes(*channel, 1, 100));
  // The wait above accepts 100 or more; this check shows that the writer sent no byte beyond the
  // window.
  EXPECT_EQ(DataBytes(WrittenLines(*channel), 1), 100u);
  channel->Send(H2TestText(H2TestWindowUpdate(1, 100)));
  ASSERT_TRUE(WaitForDataBytes(*channel, 1, 200));
  channel->Send(H2TestText(H2TestWindowUpdate(1, 100)));
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
  // The second update allowed 100 bytes but only 50 were left, so the stream ends with window to
  // spare.
  EXPECT_EQ(DataBytes(WrittenLines(*channel), 1), 250u);
  channel->Send(H2TestText(H2TestResponseHeaders(1, "", true)));
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  zyl_http_stream_release(record.stream);
}

// Records the outcome of one manual write. The error starts at -1, which no successful write
// reports, so a callback that never ran is not mistaken for success.
struct H2TestWrite {
  std::atomic<int> completions{0};
  std::atomic<int> error{-1};
  static void OnComplete(zyl_http_stream*, int error, void* user_data) {
    auto* self = static_cast<H2TestWrite*>(user_data);
    self->error = error;
    // Counted last: a thread that sees completions reach 1 can rely on error being set already.
    ++self->completions;
  }
};

// Walks one stream through the life of manual writes: refused before activation, accepted while
// open, refused again once a write has carried the end flag. A refusal is reported by the return
// value and zyl_last_error, and its completion callback does not run.
TEST_F(H2ClientConnectionTest, ManualWritesEndWithAnEmptyDataFrame) {
  auto channel = Open();
  Handshake(*channel);
  StreamRecord record(&channel->signal);
  TestMessage request = TestMessage::Request("PUT", "/m", {{"Host", "h"}});
  zyl_http_make_request_options options = record.RequestOptions(request.get());
  options.http2_use_manual_data_writes = true;
  zyl_http_stream* stream = zyl_http_connection_make_request(channel->connection, &options);
  ASSERT_NE(stream, nullptr);
  H2TestWrite early;
  // No data and no end flag. Were it accepted, the callback would count in early, which is checked
  // to stay at 0 further down.
  zyl_http2_stream_write_data_options write = {nullptr, false, H2TestWrite::OnComplete, &early};
  EXPECT_EQ(zyl_http2_stream_write_data(stream, &write), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_STREAM_NOT_ACTIVATED);
  // A reset needs a stream id on the wire, which a stream that was never activated does not have.
  EXPECT_EQ(zyl_http2_stream_reset(stream, ZYL_HTTP2_ERR_CANCEL), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  ASSERT_EQ(zyl_http_stream_activate(stream), 0);
  EXPECT_EQ(zyl_http_stream_activate(stream), 0);  // once only
  // With manual writes the request headers do not end the stream, so the test waits for the end of
  // the header block and not for "end_stream 1".
  ASSERT_TRUE(WaitForLine(*channel, "headers_end 1 block 0"));
  const std::string text = "ab";
  zyl_input_stream* data = zyl_input_stream_new_from_cursor(zyl_default_allocator(), http_test::CursorOf(text));
  H2TestWrite first;
  H2TestWrite last;
  H2TestWrite late;
  write = {data, false, H2TestWrite::OnComplete, &first};
  EXPECT_EQ(zyl_http2_stream_write_data(stream, &write), 0);
  // The test lets go of its hold as soon as the write is accepted, although the bytes may not have
  // been read yet. The queued write has to keep the input stream alive until it completes.
  zyl_input_stream_release(data);
  // Ending without data still needs a frame to carry END_STREAM, hence the expected DATA frame of
  // length 0.
  write = {nullptr, true, H2TestWrite::OnComplete, &last};
  EXPECT_EQ(zyl_http2_stream_write_data(stream, &write), 0);
  write = {nullptr, true, H2TestWrite::OnComplete, &late};
  // The end was accepted by the call before, so this is refused at once, even if the final frame
  // has not been written yet.
  EXPECT_EQ(zyl_http2_stream_write_data(stream, &write), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_MANUAL_WRITE_HAS_COMPLETED);
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
  const auto lines = WrittenLines(*channel);
  EXPECT_EQ(CountLines(lines, "data_begin 1 len 2"), 1u);
  EXPECT_EQ(CountLines(lines, "data_begin 1 len 0 padding 0 end_stream"), 1u);
  EXPECT_TRUE(channel->signal.Wait([&] { return first.completions == 1 && last.completions == 1; }));
  EXPECT_EQ(first.error, 0);
  // The two refused writes must not have reported through their callbacks as well, or a caller
  // would handle the same failure twice.
  EXPECT_EQ(early.completions + late.completions, 0);
  channel->Send(H2TestText(H2TestResponseHeaders(1, "", true)));
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, 0);
  zyl_http_stream_release(stream);
}

// The first reset decides the code. A second call still returns 0 but changes nothing, so one
// RST_STREAM with CANCEL, code 8, is written and INTERNAL_ERROR never appears.
TEST_F(H2ClientConnectionTest, UserResetSendsOneRstStream) {
  auto channel = Open();
  Handshake(*channel);
  StreamRecord record(&channel->signal);
  TestMessage request = TestMessage::Request("GET", "/r", {{"Host", "h"}});
  zyl_http_stream* stream = Start(*channel, record, request);
  uint32_t code = 0;
  // Nothing has been reset so far, so there is no code to give. The same call succeeds after the
  // reset below.
  EXPECT_EQ(zyl_http2_stream_get_sent_reset_error_code(stream, &code), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_HTTP_DATA_NOT_AVAILABLE);
  EXPECT_EQ(zyl_http2_stream_reset(stream, ZYL_HTTP2_ERR_CANCEL), 0);
  EXPECT_EQ(zyl_http2_stream_reset(stream, ZYL_HTTP2_ERR_INTERNAL_ERROR), 0);  // ignored
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, ZYL_ERROR_HTTP_RST_STREAM_SENT);
  ASSERT_TRUE(WaitForLine(*channel, "rst_stream 1 8"));
  EXPECT_EQ(CountLines(WrittenLines(*channel), "rst_stream"), 1u);
  EXPECT_EQ(zyl_http2_stream_get_sent_reset_error_code(stream, &code), 0);
  EXPECT_EQ(code, static_cast<uint32_t>(ZYL_HTTP2_ERR_CANCEL));
  // DATA after our reset is ignored, the connection goes on.
  channel->Send(H2TestText(H2TestData(1, "late", false)));
  // The 4 bytes of "late" are dropped, yet they used up connection window. They have to be given
  // back, or data for reset streams would slowly shut the window for the others.
  ASSERT_TRUE(WaitForLine(*channel, "window_update 0 4"));
  EXPECT_TRUE(zyl_http_connection_is_open(channel->connection));
  zyl_http_stream_release(stream);
}

// Frames a sound server rarely sends, one case per fault.
TEST_F(H2ClientConnectionTest, PeerFaultsOnAStreamOrTheConnection) {
  struct Case {
    const char* name;
    Bytes frames;
    // 0 means the stream still finishes normally although the peer sent something that is refused.
    int stream_error;
    std::string expected_line;  // written after the frames
    bool connection_stays_open;
  };
  // Faults on one stream are answered with RST_STREAM and the connection lives on; faults in the
  // connection's shared state end it with GOAWAY. The last number is the error code: 1 for a
  // protocol error, 3 for flow control, 7 for a refused stream. In the overflow case 65535 +
  // 2147483647 passes the limit of 2147483647. A reset from the peer gets no frame in answer, so
  // that case looks for the settings acknowledgement.
  const std::vector<Case> cases = {
      {"content-length exceeded", Join({H2TestResponseHeaders(1, "3", false), H2TestData(1, "four", false)}),
       ZYL_ERROR_HTTP_PROTOCOL_ERROR, "rst_stream 1 1", true},
      {"content-length short", Join({H2TestResponseHeaders(1, "9", false), H2TestData(1, "four", true)}),
       ZYL_ERROR_HTTP_PROTOCOL_ERROR, "rst_stream 1 1", true},
      {"DATA before HEADERS", H2TestData(1, "x", false), ZYL_ERROR_HTTP_PROTOCOL_ERROR, "rst_stream 1 1", true},
      {"peer reset", Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 1, Be32(ZYL_HTTP2_ERR_REFUSED_STREAM)),
       ZYL_ERROR_HTTP_RST_STREAM_RECEIVED, "settings_ack", true},
      {"push promise refused",
       Join({H2TestResponseHeaders(1, "", false),
             Frame(ZYL_H2_FRAME_T_PUSH_PROMISE, ZYL_H2_FRAME_F_END_HEADERS, 1, Join({Be32(2), {0x82, 0x84}})),
             H2TestData(1, "", true)}),
       0, "rst_stream 2 7", true},
      {"frame on an idle stream", H2TestData(5, "x", false), ZYL_ERROR_HTTP_CONNECTION_CLOSED, "goaway 0 1 ", false},
      {"extra SETTINGS ACK", Join({H2TestSettingsAck()}), ZYL_ERROR_HTTP_CONNECTION_CLOSED, "goaway 0 1 ", false},
      {"connection window overflow", H2TestWindowUpdate(0, 0x7FFFFFFF), ZYL_ERROR_HTTP_CONNECTION_CLOSED,
       "goaway 0 3 ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = Open();
    Handshake(*channel);
    StreamRecord record(&channel->signal);
    TestMessage request = TestMessage::Request("GET", "/f", {{"Host", "h"}});
    zyl_http_stream* stream = Start(*channel, record, request);
    // The request has to be on the wire first. Frames for stream 1 arriving earlier would hit an
    // idle stream, which is a connection error like the stream 5 case, not the fault being tested.
    ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
    channel->Send(H2TestText(c.frames));
    if (c.stream_error == 0) {
      ASSERT_TRUE(record.WaitForCompletion());
      EXPECT_EQ(record.error, 0);
    } else {
      ASSERT_TRUE(record.WaitForCompletion());
      EXPECT_EQ(record.error, c.stream_error);
    }
    EXPECT_TRUE(WaitForLine(*channel, c.expected_line));
    if (c.connection_stays_open) {
      EXPECT_TRUE(zyl_http_connection_is_open(channel->connection));
    } else {
      // GOAWAY is written before the channel has finished closing, so the open state is checked
      // only after the shutdown.
      EXPECT_TRUE(channel->WaitForShutdown());
      EXPECT_FALSE(zyl_http_connection_is_open(channel->connection));
    }
    zyl_http_stream_release(stream);
  }
}

// RST_STREAM from the peer in each state a client stream passes through. A PING sent after the
// frames is answered only once they were all handled, so the frames written back can be counted.
TEST_F(H2ClientConnectionTest, PeerResetInEachStreamState) {
  // The code matters only once the response is complete: NO_ERROR then leaves the result a
  // success, while INTERNAL_ERROR still fails a stream whose request side is open.
  const Bytes rst_refused = Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 1, Be32(ZYL_HTTP2_ERR_REFUSED_STREAM));
  const Bytes rst_no_error = Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 1, Be32(ZYL_HTTP2_ERR_NO_ERROR));
  const Bytes rst_internal = Frame(ZYL_H2_FRAME_T_RST_STREAM, 0, 1, Be32(ZYL_HTTP2_ERR_INTERNAL_ERROR));
  const Bytes whole_response = H2TestResponseHeaders(1, "", true);
  struct Case {
    const char* state;
    bool manual_writes;  // keeps our side of the stream open
    Bytes frames;
    int stream_error;
    // RST_STREAM frames the client itself writes on stream 1, not those it receives.
    size_t resets_written;
  };
  const std::vector<Case> cases = {
      {"open", true, rst_refused, ZYL_ERROR_HTTP_RST_STREAM_RECEIVED, 0},
      {"half closed (local)", false, rst_refused, ZYL_ERROR_HTTP_RST_STREAM_RECEIVED, 0},
      // The peer answered in full and needs no more of our body.
      {"half closed (remote), NO_ERROR", true, Join({whole_response, rst_no_error}), 0, 0},
      {"half closed (remote), INTERNAL_ERROR", true, Join({whole_response, rst_internal}),
       ZYL_ERROR_HTTP_RST_STREAM_RECEIVED, 0},
      {"closed, both ends sent", false, Join({whole_response, rst_internal}), 0, 0},
      // Never a reset in answer to a reset; other frames after it are answered with STREAM_CLOSED.
      {"closed by the peer's reset", false, Join({rst_refused, rst_internal}), ZYL_ERROR_HTTP_RST_STREAM_RECEIVED, 0},
      {"closed by the peer's reset, then DATA", false, Join({rst_refused, H2TestData(1, "x", false)}),
       ZYL_ERROR_HTTP_RST_STREAM_RECEIVED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    auto channel = Open();
    Handshake(*channel);
    StreamRecord record(&channel->signal);
    TestMessage request = TestMessage::Request(c.manual_writes ? "PUT" : "GET", "/r", {{"Host", "h"}});
    zyl_http_stream* stream = Start(*channel, record, request, c.manual_writes);
    // Waits for the header block because the manual write cases never send END_STREAM.
    ASSERT_TRUE(WaitForLine(*channel, "headers_end 1 block 0"));
    channel->Send(H2TestText(Join({c.frames, Frame(ZYL_H2_FRAME_T_PING, 0, 0, Bytes(8, 'p'))})));
    ASSERT_TRUE(WaitForLine(*channel, "ping_ack pppppppp"));
    ASSERT_TRUE(record.WaitForCompletion());
    // In the case closed from both ends the reset comes after the stream has finished, so the
    // error stays 0.
    EXPECT_EQ(record.error, c.stream_error);
    // A PING acknowledgement overtakes queued frames: wait for the reset that must come.
    if (c.resets_written != 0) {
      EXPECT_TRUE(WaitForLine(*channel, "rst_stream 1 5"));
    }
    // Code 5 is STREAM_CLOSED. The exact count also catches an unexpected reset in the cases that
    // expect 0.
    EXPECT_EQ(CountLines(WrittenLines(*channel), "rst_stream 1 "), c.resets_written);
    EXPECT_TRUE(zyl_http_connection_is_open(channel->connection));
    zyl_http_stream_release(stream);
  }
}

// Same pattern as H2TestWrite: the round trip time and error are stored before the counter, so a
// waiter that sees the count can read both.
struct H2TestPing {
  std::atomic<int> completions{0};
  std::atomic<int> error{-1};
  std::atomic<uint64_t> rtt{0};
  static void OnComplete(zyl_http_connection*, uint64_t rtt_ns, int error, void* user_data) {
    auto* self = static_cast<H2TestPing*>(user_data);
    self->rtt = rtt_ns;
    self->error = error;
    ++self->completions;
  }
};

// Letting go of the last hold while a stream waits for its answer shuts the connection down: the
// stream completes with ZYL_ERROR_HTTP_CONNECTION_CLOSED at once, not when the peer closes.
TEST_F(H2ClientConnectionTest, ReleasingTheLastHoldCompletesOpenStreams) {
  auto channel = Open();
  Handshake(*channel);
  StreamRecord record(&channel->signal);
  TestMessage request = TestMessage::Request("GET", "/index", {{"Host", "example.test"}});
  Start(*channel, record, request);
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
  zyl_http_connection_release(channel->connection);
  // The hold was given up on the line above, so the pointer must not be used or released again.
  // The stream has its own hold, released at the end.
  channel->connection = nullptr;
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
  EXPECT_TRUE(channel->WaitForShutdown());
  // Last stream id 0, since the server opened no streams, and code 0, because letting go is an
  // orderly end.
  EXPECT_TRUE(WaitForLine(*channel, "goaway 0 0 "));
  zyl_http_stream_release(record.stream);
}

// A ping ends in one of three ways: refused at the call, acknowledged with a round trip time, or
// failed because the connection closed first.
TEST_F(H2ClientConnectionTest, PingsAcknowledgedMismatchedAndPendingAtClose) {
  auto channel = Open();
  Handshake(*channel);
  const std::string opaque = "12345678";
  zyl_byte_cursor data = http_test::CursorOf(opaque);
  // Ping data must be exactly 8 bytes. Using the same pointer with length 7 changes nothing but
  // the length.
  zyl_byte_cursor short_data = {7, data.ptr};
  H2TestPing refused;
  EXPECT_EQ(zyl_http2_connection_ping(channel->connection, &short_data, H2TestPing::OnComplete, &refused), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  H2TestPing answered;
  ASSERT_EQ(zyl_http2_connection_ping(channel->connection, &data, H2TestPing::OnComplete, &answered), 0);
  ASSERT_TRUE(WaitForLine(*channel, "ping 12345678"));
  // An acknowledgement has to repeat the 8 bytes of the ping, which is how it is matched.
  channel->Send(H2TestText(Frame(ZYL_H2_FRAME_T_PING, ZYL_H2_FRAME_F_ACK, 0, Bytes(opaque.begin(), opaque.end()))));
  ASSERT_TRUE(channel->signal.Wait([&] { return answered.completions == 1; }));
  EXPECT_EQ(answered.error, 0);
  EXPECT_GT(answered.rtt.load(), 0u);
  // The peer's PING is answered.
  channel->Send(H2TestText(Frame(ZYL_H2_FRAME_T_PING, 0, 0, Bytes(opaque.begin(), opaque.end()))));
  ASSERT_TRUE(WaitForLine(*channel, "ping_ack 12345678"));
  // A ping still unanswered at close fails with the closed connection.
  H2TestPing pending;
  ASSERT_EQ(zyl_http2_connection_ping(channel->connection, nullptr, H2TestPing::OnComplete, &pending), 0);
  // Passing null for the data sends eight zero bytes. The length is given explicitly because a
  // string literal would end at the first zero.
  ASSERT_TRUE(WaitForLine(*channel, std::string("ping ") + std::string(8, '\0')));
  zyl_http_connection_close(channel->connection);
  ASSERT_TRUE(channel->WaitForShutdown());
  EXPECT_TRUE(channel->signal.Wait([&] { return pending.completions == 1; }));
  EXPECT_EQ(pending.error, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
  EXPECT_TRUE(WaitForLine(*channel, "goaway 0 0 "));
  // Preset to 9 so that the zeros checked below must have been written by the call.
  uint32_t code = 9;
  uint32_t last_id = 9;
  EXPECT_EQ(zyl_http2_connection_get_sent_goaway(channel->connection, &code, &last_id), 0);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(last_id, 0u);
}

// An acknowledgement with other bytes than the pending ping is a protocol error for the whole
// connection. The waiting ping fails with that same error, not with the general closed error.
TEST_F(H2ClientConnectionTest, MismatchedPingAckEndsTheConnection) {
  auto channel = Open();
  Handshake(*channel);
  const std::string opaque = "abcdefgh";
  zyl_byte_cursor data = http_test::CursorOf(opaque);
  H2TestPing ping;
  ASSERT_EQ(zyl_http2_connection_ping(channel->connection, &data, H2TestPing::OnComplete, &ping), 0);
  ASSERT_TRUE(WaitForLine(*channel, "ping abcdefgh"));
  channel->Send(H2TestText(Frame(ZYL_H2_FRAME_T_PING, ZYL_H2_FRAME_F_ACK, 0, Bytes(8, 'z'))));
  ASSERT_TRUE(channel->signal.Wait([&] { return ping.completions == 1; }));
  EXPECT_EQ(ping.error, ZYL_ERROR_HTTP_PROTOCOL_ERROR);
  EXPECT_TRUE(WaitForLine(*channel, "goaway 0 1 "));
  EXPECT_TRUE(channel->WaitForShutdown());
}

// GOAWAY names the last stream the peer will handle. Streams above it complete at once with an
// error, those up to it run on, and no new requests are accepted while the connection stays open
// for the rest.
TEST_F(H2ClientConnectionTest, GoawayCompletesStreamsPastTheLastId) {
  auto channel = Open();
  Handshake(*channel);
  StreamRecord first(&channel->signal);
  StreamRecord second(&channel->signal);
  TestMessage request = TestMessage::Request("GET", "/g", {{"Host", "h"}});
  zyl_http_stream* one = Start(*channel, first, request);
  zyl_http_stream* three = Start(*channel, second, request);
  // Both requests must be written before the GOAWAY, so that stream 3 is really in flight when the
  // peer rules it out. Stream 1 went first.
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 3"));
  // The payload is the last stream id, 1, followed by the error code, 0.
  channel->Send(H2TestText(Frame(ZYL_H2_FRAME_T_GOAWAY, 0, 0, Join({Be32(1), Be32(0)}))));
  ASSERT_TRUE(second.WaitForCompletion());
  EXPECT_EQ(second.error, ZYL_ERROR_HTTP_GOAWAY_RECEIVED);
  EXPECT_FALSE(zyl_http_connection_new_requests_allowed(channel->connection));
  EXPECT_TRUE(zyl_http_connection_is_open(channel->connection));
  uint32_t code = 9;
  uint32_t last_id = 0;
  EXPECT_EQ(zyl_http2_connection_get_received_goaway(channel->connection, &code, &last_id), 0);
  EXPECT_EQ(last_id, 1u);
  // Stream 1 goes on; a later GOAWAY may not raise the last id.
  channel->Send(H2TestText(H2TestResponseHeaders(1, "", true)));
  ASSERT_TRUE(first.WaitForCompletion());
  EXPECT_EQ(first.error, 0);
  // Raising the last id from 1 to 3 would take back a promise, since stream 3 was already reported
  // as failed. The client answers with GOAWAY code 1.
  channel->Send(H2TestText(Frame(ZYL_H2_FRAME_T_GOAWAY, 0, 0, Join({Be32(3), Be32(0)}))));
  EXPECT_TRUE(WaitForLine(*channel, "goaway 0 1 "));
  zyl_http_stream_release(one);
  zyl_http_stream_release(three);
}

// The limit is applied after activation: activating the second stream returns 0, and the refusal
// arrives through its completion callback.
TEST_F(H2ClientConnectionTest, PeerStreamLimitRefusesTheSecondStream) {
  auto channel = Open();
  Handshake(*channel, Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(ZYL_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1)));
  zyl_http2_setting remote[6];
  // Until the peer's SETTINGS are handled the limit is 4294967295 and both streams would be
  // admitted, so the test waits to see the new value.
  ASSERT_TRUE(channel->signal.Wait([&] {
    zyl_http2_connection_get_remote_settings(channel->connection, remote);
    return remote[2].value == 1;
  }));
  StreamRecord first(&channel->signal);
  StreamRecord second(&channel->signal);
  TestMessage request = TestMessage::Request("GET", "/l", {{"Host", "h"}});
  zyl_http_stream* one = Start(*channel, first, request);
  zyl_http_stream* three = Start(*channel, second, request);
  ASSERT_TRUE(second.WaitForCompletion());
  EXPECT_EQ(second.error, ZYL_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED);
  // Stream 1 holds the one place allowed and is not disturbed by the refusal.
  channel->Send(H2TestText(H2TestResponseHeaders(1, "", true)));
  ASSERT_TRUE(first.WaitForCompletion());
  EXPECT_EQ(first.error, 0);
  zyl_http_stream_release(one);
  zyl_http_stream_release(three);
}

// A stream activated while the connection's task is already scheduled can be refused and
// completed by the loop before its activation returns. Activation must finish its own writes
// (the connection's reference, the id in the metrics) before it hands the stream over: the loop
// is held until both activations returned (ThreadSanitizer then sees any write made after the
// hand-over), and the refused stream is completed in the task at once.
TEST_F(H2ClientConnectionTest, AStreamRefusedAtAdmissionWasWhollyActivatedFirst) {
  auto channel = Open();
  Handshake(*channel, Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0,
                            Setting(ZYL_HTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 1)));
  zyl_http2_setting remote[6];
  ASSERT_TRUE(channel->signal.Wait([&] {
    zyl_http2_connection_get_remote_settings(channel->connection, remote);
    return remote[2].value == 1;
  }));
  // The loop holds: the first activation schedules the connection's task, the second finds it
  // scheduled.
  http_test::LoopHold hold;
  ASSERT_TRUE(hold.Hold(channel->loop()));
  StreamRecord first(&channel->signal);
  StreamRecord second(&channel->signal);
  TestMessage request = TestMessage::Request("GET", "/l", {{"Host", "h"}});
  zyl_http_stream* one = Start(*channel, first, request);
  // Built by hand because Start has no way to add the metrics callback.
  zyl_http_make_request_options options = second.RequestOptions(request.get());
  options.on_metrics = StreamRecord::OnMetrics;
  zyl_http_stream* three = zyl_http_connection_make_request(channel->connection, &options);
  ASSERT_NE(three, nullptr);
  ASSERT_EQ(zyl_http_stream_activate(three), 0);
  // Up to here the loop could not run, so both streams are handled in one run of the task, after
  // both activations have returned.
  hold.Release();

  ASSERT_TRUE(second.WaitForCompletion());
  EXPECT_EQ(second.error, ZYL_ERROR_HTTP_MAX_CONCURRENT_STREAMS_EXCEEDED);
  // The id was given at activation, so it is 3 in the metrics and on the stream although no frame
  // for it was admitted.
  EXPECT_EQ(second.metrics_stream_id, 3u);
  EXPECT_EQ(zyl_http_stream_get_id(three), 3u);
  channel->Send(H2TestText(H2TestResponseHeaders(1, "", true)));
  ASSERT_TRUE(first.WaitForCompletion());
  EXPECT_EQ(first.error, 0);
  zyl_http_stream_release(one);
  zyl_http_stream_release(three);
}

// Each SETTINGS acknowledgement confirms the oldest change still waiting. Two changes are sent and
// one is acknowledged, so the first applies and the second fails when the connection closes.
TEST_F(H2ClientConnectionTest, SettingsChangesApplyWhenAcknowledgedInOrder) {
  auto channel = Open();
  Handshake(*channel);
  // With the handshake's acknowledgement used up, the next one belongs to the first change below.
  ASSERT_TRUE(channel->signal.Wait([&] { return initial_settings_acked_ != 0; }));
  struct Done {
    // Counts successful callbacks. first and second are -1 until called, then hold their position
    // in that order, or -2 after an error.
    std::atomic<int> order{0};
    std::atomic<int> first{-1};
    std::atomic<int> second{-1};
  } done;
  const zyl_http2_setting first[] = {{ZYL_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 1000}};
  const zyl_http2_setting second[] = {{ZYL_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 2000}};
  auto on_first = [](zyl_http_connection*, int error, void* user_data) {
    auto* d = static_cast<Done*>(user_data);
    d->first = error == 0 ? ++d->order : -2;
  };
  auto on_second = [](zyl_http_connection*, int error, void* user_data) {
    auto* d = static_cast<Done*>(user_data);
    d->second = error == 0 ? ++d->order : -2;
  };
  // A null array with a count of 1 is refused at the call, and the callback does not run.
  EXPECT_EQ(zyl_http2_connection_change_settings(channel->connection, nullptr, 1, on_first, &done), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(zyl_http2_connection_change_settings(channel->connection, first, 1, on_first, &done), 0);
  ASSERT_EQ(zyl_http2_connection_change_settings(channel->connection, second, 1, on_second, &done), 0);
  // Id 6 is the header list size. Seeing the second change written means both are outstanding
  // before the single acknowledgement is sent.
  ASSERT_TRUE(WaitForLine(*channel, "settings 6=2000"));
  channel->Send(H2TestText(H2TestSettingsAck()));
  ASSERT_TRUE(channel->signal.Wait([&] { return done.first != -1; }));
  zyl_http2_setting local[6];
  zyl_http2_connection_get_local_settings(channel->connection, local);
  // 1000, not 2000: a change already sent but not acknowledged has no effect yet.
  EXPECT_EQ(local[5].value, 1000u);
  EXPECT_EQ(done.second, -1);
  // The second is still unacknowledged at close.
  zyl_http_connection_close(channel->connection);
  // Also needed for lifetime: done is destroyed before the channel, so the last callback should
  // have run before the test returns.
  ASSERT_TRUE(channel->signal.Wait([&] { return done.second != -1; }));
  EXPECT_EQ(done.first, 1);
  EXPECT_EQ(done.second, -2);
}

// Requests, window updates, settings changes and pings from several threads at once.
TEST_F(H2ClientConnectionTest, UserOperationsFromOtherThreadsDuringTraffic) {
  std::vector<zyl_http2_setting> none;
  // Manual window control, so the connection writes no updates of its own and the count of
  // "window_update 0 1000" lines comes from the threads alone.
  auto channel = Open(true, none);
  Handshake(*channel);
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<StreamRecord>> records;
  for (int i = 0; i < kThreads; ++i) records.push_back(std::make_unique<StreamRecord>(&channel->signal));
  TestMessage request = TestMessage::Request("GET", "/t", {{"Host", "h"}});
  std::vector<zyl_http_stream*> streams(kThreads, nullptr);
  // Sized at once, because the atomics inside cannot be moved and the connection keeps pointers to
  // the elements.
  std::vector<H2TestPing> pings(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, and each thread writes only its own slots of streams and
    // pings, so the vectors need no lock.
    threads.emplace_back([&, i] {
      streams[i] = Start(*channel, *records[i], request);
      zyl_http2_connection_update_window(channel->connection, 1000);
      const zyl_http2_setting setting = {ZYL_HTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, 5000u + i};
      EXPECT_EQ(zyl_http2_connection_change_settings(channel->connection, &setting, 1, nullptr, nullptr), 0);
      EXPECT_EQ(zyl_http2_connection_ping(channel->connection, nullptr, H2TestPing::OnComplete, &pings[i]), 0);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    // Four requests get the ids 1, 3, 5 and 7, but which thread gets which is open. That is why
    // the streams are answered by id and every record expects the same result.
    ASSERT_TRUE(WaitForLine(*channel, "end_stream " + std::to_string(2 * i + 1)));
  }
  // Each thread's window update is queued apart from its stream, so it may be written after
  // every stream has ended.
  ASSERT_TRUE(WaitForLines(*channel, "window_update 0 1000", kThreads));
  const auto lines = WrittenLines(*channel);
  EXPECT_EQ(CountLines(lines, "window_update 0 1000"), static_cast<size_t>(kThreads));
  for (int i = 0; i < kThreads; ++i) {
    channel->Send(H2TestText(H2TestResponseHeaders(2 * i + 1, "", true)));
  }
  for (auto& record : records) {
    ASSERT_TRUE(record->WaitForCompletion());
    EXPECT_EQ(record->error, 0);
  }
  // Pings and settings still pending fail at close.
  zyl_http_connection_close(channel->connection);
  // The peer answers no ping in this test, so all of them are still waiting at close. Waiting here
  // also keeps the callbacks from outliving the vector.
  for (auto& ping : pings) {
    ASSERT_TRUE(channel->signal.Wait([&] { return ping.completions == 1; }));
    EXPECT_EQ(ping.error, ZYL_ERROR_HTTP_CONNECTION_CLOSED);
  }
  for (zyl_http_stream* stream : streams) zyl_http_stream_release(stream);
}

// Two large bodies ready at the same time must take turns frame by frame, so that one upload
// cannot hold up the other.
TEST_F(H2ClientConnectionTest, OnePassSharesDataAmongStreams) {
  auto channel = Open();
  // Window must not be what makes the streams alternate. Each stream may send 1048576 bytes, and
  // the connection update below adds as much to the initial 65535, enough for the 80000 bytes of
  // both bodies.
  Handshake(*channel, Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, Setting(ZYL_HTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20)));
  channel->Send(H2TestText(H2TestWindowUpdate(0, 1 << 20)));
  ASSERT_TRUE(channel->signal.Wait([&] { return channel->peer.write_messages >= 3; }));
  StreamRecord first(&channel->signal);
  StreamRecord second(&channel->signal);
  const TestMessage one = TestMessage::Request("POST", "/a", {{"Host", "h"}}, std::string(40000, '1'));
  const TestMessage three = TestMessage::Request("POST", "/b", {{"Host", "h"}}, std::string(40000, '3'));
  // Both activations reach the connection in one run of its task, so one pass sees both.
  zyl_http_make_request_options a = first.RequestOptions(one.get());
  zyl_http_make_request_options b = second.RequestOptions(three.get());
  zyl_http_stream* streams[2] = {nullptr, nullptr};
  // Running on the loop's own thread keeps the connection's task from starting between the two
  // activations.
  http_test::RunOnLoop(channel->loop(), [&] {
    streams[0] = zyl_http_connection_make_request(channel->connection, &a);
    streams[1] = zyl_http_connection_make_request(channel->connection, &b);
    zyl_http_stream_activate(streams[0]);
    zyl_http_stream_activate(streams[1]);
  });
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 3"));
  ASSERT_TRUE(WaitForLine(*channel, "end_stream 1"));
  std::vector<std::string> order;
  for (const std::string& line : WrittenLines(*channel)) {
    // "data_begin " is 11 characters long, so the character at index 11 is the stream id. One
    // digit is enough for streams 1 and 3.
    if (line.rfind("data_begin", 0) == 0) order.push_back(line.substr(11, 1));
  }
  // At 16384 bytes per frame, 40000 bytes take at least three frames per stream, so the first four
  // frames fall where both still have data. The check also guards the iterator range below.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4), (std::vector<std::string>{"1", "3", "1", "3"}));
  channel->Send(H2TestText(Join({H2TestResponseHeaders(1, "", true), H2TestResponseHeaders(3, "", true)})));
  ASSERT_TRUE(first.WaitForCompletion());
  ASSERT_TRUE(second.WaitForCompletion());
  for (zyl_http_stream* stream : streams) zyl_http_stream_release(stream);
}

TEST_F(H2ClientConnectionTest, StreamWindowUpdatesUnderManualWindowManagement) {
  // The channel is built here because Open does not turn on manual window management for streams.
  MemoryChannelConfig config;
  config.http2 = true;
  config.manual_window_management = true;
  MemoryChannel channel(config);
  Handshake(channel);
  StreamRecord record(&channel.signal);
  const TestMessage request = TestMessage::Request("GET", "/w", {{"Host", "h"}});
  zyl_http_make_request_options options = record.RequestOptions(request.get());
  zyl_http_stream* stream = zyl_http_connection_make_request(channel.connection, &options);
  ASSERT_NE(stream, nullptr);
  // Not yet activated: refused before any sum is looked at.
  zyl_raise_error(0);
  // The call returns nothing, so a refusal shows only in the last error, which is cleared first to
  // keep an older value from passing the check. The refused call leaves the stream usable:
  // activation below succeeds.
  zyl_http_stream_update_window(stream, 0x7FFFFFFF);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_STATE);
  ASSERT_EQ(zyl_http_stream_activate(stream), 0);
  ASSERT_TRUE(WaitForLine(channel, "end_stream 1"));
  zyl_http_stream_update_window(stream, 1000);
  ASSERT_TRUE(WaitForLine(channel, "window_update 1 1000"));
  // The window already holds 65535 + 1000: this increment would take it past 2^31 - 1.
  zyl_http_stream_update_window(stream, 0x7FFFFFFF - 65535);
  // 65535 + 1000 + 2147418112 = 2147484647, which is 1000 past the maximum. The increment is not
  // sent; the stream fails and is reset with code 2, an internal error, because the mistake is on
  // our side.
  ASSERT_TRUE(record.WaitForCompletion());
  EXPECT_EQ(record.error, ZYL_ERROR_OVERFLOW_DETECTED);
  EXPECT_TRUE(WaitForLine(channel, "rst_stream 1 2"));
  zyl_http_stream_release(stream);
}

// The same limit as for a stream, with a harder result: a connection window that would overflow
// ends the whole connection.
TEST_F(H2ClientConnectionTest, ConnectionWindowIncrementsAreCheckedAgainstTheWindowItHolds) {
  auto channel = Open(true);
  Handshake(*channel);
  zyl_http2_connection_update_window(channel->connection, 0x7FFFFFFF - 65535);  // exactly to the maximum
  ASSERT_TRUE(WaitForLine(*channel, "window_update 0 " + std::to_string(0x7FFFFFFF - 65535)));
  EXPECT_TRUE(zyl_http_connection_is_open(channel->connection));
  // The window stands at exactly 2147483647, so even an increment of 1 is too much.
  zyl_http2_connection_update_window(channel->connection, 1);
  ASSERT_TRUE(channel->WaitForShutdown());
  EXPECT_EQ(channel->shutdown_error, ZYL_ERROR_OVERFLOW_DETECTED);
}

// The server side: no preface of its own, the client's preface required, and a request (which this
// connection does not serve) answered with GOAWAY INTERNAL_ERROR.
class H2ServerConnectionTest : public http_test::HttpLibraryTest {
 protected:
  // The flags are the reverse of those in the client fixture, as the bytes now come from a server.
  // It reads peer.written directly and so belongs inside a wait, like LinesSoFar.
  static std::vector<std::string> ServerLines(MemoryChannel& channel) {
    const std::string written = channel.peer.written;
    h2_test::RecordingDecoder decoder(false, true);
    decoder.Feed(Bytes(written.begin(), written.end()));
    return decoder.Lines();
  }
  static bool WaitForServerLine(MemoryChannel& channel, const std::string& line) {
    return channel.signal.Wait([&] {
      const auto lines = ServerLines(channel);
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  std::unique_ptr<MemoryChannel> OpenServer() {
    MemoryChannelConfig config;
    config.is_server = true;
    config.http2 = true;
    config.http2_options = &options_;
    // Returning null declines to create a stream for an incoming request.
    config.on_incoming_request = [](zyl_http_connection*, void*) -> zyl_http_stream* { return nullptr; };
    return std::make_unique<MemoryChannel>(config);
  }
  zyl_h2_connection_options options_{};
};

TEST_F(H2ServerConnectionTest, WritesNoPrefaceAndEndsTheConnectionOnRequests) {
  struct Case {
    const char* name;
    std::string client_bytes;
    std::string goaway;
  };
  // A well-behaved client opening: the preface followed by a SETTINGS frame, which may be empty.
  const std::string preface = std::string(kH2TestPreface) + H2TestText(h2_test::EmptySettings());
  // The block encodes GET, scheme http and path "/" as static entries 0x82, 0x86 and 0x84, then
  // :authority as a literal: 0x41 for the name, 0x01 for the length, and "h".
  const Bytes request_headers = Frame(ZYL_H2_FRAME_T_HEADERS, ZYL_H2_FRAME_F_END_HEADERS | ZYL_H2_FRAME_F_END_STREAM,
                                      1, {0x82, 0x86, 0x84, 0x41, 0x01, 'h'});
  // The request is valid but not served, which gives code 2. An HTTP/1.1 request line in place of
  // the preface is the client's error and gives code 1. The last id is 0 in both, so the client
  // knows its request was not handled.
  const std::vector<Case> cases = {
      {"a request", preface + H2TestText(request_headers), "goaway 0 2 "},
      {"no preface", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "goaway 0 1 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto channel = OpenServer();
    ASSERT_TRUE(WaitForServerLine(*channel, "settings"));
    // rfind with position 0 returns 0 only if the output starts with the preface text, so any
    // other result shows that the server did not write one.
    EXPECT_NE(channel->Written().rfind("PRI * HTTP/2.0", 0), 0u);
    channel->Send(c.client_bytes);
    EXPECT_TRUE(WaitForServerLine(*channel, c.goaway));
    EXPECT_TRUE(channel->WaitForShutdown());
  }
}

// Checks the ordering rule of the frame queue: acknowledgements overtake waiting frames but may
// not cut into a frame that is partly written, and among themselves they keep their order.
TEST(H2FrameQueueTest, PingAcknowledgementsGoRightAfterTheFrameInProgress) {
  // A zeroed connection is enough here, as the test sets up just the queue and the frame in
  // progress. No loop or channel takes part.
  zyl_h2_connection connection{};
  zyl_list_init(&connection.thread_data.frame_queue);
  zyl_allocator* allocator = zyl_default_allocator();
  const uint8_t opaque[8] = {};
  zyl_h2_frame* headers = zyl_h2_frame_create_window_update(allocator, 1, 1);  // stands for a half-written frame
  zyl_h2_frame* ordinary = zyl_h2_frame_create_rst_stream(allocator, 3, 0);
  zyl_h2_frame* ack_one = zyl_h2_frame_create_ping(allocator, true, opaque);
  zyl_h2_frame* ack_two = zyl_h2_frame_create_ping(allocator, true, opaque);
  zyl_h2_connection_enqueue_frame(&connection, headers);
  zyl_h2_connection_enqueue_frame(&connection, ordinary);
  // The frame in progress stays at the head of the queue while it is being written. Without this
  // mark the acknowledgements would have no frame to stay behind.
  connection.thread_data.frame_in_progress = headers;
  zyl_h2_connection_enqueue_frame(&connection, ack_one);
  zyl_h2_connection_enqueue_frame(&connection, ack_two);
  std::vector<zyl_h2_frame*> order;
  while (!zyl_list_empty(&connection.thread_data.frame_queue)) {
    zyl_h2_frame* frame = ZYL_CONTAINER_OF(zyl_list_front(&connection.thread_data.frame_queue), zyl_h2_frame, node);
    // Unlinked before the loop looks at the front again, and before the frame is freed; the list
    // node is part of the frame itself.
    zyl_list_remove(&frame->node);
    order.push_back(frame);
  }
  EXPECT_EQ(order, (std::vector<zyl_h2_frame*>{headers, ack_one, ack_two, ordinary}));
  // Nothing ever sent these frames, so the test still owns them.
  for (zyl_h2_frame* frame : order) zyl_h2_frame_free(frame);
}

// Readings are in nanoseconds and the counter is in milliseconds. Part of a millisecond is
// dropped, so 1500000 adds 1. In the third case 2003000000 ns adds 2003 to a counter of 1, giving
// 2004. The last case would run past 64 bits and stops at the maximum instead of wrapping.
TEST(H2ElapsedTest, MillisecondsBetweenTwoClockReadings) {
  struct Case {
    uint64_t start, end, before, after;
  };
  const Case cases[] = {
      {100, 100, 7, 0},                          // an unchanged clock resets the counter
      {0, 1500000, 0, 1},
      {5, 5 + 2000000000ull + 3000000, 1, 2004},  // whole seconds and the rest
      {0, UINT64_MAX, UINT64_MAX - 1, UINT64_MAX},  // saturates
  };
  for (const Case& c : cases) {
    // The helper updates the counter in place, so it works on a copy and the table stays constant.
    uint64_t counter = c.before;
    zyl_h2_add_elapsed_ms(c.start, c.end, &counter);
    EXPECT_EQ(counter, c.after) << c.start << " " << c.end;
  }
}

}  // namespace
