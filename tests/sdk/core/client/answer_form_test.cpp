// What makes a successful answer its operation's answer: the members every answer carries at the
// top level of a JSON object with their JSON types, a body at all, a first line that is an object,
// the headers every answer carries. Bodies an adversary would write: the member nested or quoted
// inside a value, after a long value, of another type, the document cut.
#include "sdk/core/client/answer_form.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace Zyl::Client {
namespace {

const AnswerForm kPage{AnswerBody::kJsonObject, {{"ResultSet", AnswerValue::kObject}}, {}};
const AnswerForm kStart{
    AnswerBody::kJsonObject,
    {{"QueryExecutionId", AnswerValue::kText}, {"Count", AnswerValue::kNumberOrText}},
    {}};
const AnswerForm kAnyObject{AnswerBody::kJsonObject, {}, {}};
const AnswerForm kStream{AnswerBody::kObjectFirst, {}, {}};
const AnswerForm kHead{AnswerBody::kAny, {}, {"content-length"}};

TEST(AnswerForm, TellsWhatTheAnswerLacks) {
  const std::string longText(100000, 'x');
  const struct {
    const char* what;
    const AnswerForm& form;
    std::string body;
    Http::HeaderValueCollection headers;
    std::string why;
  } cases[] = {
      {"a page", kPage, R"({"UpdateCount":0,"ResultSet":{"Rows":[]}})", {}, ""},
      {"a page after a long token, with blanks",
       kPage,
       "{ \"NextToken\" : \"" + longText + "\\\"\" ,\n \"ResultSet\" :{}}",
       {},
       ""},
      {"an empty body", kPage, "", {}, "the body is empty"},
      {"blanks", kPage, " \r\n", {}, "the body holds only blanks"},
      {"a list", kPage, "[{\"ResultSet\":{}}]", {}, "the body is not a JSON object"},
      {"a proxy's page", kPage, "<html>ResultSet</html>", {}, "the body is not a JSON object"},
      {"no member", kPage, "{}", {}, "the body has no \"ResultSet\" object"},
      {"the member nested in another",
       kPage,
       R"({"Other":{"ResultSet":{}}})",
       {},
       "the body has no \"ResultSet\" object"},
      {"the member's name inside a text",
       kPage,
       R"({"Note":"\"ResultSet\":{}"})",
       {},
       "the body has no \"ResultSet\" object"},
      {"the member of another type",
       kPage,
       R"({"ResultSet":"rows"})",
       {},
       "the body's \"ResultSet\" is no object"},
      {"the member a null",
       kPage,
       R"({"ResultSet":null})",
       {},
       "the body's \"ResultSet\" is no object"},
      // Only the start is read: a page cut inside its rows is the page reader's to refuse.
      {"a page cut inside its rows",
       kPage,
       R"({"UpdateCount":0,"ResultSet":{"Rows":[{"Da)",
       {},
       ""},
      {"a cut document before the member",
       kPage,
       R"({"UpdateCount":0,"Result)",
       {},
       "the body has no \"ResultSet\" object"},
      {"two members in any order", kStart, R"({"Count":"12","QueryExecutionId":"q"})", {}, ""},
      {"one of two missing",
       kStart,
       R"({"QueryExecutionId":"q"})",
       {},
       "the body has no \"Count\" number"},
      {"any object", kAnyObject, "{}", {}, ""},
      {"no object", kAnyObject, "null", {}, "the body is not a JSON object"},
      {"a stream page", kStream, "{\"ColumnInfo\":[]}\n{\"data\":[]}\nnot json", {}, ""},
      {"a stream page without rows", kStream, "{\"ColumnInfo\":[]}", {}, ""},
      {"an empty stream page", kStream, "", {}, "the body is empty"},
      {"a stream page of another form",
       kStream,
       "token\n{\"ColumnInfo\":[]}\n",
       {},
       "the body's first line is not a JSON object"},
      {"a stream page whose first object runs on",
       kStream,
       "{\"ColumnInfo\":[\n]}\n",
       {},
       "the body's first line is not a JSON object"},
      {"a head answer", kHead, "", {{"content-length", "12"}}, ""},
      {"a head answer without its length",
       kHead,
       "",
       {{"etag", "\"e\""}},
       "the answer has no content-length header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::stringstream plain(c.body);
    plain.seekg(1 < c.body.size() ? 1 : 0);
    const auto before = plain.tellg();
    EXPECT_EQ(WhyNotOfTheForm(c.form, plain, c.headers), c.why);
    // The reader of the body finds it where it was.
    EXPECT_EQ(plain.tellg(), before);
    Utils::Stream::BodyBufferStream block;
    block << c.body;
    EXPECT_EQ(WhyNotOfTheForm(c.form, block, c.headers), c.why);
  }
}

}  // namespace
}  // namespace Zyl::Client
