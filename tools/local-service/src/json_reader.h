#pragma once
// Reading request bodies over cJSON: an owning document and borrowed views into it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cJSON;

namespace quarlo_local {

class JsonView {
 public:
  JsonView() = default;
  explicit JsonView(const cJSON* node) : node_(node) {}

  bool IsObject() const;
  bool Has(const char* key) const;  // present and not null
  // Each getter answers only for a member of the right JSON type.
  std::optional<std::string> GetString(const char* key) const;
  std::optional<int64_t> GetInt(const char* key) const;
  std::optional<bool> GetBool(const char* key) const;
  JsonView GetObject(const char* key) const;
  std::optional<std::vector<JsonView>> GetArray(const char* key) const;
  std::optional<std::string> AsString() const;
  // Member names of an object, in document order.
  std::vector<std::string> Keys() const;

 private:
  const cJSON* Member(const char* key) const;
  const cJSON* node_ = nullptr;
};

// Whether a string of the JSON text holds U+0000 (written \u0000), which cJSON would cut the
// string at: the service refuses such a request rather than read less than was sent.
bool HoldsNulCharacter(std::string_view json);

class JsonDocument {
 public:
  // Nothing when the text is not JSON.
  static std::optional<JsonDocument> Parse(std::string_view text);
  JsonView Root() const { return JsonView(root_.get()); }

 private:
  struct Deleter {
    void operator()(cJSON* node) const;
  };
  std::unique_ptr<cJSON, Deleter> root_;
};

}  // namespace quarlo_local
