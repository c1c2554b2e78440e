/*
 * Each fixture wraps a C struct of the library as a member and sets its impl pointer to the owning
 * C++ object, so that static callbacks can find their way back to the test's state. A test hands
 * Get() to the library, starts a signing run or a query, and afterwards reads what was recorded.
 * Since the library keeps raw pointers into these objects, a fixture has to stay at one address
 * and outlive whatever still refers to it. Cur lends text to the library without copying it, while
 * Str copies bytes out.
 */
#pragma once
// Fixtures of the runtime signing tests: a signable answering what a test gives it, providers
// that answer at once, later or never, and an allocator that looks at every block it gets back.

#include <zyl/auth/credentials.h>
#include <zyl/auth/signable.h>
#include <zyl/auth/signing.h>
#include <zyl/auth/signing_result.h>
#include <zyl/common/allocator.h>
#include <zyl/common/array_list.h>
#include <zyl/common/json.h>
#include <zyl/common/string.h>
#include <zyl/io/stream.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace crt_test {

inline zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }
// The cursor borrows the string's bytes, so the string must live and stay unchanged as long as the
// cursor is used. Zero bytes inside the text are kept, as the length comes from size().
inline zyl_byte_cursor Cur(const std::string& text) {
  return zyl_byte_cursor_from_array(text.data(), text.size());
}
inline std::string Str(zyl_byte_cursor cursor) {
  return cursor.len == 0 ? std::string()
                         : std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// A signable with named properties, a "headers" list and an optional body.
class ScriptedSignable {
 public:
  ScriptedSignable() {
    signable_.allocator = zyl_default_allocator();
    signable_.impl = this;
    signable_.vtable = &kVtable;
    // The list stores pairs by value and starts with room for 4. A pair holds two cursors, so the
    // text itself has to be kept elsewhere, in header_texts_.
    zyl_array_list_init_dynamic(&headers_, zyl_default_allocator(), 4,
                                sizeof(zyl_signable_property_list_pair));
  }
  ~ScriptedSignable() {
    zyl_input_stream_release(body_);
    zyl_array_list_clean_up(&headers_);
  }
  // A copy would carry an impl pointer to the original and would release the same list and stream
  // a second time.
  ScriptedSignable(const ScriptedSignable&) = delete;
  ScriptedSignable& operator=(const ScriptedSignable&) = delete;

  // Setting a name again replaces its value. Map nodes do not move when other names are added, so
  // a cursor given out by GetProperty lasts until that same name is set again.
  void SetProperty(const zyl_string* name, std::string value) {
    properties_[zyl_string_c_str(name)] = std::move(value);
  }
  // The whole list is rebuilt for each header: growing the vector may move its strings, and short
  // strings keep their characters inside the string object, so cursors taken earlier would dangle.
  // Repeated names and the order of adding are kept.
  void AddHeader(std::string name, std::string value) {
    header_texts_.emplace_back(std::move(name), std::move(value));
    while (zyl_array_list_length(&headers_) > 0) zyl_array_list_pop_back(&headers_);
    for (const auto& [n, v] : header_texts_) {
      const zyl_signable_property_list_pair pair = {Cur(n), Cur(v)};
      zyl_array_list_push_back(&headers_, &pair);
    }
  }
  void SetBody(std::string body) {
    // The text moves into a member first, so the cursor given to the stream points at storage that
    // lives as long as this object and not at the argument.
    body_text_ = std::move(body);
    zyl_input_stream_release(body_);
    body_ = zyl_input_stream_new_from_cursor(zyl_default_allocator(), Cur(body_text_));
  }
  const zyl_signable* Get() const { return &signable_; }

 private:
  static ScriptedSignable* Self(const zyl_signable* signable) {
    return static_cast<ScriptedSignable*>(signable->impl);
  }
  // A missing name gives -1 and an empty cursor; a property set to an empty text gives 0 and an
  // empty cursor. The return value is what tells them apart.
  static int GetProperty(const zyl_signable* signable, const zyl_string* name,
                         zyl_byte_cursor* out) {
    *out = zyl_byte_cursor{};
    const auto& properties = Self(signable)->properties_;
    const auto found = properties.find(zyl_string_c_str(name));
    if (found == properties.end()) return -1;
    *out = Cur(found->second);
    return 0;
  }
  static int GetPropertyList(const zyl_signable* signable, const zyl_string* name,
                             zyl_array_list** out) {
    *out = nullptr;
    if (!zyl_string_eq(name, g_zyl_http_headers_property_list_name)) return -1;
    *out = &Self(signable)->headers_;
    return 0;
  }
  // Lends the stream without adding a reference. Before SetBody it is null, and that still returns
  // 0: a signable without a body is not an error.
  static int GetPayloadStream(const zyl_signable* signable, zyl_input_stream** out) {
    *out = Self(signable)->body_;
    return 0;
  }
  // The struct is a member of this object, so nothing is freed here; the C++ destructor does the
  // cleaning up.
  static void Destroy(zyl_signable*) {}
  static constexpr zyl_signable_vtable kVtable = {GetProperty, GetPropertyList, GetPayloadStream,
                                                  Destroy};

  zyl_signable signable_{};
  std::map<std::string, std::string> properties_;
  std::vector<std::pair<std::string, std::string>> header_texts_;
  zyl_array_list headers_{};
  std::string body_text_;
  zyl_input_stream* body_ = nullptr;
};

// What one signing run reported.
struct SigningOutcome {
  int calls = 0;
  // Starts at -1 because 0 would read as success before the callback has run.
  int error = -1;
  bool had_result = false;
  std::vector<std::string> headers;  // "name: value" in result order
  std::string params;                // "name=value&..." in result order
  std::string signature;
};

// Copies all texts during the callback, so the outcome stays readable once the result is gone.
// Headers and parameters are appended, so a second run needs a fresh outcome.
inline void RecordSigningOutcome(zyl_signing_result* result, int error_code, void* user_data) {
  auto* outcome = static_cast<SigningOutcome*>(user_data);
  ++outcome->calls;
  outcome->error = error_code;
  outcome->had_result = result != nullptr;
  if (result == nullptr) return;
  zyl_array_list* list = nullptr;
  zyl_signing_result_get_property_list(result, g_zyl_http_headers_property_list_name, &list);
  for (size_t i = 0; list != nullptr && i < zyl_array_list_length(list); ++i) {
    zyl_signing_result_property pair;
    zyl_array_list_get_at(list, &pair, i);
    outcome->headers.push_back(std::string(zyl_string_c_str(pair.name)) + ": " +
                               zyl_string_c_str(pair.value));
  }
  zyl_signing_result_get_property_list(result, g_zyl_http_query_params_property_list_name, &list);
  for (size_t i = 0; list != nullptr && i < zyl_array_list_length(list); ++i) {
    zyl_signing_result_property pair;
    zyl_array_list_get_at(list, &pair, i);
    // The separator goes before each pair but the first: a=1 and b=2 give "a=1&b=2".
    if (!outcome->params.empty()) outcome->params += "&";
    outcome->params += std::string(zyl_string_c_str(pair.name)) + "=" + zyl_string_c_str(pair.value);
  }
  zyl_string* signature = nullptr;
  zyl_signing_result_get_property(result, g_zyl_signature_property_name, &signature);
  if (signature != nullptr) outcome->signature = zyl_string_c_str(signature);
}

// A provider whose answer the test decides: it keeps the callback until Answer is called.
class ScriptedProvider {
 public:
  // With refuse set, a query fails at once through its return value and no callback is kept, so
  // Asked() stays false.
  explicit ScriptedProvider(bool refuse = false) : refuse_(refuse) {
    provider_.vtable = &kVtable;
    provider_.allocator = zyl_default_allocator();
    provider_.impl = this;
    // This one reference belongs to the test; References() is back at 1 when the users have given
    // theirs back.
    provider_.ref_count = 1;
  }
  zyl_credentials_provider* Get() { return &provider_; }
  bool Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_ != nullptr;
  }
  // Answers the kept query (credentials may be null).
  void Answer(zyl_credentials* credentials, int error_code) {
    // The callback is taken out under the lock but called after it is released, because it may
    // query this provider again on the same thread and the mutex is not recursive. A query must be
    // pending, since otherwise the pointer called here is null.
    zyl_on_get_credentials_complete_fn* callback = nullptr;
    void* user_data = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::swap(callback, callback_);
      user_data = user_data_;
    }
    callback(credentials, error_code, user_data);
  }
  int64_t References() const { return __atomic_load_n(&provider_.ref_count, __ATOMIC_ACQUIRE); }
  int destroyed = 0;

 private:
  static int GetCredentials(zyl_credentials_provider* provider,
                            zyl_on_get_credentials_complete_fn callback, void* user_data) {
    auto* self = static_cast<ScriptedProvider*>(provider->impl);
    if (self->refuse_) return zyl_raise_error(ZYL_ERROR_UNKNOWN);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // One query is kept at a time: a second one before Answer replaces the first callback.
    self->callback_ = callback;
    self->user_data_ = user_data;
    return 0;
  }
  static void Destroy(zyl_credentials_provider* provider) {
    ++static_cast<ScriptedProvider*>(provider->impl)->destroyed;
  }
  static constexpr zyl_credentials_provider_vtable kVtable = {GetCredentials, Destroy};

  bool refuse_;
  zyl_credentials_provider provider_{};
  std::mutex mutex_;
  zyl_on_get_credentials_complete_fn* callback_ = nullptr;
  void* user_data_ = nullptr;
};

