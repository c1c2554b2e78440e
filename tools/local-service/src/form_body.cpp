/*
 * Parses, redacts and checks URL-encoded form bodies. Parsing and redaction share one walk over
 * the pairs, which hands out raw, undecoded slices; each caller decodes what it needs, so
 * redaction can copy untouched pairs byte for byte.
 */
#include "form_body.h"

#include "signature.h"

namespace quarlo_local {
namespace {

// "+" is a space; an encoded plus ("%2B") stays a plus, since the escapes are decoded after.
std::string FormDecode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return PercentDecode(spaced);
}

// Empty pairs are skipped, and a pair without "=" is a name with an empty value. Only the first
// "=" splits, so "a=b=c" gives "a" and "b=c".
template <typename Visit>
void ForEachFormPair(std::string_view body, Visit visit) {
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      visit(pair, equals == std::string_view::npos ? pair : pair.substr(0, equals),
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    start = end + 1;
  }
}

}  // namespace

std::map<std::string, std::string> ParseFormBody(std::string_view body) {
  std::map<std::string, std::string> form;
  ForEachFormPair(body, [&](std::string_view, std::string_view name, std::string_view value) {
    // emplace keeps the first value of a repeated name.
    form.emplace(FormDecode(name), FormDecode(value));
  });
  return form;
}

std::string RedactFormValue(std::string_view body, std::string_view name) {
  return RedactFormValues(body, [name](std::string_view key) { return key == name; });
}

std::string RedactFormValues(std::string_view body,
                             const std::function<bool(std::string_view)>& secret) {
  std::string out;
  ForEachFormPair(body, [&](std::string_view pair, std::string_view key, std::string_view) {
    if (!out.empty()) out.push_back('&');
    // The decoded key is tested, so an escaped spelling of a secret name is caught too, while the
    // output keeps the key as it was written.
    if (secret(FormDecode(key))) {
      out.append(key);
      out.append("=<redacted>");
    } else {
      out.append(pair);
    }
  });
  return out;
}

bool IsWellFormedFormBody(std::string_view body) {
  const auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  for (std::size_t at = body.find('%'); at != std::string_view::npos; at = body.find('%', at + 1)) {
    // Two characters must follow the percent sign: "%4" fails here, "%41" goes on to the digit
    // test.
    if (at + 2 >= body.size()) return false;
    if (!hex(body[at + 1]) || !hex(body[at + 2])) return false;
  }
  return true;
}

}  // namespace quarlo_local
