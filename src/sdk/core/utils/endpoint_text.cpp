/*
 * Turns text that came from an endpoint into a short, printable quote with its secrets masked.
 * SafeEndpointText masks the secrets the process sent, then the values ForEachSecretValue finds by
 * the name in front of them, and last folds blanks, escapes control and broken bytes and applies
 * the limit. Masking comes before the cut, so a name and its value are still whole when they are
 * looked for. ForEachSecretValue tells from the characters around a name which form it is written
 * in, and IsSecretName judges the name under that form.
 */
#include "sdk/core/utils/endpoint_text.h"

#include <array>

#include "sdk/core/utils/sent_secrets.h"

namespace Zyl::Utils {
namespace {

// How a name was written: some names hold a secret only in some forms (an XML "<Code>" is an
// error's code, "code=" an authorisation code).
enum class NameForm { kAssignment, kJson, kHeader, kXml };

// Every byte of every request sent is looked at here: a table, not a chain of comparisons.
constexpr std::array<bool, 256> kNameCharacters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
  }
  return table;
}();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
bool IsNameCharacter(char c) { return kNameCharacters[static_cast<unsigned char>(c)]; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The name in lower case with "_", "-" and "." left out, written to `out` (room for the whole
// name).
std::string_view Folded(std::string_view name, char* out) {
  size_t size = 0;
  for (const char c : name) {
    if (c == '_' || c == '-' || c == '.') continue;
    out[size++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return std::string_view(out, size);
}

// Whether `rest` starts with one of the parts NamesSecret lists, looked up by its first letter.
bool StartsSecretPart(std::string_view rest) {
  // substr clamps its length, so a rest shorter than the part compares unequal. The switch needs
  // at least one character in `rest`, which the loop in HoldsSecretPart guarantees.
  const auto starts = [rest](std::string_view part) { return rest.substr(0, part.size()) == part; };
  switch (rest.front()) {
    case 'a':
      return starts("authorization") || starts("assertion") || starts("accesskey") ||
             starts("apikey");
    case 'c':
      return starts("credential") || starts("cookie");
    case 'p':
      return starts("password") || starts("passwd") || starts("pwd") || starts("passcode") ||
             starts("privatekey");
    case 's':
      return starts("signature") || starts("secret") || starts("saml") || starts("sessionkey");
    case 't':
      return starts("token");
    default:
      return false;
  }
}

// Tries each offset, so a part counts anywhere in a name: "X-Session-Token" folds to
// "xsessiontoken" and matches at "token".
bool HoldsSecretPart(std::string_view folded) {
  for (size_t at = 0; at < folded.size(); ++at) {
    if (StartsSecretPart(folded.substr(at))) return true;
  }
  return false;
}

// Called for every header of every request and for every name in their values: folded on the
// stack unless the name is long.
bool IsSecretName(std::string_view name, NameForm form) {
  constexpr size_t kFoldedOnStack = 64;
  char onStack[kFoldedOnStack];
  std::string folding;
  char* out = onStack;
  // Folding never lengthens a name, so a buffer of the name's size is enough. `folding` has to
  // live as long as `folded`, which points into it for a long name.
  if (name.size() > kFoldedOnStack) {
    folding.resize(name.size());
    out = folding.data();
  }
  const std::string_view folded = Folded(name, out);
  if (HoldsSecretPart(folded)) return true;
  // These short names have to match whole: "error_code" folds to "errorcode" and its value stays
  // readable.
  if (form == NameForm::kAssignment || form == NameForm::kJson) {
    return folded == "code" || folded == "otp" || folded == "key";
  }
  return false;
}

size_t LineEnd(std::string_view text, size_t at) {
  const size_t end = text.find_first_of("\r\n", at);
  return end == std::string_view::npos ? text.size() : end;
}

// The end of a value after "=": braced or quoted whole, else up to a separator.
size_t AssignedValueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return at;
  const char first = text[at];
  // The range takes in both marks. Without a closing mark the rest of the text counts as the
  // value, which hides too much rather than too little.
  if (first == '{' || first == '"' || first == '\'') {
    const char close = first == '{' ? '}' : first;
    const size_t end = text.find(close, at + 1);
    return end == std::string_view::npos ? text.size() : end + 1;
  }
  size_t end = at;
  while (end < text.size()) {
    const char c = text[end];
    if (c == '&' || c == ';' || c == ',' || IsBlank(c) || c == '"' || c == '\'' || c == '<' ||
        c == '>' || c == ')' || c == ']' || c == '}') {
      break;
    }
    ++end;
  }
  return end;
}

// The end of a JSON value that starts at `at`: a string to its closing quote, else to a separator.
size_t JsonValueEnd(std::string_view text, size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') {
    // A backslash steps over the character after it, so an escaped quote does not end the string:
    // in "a\"b" the scan goes 1, 2, 4, 5 and returns 6. A backslash at the very end steps past the
    // text, hence the clamp in the return.
    size_t end = at + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    return end >= text.size() ? text.size() : end + 1;
  }
  size_t end = at;
  while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
         !IsBlank(text[end])) {
    ++end;
  }
  return end;
}

// Stops at a line end, so a header without a value gives an empty range instead of reaching into
// the next line.
size_t SkipSpaces(std::string_view text, size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at;
}

// The length of the UTF-8 sequence at `at` when it is one character; 0 for a stray byte, a
// surrogate, an overlong or cut sequence.
size_t CharacterLength(std::string_view text, size_t at) {
  const auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  // The second byte's range rules out the bad forms: after E0 it starts at A0 and after F0 at 90
  // (lower is overlong), after ED it ends at 9F (higher is a surrogate), after F4 at 8F (higher is
  // beyond U+10FFFF).
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the text is not read past it.
  if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = at + 2; i < at + length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendHex(std::string& out, const char* prefix, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += prefix;
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

}  // namespace

bool NamesSecret(std::string_view name) { return IsSecretName(name, NameForm::kAssignment); }

void ForEachSecretValue(std::string_view text,
                        const std::function<void(std::string_view, size_t, size_t)>& found) {
  size_t at = 0;
  while (at < text.size()) {
    // A name is taken up only at its first character, so the tail of a longer name is not judged
    // as a name of its own.
    if (!IsNameCharacter(text[at]) || (at > 0 && IsNameCharacter(text[at - 1]))) {
      ++at;
      continue;
    }
    size_t nameEnd = at;
    while (nameEnd < text.size() && IsNameCharacter(text[nameEnd])) ++nameEnd;
    const std::string_view name = text.substr(at, nameEnd - at);
    const char before = at > 0 ? text[at - 1] : '\0';
    size_t next = nameEnd;
    const bool quoted =
        (before == '"' || before == '\'') && next < text.size() && text[next] == before;
    if (quoted) ++next;
    next = SkipSpaces(text, next);
    size_t valueStart = 0;
    size_t valueEnd = 0;
    bool secret = false;
    if (before == '<' && next < text.size() && (text[next] == '>' || text[next] == ' ')) {
      const size_t close = text.find('>', next);
      if (close != std::string_view::npos && text[close - 1] != '/' &&
          IsSecretName(name, NameForm::kXml)) {
        // In "<SecretKey>abc</SecretKey>" the range is 11 to 14. The closing tag does not come
        // here, because "/" and not "<" stands before its name.
        valueStart = close + 1;
        const size_t end = text.find('<', valueStart);
        valueEnd = end == std::string_view::npos ? text.size() : end;
        secret = true;
      }
    } else if (next < text.size() && text[next] == '=' && !quoted &&
               (next + 1 >= text.size() || text[next + 1] != '=')) {
      // "==" was ruled out above as a comparison. "token=abc&x=1" gives the range 6 to 9.
      if (IsSecretName(name, NameForm::kAssignment)) {
        valueStart = next + 1;
        valueEnd = AssignedValueEnd(text, valueStart);
        secret = true;
      }
    } else if (next < text.size() && text[next] == ':') {
      // Quotes around the name tell JSON from a header. A header's value runs to the end of the
      // line, so "Authorization: Bearer abc" loses the scheme and the token together.
      if (quoted && IsSecretName(name, NameForm::kJson)) {
        valueStart = SkipSpaces(text, next + 1);
        valueEnd = JsonValueEnd(text, valueStart);
        secret = true;
      } else if (!quoted && IsSecretName(name, NameForm::kHeader)) {
        valueStart = SkipSpaces(text, next + 1);
        valueEnd = LineEnd(text, valueStart);
        secret = true;
      }
    }
    // Empty values are not reported. Going on from the value's end keeps the ranges ascending and
    // free of overlap, which SafeEndpointText needs for its copying.
    if (secret && valueEnd > valueStart) {
      found(name, valueStart, valueEnd);
      at = valueEnd;
    } else {
      at = nameEnd;
    }
  }
}

std::string SafeEndpointText(std::string_view text, size_t limit) {
  std::string stripped(text);
  StripSentSecrets(stripped, kRedactedValue);
  std::string redacted;
  redacted.reserve(stripped.size());
  size_t copied = 0;
  // `copied` is the end of what has been carried over. For "a token=xyz b" the range is 8 to 11:
  // "a token=" and the marker are appended here, " b" by the append after the loop.
  ForEachSecretValue(stripped, [&](std::string_view, size_t begin, size_t end) {
    redacted.append(stripped, copied, begin - copied);
    redacted += kRedactedValue;
    copied = end;
  });
  redacted.append(stripped, copied, std::string::npos);

  std::string out;
  size_t at = 0;
  bool blank = false;
  while (at < redacted.size()) {
    if (IsBlank(redacted[at])) {
      // A run of blanks is only remembered here and written before the next piece, so blanks at
      // either end never reach the output.
      blank = !out.empty();
      ++at;
      continue;
    }
    const size_t length = CharacterLength(redacted, at);
    const auto lead = static_cast<unsigned char>(redacted[at]);
    std::string piece;
    if (length == 0 || lead < 0x20 || lead == 0x7F) {
      AppendHex(piece, "\\x", lead);
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(redacted[at + 1]) < 0xA0) {
      AppendHex(piece, "\\u00", static_cast<unsigned char>(redacted[at + 1]));
    } else {
      piece.assign(redacted, at, length);
    }
    // Counts the pending blank and the whole piece, so neither a character nor an escape is split.
    // With 199 bytes out, a blank and a one-byte piece make 201 and a limit of 200 cuts before
    // both.
    const size_t room = out.size() + (blank ? 1 : 0) + piece.size();
    if (room > limit) {
      // The note comes on top of `limit`, and its number is the length of the original text,
      // before masking and escaping.
      out += "... (cut; the endpoint sent " + std::to_string(text.size()) + " bytes)";
      return out;
    }
    if (blank) out.push_back(' ');
    blank = false;
    out += piece;
    // After a stray byte the scan moves on by one, so a valid character right behind it is still
    // recognised.
    at += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace Zyl::Utils
