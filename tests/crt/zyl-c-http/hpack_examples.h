/*
 * Holds fixed test data for header compression: four sequences, two with plain strings and the
 * same two with Huffman-coded strings. Within a sequence the blocks build on each other, because a
 * later block may refer to table entries that an earlier one stored. A test therefore starts each
 * sequence with an empty table and runs its blocks in order, comparing bytes, table contents and
 * table size after each. A block taken alone must be the first of its sequence.
 */
#pragma once
// The worked header blocks of the header-compression standard: consecutive blocks on one
// connection, the bytes each encodes to, and the dynamic table after it (newest first).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One step of a sequence. The same record serves both directions: headers to hex for an encoder,
// hex to headers for a decoder, with the same table expected on both sides.
struct HpackExampleBlock {
  std::vector<std::pair<std::string, std::string>> headers;
  // Two hex digits for each octet, with no spaces or prefix.
  std::string hex;
  std::vector<std::pair<std::string, std::string>> table;
  size_t table_size;
};

// The settings under which the blocks hold. Both must be in place before the first block, since
// they change the bytes and the evictions.
struct HpackExampleSequence {
  const char* name;
  // Says whether every string literal is Huffman-coded or none is. An encoder that chooses the
  // shorter form by itself must be forced to match.
  bool huffman;
  // The 256 of the response sequences is small enough to force evictions. After the first response
  // block the table holds 222; a new ":status" entry of 7 + 3 + 32 = 42 would make 264, so the
  // oldest entry, also 42, goes and the size is 222 again.
  size_t max_table_size;
  std::vector<HpackExampleBlock> blocks;
};

// The list is built on the first call and shared by reference afterwards. Its order matters to
// callers that pick a sequence by position: index 3 is the Huffman-coded responses, so a new
// sequence belongs at the end.
inline const std::vector<HpackExampleSequence>& HpackExampleSequences() {
  static const std::vector<HpackExampleSequence> sequences = {
      {"Requests", false, 4096, {
          {{{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}},
           "828684410f7777772e6578616d706c652e636f6d",
           {{":authority", "www.example.com"}},
           57},
          {{{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}, {"cache-control", "no-cache"}},
           "828684be58086e6f2d6361636865",
           {{"cache-control", "no-cache"}, {":authority", "www.example.com"}},
           110},
          {{{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"}, {":authority", "www.example.com"}, {"custom-key", "custom-value"}},
           "828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565",
           {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}},
           164},
      }},
      {"HuffmanRequests", true, 4096, {
          {{{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}},
           "828684418cf1e3c2e5f23a6ba0ab90f4ff",
           {{":authority", "www.example.com"}},
           57},
          {{{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}, {"cache-control", "no-cache"}},
           "828684be5886a8eb10649cbf",
           {{"cache-control", "no-cache"}, {":authority", "www.example.com"}},
           110},
          {{{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"}, {":authority", "www.example.com"}, {"custom-key", "custom-value"}},
           "828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf",
           {{"custom-key", "custom-value"}, {"cache-control", "no-cache"}, {":authority", "www.example.com"}},
           164},
      }},
      {"Responses", false, 256, {
          {{{":status", "302"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"location", "https://www.example.com"}},
           "4803333032580770726976617465611d4d6f6e2c203231204f637420323031332032303a31333a323120474d546e1768747470733a2f2f7777772e6578616d706c652e636f6d",
           {{"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"cache-control", "private"}, {":status", "302"}},
           222},
          {{{":status", "307"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"location", "https://www.example.com"}},
           "4803333037c1c0bf",
           {{":status", "307"}, {"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"cache-control", "private"}},
           222},
          {{{":status", "200"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}, {"location", "https://www.example.com"}, {"content-encoding", "gzip"}, {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}},
           "88c1611d4d6f6e2c203231204f637420323031332032303a31333a323220474d54c05a04677a69707738666f6f3d4153444a4b48514b425a584f5157454f50495541585157454f49553b206d61782d6167653d333630303b2076657273696f6e3d31",
           {{"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}, {"content-encoding", "gzip"}, {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}},
           215},
      }},
      {"HuffmanResponses", true, 256, {
          {{{":status", "302"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"location", "https://www.example.com"}},
           "488264025885aec3771a4b6196d07abe941054d444a8200595040b8166e082a62d1bff6e919d29ad171863c78f0b97c8e9ae82ae43d3",
           {{"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"cache-control", "private"}, {":status", "302"}},
           222},
          {{{":status", "307"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"location", "https://www.example.com"}},
           "4883640effc1c0bf",
           {{":status", "307"}, {"location", "https://www.example.com"}, {"date", "Mon, 21 Oct 2013 20:13:21 GMT"}, {"cache-control", "private"}},
           222},
          {{{":status", "200"}, {"cache-control", "private"}, {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}, {"location", "https://www.example.com"}, {"content-encoding", "gzip"}, {"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}},
           "88c16196d07abe941054d444a8200595040b8166e084a62d1bffc05a839bd9ab77ad94e7821dd7f2e6c7b335dfdfcd5b3960d5af27087f3672c1ab270fb5291f9587316065c003ed4ee5b1063d5007",
           {{"set-cookie", "foo=ASDJKHQKBZXOQWEOPIUAXQWEOIU; max-age=3600; version=1"}, {"content-encoding", "gzip"}, {"date", "Mon, 21 Oct 2013 20:13:22 GMT"}},
           215},
      }},
  };
  return sequences;
}
