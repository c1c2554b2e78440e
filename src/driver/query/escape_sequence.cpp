#include "driver/query/escape_sequence.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/query/ascii_text.h"
#include "driver/query/marked_text.h"
#include "driver/query/scalar_functions.h"
#include "driver/query/sql_text_state.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

enum class ClauseKind { kFunction, kOuterJoin, kLiteral, kOther };

// The prefix each literal keyword puts before the clause's text.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLiteralKeywords = {{
    {"d", "DATE"},
    {"t", "TIME"},
    {"ts", "TIMESTAMP"},
    {"interval", "INTERVAL"},
    {"escape", "ESCAPE"},
}};

// Escape keywords the service has nothing for.
constexpr std::array<std::string_view, 7> kUnsupportedEscapes = {
    "GUID", "BIT_LENGTH", "ASCII", "OCTET_LENGTH", "DIFFERENCE", "SOUNDEX", "CALL",
};

// How much of a refused clause its error message quotes.
constexpr size_t kQuotedClauseLength = 64;

// The scan position: the current character and how many are left.
struct ScanPosition {
  const char* current;
  size_t left;

  bool AtEnd() const { return left == 0; }
  char Peek() const { return *current; }
  void Advance() {
    ++current;
    --left;
  }
};

// A clause under translation. Its argument list always has the head first; a function clause
// adds one argument per parameter, each exactly as written.
struct Clause {
  ClauseKind kind = ClauseKind::kOther;
  const char* start = nullptr;  // its "{"
  std::vector<MarkedText> arguments{MarkedText()};
  int64_t depth = 0;  // parentheses of a function clause
  SqlTextState text;  // quotes and comments start afresh in every clause
};

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Skips blanks, then consumes and returns the letters, digits and "_" that follow (maybe none).
std::string ReadEscapeWord(ScanPosition& position) {
  while (!position.AtEnd() && IsAsciiBlank(position.Peek())) position.Advance();
  const char* begin = position.current;
  while (!position.AtEnd() && IsWordCharacter(position.Peek())) position.Advance();
  return std::string(begin, position.current);
}

bool AppendLiteralPrefix(const std::string& keyword, MarkedText& head) {
  for (const auto& [word, prefix] : kLiteralKeywords) {
    if (EqualsIgnoringAsciiCase(keyword, word)) {
      head.Append(prefix);
      return true;
    }
  }
  return false;
}

void ThrowIfUnsupportedEscape(const std::string& keyword) {
  for (std::string_view unsupported : kUnsupportedEscapes) {
    if (EqualsIgnoringAsciiCase(keyword, unsupported)) {
      throw SqlException("Quarlo doesn't support function: " + keyword, "HY000");
    }
  }
}

// The start of a refused clause for its message, cut on a UTF-8 character boundary.
std::string QuoteClause(std::string_view written) {
  if (written.size() <= kQuotedClauseLength) return std::string(written);
  size_t cut = kQuotedClauseLength;
  while (cut > 0 && (static_cast<unsigned char>(written[cut]) & 0xC0) == 0x80) --cut;
  return std::string(written.substr(0, cut)) + "...";
}

// Consumes the "{" and the keyword (with a function's name) and classifies the clause.
Clause BeginClause(ScanPosition& position) {
  LOG_MSG("Log enter.");
  Clause clause;
  clause.start = position.current;
  position.Advance();
  const std::string keyword = ReadEscapeWord(position);
  MarkedText& head = clause.arguments.front();
  if (AppendLiteralPrefix(keyword, head)) {
    clause.kind = ClauseKind::kLiteral;
  } else if (EqualsIgnoringAsciiCase(keyword, "fn")) {
    clause.kind = ClauseKind::kFunction;
    head = MarkedText(ReadEscapeWord(position));
  } else if (EqualsIgnoringAsciiCase(keyword, "oj")) {
    clause.kind = ClauseKind::kOuterJoin;
  } else {
    ThrowIfUnsupportedEscape(keyword);
    clause.kind = ClauseKind::kOther;
  }
  return clause;
}

// `written` is the clause from its "{" to its "}".
void BuildFinalStringFromArgs(Clause& clause, std::string_view written, MarkedText& out) {
  LOG_MSG("Log enter.");
  if (clause.arguments.empty()) throw SqlException("Arguments should not be empty!", "HY000");
  switch (clause.kind) {
    case ClauseKind::kOuterJoin:
    case ClauseKind::kLiteral:
      out.Append(clause.arguments.front());
      return;
    case ClauseKind::kFunction:
      clause.arguments.front() = clause.arguments.front().WithoutBlanks();
      ReplaceScalarFunction(out, clause.arguments);
      return;
    case ClauseKind::kOther:
      // Procedure calls ({?= call ...}) and unknown keywords: nothing the service could run.
      throw SqlException("Unsupported escape clause: " + QuoteClause(written), "HY000");
  }
}

