/*
 * Checks the functions that endpoint rules can call in their conditions, such as string, URL, host
 * label, resource name and partition functions, by running them through a loaded engine. A row of
 * a table becomes a rule set with the tested rule first and a fallback second, so the URL that
 * comes back tells whether the conditions held and what they assigned. The tests at the end skip
 * the engine and call the address, path and resource name helpers directly. An expectation of
 * "<failed>" means that the rule set loaded but the resolution returned an error, which is
 * different from a condition that does not hold.
 */
#include <zyl/sdkutils/endpoints_util.h>
#include <zyl/sdkutils/resource_name.h>

#include "crt/zyl-c-sdkutils/engine_test_fixture.h"

#include <string>

namespace {

using sdkutils_test::Cur;
using sdkutils_test::EndpointRule;
using sdkutils_test::Str;

// One row of a table. Both input texts are pasted into the rule set as they are: conditions must
// be a complete JSON array, and url lands between JSON quotes, so it cannot hold an unescaped
// quote. When the URL text does not matter, rows use a fixed word such as "t" that simply comes
// back if the rule applies.
struct FunctionCase {
  const char* conditions;  // the rule applies when they hold
  const char* url;         // the URL template that shows the result
  const char* expected;    // "<none>": the conditions did not hold; "<failed>": no resolution
};

// Each case is one rule; a fallback rule answers "<none>" when its conditions do not hold.
class StandardFunctionsTest : public sdkutils_test::EngineTest {
 public:
  // Loads a fresh engine for each row, so no assignment carries over from one row to the next. A
  // rule set that does not parse ends the whole table, because ASSERT_TRUE returns from Run, while
  // a wrong outcome is only recorded and the following rows still run.
  void Run(const FunctionCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const FunctionCase& c = cases[i];
      // Both parameters are declared, so conditions can refer to either name. "Unset" never gets a
      // value below, which is what lets the isSet rows tell a declared name from one that has a
      // value.
      ASSERT_TRUE(Load(R"({"Unset":{"type":"string"},"Region":{"type":"string"}})",
                       "[" + EndpointRule(c.conditions, c.url) + "," +
                           EndpointRule("[]", "<none>") + "]"))
          << c.conditions << "\n" << log.Joined();
      // Only Region is given. The condition text is added to the message because rows of a table
      // share this one line.
      EXPECT_EQ(Outcome({sdkutils_test::Text("Region", "us-east-1")}), c.expected) << c.conditions;
    }
  }
};

// The count comes from the array type, so the argument must be the array itself; a pointer to its
// first row would give a wrong count.
#define RUN_CASES(cases) Run(cases, sizeof(cases) / sizeof(cases[0]))

TEST_F(StandardFunctionsTest, IsSetNotAndEquality) {
  const FunctionCase cases[] = {
      {R"([{"fn":"isSet","argv":[{"ref":"Unset"}]}])", "set", "<none>"},
      {R"([{"fn":"isSet","argv":[{"ref":"Region"}]}])", "set", "set"},
      // A JSON null reached through a path is a value, so it is set, but it is not true.
      {R"([{"fn":"isSet","argv":[{"fn":"getAttr","argv":[{"fn":"zyl.partition","argv":["cn-north-1"]},
           "implicitGlobalRegion"]}]}])",
       "set", "set"},
      {R"([{"fn":"getAttr","argv":[{"fn":"zyl.partition","argv":["cn-north-1"]},
           "implicitGlobalRegion"]}])",
       "truthy", "<none>"},
      {R"([{"fn":"not","argv":[false]}])", "t", "t"},
      {R"([{"fn":"stringEquals","argv":["Abc","Abc"]}])", "t", "t"},
      {R"([{"fn":"stringEquals","argv":["Abc","abc"]}])", "t", "<none>"},
      {R"([{"fn":"booleanEquals","argv":[true,{"fn":"not","argv":[false]}]}])", "t", "t"},
      // Numbers: zero is false, anything else true.
      {R"([{"fn":"getAttr","argv":[[0],"[0]"]}])", "t", "<none>"},
      {R"([{"fn":"getAttr","argv":[[0.5],"[0]"]}])", "t", "t"},
  };
  RUN_CASES(cases);
}

