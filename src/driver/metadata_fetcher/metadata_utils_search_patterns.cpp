/*
 * Parses the name arguments of a catalog call into token lists and matches names against them. A
 * token is a byte value or a negative wildcard mark, so quoting and escapes are settled once, in
 * the factories, and matching never returns to the application's text. Matches tries the
 * alternatives in turn, while ToRegexText and ToListingPattern write the same tokens out as text
 * that narrows a table listing. The MetadataSearchPatterns constructor ties this together:
 * metadataId picks the parser, and both texts are derived from the finished table matcher.
 */
#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Folds ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// compare unchanged.
int FoldCase(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

std::vector<int> LiteralTokens(std::string_view text) {
  std::vector<int> tokens;
  tokens.reserve(text.size());
  // Without the unsigned cast, a platform with signed char would turn byte 0xFF into -1 and 0xFE
  // into -2, the values of kAnyOne and kAnyRun.
  for (char c : text) tokens.push_back(static_cast<unsigned char>(c));
  return tokens;
}

std::string_view TrimSpaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  // Text of blanks only must leave here, since substr throws when it starts at npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

void NamePattern::AddAlternative(std::vector<int> tokens) {
  Alternative alternative;
  // Counted before the tokens are moved away. "a%_" gives 2: the letter and the '_' each take one
  // byte of the name, the '%' may take none.
  alternative.fixedCount = static_cast<size_t>(
      std::count_if(tokens.begin(), tokens.end(), [](int t) { return t != kAnyRun; }));
  alternative.tokens = std::move(tokens);
  alternatives_.push_back(std::move(alternative));
}

NamePattern NamePattern::FromSearchPattern(std::string_view pattern, bool ignoreCase) {
  NamePattern result;
  result.ignoreCase_ = ignoreCase;
  std::vector<int> tokens;
  tokens.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // A backslash before any other character, or at the very end, is an ordinary byte: "a\b"
    // becomes three literal tokens.
    if (c == '\\' && i + 1 < pattern.size() &&
        (pattern[i + 1] == '%' || pattern[i + 1] == '_' || pattern[i + 1] == '\\')) {
      tokens.push_back(static_cast<unsigned char>(pattern[++i]));
    } else if (c == '%') {
      // A run of '%' means what one does.
      if (tokens.empty() || tokens.back() != kAnyRun) tokens.push_back(kAnyRun);
    } else if (c == '_') {
      tokens.push_back(kAnyOne);
    } else {
      tokens.push_back(static_cast<unsigned char>(c));
    }
  }
  result.AddAlternative(std::move(tokens));
  return result;
}

NamePattern NamePattern::FromIdentifier(std::string_view identifier) {
  NamePattern result;
  result.ignoreCase_ = true;
  std::string_view text = identifier;
  size_t open = identifier.find('"');
  // A lone quote finds no partner, so the text takes the unquoted branch and keeps the quote as a
  // literal byte.
  size_t close = open == std::string_view::npos ? open : identifier.find('"', open + 1);
  if (close != std::string_view::npos) {
    text = identifier.substr(open + 1, close - open - 1);
  } else {
    size_t last = identifier.find_last_not_of(" \n\r\t");
    // Only the end is trimmed, leading blanks stay. Text of nothing but blanks becomes empty and
    // then matches only an empty name.
    text = last == std::string_view::npos ? std::string_view() : identifier.substr(0, last + 1);
  }
  result.AddAlternative(LiteralTokens(text));
  return result;
}

NamePattern NamePattern::FromLiteral(std::string_view text) {
  NamePattern result;
  result.AddAlternative(LiteralTokens(text));
  return result;
}

NamePattern NamePattern::FromTableTypes(std::string_view tableTypes, bool ignoreCase) {
  // Only a list that is exactly "%" is a wildcard; within a longer list '%' is a literal byte.
  if (tableTypes == "%") return FromSearchPattern(tableTypes, ignoreCase);
  NamePattern result;
  result.ignoreCase_ = ignoreCase;
  for (const std::string& piece : SplitByComma(tableTypes)) {
    std::string element(piece);
    // Quotes go before blanks are trimmed, so the piece " 'VIEW'" becomes " VIEW" and then "VIEW".
    element.erase(std::remove(element.begin(), element.end(), '\''), element.end());
    result.AddAlternative(LiteralTokens(TrimSpaces(element)));
  }
  // An empty list, like an empty expression, accepts only the empty text.
  if (result.alternatives_.empty()) result.AddAlternative({});
  return result;
}

bool NamePattern::Matches(std::string_view name) const {
  for (const Alternative& alternative : alternatives_) {
    if (MatchesAlternative(alternative, name)) return true;
  }
  return false;
}

