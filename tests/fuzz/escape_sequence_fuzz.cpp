// The escape-clause scanner over arbitrary query texts: it never crashes or hangs, fails only with
// the driver's error types, and keeps its promises about markers and untouched texts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "driver/query/escape_sequence.h"
#include "driver/query/sql_text_state.h"

namespace {

void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

// The translation, or nothing when the text is refused.
std::optional<EscapedQuery> Translate(const std::string& query, bool translate) {
  try {
    return GetEscapedQuery(query, translate);
  } catch (const std::exception&) {
    return std::nullopt;  // SqlException and std::runtime_error: a refused clause
  }
}

// The markers a reader of the text finds: "?" outside quotes and comments.
uint64_t PlainMarkers(const std::string& text) {
  SqlTextState state;
  uint64_t markers = 0;
  for (const char c : text) markers += state.Read(c) ? 1 : 0;
  return markers;
}

// Whether a reader of the text finds a comment in it ("--" or "/*" in plain text).
bool HoldsComment(const std::string& text) {
  SqlTextState state;
  for (const char c : text) {
    const bool plain = state.InPlainText();
    state.Read(c);
    if (plain && !state.InPlainText() && (c == '-' || c == '*')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string query(reinterpret_cast<const char*>(data), size);
  uint64_t questionMarks = 0;
  for (const char c : query) questionMarks += c == '?';
  const bool hasBrace = query.find('{') != std::string::npos;

  // Without translation nothing can fail and the text never changes.
  const std::optional<EscapedQuery> copied = Translate(query, false);
  Require(copied.has_value(), "a text without translation is never refused");
  Require(copied->text == query, "a text without translation comes back unchanged");
  Require(copied->parameterCount <= questionMarks, "no more markers than question marks");

  const std::optional<EscapedQuery> translated = Translate(query, true);
  if (!hasBrace) {
    Require(translated.has_value(), "a text without clauses is never refused");
    Require(translated->text == query, "a text without clauses comes back unchanged");
  }
  if (translated.has_value()) {
    // Clauses start and end in plain text, so translating them finds the same markers.
    Require(translated->parameterCount == copied->parameterCount,
            "translation does not change the marker count");
    // The service is sent one value per marker it reads, each one of the application's.
    Require(translated->markerParameters.size() == PlainMarkers(translated->text),
            "one sent marker per marker of the translated text");
    for (const uint64_t parameter : translated->markerParameters) {
      Require(parameter < translated->parameterCount, "every sent marker is the application's");
    }
    // Joined texts could form "--" or "/*" and hide the rest of the query from the service.
    Require(HoldsComment(query) || !HoldsComment(translated->text),
            "translation never creates a comment start that was not in the input");
  }
  return 0;
}
