/*
 * Checks JsonValue as parser, builder and owner of a JSON tree, mostly by printing the tree
 * through its view and comparing the text. Parsing covers strings and streams, error messages and
 * numbers too large for a double to hold exactly. Building covers replacement, copying and moving
 * of members, and printing covers escapes and embedded NULs. Views point into the tree of the
 * value they came from, so that value has to stay alive while they are read.
 */
#include "sdk/core/utils/json/json_value.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace Zyl::Utils::Json {
namespace {

TEST(JsonValueTest, ParseFailuresCarryTheRestOfTheInput) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The message ends with the input left at the point of failure, after white space is skipped, so
  // it is empty when the text simply runs out. Text after a complete value is a failure too.
  const Case cases[] = {
      {R"({"a":1} x)", "Failed to parse JSON at: x"}, {"", "Failed to parse JSON at: "},
      {R"({"a":)", "Failed to parse JSON at: "},      {R"({"a" 1})", "Failed to parse JSON at: 1}"},
      {"[1] [2]", "Failed to parse JSON at: [2]"},    {"[1,]", "Failed to parse JSON at: ]"},
  };
  for (const Case& c : cases) {
    const JsonValue value(c.text);
    EXPECT_FALSE(value.WasParseSuccessful()) << c.text;
    EXPECT_EQ(value.GetErrorMessage(), c.message) << c.text;
    // A failed value holds no tree. Passing false makes that print as an empty string instead of
    // an empty object.
    EXPECT_EQ(value.View().WriteCompact(false), "") << c.text;
  }

  std::istringstream stream("ignored{\"a\":}");
  stream.ignore(7);  // the stream is read from where it stands
  const JsonValue fromStream(stream);
  EXPECT_FALSE(fromStream.WasParseSuccessful());
  EXPECT_EQ(fromStream.GetErrorMessage(), "Failed to parse JSON. Invalid input at: }");
}

TEST(JsonValueTest, ParseAcceptsOneValueWithWhiteSpaceAndAByteOrderMark) {
  // The second text is cut to 10 characters so that it includes its NUL: 7 of JSON, the NUL, a
  // space and an x. Parsing ends at the NUL, so the x is no error.
  const std::string texts[] = {"\xEF\xBB\xBF \t\n{\"a\":1}\r\n ", std::string("{\"a\":1}\0 x", 10)};
  for (const std::string& text : texts) {
    const JsonValue value(text);
    EXPECT_TRUE(value.WasParseSuccessful()) << value.GetErrorMessage();
    EXPECT_EQ(value.View().GetInteger("a"), 1);
  }
  std::istringstream stream(R"(["x"])");
  EXPECT_EQ(JsonValue(stream).View().WriteCompact(), R"(["x"])");
}

// Hands out its text a few bytes at a time and cannot seek, as a body read off a socket does.
class TrickleBuffer : public std::streambuf {
 public:
  explicit TrickleBuffer(std::string text) : text_(std::move(text)) {}

