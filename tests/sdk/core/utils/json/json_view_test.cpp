/*
 * Checks what JsonView reports about a tree owned by a JsonValue: kinds, conversions, look-ups and
 * child lists. Reading a member that is absent or of another kind yields an empty or zero result
 * instead of an error, and a view without a tree behaves the same way. Each test keeps the owning
 * value in a local, since the views point into it.
 */
#include "sdk/core/utils/json/json_view.h"

#include <string>

#include <gtest/gtest.h>

#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Utils::Json {
namespace {

TEST(JsonViewTest, BooleansReadBackAsStored) {
  JsonValue built;
  built.WithBool("yes", true).WithBool("no", false);
  const JsonView view = built.View();
  EXPECT_TRUE(view.GetBool("yes"));
  EXPECT_FALSE(view.GetBool("no"));
  EXPECT_TRUE(view.GetObject("yes").AsBool());
  EXPECT_TRUE(view.GetObject("yes").IsBool());

  const JsonValue parsed(view.WriteCompact());
  EXPECT_TRUE(parsed.View().GetBool("yes"));
  EXPECT_FALSE(parsed.View().GetBool("no"));
  // As an integer, true reads as 1.
  EXPECT_EQ(parsed.View().GetObject("yes").AsInteger(), 1);
  // A number reads as a boolean by its value.
  const JsonValue numbers(R"({"one":1,"zero":0})");
  EXPECT_TRUE(numbers.View().GetBool("one"));
  EXPECT_FALSE(numbers.View().GetBool("zero"));
  // GetBool on the parent accepts the number 1 as true, but AsBool on the number itself holds out
  // for a real boolean.
  EXPECT_FALSE(numbers.View().GetObject("one").AsBool());
}

TEST(JsonViewTest, MembersThatAreAbsentNullOrOfAnotherKind) {
  const JsonValue value(R"({"null":null,"text":"t","number":2,"list":[1],"Text":"T"})");
  const JsonView view = value.View();
  struct Case {
    const char* key;
    bool keyExists;
    bool valueExists;
    const char* asText;
  };
  // A null member has a key but no value, so the two existence checks differ there. Names match by
  // exact case: "text" and "Text" are two members and "TEXT" is neither. Asking for the text of a
  // number gives an empty string, not its digits.
  const Case cases[] = {
      {"null", true, false, ""},  {"text", true, true, "t"},  {"Text", true, true, "T"},
      {"TEXT", false, false, ""}, {"number", true, true, ""}, {"absent", false, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view.KeyExists(c.key), c.keyExists) << c.key;
    EXPECT_EQ(view.ValueExists(c.key), c.valueExists) << c.key;
    EXPECT_EQ(view.GetString(c.key), c.asText) << c.key;
  }
  // An absent member comes back as a null view, so calls can be chained without checking first.
  EXPECT_EQ(view.GetObject("absent").WriteCompact(false), "");
  EXPECT_EQ(view.GetInt64("absent"), 0);
  EXPECT_FALSE(view.GetBool("absent"));
  // Only objects have members.
  const JsonView list = view.GetObject("list");
  // Elements cannot be reached by using their index as a name.
  EXPECT_FALSE(list.KeyExists("0"));
  EXPECT_TRUE(list.GetAllObjects().empty());
}

TEST(JsonViewTest, TheNullView) {
  const JsonView null;
  // By default a null view prints as an empty object, and the readable form ends in a line break;
  // passing false gives empty text, which tells it apart from a real empty object.
  EXPECT_EQ(null.WriteCompact(), "{}");
  EXPECT_EQ(null.WriteReadable(), "{\n}\n");
  EXPECT_EQ(null.WriteCompact(false), "");
  EXPECT_EQ(null.WriteReadable(false), "");
  EXPECT_EQ(null.GetString("any"), "");
  EXPECT_TRUE(null.GetAllObjects().empty());
  EXPECT_FALSE(null.KeyExists("any"));
  EXPECT_FALSE(null.IsString() || null.IsBool() || null.IsListType() || null.IsIntegerType() ||
               null.IsFloatingPointType());
  EXPECT_EQ(null.AsArray().GetLength(), 0u);
  EXPECT_EQ(null.AsInteger(), 0);
  EXPECT_EQ(null.AsDouble(), 0.0);
}

TEST(JsonViewTest, NumberKinds) {
  struct Case {
    const char* literal;
    bool integer;
    bool floating;
  };
  // The kind follows the value and not the spelling: 1e2 and 2.0 are whole and count as integers.
  // A number in quotes is a string, so neither check holds.
  const Case cases[] = {
      {"1", true, false},     {"-1.5", false, true},        {"1e2", true, false},
      {"2.0", true, false},   {"12345678901", true, false}, {"\"7\"", false, false},
      {"true", false, false}, {"null", false, false},
  };
  for (const Case& c : cases) {
    const JsonValue value(std::string("[") + c.literal + "]");
    const JsonView number = value.View().AsArray()[0];
    EXPECT_EQ(number.IsIntegerType(), c.integer) << c.literal;
    EXPECT_EQ(number.IsFloatingPointType(), c.floating) << c.literal;
  }
  const JsonValue value(R"({"d":-2.75,"big":12345678901})");
  EXPECT_EQ(value.View().GetDouble("d"), -2.75);
  // Fractions are cut towards zero, so -2.75 gives -2 and not -3.
  EXPECT_EQ(value.View().GetInteger("d"), -2);
  EXPECT_EQ(value.View().GetDouble("big"), 12345678901.0);
  EXPECT_EQ(value.View().GetInt64("d"), -2);
}

TEST(JsonViewTest, ChildrenAndMembersInOrder) {
  const JsonValue value(R"({"b":1,"a":[true,"x",3],"b":2,"c":{"z":0}})");
  const JsonView view = value.View();

  const Array<JsonView> list = view.GetArray("a");
  ASSERT_EQ(list.GetLength(), 3u);
  EXPECT_TRUE(list[0].AsBool());
  EXPECT_EQ(list[1].AsString(), "x");
  EXPECT_EQ(list[2].AsInteger(), 3);

  const Array<JsonView> memberValues = view.AsArray();
  // AsArray on an object lists its member values in document order and keeps both entries named
  // "b": 1, the list, 2, and the inner object. Index 2 is therefore the second "b".
  ASSERT_EQ(memberValues.GetLength(), 4u);
  EXPECT_EQ(memberValues[2].AsInteger(), 2);
  EXPECT_EQ(view.GetArray("b").GetLength(), 0u);  // a scalar has no children

  // Ordered by name; of two equal names the first is kept, as look-ups find it.
  const auto members = view.GetAllObjects();
  ASSERT_EQ(members.size(), 3u);
  auto it = members.begin();
  EXPECT_EQ(it->first, "a");
  // The iterator moves on here, so the next line reads the value of "b", which is 1 from the first
  // entry.
  EXPECT_EQ((++it)->first, "b");
  EXPECT_EQ(it->second.AsInteger(), 1);
  EXPECT_EQ(view.GetInteger("b"), 1);
  EXPECT_EQ((++it)->second.GetInteger("z"), 0);
}

}  // namespace
}  // namespace Zyl::Utils::Json
