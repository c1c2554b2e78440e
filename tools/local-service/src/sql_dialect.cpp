#include "sql_dialect.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace quarlo_local {
namespace {

bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return upper;
}

bool IsFiller(const Token& token) {
  return token.kind == TokenKind::kSpace || token.kind == TokenKind::kComment;
}

// The meaningful tokens only (no blanks, no comments).
std::vector<Token> Significant(std::string_view sql) {
  std::vector<Token> tokens;
  for (const Token& token : Tokenize(sql)) {
    if (!IsFiller(token)) {
      tokens.push_back(token);
    }
  }
  return tokens;
}

std::string WordAt(const std::vector<Token>& tokens, std::size_t i) {
  if (i < tokens.size() && tokens[i].kind == TokenKind::kWord) {
    return Upper(tokens[i].text);
  }
  return "";
}

StatementKind Kind(std::string statement, std::string sub, bool has_result_set,
                   bool header_row) {
  StatementKind kind;
  kind.supported = true;
  kind.statement_type = std::move(statement);
  kind.substatement_type = std::move(sub);
  kind.has_result_set = has_result_set;
  kind.header_row = header_row;
  return kind;
}

// The unquoted name of a database identifier, or empty when it is not a plain name.
std::string DatabaseName(const Token& token) {
  std::string_view text = token.text;
  if (token.kind == TokenKind::kQuotedName && text.size() >= 2) {
    text = text.substr(1, text.size() - 2);
  } else if (token.kind != TokenKind::kWord) {
    return "";
  }
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '_') {
      return "";
    }
  }
  return std::string(text);
}

std::string QuoteLiteral(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted.push_back(c);
    if (c == '\'') {
      quoted.push_back('\'');
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string UnquoteLiteral(std::string_view literal) {
  std::string text;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    text.push_back(literal[i]);
    if (literal[i] == '\'' && literal[i + 1] == '\'') {
      ++i;
    }
  }
  return text;
}

TranslatedSql TranslateShowTables(const std::vector<Token>& tokens,
                                  const std::string& context_database) {
  std::size_t i = 2;
  std::string database = context_database;
  if (WordAt(tokens, i) == "IN" || WordAt(tokens, i) == "FROM") {
    if (i + 1 >= tokens.size() || DatabaseName(tokens[i + 1]).empty()) {
      return {"", "SHOW TABLES expects a database name after " + WordAt(tokens, i) + "."};
    }
    database = DatabaseName(tokens[i + 1]);
    i += 2;
  }
  if (WordAt(tokens, i) == "LIKE") {
    ++i;
  }
  std::string pattern;
  if (i < tokens.size() && tokens[i].kind == TokenKind::kString) {
    pattern = UnquoteLiteral(tokens[i].text);
    ++i;
  }
  while (i < tokens.size() && tokens[i].text == ";") {
    ++i;
  }
  if (i != tokens.size()) {
    return {"", "Unexpected text after SHOW TABLES: " + std::string(tokens[i].text)};
  }
  const std::string schema = database == context_database ? "main" : "\"" + database + "\"";
  std::string sql = "SELECT name AS tab_name FROM " + schema +
                    ".sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
                    "'sqlite!_%' ESCAPE '!'";
  if (!pattern.empty()) {
    sql += " AND quarlo_table_matches(" + QuoteLiteral(pattern) + ", name)";
  }
  sql += " ORDER BY name";
  return {sql, ""};
}

// A closed quoted text: every quote inside is doubled and the last one ends it.
bool IsClosedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'') return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != '\'') continue;
    if (i + 1 == text.size()) return true;
    if (text[i + 1] != '\'') return false;
    ++i;
  }
  return false;
}

// Reads one literal value from the significant tokens of a parameter, as the driver writes them:
// a quoted text, a signed number, NULL, TRUE, FALSE, X'..', a typed text (DATE '..'), a CAST of a
// literal to a type, or one of these in parentheses.
class LiteralReader {
 public:
  explicit LiteralReader(const std::vector<Token>& tokens) : tokens_(tokens) {}