// Greedy matching that only ever retries from the latest '%': each retry moves the name
// position forward, so the work is bounded by name length times pattern length.
bool NamePattern::MatchesAlternative(const Alternative& alternative, std::string_view name) const {
  const std::vector<int>& tokens = alternative.tokens;
  // Lengths rule out many names before the scan: "ab%" needs at least two bytes, and a pattern
  // without '%' needs exactly as many bytes as it has tokens.
  if (alternative.fixedCount > name.size()) return false;
  const bool hasRun = alternative.fixedCount != tokens.size();
  if (!hasRun && alternative.fixedCount != name.size()) return false;
  size_t t = 0, n = 0;
  size_t runToken = std::string::npos, runName = 0;
  while (n < name.size()) {
    const int c = static_cast<unsigned char>(name[n]);
    if (t < tokens.size() && tokens[t] == kAnyRun) {
      // The run starts out empty. Its token and the current name position are kept so that a later
      // mismatch can come back and lengthen it.
      runToken = t++;
      runName = n;
    } else if (t < tokens.size() &&
               (tokens[t] == kAnyOne || tokens[t] == c ||
                (ignoreCase_ && tokens[t] >= 0 && FoldCase(tokens[t]) == FoldCase(c)))) {
      ++t;
      ++n;
    } else if (runToken != std::string::npos) {
      // Lets the latest run swallow one more byte and tries again after it. "%ab" on "aab" matches
      // 'a', fails on the second 'a' against 'b', restarts at position 1 and then matches to the
      // end.
      t = runToken + 1;
      n = ++runName;
    } else {
      return false;
    }
  }
  while (t < tokens.size() && tokens[t] == kAnyRun) ++t;
  // The name is used up, so leftover tokens other than '%' mean it was too short.
  return t == tokens.size();
}

std::string NamePattern::ToRegexText() const {
  std::string text;
  for (size_t i = 0; i < alternatives_.size(); ++i) {
    if (i > 0) text += '|';
    for (int token : alternatives_[i].tokens) {
      if (token == kAnyRun) {
        text += ".*";
      } else if (token == kAnyOne) {
        text += '.';
      } else {
        char c = static_cast<char>(token);
        // strchr also finds the terminating zero, so a zero byte has to be excluded first or it
        // would be escaped. "a.b%" comes out as "a\.b.*".
        if (c != '\0' && std::strchr("^$\\.*+?()[]{}|", c)) text += '\\';
        text += c;
      }
    }
  }
  return text;
}

std::string NamePattern::ToListingPattern() const {
  if (alternatives_.size() != 1) return {};
  std::string text;
  for (int token : alternatives_[0].tokens) {
    if (token == kAnyRun || token == kAnyOne) {
      // The listing has no single-character wildcard: a run covers it.
      if (text.empty() || text.back() != '*') text += '*';
    } else if ((token >= 'a' && token <= 'z') || (token >= 'A' && token <= 'Z') ||
               (token >= '0' && token <= '9') || token == '_') {
      // A '_' token here is a literal underscore, as the wildcard was handled above: "a\_b%" gives
      // "a_b*", while "a_b%" gives "a*b*".
      text += static_cast<char>(token);
    } else {
      // One unsupported byte drops the whole text, because a wider listing can still be filtered
      // but a missed table cannot be recovered.
      return {};
    }
  }
  return text == "*" ? std::string() : text;
}

// The foreign-key and procedure matchers are not set here and match no name until the caller
// assigns them.
MetadataSearchPatterns::MetadataSearchPatterns(const std::string& catalog,
                                               const std::string& schema, const std::string& table,
                                               const std::string& column, std::string tableTypes,
                                               bool metadataId)
    : metadataId(metadataId) {
  auto build = [metadataId](const std::string& argument) {
    return metadataId ? NamePattern::FromIdentifier(argument)
                      : NamePattern::FromSearchPattern(argument, false);
  };
  catalogPattern = build(catalog);
  schemaPattern = build(schema);
  tablePattern = build(table);
  // Both texts are snapshots of tablePattern, so whoever replaces that matcher later must derive
  // them again.
  tablePatternText = tablePattern.ToRegexText();
  tableListingPattern = tablePattern.ToListingPattern();
  columnPattern = build(column);
  tableTypePattern = NamePattern::FromTableTypes(tableTypes, metadataId);
}

std::vector<std::string> SplitByComma(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    // The end of the text serves as a last comma. With npos kept, comma + 1 would wrap to 0 and
    // the loop would start over forever.
    if (comma == std::string_view::npos) comma = text.size();
    pieces.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return pieces;
}
