/*
 * Checks how a region leads to the outputs of a partition, and which partition documents are
 * refused. A lookup uses a listed name first, then the shape of the region, and falls back to the
 * "zyl" partition. The tests cover that whole path on a loaded table, then the shape matching
 * alone, then parsing with its error codes and log lines. Results are compared as JSON text, so
 * the order of the members matters.
 */
#include <zyl/sdkutils/partitions.h>

#include "crt/zyl-c-sdkutils/sdkutils_test_fixture.h"

#include <string>

namespace {

using sdkutils_test::Cur;
using sdkutils_test::Str;

// Three partitions in the shape of the built-in document, one region overriding an output.
const char* const kPartitions = R"({"version":"1.1","partitions":[
  {"id":"zyl","regionRegex":"^(us|eu)\\-\\w+\\-\\d+$",
   "outputs":{"name":"zyl","dnsSuffix":"main.example","supportsFIPS":true},
   "regions":{"us-east-1":{"description":"East"},"zyl-global":{"description":"Global"},
              "us-west-7":{"description":"x","supportsFIPS":false}}},
  {"id":"zyl-cn","outputs":{"name":"zyl-cn","dnsSuffix":"cn.example","supportsFIPS":true},
   "regions":{"cn-north-1":{"description":"North"}}},
  {"id":"zyl-us-gov","outputs":{"name":"zyl-us-gov","dnsSuffix":"gov.example","supportsFIPS":true}}
]})";

// Gives each test a table freshly parsed from kPartitions, which lives between the start and the
// clean up of the library.
class PartitionsTest : public sdkutils_test::SdkutilsTest {
 protected:
  void SetUp() override {
    // The library has to be started before anything is parsed.
    SdkutilsTest::SetUp();
    config = zyl_partitions_config_new_from_string(alloc, Cur(kPartitions));
    // A fatal failure here keeps the test body from running with a null table, and the message
    // shows the logged reason.
    ASSERT_NE(config, nullptr) << log.Joined();
  }
  void TearDown() override {
    // The table is released while the library is still open; the base call below closes it.
    zyl_partitions_config_release(config);
    SdkutilsTest::TearDown();
  }

  // Copies the outputs found for a region into a string, or gives "<failed>" when the lookup
  // returns an error.
  std::string Lookup(const char* region) {
    zyl_byte_cursor info{};
    if (zyl_partitions_config_lookup(config, Cur(region), &info) != 0) return "<failed>";
    return Str(info);
  }

  zyl_partitions_config* config = nullptr;
};