// An allocator over the C heap that remembers which released blocks still held a given text.
class CheckingAllocator {
 public:
  CheckingAllocator() {
    allocator_.mem_acquire = Acquire;
    allocator_.mem_release = Release;
    allocator_.impl = this;
  }
  zyl_allocator* Get() { return &allocator_; }
  // Releases are checked as they happen, so a text has to be watched before the block that may
  // hold it is given back.
  void Watch(std::string text) { watched_.push_back(std::move(text)); }
  // Texts found in blocks that were given back, and blocks not given back.
  const std::vector<std::string>& Found() const { return found_; }
  size_t Outstanding() const { return sizes_.size(); }

 private:
  static void* Acquire(zyl_allocator* allocator, size_t size) {
    auto* self = static_cast<CheckingAllocator*>(allocator->impl);
    void* block = std::malloc(size);
    // Release receives just the pointer, so the size is noted here to know how many bytes to
    // search.
    self->sizes_[block] = size;
    return block;
  }
  static void Release(zyl_allocator* allocator, void* block) {
    auto* self = static_cast<CheckingAllocator*>(allocator->impl);
    // at() throws for a pointer that was not handed out here or was already released. The bytes
    // are copied before free, and a text is reported once for each block that held it.
    const size_t size = self->sizes_.at(block);
    const std::string bytes(static_cast<const char*>(block), size);
    for (const std::string& text : self->watched_) {
      if (bytes.find(text) != std::string::npos) self->found_.push_back(text);
    }
    self->sizes_.erase(block);
    std::free(block);
  }

  zyl_allocator allocator_{};
  std::vector<std::string> watched_;
  std::vector<std::string> found_;
  std::map<void*, size_t> sizes_;
};

// The JSON module's nodes and texts come from the allocator the library was started with (the
// default one here): a case that must see them points the module at its own for its length.
class JsonModuleAllocator {
 public:
  explicit JsonModuleAllocator(zyl_allocator* allocator) {
    // No JSON value may live across this switch, or it would be allocated by one allocator and
    // released through another.
    zyl_json_module_clean_up();
    zyl_json_module_init(allocator);
  }
  ~JsonModuleAllocator() {
    zyl_json_module_clean_up();
    zyl_json_module_init(zyl_default_allocator());
  }
  JsonModuleAllocator(const JsonModuleAllocator&) = delete;
  JsonModuleAllocator& operator=(const JsonModuleAllocator&) = delete;
};

}  // namespace crt_test
