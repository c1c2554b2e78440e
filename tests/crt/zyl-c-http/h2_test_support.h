/*
 * Builds HTTP/2 frames octet by octet and runs them through a decoder, turning each callback into
 * one line of text. A test joins frames into one input, hands it to Feed whole or in pieces, and
 * compares Lines with the list it expects. Each callback goes through Record, which finds its
 * RecordingDecoder through the userdata pointer, so the object must stay at one address while its
 * decoder lives. Lines pile up across Feed calls, and JoinDataRuns evens out data that arrived in
 * different splits.
 */
#pragma once
// What the HTTP/2 frame tests share: raw frames built by hand, and a decoder whose callbacks
// write one line each, so that whole runs of callbacks compare as lists.

#include <zyl/common/allocator.h>
#include <zyl/http/h2_decoder.h>
#include <zyl/http/h2_frames.h>

#include <cstdint>
#include <string>
#include <vector>

namespace h2_test {

using Bytes = std::vector<uint8_t>;

// The frame header is nine octets, big-endian: a 24-bit payload length, type, flags and a 32-bit
// stream field. Five octets of payload on stream 1 begin with 00 00 05 and close the header with
// 00 00 00 01. Nothing is checked here, so a test can also build frames that a correct peer would
// not send.
inline Bytes Frame(uint8_t type, uint8_t flags, uint32_t stream_id, const Bytes& payload) {
  Bytes frame = {static_cast<uint8_t>(payload.size() >> 16), static_cast<uint8_t>(payload.size() >> 8),
                 static_cast<uint8_t>(payload.size()), type, flags,
                 static_cast<uint8_t>(stream_id >> 24), static_cast<uint8_t>(stream_id >> 16),
                 static_cast<uint8_t>(stream_id >> 8), static_cast<uint8_t>(stream_id)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

inline Bytes Be32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// One SETTINGS entry is six octets, a 16-bit id and a 32-bit value: id 4 with value 65535 gives 00
// 04 00 00 ff ff. Joined entries make up the payload of one frame.
inline Bytes Setting(uint16_t id, uint32_t value) {
  Bytes entry = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
  const Bytes v = Be32(value);
  entry.insert(entry.end(), v.begin(), v.end());
  return entry;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// HTTP/2 wants a SETTINGS frame first from each peer, and this is the shortest one: nine octets,
// no flags, stream 0. It is built on the first call and then shared.
inline const Bytes& EmptySettings() {
  static const Bytes settings = Frame(ZYL_H2_FRAME_T_SETTINGS, 0, 0, {});
  return settings;
}

// A decoder over recording callbacks. `fail_on` names a callback that fails with CANCEL.
class RecordingDecoder {
 public:
  explicit RecordingDecoder(bool is_server = false, bool skip_preface = true,
                            std::string fail_on = "")
      : fail_on_(std::move(fail_on)) {
    zyl_h2_decoder_params params = {};
    params.alloc = zyl_default_allocator();
    params.vtable = &kCallbacks;
    params.userdata = this;
    params.logging_id = this;
    params.is_server = is_server;
    params.skip_connection_preface = skip_preface;
    decoder_ = zyl_h2_decoder_create(&params);
  }
  ~RecordingDecoder() { zyl_h2_decoder_destroy(decoder_); }
  // The decoder holds this object's address as userdata. A copy would share the decoder, its
  // callbacks would still write to the first object, and both destructors would destroy it.
  RecordingDecoder(const RecordingDecoder&) = delete;
  RecordingDecoder& operator=(const RecordingDecoder&) = delete;

  zyl_h2_decoder* get() { return decoder_; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // Feeds the input in pieces of `piece` bytes (0: whole); the first failure, else success.
  zyl_h2_error_pair Feed(const Bytes& input, size_t piece = 0) {
    // Ten octets with a piece of 4 go in as 4, 4 and 2. Empty input returns success without
    // calling the decoder, and after a failure the rest is not fed.
    size_t offset = 0;
    while (offset < input.size()) {
      const size_t take = piece == 0 || input.size() - offset < piece ? input.size() - offset : piece;
      // The copy ends where the piece ends, so a memory checker can notice a read past it. It is
      // gone after this round, so the decoder must save what it still needs from earlier pieces.
      const Bytes chunk(input.begin() + offset, input.begin() + offset + take);  // exact size
      offset += take;
      zyl_byte_cursor cursor = zyl_byte_cursor_from_array(chunk.data(), chunk.size());
      const zyl_h2_error_pair result = zyl_h2_decoder_decode(decoder_, &cursor);
      if (zyl_h2_error_pair_is_failure(result)) return result;
      // A successful call must use up its whole piece. Anything left becomes a line of its own,
      // which makes the comparison of lists fail.
      if (cursor.len != 0) lines_.push_back("input left over");
    }
    return zyl_h2_error_pair_success();
  }

 private:
  static RecordingDecoder* Self(void* userdata) { return static_cast<RecordingDecoder*>(userdata); }
  static std::string Text(zyl_byte_cursor cursor) {
    // Copying by length keeps zero octets inside the text and frees the line from the cursor's
    // lifetime.
    return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
  }
  static zyl_h2_error_pair Record(void* userdata, const std::string& name, const std::string& line) {
    RecordingDecoder* self = Self(userdata);
    // The line goes in before the failure is decided, so a callback told to fail still shows in
    // the list.
    self->lines_.push_back(line);
    if (name == self->fail_on_) return zyl_h2_error_pair_from_http2_code(ZYL_HTTP2_ERR_CANCEL);
    return zyl_h2_error_pair_success();
  }
  // Enums and narrow integers widen to uint64_t on the way in, so they print as decimal numbers.
  static std::string N(uint64_t value) { return std::to_string(value); }

  // The initialisers fill the table by position, so their order must follow the fields of
  // zyl_h2_decoder_callbacks. The lambdas capture nothing, which lets them convert to function
  // pointers, and all state comes in through `u`.
  static constexpr zyl_h2_decoder_callbacks kCallbacks = {
      [](uint32_t id, void* u) { return Record(u, "on_headers_begin", "headers_begin " + N(id)); },
      [](uint32_t id, const zyl_http_header* h, zyl_http_header_name e, zyl_http_header_block b,
         void* u) {
        return Record(u, "on_headers_i",
                      "header " + N(id) + " " + Text(h->name) + ": " + Text(h->value) + " (name " +
                          N(e) + ", block " + N(b) + ", hint " + N(h->compression) + ")");
      },
      [](uint32_t id, bool malformed, zyl_http_header_block b, void* u) {
        return Record(u, "on_headers_end",
                      "headers_end " + N(id) + (malformed ? " malformed" : "") + " block " + N(b));
      },
      [](uint32_t id, uint32_t promised, void* u) {
        return Record(u, "on_push_promise_begin", "push_promise_begin " + N(id) + " " + N(promised));
      },
      [](uint32_t id, const zyl_http_header* h, zyl_http_header_name e, void* u) {
        return Record(u, "on_push_promise_i",
                      "promise_header " + N(id) + " " + Text(h->name) + ": " + Text(h->value) +
                          " (name " + N(e) + ")");
      },
      [](uint32_t id, bool malformed, void* u) {
        return Record(u, "on_push_promise_end",
                      "push_promise_end " + N(id) + (malformed ? " malformed" : ""));
      },
      [](uint32_t id, uint32_t len, uint32_t padding, bool end_stream, void* u) {
        return Record(u, "on_data_begin",
                      "data_begin " + N(id) + " len " + N(len) + " padding " + N(padding) +
                          (end_stream ? " end_stream" : ""));
      },
      [](uint32_t id, zyl_byte_cursor data, void* u) {
        // Runs may split anywhere; the tests join neighbouring runs before comparing.
        return Record(u, "on_data_i", "data " + N(id) + " " + Text(data));
      },
      [](uint32_t id, void* u) { return Record(u, "on_data_end", "data_end " + N(id)); },
      [](uint32_t id, void* u) { return Record(u, "on_end_stream", "end_stream " + N(id)); },
      [](uint32_t id, uint32_t code, void* u) {
        return Record(u, "on_rst_stream", "rst_stream " + N(id) + " " + N(code));
      },
      [](uint8_t data[8], void* u) {
        // The eight octets carry no terminating zero, so the length has to be given.
        return Record(u, "on_ping_ack", "ping_ack " + std::string(reinterpret_cast<char*>(data), 8));
      },
      [](uint8_t data[8], void* u) {
        return Record(u, "on_ping", "ping " + std::string(reinterpret_cast<char*>(data), 8));
      },
      [](void* u) { return Record(u, "on_settings_ack", "settings_ack"); },
      [](const zyl_http2_setting* settings, size_t count, void* u) {
        // Entries keep the order and repeats in which they are delivered, as in "settings 1=0
        // 4=65535". A count of zero leaves the bare word.
        std::string line = "settings";
        for (size_t i = 0; i < count; ++i) {
          line += " " + N(settings[i].id) + "=" + N(settings[i].value);
        }
        return Record(u, "on_settings", line);
      },
      [](uint32_t last, uint32_t code, zyl_byte_cursor debug, void* u) {
        return Record(u, "on_goaway", "goaway " + N(last) + " " + N(code) + " " + Text(debug));
      },
      [](uint32_t id, uint32_t increment, void* u) {
        return Record(u, "on_window_update", "window_update " + N(id) + " " + N(increment));
      },
  };

  zyl_h2_decoder* decoder_ = nullptr;
  std::vector<std::string> lines_;
  std::string fail_on_;
};

// Neighbouring data runs of one stream joined, so splits of the input compare equal.
inline std::vector<std::string> JoinDataRuns(const std::vector<std::string>& lines) {
  std::vector<std::string> joined;
  for (const std::string& line : lines) {
    // The space in "data " keeps data_begin and data_end lines out. A line of another kind between
    // two runs keeps them apart.
    if (!joined.empty() && line.rfind("data ", 0) == 0 && joined.back().rfind("data ", 0) == 0) {
      // The prefix runs through the space after the stream id: 7 characters for "data 1 ab". With
      // "data 1 cd" next, the result is "data 1 abcd". Comparing that last space too keeps stream
      // 1 apart from stream 11, and spaces within the data do no harm.
      const size_t prefix = line.find(' ', 5) + 1;
      if (joined.back().compare(0, prefix, line, 0, prefix) == 0) {
        joined.back() += line.substr(prefix);
        continue;
      }
    }
    joined.push_back(line);
  }
  return joined;
}

}  // namespace h2_test