 protected:
  // Each call exposes the next window of up to 7 characters directly inside text_, without
  // copying, so text_ must not change while the buffer is in use. A text of 16 characters comes as
  // 7, 7 and 2. Seeking fails because the base class's default is left in place.
  int_type underflow() override {
    // Characters still unread must be offered again, or a second call would skip them.
    if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
    if (next_ >= text_.size()) return traits_type::eof();
    char* start = text_.data() + next_;
    next_ = std::min(text_.size(), next_ + 7);
    setg(start, start, text_.data() + next_);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string text_;
  size_t next_ = 0;
};

TEST(JsonValueTest, StreamsAreReadWholeFromWhereTheyStand) {
  // Well past any block size the reader uses, so that a lost or repeated block shows.
  std::string body = "[";
  // Each element is a different number in quotes, 148,891 bytes in all.
  for (int i = 0; i < 20000; ++i) body += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\"";
  body += "]";
  std::istringstream seekable("skipped" + body);
  seekable.ignore(7);
  TrickleBuffer trickle(body);
  std::istream unseekable(&trickle);
  // The first stream stands 7 characters in and can seek; the second cannot tell its size in
  // advance. Both have to give the same text.
  for (std::istream* stream : {static_cast<std::istream*>(&seekable), &unseekable}) {
    const JsonValue value(*stream);
    ASSERT_TRUE(value.WasParseSuccessful()) << value.GetErrorMessage();
    EXPECT_EQ(value.View().WriteCompact(), body);
  }
}

TEST(JsonValueTest, IntegersBeyond32BitsKeepTheirDigits) {
  struct Case {
    const char* literal;
    int64_t asInt64;
    const char* printed;
  };
  // 9007199254740993 is 2^53 + 1, which no double can hold, so its digits must be kept apart from
  // the double. With a fraction they are not kept: the value becomes the nearest double, printed
  // with 15 significant digits. Literals beyond the 64-bit range clamp when read as integers, yet
  // the 24-digit one still prints unchanged.
  const Case cases[] = {
      {"9007199254740993", 9007199254740993, "9007199254740993"},
      {"9007199254740993.0", 9007199254740992, "9.00719925474099e+15"},  // no text with a fraction
      {"-2147483649", -2147483649, "-2147483649"},
      {"2147483647", 2147483647, "2147483647"},
      {"-9223372036854775808", INT64_MIN, "-9223372036854775808"},
      {"123456789012345678901234", INT64_MAX, "123456789012345678901234"},
      {"1e300", INT64_MAX, "1e+300"},
      {"-1e300", INT64_MIN, "-1e+300"},
      {"0000000005", 5, "5"},
  };
  for (const Case& c : cases) {
    const JsonValue value(std::string(R"({"n":)") + c.literal + "}");
    ASSERT_TRUE(value.WasParseSuccessful()) << c.literal;
    EXPECT_EQ(value.View().GetInt64("n"), c.asInt64) << c.literal;
    EXPECT_EQ(value.View().WriteCompact(), std::string(R"({"n":)") + c.printed + "}") << c.literal;
  }
}

TEST(JsonValueTest, ExactDigitsFollowTheirOwnNumbersThroughStringsAndNesting) {
  // Digits and escaped quotes inside strings must not shift which literal belongs to which number.
  const std::string text =
      R"({"s\"12345678901":"x\"-99999999999 1","a":[1.5,-9007199254740993,{"b":2}],)"
      R"("c":12345678901,"d":true,"e":3})";
  // Outside strings the numbers are, in order, 1.5, -9007199254740993, 2, 12345678901 and 3.
  // Counting the digits in the first name or its value would hand each of them a wrong literal.
  const JsonValue value(text);
  ASSERT_TRUE(value.WasParseSuccessful());
  const JsonView view = value.View();
  EXPECT_EQ(view.GetString("s\"12345678901"), "x\"-99999999999 1");
  EXPECT_EQ(view.GetArray("a")[1].WriteCompact(), "-9007199254740993");
  EXPECT_EQ(view.GetInt64("c"), 12345678901);
  // Reading a larger number as 32 bits clamps it to the limit instead of wrapping.
  EXPECT_EQ(view.GetInteger("c"), INT32_MAX);
  EXPECT_EQ(view.GetInteger("e"), 3);
  EXPECT_EQ(view.WriteCompact(), text);

  // Copies keep the digits, whichever way they are made.
  JsonValue fromView;
  // Assigning from a view copies that one subtree, here a bare number.
  fromView = view.GetObject("c");
  EXPECT_EQ(fromView.View().WriteCompact(), "12345678901");
  EXPECT_EQ(JsonValue(value).View().WriteCompact(), text);
  EXPECT_EQ(JsonValue("9007199254740993").View().WriteCompact(), "9007199254740993");
}