// Function clauses and outer joins may hold further clauses ({oj ... ON a.d = {d '...'}}); in
// literals a "{" is text.
bool HoldsNestedClauses(ClauseKind kind) {
  return kind == ClauseKind::kFunction || kind == ClauseKind::kOuterJoin;
}

// The parentheses and commas of a function clause split its arguments: true when `c` is a
// separator, which is dropped.
bool SplitsFunctionArguments(Clause& clause, char c) {
  switch (c) {
    case '(':
      if (++clause.depth != 1) return false;
      clause.arguments.emplace_back();
      return true;
    case ',':
      if (clause.depth != 1) return false;
      clause.arguments.emplace_back();
      return true;
    case ')':
      return --clause.depth == 0;
    default:
      return false;
  }
}

// Translates the clause at `position` (its "{"), with every clause nested in it, into `out` and
// leaves `position` on its closing "}". Nested clauses are kept on a list rather than the call
// stack, so no text can exhaust the stack.
void ReplaceODBCEscapeClause(MarkedText& out, ScanPosition& position, uint64_t& markers) {
  std::vector<Clause> open;
  open.push_back(BeginClause(position));
  while (!position.AtEnd()) {
    Clause& clause = open.back();
    const char c = position.Peek();
    const bool plain = clause.text.InPlainText();
    if (plain && c == '}') {
      const std::string_view written(clause.start,
                                     static_cast<size_t>(position.current - clause.start) + 1);
      if (open.size() == 1) {
        BuildFinalStringFromArgs(clause, written, out);
        return;
      }
      Clause& outer = open[open.size() - 2];
      BuildFinalStringFromArgs(clause, written, outer.arguments.back());
      outer.text.ForgetPrevious();
      open.pop_back();
      position.Advance();
      continue;
    }
    if (plain && c == '{' && HoldsNestedClauses(clause.kind)) {
      if (open.size() == kMaxEscapeClauseNesting) {
        throw SqlException("Escape clauses are nested more than " +
                               std::to_string(kMaxEscapeClauseNesting) + " levels deep",
                           "HY000");
      }
      open.push_back(BeginClause(position));
      continue;
    }
    if (clause.text.Read(c)) {
      clause.arguments.back().PushMarker(markers++);
    } else if (plain && clause.kind == ClauseKind::kFunction &&
               SplitsFunctionArguments(clause, c)) {
      clause.arguments.back().MarkJoin();  // "1-)-" must not become "1--"
    } else {
      clause.arguments.back().PushBack(c);
    }
    position.Advance();
  }
  throw SqlException("Required  symbol '}' is not found!", "HY000");
}

// The application's marker behind each marker of the translated text, in order. The service reads
// the markers of the text as it is sent, so they must be the markers the rewrites carried: text
// joined around an argument could have hidden one in a comment, or a rewrite could have moved a
// quoted "?" into plain text. Either way the values would land on the wrong markers: refused.
std::vector<uint64_t> SentMarkers(const MarkedText& translated) {
  const std::string& text = translated.Text();
  const std::vector<MarkedText::Marker>& markers = translated.Markers();
  std::vector<uint64_t> sent;
  sent.reserve(markers.size());
  auto marker = markers.begin();
  SqlTextState state;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool carried = marker != markers.end() && marker->offset == i;
    if (state.Read(text[i]) != carried) {
      throw SqlException(
          "Escape clause translation moved a parameter marker into or out of quoted text or a "
          "comment",
          "HY000");
    }
    if (carried) sent.push_back((marker++)->parameter);
  }
  return sent;
}

}  // namespace

EscapedQuery DoReplaceEscapeSequences(const std::string& query, bool translate) {
  EscapedQuery result;
  MarkedText translated;
  translated.Reserve(query.size());
  bool rewritten = false;
  SqlTextState text;
  ScanPosition position{query.data(), query.size()};
  for (; !position.AtEnd(); position.Advance()) {
    const char c = position.Peek();
    if (translate && c == '{' && text.InPlainText()) {
      ReplaceODBCEscapeClause(translated, position, result.parameterCount);
      text.ForgetPrevious();
      rewritten = true;
      continue;
    }
    if (text.Read(c)) {
      translated.PushMarker(result.parameterCount++);
    } else {
      translated.PushBack(c);
    }
  }
  if (rewritten) {
    result.markerParameters = SentMarkers(translated);
  } else {
    // Copied as written: every marker stands for itself.
    for (const MarkedText::Marker& marker : translated.Markers()) {
      result.markerParameters.push_back(marker.parameter);
    }
  }
  result.text = translated.TakeText();
  return result;
}

EscapedQuery GetEscapedQuery(const std::string& query, bool translate) {
  LOG_MSG("Log enter.");
  if (query.find_first_of("{?") == std::string::npos) return EscapedQuery{query, 0, {}};
  return DoReplaceEscapeSequences(query, translate);
}
