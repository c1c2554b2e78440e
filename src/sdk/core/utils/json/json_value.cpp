/*
 * Owns a cJSON tree: parses it from text or a stream, builds it member by member, and deletes it.
 * Both parsing constructors end in Parse, and the member setters end in AddOrReplace, which takes
 * over the node it is given. Copies duplicate the tree, while moves hand over the pointer. The
 * m_secret flag, set when reading a wiping stream, goes along with copies and moves and decides
 * whether DeleteTree wipes the nodes.
 */
#include "sdk/core/utils/json/json_value.h"

#include <cjson/cJSON.h>
#include <zyl/common/json.h>
#include <zyl/common/json_string.h>

#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <utility>

#include "platform/wiped_text.h"
#include "sdk/core/utils/json/json_exact_integer.h"

namespace Zyl::Utils::Json {
namespace {

constexpr char kTextFailurePrefix[] = "Failed to parse JSON at: ";
constexpr char kStreamFailurePrefix[] = "Failed to parse JSON. Invalid input at: ";

// A name marked cJSON_StringIsConst does not belong to the node and is not freed. The mark must go
// too, or cJSON would later take a heap name set by Rename for a constant one and leak it.
void DropName(cJSON* node) {
  if (node->string != nullptr && (node->type & cJSON_StringIsConst) == 0) cJSON_free(node->string);
  node->string = nullptr;
  node->type &= ~cJSON_StringIsConst;
}

// On failure the node is left without a name and still belongs to the caller.
bool Rename(cJSON* node, const std::string& key) {
  DropName(node);
  const size_t length = std::strlen(key.c_str());  // a name ends at its first NUL
  char* name = static_cast<char*>(cJSON_malloc(length + 1));
  if (name == nullptr) return false;
  std::memcpy(name, key.c_str(), length + 1);
  node->string = name;
  return true;
}

// Compares names with their case, which cJSON_GetObjectItem does not, and finds the first of
// several equal names.
cJSON* FirstMember(cJSON* object, const char* key) {
  for (cJSON* member = object->child; member != nullptr; member = member->next) {
    if (member->string != nullptr && std::strcmp(member->string, key) == 0) return member;
  }
  return nullptr;
}

// The rest of the stream from where it stands. A response body of a result page runs to hundreds
// of kilobytes: read character by character into a growing string, the copies and the fresh pages
// of each growth cost more than parsing it. A stream that knows its length is read in one piece.
template <class Text>
Text ReadRest(std::istream& istream) {
  Text text;
  std::streambuf* buffer = istream.rdbuf();
  if (buffer == nullptr) return text;
  const std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
  if (here != std::streampos(-1)) {
    const std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (buffer->pubseekpos(here, std::ios::in) == here && end != std::streampos(-1) &&
        end > here) {
      text.resize(static_cast<size_t>(end - here));
      // sgetn may deliver less than the measured length, so the text is cut to what really
      // arrived.
      text.resize(static_cast<size_t>(buffer->sgetn(text.data(), end - here)));
    }
  }
  // A stream that cannot seek, or one that grew meanwhile: the rest in blocks.
  char block[16384];
  for (std::streamsize read; (read = buffer->sgetn(block, sizeof block)) > 0;) {
    text.append(block, static_cast<size_t>(read));
  }
  // The block may have held part of a secret, which would otherwise stay behind on the stack.
  quarlo::platform::WipeMemory(block, sizeof block);
  return text;
}

}  // namespace

JsonValue::JsonValue(const std::string& value) { Parse(value.c_str(), kTextFailurePrefix); }

JsonValue::JsonValue(std::istream& istream) {
  if (dynamic_cast<quarlo::platform::WipedStringStream*>(&istream) == nullptr) {
    Parse(ReadRest<std::string>(istream).c_str(), kStreamFailurePrefix);
    return;
  }
  // Set before Parse, which looks at the flag to decide whether the failure message may quote the
  // text.
  m_secret = true;
  quarlo::platform::WipedString text = ReadRest<quarlo::platform::WipedString>(istream);
  Parse(text.c_str(), kStreamFailurePrefix);
  quarlo::platform::WipeText(text);
}

JsonValue::JsonValue(const JsonValue& value)
    : m_value(value.m_value != nullptr ? cJSON_Duplicate(value.m_value, true) : nullptr),
      m_wasParseSuccessful(value.m_wasParseSuccessful),
      m_secret(value.m_secret),
      m_errorMessage(value.m_errorMessage) {}

JsonValue::JsonValue(JsonValue&& value) noexcept
    : m_value(std::exchange(value.m_value, nullptr)),
      m_wasParseSuccessful(value.m_wasParseSuccessful),
      m_secret(value.m_secret),
      m_errorMessage(std::move(value.m_errorMessage)) {
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  value.m_errorMessage.clear();
}

JsonValue::~JsonValue() { DeleteTree(); }

void JsonValue::DeleteTree() {
  if (m_secret && m_value != nullptr) {
    zyl_json_value_destroy_secure(reinterpret_cast<zyl_json_value*>(m_value));
  } else {
    cJSON_Delete(m_value);
  }
  // Later setters and the destructor see a value without a tree instead of a dangling pointer.
  m_value = nullptr;
}

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this == &other) return *this;
  // Must come before m_secret is overwritten: the old tree is wiped or not according to its own
  // flag.
  DeleteTree();
  m_value = other.m_value != nullptr ? cJSON_Duplicate(other.m_value, true) : nullptr;
  m_wasParseSuccessful = other.m_wasParseSuccessful;
  m_secret = other.m_secret;
  m_errorMessage = other.m_errorMessage;
  return *this;
}

JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  if (this == &other) return *this;
  // The old tree and its secret flag go to the other value together, so its destructor still wipes
  // a secret tree.
  std::swap(m_value, other.m_value);
  std::swap(m_secret, other.m_secret);
  m_errorMessage.swap(other.m_errorMessage);
  m_wasParseSuccessful = other.m_wasParseSuccessful;
  return *this;
}

JsonValue& JsonValue::operator=(const JsonView& other) {
  // Copy before deleting: the view may point into this very tree.
  cJSON* copy = other.m_value != nullptr ? cJSON_Duplicate(other.m_value, true) : nullptr;
  // cJSON_Duplicate also copies the member name of the viewed node, which has no meaning at the
  // root.
  if (copy != nullptr) DropName(copy);
  DeleteTree();
  m_value = copy;
  m_wasParseSuccessful = true;
  m_errorMessage.clear();
  return *this;
}

void JsonValue::Parse(const char* text, const char* failurePrefix) {
  const char* parseEnd = nullptr;
  // The last argument demands that nothing but white space follows the value. "{}x" therefore
  // fails with parseEnd at the "x", and the message becomes the prefix followed by "x".
  m_value = cJSON_ParseWithOpts(text, &parseEnd, true);
  if (m_value == nullptr) {
    m_wasParseSuccessful = false;
    m_errorMessage = failurePrefix;
    // A secret's text is never quoted.
    if (parseEnd != nullptr && !m_secret) m_errorMessage += parseEnd;
    return;
  }
  // Needs the same text that was just parsed, since it pairs the number literals in it with the
  // number nodes of the tree.
  ExactInteger::KeepParsedLiterals(text, m_value);
}

JsonValue& JsonValue::AsString(const std::string& value) {
  DeleteTree();
  m_value = zyl_json_create_string(value.c_str(), value.size());
  return *this;
}

// Takes ownership of member in every case: it ends up in the tree or is deleted. A null member,
// from a failed allocation, leaves the tree as it was.
void JsonValue::AddOrReplace(const std::string& key, cJSON* member) {
  if (member == nullptr) return;
  if (m_value == nullptr) m_value = cJSON_CreateObject();
  if (m_value == nullptr || !Rename(member, key)) {
    cJSON_Delete(member);
    return;
  }
  // Searches by the name Rename stored, not by key: a key with a NUL inside, such as "a", NUL,
  // "b", is stored as "a" and must replace an existing "a".
  if (cJSON* existing = FirstMember(m_value, member->string)) {
    cJSON_ReplaceItemViaPointer(m_value, existing, member);
  } else {
    // Only links the node at the end; the name is already set, so the object variant, which makes
    // its own copy of the key, is not needed.
    cJSON_AddItemToArray(m_value, member);
  }
}

JsonValue& JsonValue::WithString(const std::string& key, const std::string& value) {
  AddOrReplace(key, zyl_json_create_string(value.c_str(), value.size()));
  return *this;
}

JsonValue& JsonValue::WithBool(const std::string& key, bool value) {
  AddOrReplace(key, cJSON_CreateBool(value));
  return *this;
}

JsonValue& JsonValue::WithInteger(const std::string& key, int value) {
  AddOrReplace(key, cJSON_CreateNumber(static_cast<double>(value)));
  return *this;
}

JsonValue& JsonValue::WithInt64(const std::string& key, int64_t value) {
  // A plain number node would hold only a double, and 9007199254740993 would come back as
  // 9007199254740992.
  AddOrReplace(key, ExactInteger::Create(value));
  return *this;
}

JsonValue& JsonValue::WithDouble(const std::string& key, double value) {
  AddOrReplace(key, cJSON_CreateNumber(value));
  return *this;
}

JsonValue& JsonValue::WithArray(const std::string& key, Array<JsonValue>&& array) {
  Array<JsonValue> elements(std::move(array));
  cJSON* list = cJSON_CreateArray();
  if (list == nullptr) return *this;
  for (size_t i = 0; i < elements.GetLength(); ++i) {
    // Emptying the element keeps its destructor from deleting a node that the list now owns.
    cJSON* element = std::exchange(elements[i].m_value, nullptr);
    if (element != nullptr) cJSON_AddItemToArray(list, element);
  }
  AddOrReplace(key, list);
  return *this;
}

JsonValue& JsonValue::WithObject(const std::string& key, const JsonValue& value) {
  // Built before this tree is touched, so a value may take a copy of itself.
  AddOrReplace(
      key, value.m_value != nullptr ? cJSON_Duplicate(value.m_value, true) : cJSON_CreateObject());
  return *this;
}

JsonValue& JsonValue::WithObject(const std::string& key, JsonValue&& value) {
  // The source is left without a tree; if it had none, the member becomes an empty object.
  cJSON* member = std::exchange(value.m_value, nullptr);
  AddOrReplace(key, member != nullptr ? member : cJSON_CreateObject());
  return *this;
}

}  // namespace Zyl::Utils::Json
