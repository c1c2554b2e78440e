// Reading a page of an object listing (1,000 entries): the XML parse alone, the model's read of
// an already parsed document alone, and the two together as the operation body does them. The
// read's share is read / (parse + read).
#include <benchmark/benchmark.h>

#include <string>

#include "sdk/clients/brelk/model/list_objects_v2_result.h"
#include "sdk/core/utils/xml/xml_document.h"
#include "support/bench_checks.h"

namespace {

// Both reading benchmarks compare the number of contents with this value. The document's KeyCount
// and MaxKeys are literal text, so changing this number means changing those too.
constexpr int kBrelkListingBenchEntries = 1000;

using BrelkListingBenchReply = Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>;

// The text is built once, on the first call, and shared by reference. The callers ask for it
// before their timed loops, so building it is not measured.
const std::string& BrelkListingBenchDocument() {
  static const std::string document = [] {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>results</Name>"
        "<Prefix>query/</Prefix><KeyCount>1000</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>"
        "<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>";
    for (int i = 0; i < kBrelkListingBenchEntries; ++i) {
      // The number makes each key and ETag distinct. Sizes start at 8589934592, which is 2^33, so
      // they do not fit in 32 bits: entry 999 has size 8589935591.
      const std::string n = std::to_string(i);
      text += "<Contents><Key>query/2026/12/16/result-" + n + ".csv</Key>"
              "<LastModified>2026-12-16T03:04:05.000Z</LastModified>"
              "<ETag>&quot;70ee1738b6b21e2c8a43f3a5ab0eee71-" + n + "&quot;</ETag>"
              "<ChecksumAlgorithm>CRC32</ChecksumAlgorithm><Size>" + std::to_string(8589934592LL + i) + "</Size>"
              "<StorageClass>STANDARD</StorageClass>"
              "<Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea54ba06a</ID>"
              "<DisplayName>owner</DisplayName></Owner></Contents>";
    }
    return text + "</ListBucketResult>";
  }();
  return document;
}

void BM_BrelkListingParseAlone(benchmark::State& state) {
  const std::string& text = BrelkListingBenchDocument();
  for (auto _ : state) {
    // The reply, with its one-header map, is built and destroyed in each pass, so that small cost
    // is counted with the parse.
    const BrelkListingBenchReply reply(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(text),
                                       {{"x-qor-request-id", "rid"}});
    if (BenchFailed(state, !reply.GetPayload().WasParseSuccessful(), "the listing did not parse")) {
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_BrelkListingParseAlone)->Unit(benchmark::kMicrosecond);

void BM_BrelkListingReadAlone(benchmark::State& state) {
  // Parsing happens once, before timing starts, and every pass reads the same const reply. There
  // is no separate parse check here; the entry count is the only test of the result.
  const BrelkListingBenchReply reply(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(BrelkListingBenchDocument()),
                                     {{"x-qor-request-id", "rid"}});
  for (auto _ : state) {
    const Zyl::Brelk::Model::ListObjectsV2Result result(reply);
    if (BenchFailed(state, result.GetContents().size() != kBrelkListingBenchEntries,
                    "the listing read short")) {
      break;
    }
  }
}
BENCHMARK(BM_BrelkListingReadAlone)->Unit(benchmark::kMicrosecond);

// Parse and read share one pass here, so the time also covers destroying both the reply and the
// result. No byte rate is set, so compare the times with the two benchmarks above.
void BM_BrelkListingParseAndRead(benchmark::State& state) {
  const std::string& text = BrelkListingBenchDocument();
  for (auto _ : state) {
    const BrelkListingBenchReply reply(Zyl::Utils::Xml::XmlDocument::CreateFromXmlString(text),
                                       {{"x-qor-request-id", "rid"}});
    const Zyl::Brelk::Model::ListObjectsV2Result result(reply);
    if (BenchFailed(state, result.GetContents().size() != kBrelkListingBenchEntries,
                    "the listing read short")) {
      break;
    }
  }
}
BENCHMARK(BM_BrelkListingParseAndRead)->Unit(benchmark::kMicrosecond);

}  // namespace
