#pragma once
// An owning JSON document or value over the JSON library's nodes: parsed from text or a stream,
// built member by member, read through JsonView. Parse failures are reported by the flag and the
// message, never thrown. Integers outside the 32-bit range keep their exact digits.
//
// An answer that came into a wiping stream (a response body that carries a secret) is read as a
// secret: its text goes through wiped memory only, its tree (and every copy of it) is wiped when
// it goes, and a parse failure does not quote the text.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "sdk/core/utils/array.h"
#include "sdk/core/utils/json/json_view.h"

struct cJSON;

namespace Zyl::Utils::Json {

class JsonValue {
 public:
  JsonValue() = default;
  // Exactly one JSON value, with only white space around it; the text ends at its first NUL.
  explicit JsonValue(const std::string& value);
  // The stream from its current position to its end; a secret when the stream is a wiping one.
  explicit JsonValue(std::istream& istream);
  JsonValue(const JsonValue& value);
  JsonValue(JsonValue&& value) noexcept;
  ~JsonValue();

  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  // A deep copy of the viewed node (none for the null view); the view may point into this value.
  JsonValue& operator=(const JsonView& other);

  JsonView View() const { return JsonView(m_value); }
  bool WasParseSuccessful() const { return m_wasParseSuccessful; }
  const std::string& GetErrorMessage() const { return m_errorMessage; }
  bool HoldsSecret() const { return m_secret; }

  // Strings are kept whole, a NUL written as \u0000.
  // Replaces the whole tree by one string.
  JsonValue& AsString(const std::string& value);

  // Member setters: the first member of that name is replaced in its place, else the member is
  // appended; a value without a tree becomes an object first.
  JsonValue& WithString(const std::string& key, const std::string& value);
  JsonValue& WithBool(const std::string& key, bool value);
  JsonValue& WithInteger(const std::string& key, int value);
  JsonValue& WithInt64(const std::string& key, int64_t value);
  JsonValue& WithDouble(const std::string& key, double value);
  // Each element's tree is moved in, in order; elements without a tree are skipped.
  JsonValue& WithArray(const std::string& key, Array<JsonValue>&& array);
  JsonValue& WithObject(const std::string& key, const JsonValue& value);
  JsonValue& WithObject(const std::string& key, JsonValue&& value);

 private:
  // `text` ends at its NUL.
  void Parse(const char* text, const char* failurePrefix);
  void AddOrReplace(const std::string& key, cJSON* member);
  // Deletes the tree, wiped first when it holds a secret.
  void DeleteTree();

  cJSON* m_value = nullptr;
  bool m_wasParseSuccessful = true;
  bool m_secret = false;
  std::string m_errorMessage;
};

}  // namespace Zyl::Utils::Json