  // True when the tokens are exactly one literal.
  bool ReadWhole() { return Literal(0) && at_ == tokens_.size(); }

 private:
  bool Literal(int depth) {
    if (depth > 8) return false;
    if (Symbol("(")) return Literal(depth + 1) && Symbol(")");
    if (String()) return true;
    if (Symbol("-") || Symbol("+")) return Number();
    if (Number()) return true;
    const std::string word = WordAt(tokens_, at_);
    if (word.empty()) return false;
    ++at_;
    static const std::set<std::string> kConstants = {"NULL", "TRUE", "FALSE"};
    static const std::set<std::string> kTypedTexts = {"X",       "DATE",    "TIME",   "TIMESTAMP",
                                                      "DECIMAL", "NUMERIC", "DOUBLE", "REAL",
                                                      "FLOAT",   "INTERVAL"};
    if (kConstants.count(word) != 0) return true;
    if (kTypedTexts.count(word) != 0) return String();
    if (word == "CAST") {
      return Symbol("(") && Literal(depth + 1) && WordAt(tokens_, at_++) == "AS" && Type() &&
             Symbol(")");
    }
    return false;
  }

  // A type name, with a length or a precision and scale.
  bool Type() {
    static const std::set<std::string> kTypes = {
        "CHAR",    "VARCHAR", "INTEGER", "INT",  "SMALLINT", "TINYINT", "BIGINT", "BOOLEAN",
        "DECIMAL", "NUMERIC", "DOUBLE",  "REAL", "FLOAT",    "DATE",    "TIME",   "TIMESTAMP"};
    if (kTypes.count(WordAt(tokens_, at_)) == 0) return false;
    ++at_;
    if (!Symbol("(")) return true;
    if (!Number()) return false;
    if (Symbol(",") && !Number()) return false;
    return Symbol(")");
  }

  bool Symbol(std::string_view symbol) {
    if (at_ >= tokens_.size() || tokens_[at_].kind != TokenKind::kSymbol ||
        tokens_[at_].text != symbol) {
      return false;
    }
    ++at_;
    return true;
  }

  bool String() {
    if (at_ >= tokens_.size() || tokens_[at_].kind != TokenKind::kString ||
        !IsClosedString(tokens_[at_].text)) {
      return false;
    }
    ++at_;
    return true;
  }

  bool Number() {
    if (at_ >= tokens_.size() || tokens_[at_].kind != TokenKind::kNumber) return false;
    ++at_;
    return true;
  }

  const std::vector<Token>& tokens_;
  std::size_t at_ = 0;
};

// A parameter must be exactly one literal value, with nothing but blanks around or inside it: a
// comment, an open quote or a second expression would change the query it is put into.
bool IsLiteralParameter(std::string_view parameter) {
  std::vector<Token> tokens;
  for (const Token& token : Tokenize(parameter)) {
    if (token.kind == TokenKind::kComment) return false;
    if (token.kind != TokenKind::kSpace) tokens.push_back(token);
  }
  return LiteralReader(tokens).ReadWhole();
}

