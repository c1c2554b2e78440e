#pragma once
// The built driver library, loaded with dlopen so that a test can call its exports directly. The
// driver manager checks handles and arguments itself and would hide the driver's own answers.

#include <string>

namespace quarlo::testing {

class DriverLibrary {
 public:
  const std::string& path() const { return path_; }

  // Loads the driver built with the tests (or `path`); throws std::runtime_error when it cannot.
  explicit DriverLibrary(const std::string& path = DefaultPath());
  ~DriverLibrary();
  DriverLibrary(const DriverLibrary&) = delete;
  DriverLibrary& operator=(const DriverLibrary&) = delete;

  static std::string DefaultPath();

  // The address of an exported symbol, or null when it is not exported.
  void* Find(const char* name) const;

  // The export as a function pointer of type F; throws when it is not exported.
  template <typename F>
  F Function(const char* name) const {
    return reinterpret_cast<F>(Require(name));
  }

 private:
  void* Require(const char* name) const;

  std::string path_;
  void* handle_ = nullptr;
};

}  // namespace quarlo::testing
