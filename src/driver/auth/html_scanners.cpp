/*
 * Finds form values in page text by plain substring searches that move forward through it, without
 * building a document tree. The page scanners look for fixed openings such as an attribute name
 * with its quote, while the attribute scanner takes one tag and a name chosen by the caller.
 * Results are copies, so they outlive the page, and entities in them are not decoded.
 */
#include "driver/auth/html_scanners.h"

namespace {

constexpr std::string_view kSamlResponseWord = "SAMLResponse";
constexpr std::string_view kValueOpening = "value=\"";
constexpr std::string_view kActionOpening = "action=\"";
constexpr std::string_view kInputOpening = "<input";

// What ECMAScript's "." refuses in a byte string.
bool IsScannerLineEnd(char c) { return c == '\n' || c == '\r'; }

// ECMAScript's \s over bytes.
bool IsScannerBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::string> ScanSamlResponseValue(std::string_view page) {
  size_t word = page.find(kSamlResponseWord);
  while (word != std::string_view::npos) {
    // The lazy run starts one character after the word and never crosses a line end.
    size_t candidate = word + kSamlResponseWord.size() + 1;
    size_t lineEnd = word + kSamlResponseWord.size();
    while (lineEnd < page.size() && !IsScannerLineEnd(page[lineEnd])) ++lineEnd;
    // Only the opening must begin on the word's line; the value may run over line ends up to its
    // quote. In `name="SAMLResponse" value="PHNh"` the search starts behind the quote after the
    // word and returns PHNh.
    while (candidate <= lineEnd) {
      candidate = page.find(kValueOpening, candidate);
      if (candidate == std::string_view::npos || candidate > lineEnd) break;
      const size_t valueStart = candidate + kValueOpening.size();
      const size_t valueEnd = page.find('"', valueStart);
      // No quote left: no later candidate can close either.
      if (valueEnd == std::string_view::npos) return std::nullopt;
      if (valueEnd > valueStart) {
        return std::string(page.substr(valueStart, valueEnd - valueStart));
      }
      ++candidate;
    }
    // Every later word on this line sees a subset of the same candidates: go to the next line.
    if (lineEnd >= page.size()) return std::nullopt;
    word = page.find(kSamlResponseWord, lineEnd + 1);
  }
  return std::nullopt;
}

std::optional<std::string> ScanFormAction(std::string_view page) {
  size_t at = page.find(kActionOpening);
  while (at != std::string_view::npos) {
    const size_t valueStart = at + kActionOpening.size();
    if (valueStart < page.size() && page[valueStart] == '/') {
      const size_t valueEnd = page.find('"', valueStart + 1);
      if (valueEnd == std::string_view::npos) return std::nullopt;
      // At least one character must follow the slash: `action="/login"` gives /login, while
      // `action="/"` is passed over and the search goes on.
      if (valueEnd > valueStart + 1) {
        return std::string(page.substr(valueStart, valueEnd - valueStart));
      }
    }
    at = page.find(kActionOpening, at + 1);
  }
  return std::nullopt;
}

std::vector<std::string> ScanInputTags(std::string_view page) {
  std::vector<std::string> tags;
  size_t at = page.find(kInputOpening);
  while (at != std::string_view::npos) {
    // [^>]* takes everything up to the first '>', an optional '/' included.
    const size_t close = page.find('>', at + kInputOpening.size());
    if (close == std::string_view::npos) break;
    tags.emplace_back(page.substr(at, close + 1 - at));
    // Goes on behind the closing bracket, so an opening inside a tag already taken does not start
    // a second one.
    at = page.find(kInputOpening, close + 1);
  }
  return tags;
}

std::optional<std::string> ScanAttributeValue(std::string_view tag, std::string_view name) {
  // An empty name would be found at every position and pick up the first quoted value of whatever
  // attribute.
  if (name.empty()) return std::nullopt;
  size_t at = tag.find(name);
  while (at != std::string_view::npos) {
    size_t cursor = at + name.size();
    while (cursor < tag.size() && IsScannerBlank(tag[cursor])) ++cursor;
    if (cursor < tag.size() && tag[cursor] == '=') {
      ++cursor;
      while (cursor < tag.size() && IsScannerBlank(tag[cursor])) ++cursor;
      if (cursor < tag.size() && tag[cursor] == '"') {
        const size_t valueStart = cursor + 1;
        size_t valueEnd = valueStart;
        while (valueEnd < tag.size() && tag[valueEnd] != '"' && !IsScannerLineEnd(tag[valueEnd])) {
          ++valueEnd;
        }
        // An empty value counts as found and gives "", not nullopt.
        if (valueEnd < tag.size() && tag[valueEnd] == '"') {
          return std::string(tag.substr(valueStart, valueEnd - valueStart));
        }
      }
    }
    // Tries the next occurrence of the name: in `<input name="value" value="x">` the first "value"
    // is followed by a quote instead of an equals sign, and the second gives x.
    at = tag.find(name, at + 1);
  }
  return std::nullopt;
}
