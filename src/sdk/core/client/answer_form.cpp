#include "sdk/core/client/answer_form.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/wiped_text.h"
#include "sdk/core/utils/stream/body_buffer_stream.h"

namespace Zyl::Client {
namespace {

// The body's bytes: a block body as it lies, any other stream copied from its first byte (into
// wiped memory: the answer may carry a secret).
std::string_view BodyBytes(std::iostream& body, quarlo::platform::WipedString& copy) {
  if (auto* block = dynamic_cast<Utils::Stream::BodyBufferStreamBuf*>(body.rdbuf())) {
    return block->Bytes();
  }
  const std::iostream::pos_type start = body.tellg();
  body.clear();
  body.seekg(0);
  copy.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
  body.clear();
  if (start != std::iostream::pos_type(-1)) body.seekg(start);
  return copy;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A reader of the top level of a JSON object: each member's key and the first byte of its value,
// the values themselves passed over (strings with their escapes, nested brackets counted).
class TopLevelMembers {
 public:
  explicit TopLevelMembers(std::string_view text) : text_(text) {}

  // Past the opening brace; false when the text holds no object.
  bool Open() {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != '{') return false;
    ++at_;
    return true;
  }
  // Past every member: true when the object closes there.
  bool Closes() {
    std::string_view key;
    char start = 0;
    while (Next(key, start)) {
    }
    if (valuePending_) return false;  // the last value broke off
    SkipBlanks();
    return at_ < text_.size() && text_[at_] == '}';
  }
  // The next member, its value not yet read (the next call passes over it): false at the
  // closing brace or where the text breaks off or goes wrong.
  bool Next(std::string_view& key, char& valueStart) {
    if (valuePending_ && !SkipValue()) return false;
    valuePending_ = false;
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == ',' && started_) {
      ++at_;
      SkipBlanks();
    }
    if (at_ >= text_.size() || text_[at_] != '"') return false;
    const size_t keyStart = at_ + 1;
    if (!SkipString()) return false;
    key = text_.substr(keyStart, at_ - 1 - keyStart);
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != ':') return false;
    ++at_;
    SkipBlanks();
    if (at_ >= text_.size()) return false;
    valueStart = text_[at_];
    started_ = true;
    valuePending_ = true;
    return true;
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && IsBlank(text_[at_])) ++at_;
  }
  // From an opening quote to past its closing one.
  bool SkipString() {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\\') {
        ++at_;
      } else if (c == '"') {
        return true;
      }
    }
    return false;
  }
  bool SkipValue() {
    size_t depth = 0;
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (!SkipString()) return false;
        if (depth == 0) return true;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) return true;  // the end of the enclosing object
        if (--depth == 0) {
          ++at_;
          return true;
        }
      } else if (depth == 0 && (c == ',' || IsBlank(c))) {
        return true;
      }
      ++at_;
    }
    return false;
  }

  std::string_view text_;
  size_t at_ = 0;
  bool started_ = false;
  bool valuePending_ = false;
};

bool ValueFits(AnswerValue value, char start) {
  const bool number = start == '-' || (start >= '0' && start <= '9');
  switch (value) {
    case AnswerValue::kAny:
      return true;
    case AnswerValue::kObject:
      return start == '{';
    case AnswerValue::kList:
      return start == '[';
    case AnswerValue::kText:
      return start == '"';
    case AnswerValue::kNumber:
      return number;
    case AnswerValue::kNumberOrText:
      return number || start == '"';
    case AnswerValue::kBoolean:
      return start == 't' || start == 'f';
  }
  return false;
}

const char* ValueName(AnswerValue value) {
  switch (value) {
    case AnswerValue::kAny:
      return "value";
    case AnswerValue::kObject:
      return "object";
    case AnswerValue::kList:
      return "list";
    case AnswerValue::kText:
      return "text";
    case AnswerValue::kBoolean:
      return "boolean";
    default:
      return "number";
  }
}

std::string WhyNotAJsonObject(const AnswerForm& form, std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return text.empty() ? "the body is empty" : "the body holds only blanks";
  }
  TopLevelMembers members(text);
  if (!members.Open()) return "the body is not a JSON object";
  std::vector<bool> found(form.members.size(), false);
  size_t missing = form.members.size();
  std::string_view key;
  char start = 0;
  // Stops once every member the answer must carry has shown itself: a page's rows are not read.
  while (missing > 0 && members.Next(key, start)) {
    for (size_t i = 0; i < form.members.size(); ++i) {
      if (found[i] || key != form.members[i].key) continue;
      if (!ValueFits(form.members[i].value, start)) {
        return std::string("the body's \"") + form.members[i].key + "\" is no " +
               ValueName(form.members[i].value);
      }
      found[i] = true;
      --missing;
    }
  }
  for (size_t i = 0; i < form.members.size(); ++i) {
    if (!found[i]) {
      return std::string("the body has no \"") + form.members[i].key + "\" " +
             ValueName(form.members[i].value);
    }
  }
  return "";
}

}  // namespace

std::string WhyNotOfTheForm(const AnswerForm& form, std::iostream& body,
                            const Http::HeaderValueCollection& headers) {
  for (const char* header : form.headers) {
    if (headers.find(header) == headers.end()) {
      return std::string("the answer has no ") + header + " header";
    }
  }
  if (form.body == AnswerBody::kAny) return "";
  quarlo::platform::WipedString copy;
  const std::string_view text = BodyBytes(body, copy);
  if (form.body == AnswerBody::kNotEmpty) return text.empty() ? "the body is empty" : "";
  if (form.body == AnswerBody::kObjectFirst) {
    if (text.empty()) return "the body is empty";
    // Only the first line is read: the rows after it are the caller's.
    TopLevelMembers first(text.substr(0, text.find('\n')));
    return first.Open() && first.Closes() ? "" : "the body's first line is not a JSON object";
  }
  return WhyNotAJsonObject(form, text);
}

}  // namespace Zyl::Client