TEST_F(StandardFunctionsTest, SubstringForwardAndReverse) {
  // The range is start inclusive and stop exclusive, and reverse counts it from the end. In
  // "abcdef", 0 to 3 gives "abc", reversed it covers positions 3 to 6, "def", and 1 to 6 reversed
  // covers 0 to 5, "abcde". No value results from an empty range, a stop past the length of 6, a
  // negative start, a number far too large for an index, or a non-ASCII character, even when it
  // lies outside the range. Leaving out the fourth argument is an error of the call, so the
  // resolution fails.
  const FunctionCase cases[] = {
      {R"([{"fn":"substring","argv":["abcdef",0,3,false],"assign":"s"}])", "{s}", "abc"},
      {R"([{"fn":"substring","argv":["abcdef",0,3,true],"assign":"s"}])", "{s}", "def"},
      {R"([{"fn":"substring","argv":["abcdef",1,6,true],"assign":"s"}])", "{s}", "abcde"},
      {R"([{"fn":"substring","argv":["abcdef",2,2,false],"assign":"s"}])", "{s}", "<none>"},
      {R"([{"fn":"substring","argv":["abcdef",0,7,false],"assign":"s"}])", "{s}", "<none>"},
      {R"([{"fn":"substring","argv":["abcdé",0,2,false],"assign":"s"}])", "{s}", "<none>"},
      {R"([{"fn":"substring","argv":["abcdef",-1,2,false],"assign":"s"}])", "{s}", "<none>"},
      {R"([{"fn":"substring","argv":["abcdef",0,1e300,false],"assign":"s"}])", "{s}", "<none>"},
      {R"([{"fn":"substring","argv":["abcdef",0,3],"assign":"s"}])", "{s}", "<failed>"},
  };
  RUN_CASES(cases);
}

TEST_F(StandardFunctionsTest, ParseUrlAndUriEncode) {
  // The authority keeps its port, and the normalized path always ends in a slash: "/a" becomes
  // "/a/" and a missing path becomes "/". isIp is true for IPv4 and for bracketed IPv6 hosts, here
  // with a zone written after "%25". A query, another scheme, an upper-case scheme, a missing
  // scheme and an empty host give no value rather than a failure. uriEncode turns the space into
  // %20 and the slash into %2F but leaves the tilde.
  const FunctionCase cases[] = {
      {R"([{"fn":"parseURL","argv":["https://h.example/a"],"assign":"u"},
           {"fn":"booleanEquals","argv":[{"fn":"getAttr","argv":[{"ref":"u"},"isIp"]},false]}])",
       "{u#scheme}|{u#authority}|{u#path}|{u#normalizedPath}", "https|h.example|/a|/a/"},
      {R"([{"fn":"parseURL","argv":["http://10.0.0.1:8080"],"assign":"u"},
           {"fn":"getAttr","argv":[{"ref":"u"},"isIp"]}])",
       "{u#authority}{u#normalizedPath}", "10.0.0.1:8080/"},
      {R"([{"fn":"parseURL","argv":["http://[fe80::1%25en0]/x/"],"assign":"u"},
           {"fn":"getAttr","argv":[{"ref":"u"},"isIp"]}])",
       "{u#normalizedPath}", "/x/"},
      {R"([{"fn":"parseURL","argv":["https://h/a?x=1"]}])", "t", "<none>"},
      {R"([{"fn":"parseURL","argv":["ftp://h/a"]}])", "t", "<none>"},
      {R"([{"fn":"parseURL","argv":["HTTPS://h/a"]}])", "t", "<none>"},
      {R"([{"fn":"parseURL","argv":["/just/a/path"]}])", "t", "<none>"},
      {R"([{"fn":"parseURL","argv":["https://"]}])", "t", "<none>"},
      {R"([{"fn":"uriEncode","argv":["a b/c~d"],"assign":"e"}])", "{e}", "a%20b%2Fc~d"},
  };
  RUN_CASES(cases);
}

TEST_F(StandardFunctionsTest, HostLabelsAndBuckets) {
  // The longest host label allowed has 63 characters, so these two lie on either side of the
  // limit.
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // The table stores only the pointers from c_str(), so these strings must be named variables that
  // live until Run returns.
  const std::string c63 = R"([{"fn":"isValidHostLabel","argv":[")" + label63 + R"(",false]}])";
  const std::string c64 = R"([{"fn":"isValidHostLabel","argv":[")" + label64 + R"(",false]}])";
  // The last argument says whether dots may split the text into several labels. With true, the
  // pieces are checked one by one: "a..b" fails on its empty piece and "a.-b" on the leading dash
  // of "-b". The bucket check is stricter than the label check: it also turns down upper-case
  // letters, the two-character name "ab" and a name in the form of an IPv4 address, even with dots
  // allowed.
  const FunctionCase cases[] = {
      {R"([{"fn":"isValidHostLabel","argv":["a-b",false]}])", "t", "t"},
      {R"([{"fn":"isValidHostLabel","argv":["-ab",false]}])", "t", "<none>"},
      {R"([{"fn":"isValidHostLabel","argv":["ab-",false]}])", "t", "<none>"},
      {R"([{"fn":"isValidHostLabel","argv":["a.b",false]}])", "t", "<none>"},
      {R"([{"fn":"isValidHostLabel","argv":["a.b",true]}])", "t", "t"},
      {R"([{"fn":"isValidHostLabel","argv":["a..b",true]}])", "t", "<none>"},
      {R"([{"fn":"isValidHostLabel","argv":["a.-b",true]}])", "t", "<none>"},
      {R"([{"fn":"isValidHostLabel","argv":["",false]}])", "t", "<none>"},
      {c63.c_str(), "t", "t"},
      {c64.c_str(), "t", "<none>"},
      {R"([{"fn":"zyl.isVirtualHostableBrelkBucket","argv":["my-bucket.logs",true]}])", "t", "t"},
      {R"([{"fn":"zyl.isVirtualHostableBrelkBucket","argv":["my-bucket.logs",false]}])", "t",
       "<none>"},
      {R"([{"fn":"zyl.isVirtualHostableBrelkBucket","argv":["MyBucket",false]}])", "t", "<none>"},
      {R"([{"fn":"zyl.isVirtualHostableBrelkBucket","argv":["ab",false]}])", "t", "<none>"},
      {R"([{"fn":"zyl.isVirtualHostableBrelkBucket","argv":["192.168.1.1",true]}])", "t",
       "<none>"},
  };
  RUN_CASES(cases);
}

TEST_F(StandardFunctionsTest, ResourceNamesAndPartitions) {
  // The resource part is split at both slashes and colons, so "a/b:c" gives three pieces and "r/"
  // gives "r" and an empty second piece. Region and account may be empty, but the service may not,
  // the prefix must be lower case, and a text with only five fields is no resource name. The
  // region "cn-north-9" is not listed in the test table and still reaches the "zyl-cn" outputs
  // through its shape.
  const FunctionCase cases[] = {
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:quarlo:us-east-1:123:a/b:c"],"assign":"n"}])",
       "{n#partition}|{n#service}|{n#region}|{n#accountId}|{n#resourceId[0]}{n#resourceId[1]}"
       "{n#resourceId[2]}",
       "zyl|quarlo|us-east-1|123|abc"},
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:s:::r/"],"assign":"n"},
           {"fn":"stringEquals","argv":[{"fn":"getAttr","argv":[{"ref":"n"},"resourceId[1]"]},""]}])",
       "[{n#region}]{n#resourceId[0]}", "[]r"},
      {R"([{"fn":"zyl.parseNuv","argv":["NUV:zyl:s:r:a:x"]}])", "t", "<none>"},
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:s:r:a"]}])", "t", "<none>"},
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl::r:a:x"]}])", "t", "<none>"},
      {R"([{"fn":"zyl.partition","argv":[{"ref":"Region"}],"assign":"p"}])",
       "{p#name}.{p#dnsSuffix}", "zyl.main.example"},
      {R"([{"fn":"zyl.partition","argv":["cn-north-9"],"assign":"p"},
           {"fn":"booleanEquals","argv":[{"fn":"getAttr","argv":[{"ref":"p"},"supportsFIPS"]},false]}])",
       "{p#dualStackDnsSuffix}", "ds.cn.example"},
  };
  RUN_CASES(cases);
}