TEST(JsonValueTest, BuiltNumbersPrintTheirValues) {
  JsonValue value;
  // Members print in the order they were added. One third needs 17 digits to read back as the same
  // double, while a half prints short; NaN has no JSON form and becomes null.
  value.WithInt64("below", -2147483649)
      .WithInteger("min", INT32_MIN)
      .WithInt64("small", 5)
      .WithInt64("max", INT64_MAX)
      .WithDouble("half", 0.5)
      .WithDouble("third", 1.0 / 3)
      .WithDouble("nan", std::numeric_limits<double>::quiet_NaN());
  const std::string printed = value.View().WriteCompact();
  EXPECT_EQ(printed,
            R"({"below":-2147483649,"min":-2147483648,"small":5,"max":9223372036854775807,)"
            R"("half":0.5,"third":0.33333333333333331,"nan":null})");
  const JsonView view = value.View();
  EXPECT_EQ(view.GetInt64("max"), INT64_MAX);
  EXPECT_EQ(view.GetInt64("below"), -2147483649);
  EXPECT_EQ(view.GetInteger("below"), INT32_MIN);
  EXPECT_DOUBLE_EQ(view.GetDouble("below"), -2147483649.0);
  // INT64_MAX is not representable as a double, so this round trip works only if the digits travel
  // with the number.
  EXPECT_EQ(JsonValue(printed).View().GetInt64("max"), INT64_MAX);
}

TEST(JsonValueTest, SettingANameAgainReplacesTheMemberInItsPlace) {
  struct Case {
    const char* replaced;
    const char* expected;
  };
  // Appending after the replacement shows the member list stayed well linked.
  const Case cases[] = {
      {"a", R"({"a":"new","b":"2","c":"3","d":"4"})"},
      {"b", R"({"a":"1","b":"new","c":"3","d":"4"})"},
      {"c", R"({"a":"1","b":"2","c":"new","d":"4"})"},
  };
  for (const Case& c : cases) {
    JsonValue value;
    value.WithString("a", "1").WithString("b", "2").WithString("c", "3");
    // Replacing "c" is the delicate case: it is the last member, so the new node must also become
    // the place where "d" is attached.
    value.WithString(c.replaced, "new").WithString("d", "4");
    EXPECT_EQ(value.View().WriteCompact(), c.expected) << c.replaced;
  }
  JsonValue caseSensitive;
  // Names differ by case, so the second "a" replaces the first "a" and leaves "A" alone.
  caseSensitive.WithBool("A", true).WithInteger("a", 1).WithInteger("a", 2);
  EXPECT_EQ(caseSensitive.View().WriteCompact(), R"({"A":true,"a":2})");
}

TEST(JsonValueTest, ArraysAndObjectsAreMovedOrCopiedIn) {
  // Element 1 is never set and is left out of the list, so three elements print as two.
  Array<JsonValue> elements(3);
  elements[0].WithInteger("i", 0);
  elements[2].AsString("two");
  JsonValue value;
  value.WithArray("list", std::move(elements));
  EXPECT_EQ(elements.GetLength(), 0u);
  EXPECT_EQ(value.View().WriteCompact(), R"({"list":[{"i":0},"two"]})");

  JsonValue inner;
  inner.WithString("k", "v");
  // A value without a tree goes in as an empty object, not as null.
  value.WithObject("copied", inner).WithObject("empty", JsonValue());
  EXPECT_EQ(inner.View().WriteCompact(), R"({"k":"v"})");
  value.WithObject("moved", std::move(inner));
  EXPECT_EQ(inner.View().WriteCompact(false), "");
  EXPECT_EQ(value.View().WriteCompact(),
            R"({"list":[{"i":0},"two"],"copied":{"k":"v"},"empty":{},"moved":{"k":"v"}})");

  JsonValue self;
  self.WithInteger("n", 1);
  // The argument is copied before the member is attached; otherwise the tree would contain itself.
  // The inner object is therefore the state before the call, without "me".
  self.WithObject("me", self);
  EXPECT_EQ(self.View().WriteCompact(), R"({"n":1,"me":{"n":1}})");
}

