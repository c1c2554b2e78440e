#pragma once
// What the request tests share: a URI's query string after a request added to it, and a foreign
// locale and time zone for the dates.

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sdk/core/http/uri.h"

namespace quarlo::testing {

// The host's locale and zone must not reach the dates: a German locale would write "Do" and "Mär",
// a zone west of Greenwich another hour.
class ForeignLocaleAndZone {
 public:
  ForeignLocaleAndZone() {
    const char* locale = std::setlocale(LC_ALL, nullptr);
    previousLocale_ = locale != nullptr ? locale : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    const char* zone = std::getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) previousZone_ = zone;
    setenv("TZ", "America/New_York", 1);
    tzset();
  }
  ~ForeignLocaleAndZone() {
    std::setlocale(LC_ALL, previousLocale_.c_str());
    if (hadZone_) {
      setenv("TZ", previousZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string previousLocale_;
  std::string previousZone_;
  bool hadZone_ = false;
};

template <typename Request>
std::string BrelkQueryOf(const Request& request) {
  Zyl::Http::URI uri("https://bucket.example.test/key");
  request.AddQueryStringParameters(uri);
  return uri.GetQueryString();
}

}  // namespace quarlo::testing