TEST_F(StandardFunctionsTest, GetAttrPaths) {
  // A path is made of member names joined by dots, with an index in brackets. "a.b[1]" goes
  // through a to the array b and takes "q", and the template reads index 0, "p", which gives "qp".
  // An array can be indexed directly with "[1]", but a plain "1" is not an index. Asking an array
  // or a text for a member fails the resolution, as does an index that is not a number.
  const FunctionCase cases[] = {
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:s:r:a:x/y"],"assign":"n"},
           {"fn":"getAttr","argv":[{"ref":"n"},"resourceId[1]"],"assign":"v"}])",
       "{v}", "y"},
      // An index past the end is no value; a missing member fails the resolution.
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:s:r:a:x/y"],"assign":"n"},
           {"fn":"getAttr","argv":[{"ref":"n"},"resourceId[2]"]}])",
       "t", "<none>"},
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:s:r:a:x"],"assign":"n"},
           {"fn":"getAttr","argv":[{"ref":"n"},"missing.b"]}])",
       "t", "<failed>"},
      {R"([{"fn":"zyl.parseNuv","argv":["nuv:zyl:s:r:a:x"],"assign":"n"},
           {"fn":"getAttr","argv":[{"ref":"n"},"resourceId[x]"]}])",
       "t", "<failed>"},
      {R"([{"fn":"zyl.partition","argv":["cn-north-1"],"assign":"p"},
           {"fn":"getAttr","argv":[{"ref":"p"},"a.b[1]"],"assign":"v"}])",
       "{v}{p#a.b[0]}", "qp"},
      {R"([{"fn":"zyl.partition","argv":["cn-north-1"],"assign":"p"},
           {"fn":"getAttr","argv":[{"ref":"p"},"a.b.c"]}])",
       "t", "<failed>"},
      {R"([{"fn":"getAttr","argv":[["a",{"ref":"Region"}],"[1]"],"assign":"v"}])", "{v}",
       "us-east-1"},
      {R"([{"fn":"getAttr","argv":[["a"],"[1]"]}])", "t", "<none>"},
      {R"([{"fn":"getAttr","argv":[["a"],"1"]}])", "t", "<failed>"},
      {R"([{"fn":"getAttr","argv":["text","a"]}])", "t", "<failed>"},
  };
  RUN_CASES(cases);
}