// Typed literals and casts to the date and time types, rewritten into forms SQLite evaluates
// to the same text.
std::string RewriteTypedForms(std::string_view sql, const std::vector<std::string>* parameters,
                              std::size_t* used_parameters, std::string* error) {
  const std::vector<Token> tokens = Tokenize(sql);
  std::string out;
  out.reserve(sql.size() + 16);
  std::vector<bool> cast_parens;  // one entry per open parenthesis: opened by CAST?
  auto next_significant = [&](std::size_t i) {
    for (std::size_t k = i + 1; k < tokens.size(); ++k) {
      if (!IsFiller(tokens[k])) return k;
    }
    return tokens.size();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& token = tokens[i];
    if (token.kind == TokenKind::kSymbol && token.text == "?" && parameters != nullptr) {
      if (*used_parameters >= parameters->size()) {
        *error = "The query has more parameter markers than the " +
                 std::to_string(parameters->size()) + " execution parameters given.";
        return "";
      }
      const std::string& parameter = (*parameters)[(*used_parameters)++];
      if (!IsLiteralParameter(parameter)) {
        *error = "Execution parameter " + std::to_string(*used_parameters) +
                 " is not a literal value.";
        return "";
      }
      out += "(" + RewriteTypedForms(parameter, nullptr, nullptr, error) + ")";
      continue;
    }
    if (token.kind == TokenKind::kSymbol && token.text == "(") {
      std::size_t previous = i;
      bool after_cast = false;
      while (previous > 0) {
        --previous;
        if (!IsFiller(tokens[previous])) {
          after_cast = tokens[previous].kind == TokenKind::kWord &&
                       Upper(tokens[previous].text) == "CAST";
          break;
        }
      }
      cast_parens.push_back(after_cast);
      out += token.text;
      continue;
    }
    if (token.kind == TokenKind::kSymbol && token.text == ")") {
      if (!cast_parens.empty()) cast_parens.pop_back();
      out += token.text;
      continue;
    }
    if (token.kind == TokenKind::kWord) {
      const std::string word = Upper(token.text);
      const std::size_t next = next_significant(i);
      const bool string_follows = next < tokens.size() && tokens[next].kind == TokenKind::kString;
      if (string_follows && (word == "DATE" || word == "TIME" || word == "TIMESTAMP")) {
        continue;  // the quoted text alone is SQLite's form of the value
      }
      if (string_follows && (word == "DECIMAL" || word == "NUMERIC")) {
        out += "CAST(" + std::string(tokens[next].text) + " AS NUMERIC)";
        i = next;
        continue;
      }
      if (string_follows && (word == "DOUBLE" || word == "REAL" || word == "FLOAT")) {
        out += "CAST(" + std::string(tokens[next].text) + " AS REAL)";
        i = next;
        continue;
      }
      if (word == "AS" && !cast_parens.empty() && cast_parens.back() && next < tokens.size()) {
        const std::string type = WordAt(tokens, next);
        if (type == "DATE" || type == "TIME" || type == "TIMESTAMP") {
          // SQLite would read "2024-01-02" as the number 2024; the service keeps the text.
          out += token.text;
          out += " TEXT";
          i = next;
          continue;
        }
      }
    }
    out += token.text;
  }
  return out;
}

bool MatchesOne(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match: "*" is any run, everything else one character, case ignored.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && same(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto push = [&](TokenKind kind, std::size_t end) {
    tokens.push_back({kind, sql.substr(i, end - i)});
    i = end;
  };
  while (i < sql.size()) {
    const auto c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      std::size_t end = i;
      while (end < sql.size() && std::isspace(static_cast<unsigned char>(sql[end]))) ++end;
      push(TokenKind::kSpace, end);
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t end = sql.find('\n', i);
      push(TokenKind::kComment, end == std::string_view::npos ? sql.size() : end);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t end = sql.find("*/", i + 2);
      push(TokenKind::kComment, end == std::string_view::npos ? sql.size() : end + 2);
    } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : static_cast<char>(c);
      std::size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == close) {
          if (close != ']' && end + 1 < sql.size() && sql[end + 1] == close) {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
      push(c == '\'' ? TokenKind::kString : TokenKind::kQuotedName, end);
    } else if (std::isdigit(c) ||
               (c == '.' && i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      std::size_t end = i;
      while (end < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '.' ||
                                  ((sql[end] == '+' || sql[end] == '-') &&
                                   (sql[end - 1] == 'e' || sql[end - 1] == 'E')))) {
        ++end;
      }
      push(TokenKind::kNumber, end);
    } else if (IsWordStart(c)) {
      std::size_t end = i;
      while (end < sql.size() && IsWordPart(static_cast<unsigned char>(sql[end]))) ++end;
      push(TokenKind::kWord, end);
    } else {
      push(TokenKind::kSymbol, i + 1);
    }
  }
  return tokens;
}

