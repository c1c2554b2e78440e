#pragma once
// What a successful answer of an operation must hold to be that operation's answer, as its model
// says: a body that is a JSON object with the members the answer always carries, a body at all,
// the headers it always carries. An answer with a success status that holds less (a proxy's bare
// "200 OK", another document) is a failed answer, retried as a cut one is; it never reads as an
// empty page, object or result.

#include <iostream>
#include <string>
#include <vector>

#include "sdk/core/http/http_types.h"

namespace Zyl::Client {

enum class AnswerBody {
  kAny,          // no body, or any: the empty-body rule of the protocol client holds
  kJsonObject,   // a JSON object
  kNotEmpty,     // at least one byte, read by the caller
  kObjectFirst,  // a first line that is a JSON object, the rest read by the caller
};

// The JSON type a member's value must have for the typed readers to take it.
enum class AnswerValue { kAny, kObject, kList, kText, kNumber, kNumberOrText, kBoolean };

struct AnswerMember {
  const char* key;
  AnswerValue value;
};

struct AnswerForm {
  AnswerBody body = AnswerBody::kAny;
  // Top-level members of the JSON object (kJsonObject only).
  std::vector<AnswerMember> members;
  // Lower-case header names.
  std::vector<const char*> headers;
};

// Why the answer is not of the form, in a few words ("the body is empty", "the body has no
// \"ResultSet\" object", "the answer has no content-length header"); "" when it is. The body's
// read position is left where it was. Only the start of a body is read while it shows the
// members, so a large page costs nothing to check.
std::string WhyNotOfTheForm(const AnswerForm& form, std::iostream& body,
                            const Http::HeaderValueCollection& headers);

}  // namespace Zyl::Client
