#pragma once
// Sets and unsets environment variables for the life of the object and puts every one it touched
// back as it was, so settings never leak from one test into the next.

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace Zyl::testing {

class ScopedEnvironment {
 public:
  // The variables named here are unset until the test sets them.
  explicit ScopedEnvironment(std::initializer_list<const char*> unset = {}) {
    for (const char* name : unset) Unset(name);
  }
  ~ScopedEnvironment() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      if (saved->wasSet) {
        ::setenv(saved->name.c_str(), saved->value.c_str(), 1);
      } else {
        ::unsetenv(saved->name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const char* name, const std::string& value) {
    Remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void Unset(const char* name) {
    Remember(name);
    ::unsetenv(name);
  }

 private:
  struct Saved {
    std::string name;
    bool wasSet;
    std::string value;
  };
  void Remember(const char* name) {
    for (const Saved& saved : saved_) {
      if (saved.name == name) return;
    }
    const char* value = std::getenv(name);
    saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
  }
  std::vector<Saved> saved_;
};

}  // namespace Zyl::testing