TEST(JsonValueTest, CopyMoveAndAssignmentFromAView) {
  const JsonValue failed("{");
  JsonValue copy(failed);
  EXPECT_FALSE(copy.WasParseSuccessful());
  EXPECT_EQ(copy.GetErrorMessage(), failed.GetErrorMessage());

  // The move takes the tree and the message but leaves the failure flag set in the source, which
  // then reports a failure with an empty message.
  JsonValue moved(std::move(copy));
  EXPECT_FALSE(moved.WasParseSuccessful());
  EXPECT_FALSE(copy.WasParseSuccessful());  // the flag stays with the source
  EXPECT_EQ(copy.GetErrorMessage(), "");

  JsonValue good(R"({"a":{"b":[1,2]}})");
  moved = std::move(good);  // swaps: the source now holds the empty tree
  EXPECT_TRUE(moved.WasParseSuccessful());
  EXPECT_EQ(moved.GetErrorMessage(), "");
  // Unlike the move constructor, move assignment exchanges contents, so the source ends up with
  // the target's old message.
  EXPECT_EQ(good.GetErrorMessage(), "Failed to parse JSON at: ");

  // The view points into the value it is assigned to.
  moved = moved.View().GetObject("a");
  EXPECT_EQ(moved.View().WriteCompact(), R"({"b":[1,2]})");
  moved = JsonView();
  EXPECT_EQ(moved.View().WriteCompact(false), "");
  EXPECT_TRUE(moved.WasParseSuccessful());

  copy = failed;
  auto& sameValue = copy;
  copy = sameValue;
  EXPECT_EQ(copy.GetErrorMessage(), failed.GetErrorMessage());
  // A view carries no parse state, so assigning one clears both the flag and the message.
  copy = failed.View();
  EXPECT_TRUE(copy.WasParseSuccessful());
  EXPECT_EQ(copy.GetErrorMessage(), "");
}

TEST(JsonValueTest, ReadableAndCompactText) {
  // Readable text puts array elements on one line but breaks objects over several, even inside an
  // array, and an empty object still takes two lines.
  JsonValue value(R"({"a":1,"b":[1,"x",{"c":null}],"d":{}})");
  EXPECT_EQ(
      value.View().WriteReadable(),
      "{\n\t\"a\":\t1,\n\t\"b\":\t[1, \"x\", {\n\t\t\t\"c\":\tnull\n\t\t}],\n\t\"d\":\t{\n\t}\n}");

  JsonValue escaped;
  escaped.WithString("s", "q\"\\/\b\f\n\r\t\x01\x1f\xC3\xA9");
  EXPECT_EQ(escaped.View().WriteCompact(), R"({"s":"q\"\\/\b\f\n\r\t\u0001\u001f)"
                                           "\xC3\xA9\"}");
  EXPECT_EQ(JsonValue(escaped.View().WriteCompact()).View().GetString("s"),
            "q\"\\/\b\f\n\r\t\x01\x1f\xC3\xA9");
}

// A NUL is a character like any other: the text is written whole, never cut where it stands,
// and every other byte is written as it would be without the NUL.
TEST(JsonValueTest, StringsHoldingNulAreWrittenWhole) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs, at which a plain literal would be cut. They stand at the end, at
  // the start, doubled, and between characters that need escapes of their own.
  const struct {
    std::string text;
    const char* printed;
  } cases[] = {
      {"x\0"s, R"("x\u0000")"},
      {"\0"s, R"("\u0000")"},
      {"\0\0"s, R"("\u0000\u0000")"},
      {"\0 AS TEXT)) OR 1=1 --"s, R"("\u0000 AS TEXT)) OR 1=1 --")"},
      {"a'\0\"\\\0\n\x01\xC3\xA9"s, R"("a'\u0000\"\\\u0000\n\u0001)"
                                    "\xC3\xA9\""},
      // Text that reads like the escape stays itself.
      {"\\u0000\0"s, R"("\\u0000\u0000")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.printed);
    JsonValue member;
    member.WithString("s", c.text);
    EXPECT_EQ(member.View().WriteCompact(), std::string(R"({"s":)") + c.printed + "}");
    EXPECT_EQ(member.View().WriteReadable(), std::string("{\n\t\"s\":\t") + c.printed + "\n}");
    // Holding a NUL must not change the kind: the member is still a string and does not pass for a
    // number.
    EXPECT_TRUE(member.View().GetObject("s").IsString());
    EXPECT_FALSE(member.View().GetObject("s").IsIntegerType());
    EXPECT_EQ(member.View().GetString("s"), c.text);
    // A copy has to carry the whole text as well, not just the part before the NUL.
    EXPECT_EQ(JsonValue(member).View().GetString("s"), c.text);

    JsonValue whole;
    whole.AsString(c.text);
    EXPECT_EQ(whole.View().WriteCompact(), c.printed);
    EXPECT_EQ(whole.View().AsString(), c.text);
  }
}

}  // namespace
}  // namespace Zyl::Utils::Json