TEST_F(PartitionsTest, RegionsResolveDirectlyByPatternOrToTheMainPartition) {
  // These are the partition outputs exactly as written in the document, without spaces. The region
  // descriptions do not appear in them.
  const std::string main = R"({"name":"zyl","dnsSuffix":"main.example","supportsFIPS":true})";
  const std::string cn = R"({"name":"zyl-cn","dnsSuffix":"cn.example","supportsFIPS":true})";
  const std::string gov = R"({"name":"zyl-us-gov","dnsSuffix":"gov.example","supportsFIPS":true})";
  // "cn-south-7" is found although its partition has no regionRegex, so matching by shape does not
  // depend on that member. The last row shows an override: "us-west-7" sets supportsFIPS to false,
  // which replaces the partition's true, while name and dnsSuffix stay as they were.
  const struct {
    const char* region;
    std::string outputs;
  } cases[] = {
      {"us-east-1", main},      // listed
      {"zyl-global", main},     // listed, not region-shaped
      {"eu-west-9", main},      // unlisted, by pattern
      {"cn-south-7", cn},       // unlisted, by pattern
      {"us-gov-east-5", gov},   // unlisted, by pattern
      {"zyl-cn", cn},           // a partition id used as a region
      {"xx-west-1", main},      // no pattern: the main partition
      {"local", main},          // no pattern
      {"us-east-0", main},      // the number zero matches no pattern
      {"", main},
      {"us-west-7", R"({"name":"zyl","dnsSuffix":"main.example","supportsFIPS":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lookup(c.region), c.outputs) << c.region;
}

// Needs no table: the function looks only at the text and gives a partition id, or an empty text
// when no shape fits. The fallback to the main partition is therefore a step of the lookup, not of
// this function.
TEST(RegionPatternTest, RegionShapesMapToPartitionIds) {
  // The number must lie between 1 and 255, so "eu-west-255" matches but 0 and 256 do not. The
  // middle part needs at least one character and may have up to 30. The prefix must match up to
  // its dash, so "usa-" is not taken for "us-". Trailing text such as the "x" in "us-east-1x" is
  // ignored, but a long enough text is refused as a whole.
  const struct {
    const char* region;
    const char* partition;
  } cases[] = {
      {"us-east-1", "zyl"},         {"il-central-1", "zyl"},       {"eu-west-255", "zyl"},
      {"cn-northwest-1", "zyl-cn"}, {"us-gov-west-1", "zyl-us-gov"}, {"us-iso-east-1", "zyl-iso"},
      {"us-isob-east-1", "zyl-iso-b"}, {"eu-isoe-west-1", "zyl-iso-e"},
      {"us-isof-south-1", "zyl-iso-f"}, {"us-east-1x", "zyl"},  // only the leading part counts
      {"xx-west-1", ""},            {"local", ""},                {"us-east-0", ""},
      {"us-east-256", ""},          {"us--1", ""},                {"usa-east-1", ""},
      {"us-abcdefghijklmnopqrstuvwxyz01234-1", ""},  // a middle part of 31 characters
      {"us-abcdefghijklmnopqrstuvwxyz0123-1", "zyl"},
      {"us-east-1-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ""},  // 50 or more
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Str(zyl_endpoints_map_region_to_partition(Cur(c.region))), c.partition) << c.region;
  }
}

// Uses the base fixture without a shared table, since these tests parse documents of their own.
class PartitionsParseTest : public sdkutils_test::SdkutilsTest {};

TEST_F(PartitionsParseTest, BadDocumentsAreRefusedWithTheirCode) {
  // A version that is missing or is not a string counts as unsupported; the other faults are parse
  // failures. A partition needs both an id and outputs, while regions may be left out but must be
  // an object when present, so the array in the last row is refused.
  const struct {
    const char* document;
    int error;
    const char* reason;
  } cases[] = {
      {"[", ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED, "Failed to parse provided string as json."},
      {R"({"version":2,"partitions":[]})", ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED,
       "Failed to extract version."},
      {R"({"partitions":[]})", ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED,
       "Failed to extract version."},
      {R"({"version":"1"})", ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED,
       "Failed to parse partitions."},
      {R"({"version":"1","partitions":[{"outputs":{}}]})",
       ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED, "Failed to extract id of partition."},
      {R"({"version":"1","partitions":[{"id":"p"}]})", ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED,
       "Failed to extract outputs of partition."},
      {R"({"version":"1","partitions":[{"id":"p","outputs":{},"regions":[]}]})",
       ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED, "Failed to parse regions."},
  };
  for (const auto& c : cases) {
    // The log and the last error are cleared for each row, or a row could pass on what an earlier
    // one left behind.
    log.Clear();
    zyl_reset_error();
    EXPECT_EQ(zyl_partitions_config_new_from_string(alloc, Cur(c.document)), nullptr) << c.document;
    EXPECT_EQ(zyl_last_error(), c.error) << c.document;
    EXPECT_TRUE(log.Has(c.reason)) << c.document << "\n" << log.Joined();
    // The general message is expected together with the specific reason, whichever step refused
    // the document.
    EXPECT_TRUE(log.Has("Failed to init partition info from json.")) << c.document;
  }
}

TEST_F(PartitionsParseTest, ALaterEntryOfTheSameNameReplacesTheEarlierSafely) {
  // The region "b" first shares partition a's text, then partition "b" replaces that entry, then
  // a region of b named "a" replaces partition a: every text must stay readable.
  zyl_partitions_config* config = zyl_partitions_config_new_from_string(
      alloc, Cur(R"({"version":"1","partitions":[
        {"id":"a","outputs":{"n":"a"},"regions":{"b":{"description":"x"}}},
        {"id":"b","outputs":{"n":"b"},"regions":{"a":{"description":"y"}}}]})"));
  ASSERT_NE(config, nullptr);
  zyl_byte_cursor info{};
  // The name "a" no longer leads to its own partition: the region "a" listed under partition "b"
  // came later and took over the entry.
  ASSERT_EQ(zyl_partitions_config_lookup(config, Cur("a"), &info), 0);
  EXPECT_EQ(Str(info), R"({"n":"b"})");
  ASSERT_EQ(zyl_partitions_config_lookup(config, Cur("b"), &info), 0);
  EXPECT_EQ(Str(info), R"({"n":"b"})");
  // Without a "zyl" entry an unknown region has nowhere to go.
  zyl_reset_error();
  EXPECT_EQ(zyl_partitions_config_lookup(config, Cur("us-east-1"), &info), -1);
  // "us-east-1" has the shape of the "zyl" partition, but this document defines only "a" and "b".
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  // The message ends with the partition id that was looked for, not with the region that was asked
  // for.
  EXPECT_TRUE(log.Has("Failed to find partition info. zyl"));
  // This table belongs to the test and not to the fixture, so it is released here, before TearDown
  // closes the library.
  zyl_partitions_config_release(config);
}

}  // namespace