TEST(EndpointTextTest, AddressLiterals) {
  // Four decimal parts from 0 to 255 are needed, with at most three digits each. A leading zero is
  // accepted, so "04" passes, but "0004" is one digit too long. Signs, spaces and trailing
  // characters are refused.
  const struct {
    const char* text;
    bool ipv4;
  } v4[] = {{"10.0.0.1", true},  {"255.255.255.255", true}, {"256.0.0.1", false},
            {"1.2.3", false},    {"1.2.3.4.5", false},      {"1.2.3.04", true},
            {"1.2.3.0004", false}, {"+1.2.3.4", false},     {" 1.2.3.4", false},
            {"1.2.3.4x", false}, {"", false},               {"a.b.c.d", false}};
  for (const auto& c : v4) EXPECT_EQ(zyl_is_ipv4(Cur(c.text)), c.ipv4) << c.text;

  // The flag states which form is expected, so a plain address fails when brackets are required. A
  // zone follows "%" in the plain form and "%25" inside brackets, and it may not be empty. Groups
  // have at most four hex digits, and "::" may appear once and must replace at least one group:
  // six written groups plus one leave room for it, while eight do not.
  const struct {
    const char* text;
    bool bracketed;
    bool ipv6;
  } v6[] = {
      {"1:2:3:4:5:6:7:8", false, true},
      {"1:2:3:4:5:6:7", false, false},
      {"1:2:3:4:5:6:7:8:9", false, false},
      {"fe80::1", false, true},
      {"1:2:3:4:5:6::7", false, true},  // seven groups written out
      {"1:2:3:4:5:6:7::", false, true},
      {"::1", false, true},
      {"::", false, true},
      {"1:2:3:4:5:6:7::8", false, false},  // "::" would stand for no group
      {"1::2::3", false, false},
      {":::1", false, false},
      {":1:2:3:4:5:6:7", false, false},
      {"12345::1", false, false},
      {"g::1", false, false},
      {"fe80::1%en0", false, true},
      {"fe80::1%", false, false},
      {"[fe80::1]", true, true},
      {"[fe80::1%25en0]", true, true},
      {"[fe80::1%en0]", true, false},
      {"[fe80::1%25]", true, false},
      {"fe80::1", true, false},
      {"[fe80::1", true, false},
      {"[]", true, false},
      {"", false, false},
  };
  for (const auto& c : v6) EXPECT_EQ(zyl_is_ipv6(Cur(c.text), c.bracketed), c.ipv6) << c.text;
}

TEST(EndpointTextTest, NormalizedPathsAndResourceNames) {
  // Slashes are added only where they are missing, so "/a/b/" stays as it is and an empty path
  // becomes one slash, not two.
  const struct {
    const char* path;
    const char* normalized;
  } paths[] = {{"", "/"}, {"/", "/"}, {"a", "/a/"}, {"/a", "/a/"}, {"a/", "/a/"}, {"/a/b/", "/a/b/"}};
  for (const auto& c : paths) {
    zyl_byte_buf out;
    // The call fills in the buffer, which is declared without a value, so it may be read and
    // cleaned up only after a success.
    ASSERT_EQ(zyl_endpoints_normalize_path(zyl_default_allocator(), Cur(c.path), &out), 0);
    EXPECT_EQ(Str(zyl_byte_cursor_from_buf(&out)), c.normalized) << c.path;
    zyl_byte_buf_clean_up(&out);
  }

  zyl_resource_name name{};
  // Here the sixth field takes the rest of the text with its colons, giving "a:b:c". The rule
  // function tested above splits that field into pieces.
  ASSERT_EQ(zyl_resource_name_init_from_cur(&name, Cur("nuv:zyl:s:r:1:a:b:c")), 0);
  EXPECT_EQ(Str(name.resource_id), "a:b:c");
  EXPECT_EQ(Str(name.account_id), "1");
  // Clears the last error, so the code checked below must come from the refused prefix.
  zyl_reset_error();
  EXPECT_EQ(zyl_resource_name_init_from_cur(&name, Cur("arn:zyl:s:r:1:a")), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_MALFORMED_INPUT_STRING);
}

}  // namespace