StatementKind ClassifyStatement(std::string_view sql) {
  std::vector<Token> tokens = Significant(sql);
  std::size_t first = 0;
  while (first < tokens.size() && tokens[first].text == "(") ++first;
  const std::string keyword = WordAt(tokens, first);
  auto word = [&](std::size_t offset) { return WordAt(tokens, first + offset); };
  if (keyword == "SELECT" || keyword == "WITH" || keyword == "VALUES") {
    return Kind("DML", "SELECT", true, true);
  }
  if (keyword == "INSERT" || keyword == "REPLACE") return Kind("DML", "INSERT", false, false);
  if (keyword == "UPDATE") return Kind("DML", "UPDATE", true, false);
  if (keyword == "DELETE") return Kind("DML", "DELETE", true, false);
  if (keyword == "EXPLAIN") return Kind("UTILITY", "EXPLAIN", true, true);
  if (keyword == "SHOW" && word(1) == "TABLES") {
    return Kind("UTILITY", "SHOW_TABLES", true, false);
  }
  if (keyword == "CREATE") {
    std::size_t k = 1;
    if (word(k) == "OR" && word(k + 1) == "REPLACE") k += 2;
    if (word(k) == "TEMP" || word(k) == "TEMPORARY") ++k;
    if (word(k) == "VIEW") return Kind("DDL", "CREATE_VIEW", false, false);
    if (word(k) == "TABLE") {
      ++k;
      if (word(k) == "IF" && word(k + 1) == "NOT" && word(k + 2) == "EXISTS") k += 3;
      // name, optionally schema-qualified, then AS for CREATE TABLE ... AS SELECT
      std::size_t after = first + k + 1;
      if (after + 1 < tokens.size() && tokens[after].text == ".") after += 2;
      if (WordAt(tokens, after) == "AS") {
        return Kind("DDL", "CREATE_TABLE_AS_SELECT", false, false);
      }
      return Kind("DDL", "CREATE_TABLE", false, false);
    }
  }
  if (keyword == "DROP") {
    if (word(1) == "TABLE") return Kind("DDL", "DROP_TABLE", false, false);
    if (word(1) == "VIEW") return Kind("DDL", "DROP_VIEW", false, false);
  }
  if (keyword == "ALTER" && word(1) == "TABLE") {
    for (std::size_t k = first + 2; k < tokens.size(); ++k) {
      const std::string w = WordAt(tokens, k);
      if (w == "ADD") return Kind("DDL", "ALTER_TABLE_ADD_COLUMN", false, false);
      if (w == "DROP") return Kind("DDL", "ALTER_TABLE_DROP_COLUMN", false, false);
      if (w == "RENAME") {
        const std::string target = WordAt(tokens, k + 1);
        return target == "TO" ? Kind("DDL", "ALTER_TABLE_RENAME", false, false)
                              : Kind("DDL", "ALTER_TABLE_CHANGE_COLUMN", false, false);
      }
    }
  }
  return StatementKind{};
}

TranslatedSql TranslateForSqlite(std::string_view sql, const std::vector<std::string>& parameters,
                                 const std::string& context_database) {
  const std::vector<Token> tokens = Significant(sql);
  if (WordAt(tokens, 0) == "SHOW" && WordAt(tokens, 1) == "TABLES") {
    if (!parameters.empty()) {
      return {"", "SHOW TABLES takes no execution parameters."};
    }
    return TranslateShowTables(tokens, context_database);
  }
  TranslatedSql translated;
  std::size_t used = 0;
  translated.sql = RewriteTypedForms(sql, &parameters, &used, &translated.error);
  if (translated.error.empty() && used != parameters.size()) {
    translated.error = "The query has " + std::to_string(used) + " parameter markers but " +
                       std::to_string(parameters.size()) + " execution parameters were given.";
  }
  if (!translated.error.empty()) {
    translated.sql.clear();
  }
  return translated;
}

bool IsEmptyTail(std::string_view tail) {
  for (const Token& token : Tokenize(tail)) {
    if (!IsFiller(token) && token.text != ";") {
      return false;
    }
  }
  return true;
}

bool TableNameMatches(std::string_view pattern, std::string_view name) {
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = pattern.find('|', start);
    const std::string_view alternative =
        pattern.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
    if (MatchesOne(alternative, name)) {
      return true;
    }
    if (bar == std::string_view::npos) {
      return false;
    }
    start = bar + 1;
  }
}

}  // namespace quarlo_local
