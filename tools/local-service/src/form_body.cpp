#include "form_body.h"

namespace quarlo_local {
namespace {

int FormHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && FormHexDigit(text[i + 1]) >= 0 &&
               FormHexDigit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(FormHexDigit(text[i + 1]) * 16 + FormHexDigit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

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
    form.emplace(FormDecode(name), FormDecode(value));
  });
  return form;
}

std::string RedactFormValue(std::string_view body, std::string_view name) {
  std::string out;
  ForEachFormPair(body, [&](std::string_view pair, std::string_view key, std::string_view) {
    if (!out.empty()) out.push_back('&');
    if (FormDecode(key) == name) {
      out.append(key);
      out.append("=<redacted>");
    } else {
      out.append(pair);
    }
  });
  return out;
}

}  // namespace quarlo_local
