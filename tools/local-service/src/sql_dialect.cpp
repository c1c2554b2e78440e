/*
 * Turns the service's SQL into SQL that SQLite can run, and tells what kind of statement a text
 * is. Everything rests on Tokenize, whose tokens are views into the caller's text, so that text
 * must outlive them. TranslateForSqlite answers listings (SHOW, DESCRIBE) with a newly written
 * query and hands other statements to Rewriter, which copies them token by token, changing names,
 * typed literals, casts and parameter markers on the way. Errors travel as text beside an empty
 * statement. The result names functions and collations that the SQLite connection must have
 * registered, or the statement does not prepare.
 */
#include "sql_dialect.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>

#include "typed_literals.h"

namespace quarlo_local {
namespace {

// Bytes from 0x80 up count as letters, which keeps a name written in UTF-8 in one word token. A
// digit or "$" can continue a word but not start one.
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordPart(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // toupper is undefined for a negative value other than EOF, and a plain char above 0x7F may be
    // negative, hence the cast to unsigned first.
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

// Gives the empty string past the end and for tokens that are not plain words, so callers can look
// ahead without checking the size. A quoted name keeps its own kind and is therefore not taken for
// a keyword: "tables" in double quotes is not TABLES.
std::string WordAt(const std::vector<Token>& tokens, std::size_t i) {
  if (i < tokens.size() && tokens[i].kind == TokenKind::kWord) {
    return Upper(tokens[i].text);
  }
  return "";
}

// The two flags are easy to swap at a call: the result set comes first, the header row second.
// UPDATE, for instance, passes true, false.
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
  // SHOW TABLES puts this name between double quotes without escaping it, so a quote, a dot or a
  // blank inside must make the result empty. Callers treat empty as "no database name".
  for (unsigned char c : text) {
    if (!std::isalnum(c) && c != '_') {
      return "";
    }
  }
  return std::string(text);
}

// Doubles each quote inside, so it's becomes 'it''s' and the text cannot end the literal early.
// Text that goes into generated SQL as a value passes through here.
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
  // Starts after the opening quote and stops before the closing one. For 'it''s' it takes i and t,
  // then one quote while skipping its twin, then s, which gives it's.
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    text.push_back(literal[i]);
    if (literal[i] == '\'' && literal[i + 1] == '\'') {
      ++i;
    }
  }
  return text;
}

// Expects the tokens without blanks and comments, the first two being SHOW and TABLES as the
// caller has checked. The optional parts are read strictly in order: a database, LIKE, a pattern.
// Whatever is left after the closing semicolons is an error.
TranslatedSql TranslateShowTables(const std::vector<Token>& tokens,
                                  const std::string& context_database) {
  std::size_t i = 2;
  std::string database = context_database;
  if (WordAt(tokens, i) == "IN" || WordAt(tokens, i) == "FROM") {
    if (i + 1 >= tokens.size() || DatabaseName(tokens[i + 1]).empty()) {
      return {"", "INVALID_PARAMETER_USAGE: SHOW TABLES expects a database name after " +
                      WordAt(tokens, i) + "."};
    }
    database = DatabaseName(tokens[i + 1]);
    i += 2;
  }
  if (WordAt(tokens, i) == "LIKE") {
    ++i;
  }
  std::string pattern;
  // The pattern may stand without LIKE, since the keyword was merely skipped above. With no
  // pattern the filter further down is left out and every table is listed.
  if (i < tokens.size() && tokens[i].kind == TokenKind::kString) {
    pattern = UnquoteLiteral(tokens[i].text);
    ++i;
  }
  while (i < tokens.size() && tokens[i].text == ";") {
    ++i;
  }
  if (i != tokens.size()) {
    return {"", "INVALID_PARAMETER_USAGE: Unexpected text after SHOW TABLES: " +
                    std::string(tokens[i].text)};
  }
  // The context database is the one SQLite knows as "main"; another database is addressed by its
  // own name as the schema.
  const std::string schema = database == context_database ? "main" : "\"" + database + "\"";
  // In LIKE a bare "_" matches any one character. Escaping it with "!" limits the exclusion to
  // names that begin with "sqlite_", which SQLite reserves for its own tables.
  std::string sql = "SELECT name AS tab_name FROM " + schema +
                    ".sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
                    "'sqlite!_%' ESCAPE '!'";
  if (!pattern.empty()) {
    sql += " AND quarlo_table_matches(" + QuoteLiteral(pattern) + ", name)";
  }
  sql += " ORDER BY name";
  return {sql, ""};
}

// The text of a quoted name without its quotes, a doubled closing quote as one.
std::string UnquoteName(std::string_view quoted) {
  if (quoted.size() < 2) return "";
  // The bracket form opens and closes with different characters; the other quotes close with the
  // character they open with.
  const char close = quoted.front() == '[' ? ']' : quoted.front();
  std::string name;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    name.push_back(quoted[i]);
    // A doubled quote yields one character: "a""b" gives a"b. Brackets have no such escape, so
    // they are left out of the test, matching how Tokenize ends them.
    if (close != ']' && quoted[i] == close && quoted[i + 1] == close) ++i;
  }
  return name;
}

// The counterpart of QuoteLiteral for identifiers: a"b becomes "a""b". In SQL the double quotes
// also keep a name that equals a keyword from being read as one.
std::string QuoteName(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    quoted.push_back(c);
    if (c == '"') quoted.push_back('"');
  }
  quoted.push_back('"');
  return quoted;
}

bool IsNamePart(const Token& token) {
  return token.kind == TokenKind::kWord || token.kind == TokenKind::kQuotedName;
}

std::string NameOf(const Token& token) {
  return token.kind == TokenKind::kQuotedName ? UnquoteName(token.text) : std::string(token.text);
}

// The table a listing names at `i`: "table", "database.table" or "catalog.database.table" (the
// catalog, any case, dropped); `i` moves past it. Empty with `error` set when there is none.
struct ListedTable {
  std::string database;
  std::string table;
  std::string error;
};

// Collects up to three dotted parts and reads them from the right: the last is the table, the one
// before it the database. With the context database "d", the name "t" gives d and t, while "c.e.t"
// gives e and t if "c" is a known catalog.
ListedTable ReadListedTable(const std::vector<Token>& tokens, std::size_t& i,
                            const std::string& context_database,
                            const std::vector<std::string>& catalogs) {
  std::vector<std::string> parts;
  while (i < tokens.size() && IsNamePart(tokens[i])) {
    parts.push_back(NameOf(tokens[i]));
    ++i;
    // The dot is consumed only when a name follows it. In "t." the dot stays at `i`, and the
    // caller then reports it as unexpected text. Comparing the text alone is enough, because
    // quoted tokens keep their quotes and cannot equal a bare dot.
    if (i + 1 < tokens.size() && tokens[i].text == "." && IsNamePart(tokens[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  ListedTable listed;
  if (parts.empty() || parts.size() > 3) {
    listed.error = "INVALID_PARAMETER_USAGE: a table name is expected";
    return listed;
  }
  if (parts.size() == 3) {
    const bool known = std::any_of(catalogs.begin(), catalogs.end(), [&](const std::string& c) {
      return Upper(c) == Upper(parts[0]);
    });
    if (!known) {
      listed.error = "CATALOG_NOT_FOUND: Catalog '" + parts[0] + "' does not exist";
      return listed;
    }
    // Once the catalog is removed exactly two parts remain, so the size test below takes the
    // database from the name and not from the context.
    parts.erase(parts.begin());
  }
  listed.table = parts.back();
  listed.database = parts.size() == 2 ? parts[0] : context_database;
  return listed;
}

// Nothing but semicolons from `i` on.
bool EndsAt(const std::vector<Token>& tokens, std::size_t i) {
  while (i < tokens.size() && tokens[i].text == ";") ++i;
  return i == tokens.size();
}

// SHOW COLUMNS, DESCRIBE and SHOW CREATE TABLE read the described table's columns; naming the
// table in a subquery that is never true makes a table that does not exist fail the statement.
TranslatedSql TranslateTableListing(const std::vector<Token>& tokens,
                                    const std::string& context_database,
                                    const std::vector<std::string>& catalogs) {
  const std::string keyword = WordAt(tokens, 0);
  // ClassifyStatement skips leading parentheses, so a text such as "(DESCRIBE t" is classified as
  // a listing and arrives here with "(" as its first token. It is refused at this point.
  if (keyword != "SHOW" && keyword != "DESCRIBE" && keyword != "DESC") {
    return {"", "INVALID_PARAMETER_USAGE: a listing starts with SHOW or DESCRIBE."};
  }
  const bool columns = keyword == "SHOW" && WordAt(tokens, 1) == "COLUMNS";
  const bool create = keyword == "SHOW" && WordAt(tokens, 1) == "CREATE";
  // The index of the first token after the keywords: 2 after SHOW COLUMNS, 3 after SHOW CREATE
  // TABLE, 1 after DESCRIBE or DESC.
  std::size_t i = columns ? 2 : create ? 3 : 1;
  if (columns) {
    if (WordAt(tokens, i) != "IN" && WordAt(tokens, i) != "FROM") {
      return {"", "INVALID_PARAMETER_USAGE: SHOW COLUMNS expects IN or FROM and a table name."};
    }
    ++i;
  }
  ListedTable listed = ReadListedTable(tokens, i, context_database, catalogs);
  if (!listed.error.empty()) return {"", listed.error};
  // A database given separately replaces the one in the table's name: SHOW COLUMNS IN a.t IN b
  // reads table t of b.
  if (columns && (WordAt(tokens, i) == "IN" || WordAt(tokens, i) == "FROM")) {
    if (i + 1 >= tokens.size() || DatabaseName(tokens[i + 1]).empty()) {
      return {"", "INVALID_PARAMETER_USAGE: SHOW COLUMNS expects a database name after " +
                      WordAt(tokens, i) + "."};
    }
    listed.database = DatabaseName(tokens[i + 1]);
    i += 2;
  }
  if (!EndsAt(tokens, i)) {
    return {"", "INVALID_PARAMETER_USAGE: Unexpected text after the table name: " +
                    std::string(tokens[i].text)};
  }
  // A quoted name can hold any character, and ReadListedTable does not limit them. A database with
  // characters other than letters, digits and "_" is reported as a missing schema; an empty one,
  // possible when the context has none, is reported the same way.
  const bool plain = !listed.database.empty() &&
                     std::all_of(listed.database.begin(), listed.database.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                     });
  if (!plain) {
    return {"", "SCHEMA_NOT_FOUND: Schema '" + listed.database + "' does not exist"};
  }
  const std::string schema =
      listed.database == context_database ? "main" : QuoteName(listed.database);
  // Here the table and schema are arguments of a table-valued function and so are quoted as texts,
  // while the subquery below names the same table as an identifier and quotes it as a name. For a
  // table that does not exist, this function gives no rows instead of an error.
  const std::string columns_of =
      "pragma_table_info(" + QuoteLiteral(listed.table) + ", " +
      QuoteLiteral(listed.database == context_database ? std::string("main") : listed.database) +
      ")";
  // A scalar subquery without rows is NULL, so for a table that exists the condition is true for
  // each row and filters nothing. For a missing one SQLite cannot resolve the name and rejects the
  // whole statement.
  const std::string exists =
      "(SELECT 1 FROM " + schema + "." + QuoteName(listed.table) + " WHERE 0) IS NULL";
  const std::string type = std::string(kTypeTextFunction) + "(type)";
  if (columns) {
    return {"SELECT name AS field FROM " + columns_of + " WHERE " + exists + " ORDER BY cid", ""};
  }
  if (!create) {
    return {"SELECT name AS col_name, " + type + " AS data_type, '' AS comment FROM " + columns_of +
                " WHERE " + exists + " ORDER BY cid",
            ""};
  }
  // The statement as the service writes it: its first line, then a line a column, names in
  // backquotes (one inside doubled), the last column's line closing it.
  const auto backquoted = [](const std::string& text) {
    // Builds an SQL expression, not the finished name: `text` is either a quoted literal or the
    // column `name`, and SQLite does the replacing when the query runs. That is why one helper
    // serves both the fixed table name and the names read from the rows.
    return "'`' || replace(" + text + ", '`', '``') || '`'";
  };
  // The heading row gets cid -1 so that it sorts before the first column, whose cid is 0. For
  // columns a and b of d.t the rows start with CREATE TABLE `d`.`t`( and then `a` and `b`, each
  // with its type; b has the highest cid and ends with ")", a ends with ",".
  return {"SELECT createtab_stmt FROM (SELECT -1 AS cid, 'CREATE TABLE ' || " +
              backquoted(QuoteLiteral(listed.database)) + " || '.' || " +
              backquoted(QuoteLiteral(listed.table)) +
              " || '(' AS createtab_stmt UNION ALL SELECT cid, '  ' || " + backquoted("name") +
              " || ' ' || " + type + " || CASE WHEN cid = (SELECT max(cid) FROM " + columns_of +
              ") THEN ')' ELSE ',' END FROM " + columns_of + ") WHERE " + exists + " ORDER BY cid",
          ""};
}

// A closed quoted text: every quote inside is doubled and the last one ends it.
bool IsClosedString(std::string_view text) {
  if (text.size() < 2 || text.front() != '\'') return false;
  // Tokenize lets an unclosed text run to the end of the input and still calls it a string, so
  // this test is needed to tell the two apart. In 'a'' the quotes at 2 and 3 form a pair, nothing
  // closes the text, and the result is false.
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
  // Tries the forms in turn and moves `at_` only past tokens it accepts or a word it has read.
  // There is no going back after a mismatch: a false result ends the whole read, so `at_` has no
  // meaning afterwards.
  bool Literal(int depth) {
    // Bounds the recursion for input of any length. Eight nested parentheses around a value still
    // pass, because the value is then read at depth 8; a ninth is refused.
    if (depth > 8) return false;
    if (Symbol("(")) return Literal(depth + 1) && Symbol(")");
    if (String()) return true;
    // A sign must be followed directly by a number token, so "-5" is accepted, while "- -5" and a
    // signed text are not.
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
      // The operands run from left to right and each consumes its tokens, so their order is the
      // grammar itself. CAST(-5 AS INTEGER) passes "(", the signed number, AS, the type and ")".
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
    // The parentheses are optional: DATE ends here, CHAR(3) reads one number, and DECIMAL(10,2)
    // reads a second one after the comma.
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

  // Only a reference is held, so the token list must live as long as the reader.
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
  // Reading the whole list matters: "1; DROP TABLE t" begins with a valid literal, but tokens
  // remain after it, and so it is refused.
  return LiteralReader(tokens).ReadWhole();
}

bool IsName(const Token& token) {
  return token.kind == TokenKind::kWord || token.kind == TokenKind::kQuotedName;
}

// The name a word or a quoted name stands for.
std::string NameText(const Token& token) {
  if (token.kind != TokenKind::kQuotedName || token.text.size() < 2) return std::string(token.text);
  const char quote = token.text.front();
  std::string name;
  for (std::size_t i = 1; i + 1 < token.text.size(); ++i) {
    // The same unquoting as UnquoteName does: "a""b" gives a"b, and a bracketed name is taken as
    // it stands.
    name.push_back(token.text[i]);
    if (quote != '[' && token.text[i] == quote && token.text[i + 1] == quote) ++i;
  }
  return name;
}

bool SameName(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// The text of a closed quoted literal, or nothing.
std::optional<std::string> StringValue(const Token& token) {
  if (token.kind != TokenKind::kString || !IsClosedString(token.text)) return std::nullopt;
  return UnquoteLiteral(token.text);
}

// Rewrites the service's forms into SQLite's: typed literals into texts of one form per type
// (see typed_literals.h), catalog parts of names dropped, parameters put in place.
class Rewriter {
 public:
  // `parameters` may be null, in which case "?" is copied like any other symbol and
  // `used_parameters` is not touched. `error` must point to an empty string at the start, since
  // text in it stops the rewriting. The SQL text and the catalog list are referenced, not copied.
  Rewriter(std::string_view sql, const std::vector<std::string>* parameters,
           std::size_t* used_parameters, const std::vector<std::string>& catalogs,
           std::string* error)
      : tokens_(Tokenize(sql)),
        parameters_(parameters),
        used_parameters_(used_parameters),
        catalogs_(catalogs),
        error_(error) {
    out_.reserve(sql.size() + 16);
  }

  std::string Run() {
    for (std::size_t i = 0; i < tokens_.size() && error_->empty(); ++i) {
      // Rewrite returns the last token it used, not the next one, because the loop adds one
      // itself. The first error ends the loop, so a branch that fails may return any index.
      i = Rewrite(i);
    }
    return error_->empty() ? std::move(out_) : std::string();
  }

 private:
  // Writes what token `i` becomes; returns the last token it used.
  std::size_t Rewrite(std::size_t i) {
    const Token& token = tokens_[i];
    if (token.kind == TokenKind::kSymbol && token.text == "?" && parameters_ != nullptr) {
      PutParameter();
      return i;
    }
    if (token.kind == TokenKind::kSymbol && token.text == "(") {
      // Every parenthesis gets an entry, not just those of a CAST, so that each ")" removes the
      // entry of its own "(" and the last entry is the innermost open one. In CAST((a + b) AS
      // DATE) the inner pair comes and goes before AS is reached.
      const std::size_t previous = PreviousSignificant(i);
      const bool cast = previous < tokens_.size() && WordAt(tokens_, previous) == "CAST";
      cast_parens_.push_back(!cast                                      ? Paren::kOther
                             : InstantCastFunction(previous) != nullptr ? Paren::kInstantCast
                                                                        : Paren::kCast);
      out_ += token.text;
      return i;
    }
    if (token.kind == TokenKind::kSymbol && token.text == ")") {
      // The text may hold more closing than opening parentheses; SQLite is left to report that.
      if (!cast_parens_.empty()) cast_parens_.pop_back();
      out_ += token.text;
      return i;
    }
    // Only the first part of a dotted name is examined. The later parts still find the dot before
    // them in `tokens_`, even if a catalog and its dot were not written out, so a shortened name
    // is not shortened twice.
    if (IsName(token) && !AfterDot(i)) {
      if (const std::optional<std::size_t> dot = CatalogPart(i)) return *dot;
      if (!error_->empty()) return i;
    }
    // Runs before TypedForm, so a keyword that is part of a dotted name is quoted and not mistaken
    // for the start of a typed literal or a cast. Names that are already quoted have another token
    // kind and pass unchanged.
    if (token.kind == TokenKind::kWord && InQualifiedName(i) &&
        sqlite3_keyword_check(token.text.data(), static_cast<int>(token.text.size())) != 0) {
      // "default.numbers": a database may be named with a word that is SQLite's keyword but
      // not the service's.
      out_ += "\"" + std::string(token.text) + "\"";
      return i;
    }
    if (token.kind == TokenKind::kWord) {
      if (const std::optional<std::size_t> used = TypedForm(i)) return *used;
      if (!error_->empty()) return i;
    }
    out_ += token.text;
    return i;
  }

  void PutParameter() {
    // Checked before the index is used. The opposite case, parameters left over, can be seen only
    // after the whole text is read and is checked in TranslateForSqlite.
    if (*used_parameters_ >= parameters_->size()) {
      Fail("INVALID_PARAMETER_USAGE", "The query has more parameter markers than the " +
                                          std::to_string(parameters_->size()) +
                                          " execution parameters given.");
      return;
    }
    const std::string& parameter = (*parameters_)[(*used_parameters_)++];
    if (!IsLiteralParameter(parameter)) {
      Fail("INVALID_PARAMETER_USAGE",
           "Execution parameter " + std::to_string(*used_parameters_) + " is not a literal value.");
      return;
    }
    // The value goes through a rewriter of its own, so a parameter DATE '2024-01-31' takes the
    // same form as it does when written in the query. The error string is shared, which makes an
    // invalid date in a parameter fail the whole statement. The empty catalog list is a temporary
    // that lives until the end of this statement, long enough for Run.
    const std::string value = Rewriter(parameter, nullptr, nullptr, {}, error_).Run();
    // The parentheses keep the value a single operand. For "a -?" and the parameter -5, plain
    // insertion would give "a --5", where SQLite sees a comment; this gives "a -(-5)".
    out_ += "(" + value + ")";
  }

  // A name of three or more parts whose first part is a catalog: the tokens up to the next part
  // are dropped, and the last of them is returned. A table name of three parts names an unknown
  // catalog otherwise.
  std::optional<std::size_t> CatalogPart(std::size_t i) {
    std::size_t parts = 1;
    std::size_t first_dot = tokens_.size();
    // Walks over pairs of a dot and a name, ignoring blanks and comments between them, and
    // remembers the first dot. In "c.d.t" it counts three parts and stops at the first token that
    // does not continue the name.
    for (std::size_t at = i;;) {
      const std::size_t dot = NextSignificant(at);
      const std::size_t name = NextSignificant(dot);
      if (dot >= tokens_.size() || tokens_[dot].text != "." || name >= tokens_.size() ||
          !IsName(tokens_[name])) {
        break;
      }
      if (first_dot == tokens_.size()) first_dot = dot;
      ++parts;
      at = name;
    }
    if (parts < 3) return std::nullopt;
    const std::string catalog = NameText(tokens_[i]);
    for (const std::string& known : catalogs_) {
      // Returns the token just before the second part, so blanks or comments after the dot
      // disappear as well. For "c . d.t" the output continues with "d.t".
      if (SameName(known, catalog)) return NextSignificant(first_dot) - 1;
    }
    static const std::set<std::string> kTablePositions = {"FROM",  "JOIN", "INTO",  "UPDATE",
                                                          "TABLE", "VIEW", "EXISTS"};
    const std::size_t previous = PreviousSignificant(i);
    // Three parts can also mean database, table and column, as in a select list, and such a name
    // must pass. Only right after a word that introduces a table is the first part certain to be a
    // catalog.
    if (parts == 3 && previous < tokens_.size() &&
        kTablePositions.count(WordAt(tokens_, previous)) != 0) {
      Fail("CATALOG_NOT_FOUND", "Catalog '" + catalog + "' does not exist");
    }
    return std::nullopt;
  }

  // DATE, TIMESTAMP, TIME and the numeric types before a quoted text, and CAST to DATE, TIME or
  // TIMESTAMP; nothing when token `i` starts none of them.
  std::optional<std::size_t> TypedForm(std::size_t i) {
    const std::string word = Upper(tokens_[i].text);
    const std::size_t next = NextSignificant(i);
    if (word == "CAST") {
      // A quoted text is tried first because its value can be checked and written in canonical
      // form now, with an error before the statement runs. Only when that does not apply is a
      // function call written.
      const std::optional<std::size_t> literal = CastOfText(i);
      if (literal || !error_->empty()) return literal;
      // Any other value cast to a date or an instant: the function checks and writes it in the
      // one form of its type when the statement runs (its "AS type" is dropped below).
      if (const char* function = InstantCastFunction(i)) {
        out_ += function;
        return i;
      }
      return std::nullopt;
    }
    if (next >= tokens_.size() || tokens_[next].kind != TokenKind::kString) {
      // The function's name already stands in place of CAST, so nothing is written for "AS DATE".
      // CAST(c AS DATE) leaves the function applied to c, with the closing parenthesis copied as
      // usual.
      if (word == "AS" && !cast_parens_.empty() && cast_parens_.back() == Paren::kInstantCast &&
          next < tokens_.size()) {
        return AfterType(next);
      }
      if (word == "AS" && !cast_parens_.empty() && cast_parens_.back() == Paren::kCast &&
          next < tokens_.size()) {
        const std::string type = WordAt(tokens_, next);
        // Only the type's name is replaced; other types of an ordinary CAST fall through and are
        // copied as they are.
        if (type == "TIME") {
          // SQLite would read "12:30:00" as the number 12; the service keeps the text.
          out_ += tokens_[i].text;
          out_ += " TEXT";
          return next;
        }
      }
      return std::nullopt;
    }
    const std::string value = StringValue(tokens_[next]).value_or("");
    if (word == "DATE" || word == "TIMESTAMP") {
      const std::optional<std::string> canonical =
          word == "DATE" ? CanonicalDate(value) : CanonicalTimestamp(value);
      // An invalid date fails the translation instead of reaching SQLite, which has no date type
      // and would accept it as an ordinary text.
      if (!canonical) {
        Fail("INVALID_LITERAL", "'" + value + "' is not a valid " + word + " literal");
        return i;
      }
      // The blanks before the text stay, as the keyword's place.
      for (std::size_t k = i + 1; k < next; ++k) out_ += tokens_[k].text;
      out_ += InstantText(*canonical);
      return next;
    }
    // Returning `i` without writing drops only the keyword. The text itself is copied when the
    // loop reaches it.
    if (word == "TIME") return i;  // the quoted text alone is SQLite's form of the value
    if (word == "DECIMAL" || word == "NUMERIC") {
      const std::optional<std::string> canonical = CanonicalDecimal(value);
      if (!canonical) {
        Fail("INVALID_LITERAL", "'" + value + "' is not a valid DECIMAL literal");
        return i;
      }
      // A double holds 15 digits; a longer decimal stays a text that compares digit by digit.
      out_ += NeedsExactDecimal(*canonical)
                  ? "(" + QuoteLiteral(*canonical) + " COLLATE " + kDecimalCollation + ")"
                  : "CAST(" + QuoteLiteral(*canonical) + " AS NUMERIC)";
      return next;
    }
    if (word == "DOUBLE" || word == "REAL" || word == "FLOAT") {
      // The literal is passed on with its own quotes, so it needs no quoting again: DOUBLE '1.5'
      // becomes CAST('1.5' AS REAL).
      out_ += "CAST(" + std::string(tokens_[next].text) + " AS REAL)";
      return next;
    }
    return std::nullopt;
  }

  // CAST('text' AS DATE) and CAST('text' AS TIMESTAMP) become the canonical text.
  std::optional<std::size_t> CastOfText(std::size_t i) {
    // The five places are "(", the text, AS, the type and ")". NextSignificant stays at the size
    // once it gets there, so testing the last index covers all of them. A type with a precision,
    // as in TIMESTAMP(3), does not fit the pattern and is handled by the function form.
    std::size_t at[5];
    at[0] = NextSignificant(i);
    for (std::size_t k = 1; k < 5; ++k) at[k] = NextSignificant(at[k - 1]);
    if (at[4] >= tokens_.size() || tokens_[at[0]].text != "(" || WordAt(tokens_, at[2]) != "AS" ||
        tokens_[at[4]].text != ")") {
      return std::nullopt;
    }
    const std::optional<std::string> value = StringValue(tokens_[at[1]]);
    const std::string type = WordAt(tokens_, at[3]);
    if (!value || (type != "DATE" && type != "TIMESTAMP")) return std::nullopt;
    const std::optional<std::string> canonical =
        type == "DATE" ? CanonicalDate(*value) : CanonicalTimestamp(*value);
    if (!canonical) {
      Fail("INVALID_CAST_ARGUMENT", "Value cannot be cast to " +
                                        std::string(type == "DATE" ? "date" : "timestamp") + ": " +
                                        *value);
      return i;
    }
    out_ += InstantText(*canonical);
    return at[4];
  }

  // A date or timestamp value that compares with dates and timestamps as the instant it names,
  // a date as its midnight: DATE '2024-01-31' = TIMESTAMP '2024-01-31 00:00:00'.
  static std::string InstantText(const std::string& canonical) {
    return "(" + QuoteLiteral(canonical) + " COLLATE " + kInstantCollation + ")";
  }

  // The function that casts to the DATE or TIMESTAMP named after "AS" in the parentheses of the
  // CAST at `cast`; null for any other type.
  const char* InstantCastFunction(std::size_t cast) const {
    // Called both when CAST is met and again at its parenthesis, and the two answers must agree:
    // the first decides whether a function name is written, the second whether "AS type" is
    // dropped.
    std::size_t at = NextSignificant(cast);
    if (at >= tokens_.size() || tokens_[at].text != "(") return nullptr;
    int depth = 0;
    for (; at < tokens_.size(); at = NextSignificant(at)) {
      const std::string_view text = tokens_[at].text;
      if (tokens_[at].kind == TokenKind::kSymbol && text == "(") ++depth;
      if (tokens_[at].kind == TokenKind::kSymbol && text == ")" && --depth == 0) return nullptr;
      // Depth 1 is the inside of this CAST's own parentheses. In CAST(CAST(a AS INTEGER) AS DATE)
      // the first AS lies at depth 2 and is passed over, so the outer type is found.
      if (depth == 1 && WordAt(tokens_, at) == "AS") {
        const std::string type = WordAt(tokens_, NextSignificant(at));
        return type == "DATE" ? kDateFunction : type == "TIMESTAMP" ? kTimestampFunction : nullptr;
      }
    }
    return nullptr;
  }

  // The last token of the type name at `type` with its precision, if it has one.
  std::size_t AfterType(std::size_t type) const {
    // For TIMESTAMP(3) the index of ")" is returned, so the precision is dropped with the type and
    // its parentheses do not reach `cast_parens_`. Without a single number in parentheses only the
    // type's name is dropped.
    const std::size_t open = NextSignificant(type);
    if (open >= tokens_.size() || tokens_[open].text != "(") return type;
    const std::size_t digits = NextSignificant(open);
    const std::size_t close = NextSignificant(digits);
    if (close < tokens_.size() && tokens_[digits].kind == TokenKind::kNumber &&
        tokens_[close].text == ")") {
      return close;
    }
    return type;
  }

  // A part of a name with a dot before or after it.
  bool InQualifiedName(std::size_t i) const {
    const std::size_t next = NextSignificant(i);
    const std::size_t after = NextSignificant(next);
    // The dot must be followed by a name, so a word before a dot that leads nowhere is not quoted.
    return AfterDot(i) || (next < tokens_.size() && tokens_[next].text == "." &&
                           after < tokens_.size() && IsName(tokens_[after]));
  }

  bool AfterDot(std::size_t i) const {
    const std::size_t previous = PreviousSignificant(i);
    return previous < tokens_.size() && tokens_[previous].text == ".";
  }

  std::size_t NextSignificant(std::size_t i) const {
    for (std::size_t k = i + 1; k < tokens_.size(); ++k) {
      if (!IsFiller(tokens_[k])) return k;
    }
    return tokens_.size();
  }

  // tokens_.size() when there is none.
  std::size_t PreviousSignificant(std::size_t i) const {
    // Tests before it decrements, which keeps the unsigned index from wrapping at the first token.
    while (i > 0) {
      --i;
      if (!IsFiller(tokens_[i])) return i;
    }
    return tokens_.size();
  }

  void Fail(const std::string& name, const std::string& message) {
    // Keeps the first error, since a later one could be just a consequence of it.
    if (error_->empty()) *error_ = name + ": " + message;
  }

  const std::vector<Token> tokens_;
  const std::vector<std::string>* parameters_;
  std::size_t* used_parameters_;
  const std::vector<std::string>& catalogs_;
  std::string* error_;
  std::string out_;
  enum class Paren { kOther, kCast, kInstantCast };
  std::vector<Paren> cast_parens_;  // one entry per open parenthesis: what opened it
};

bool MatchesOne(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match: "*" is any run, everything else one character, case ignored.
  std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
  auto same = [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  };
  // Keeps only the latest "*" for going back. With "a*c" and "abcc", the star first covers "b" and
  // the c after it matches, but a character is left; the star then grows to "bc" and the last c
  // completes the match.
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && same(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      // Lets the star take one more character and tries the rest of the pattern from there.
      // `resume` only grows, so the loop ends.
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

// Splits the text without loss: the tokens joined together give the input again, which is what
// lets Rewriter copy whatever it does not change. It never fails; an unclosed comment or quote
// simply runs to the end, and later checks decide what that means.
std::vector<Token> Tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  auto push = [&](TokenKind kind, std::size_t end) {
    // The token must be cut before `i` moves on, as `i` is its start. Each branch passes an end
    // beyond `i`, so the loop always advances.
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
      // The newline is not part of the comment and becomes a blank token of its own.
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
          // A doubled quote stays inside the token, so 'it''s' is one string and not two.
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
      // A sign belongs to the number only after an exponent letter: "1.5e-3" is one token, but
      // "1-2" is three. Looking one character back is within the text because the first character
      // is a digit or a dot and is taken before any sign.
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
      // One character at a time, so "<=" or "||" gives two tokens. Copied side by side they form
      // the same operator again.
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
  // Offsets count from the first keyword, not from the start of the list, as parentheses may come
  // before it.
  auto word = [&](std::size_t offset) { return WordAt(tokens, first + offset); };
  if (keyword == "SELECT" || keyword == "WITH" || keyword == "VALUES") {
    return Kind("DML", "SELECT", true, true);
  }
  if (keyword == "INSERT" || keyword == "REPLACE") return Kind("DML", "INSERT", false, false);
  if (keyword == "UPDATE") return Kind("DML", "UPDATE", true, false);
  if (keyword == "DELETE") return Kind("DML", "DELETE", true, false);
  if (keyword == "EXPLAIN") return Kind("UTILITY", "EXPLAIN", true, true);
  const auto listing = [](const char* type) {
    StatementKind kind = Kind("UTILITY", type, true, false);
    kind.listing = true;
    return kind;
  };
  if (keyword == "SHOW" && word(1) == "TABLES") return listing("SHOW_TABLES");
  if (keyword == "SHOW" && word(1) == "COLUMNS") return listing("SHOW_COLUMNS");
  if (keyword == "SHOW" && word(1) == "CREATE" && word(2) == "TABLE") {
    return listing("SHOW_CREATE_TABLE");
  }
  if (keyword == "DESCRIBE" || keyword == "DESC") return listing("DESCRIBE_TABLE");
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
      while (after + 1 < tokens.size() && tokens[after].text == ".") after += 2;
      // Here `after` has passed the whole name. In CREATE TABLE a.b AS SELECT it starts at the
      // dot, token 3, and moves by two to AS, token 5. A column list at this place means a plain
      // CREATE TABLE.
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
    // The table's name can have several parts, so the action is searched for instead of expected
    // at a fixed place; the first of ADD, DROP and RENAME decides.
    for (std::size_t k = first + 2; k < tokens.size(); ++k) {
      const std::string w = WordAt(tokens, k);
      if (w == "ADD") return Kind("DDL", "ALTER_TABLE_ADD_COLUMN", false, false);
      if (w == "DROP") return Kind("DDL", "ALTER_TABLE_DROP_COLUMN", false, false);
      if (w == "RENAME") {
        const std::string target = WordAt(tokens, k + 1);
        // RENAME TO gives the table a new name; RENAME followed by anything else is taken as a
        // change to a column.
        return target == "TO" ? Kind("DDL", "ALTER_TABLE_RENAME", false, false)
                              : Kind("DDL", "ALTER_TABLE_CHANGE_COLUMN", false, false);
      }
    }
  }
  // Statements that match no form above get a default StatementKind, without passing through Kind,
  // which is where `supported` is set.
  return StatementKind{};
}

TranslatedSql TranslateForSqlite(std::string_view sql, const std::vector<std::string>& parameters,
                                 const std::string& context_database,
                                 const std::vector<std::string>& catalogs) {
  const std::vector<Token> tokens = Significant(sql);
  // Must come before the general listing branch: ClassifyStatement marks SHOW TABLES as a listing
  // too, and TranslateTableListing would read the word TABLES as a table's name.
  if (WordAt(tokens, 0) == "SHOW" && WordAt(tokens, 1) == "TABLES") {
    if (!parameters.empty()) {
      return {"", "INVALID_PARAMETER_USAGE: SHOW TABLES takes no execution parameters."};
    }
    return TranslateShowTables(tokens, context_database);
  }
  const StatementKind kind = ClassifyStatement(sql);
  if (kind.listing) {
    if (!parameters.empty()) {
      return {"", "INVALID_PARAMETER_USAGE: " + kind.substatement_type +
                      " takes no execution parameters."};
    }
    return TranslateTableListing(tokens, context_database, catalogs);
  }
  TranslatedSql translated;
  std::size_t used = 0;
  // Rewriter gets the full text, not the significant tokens, so blanks and comments survive. A "?"
  // inside a string or a comment is part of that token and does not count as a marker.
  translated.sql = Rewriter(sql, &parameters, &used, catalogs, &translated.error).Run();
  // Reached with fewer markers than parameters: two parameters for a single "?" leave `used` at 1,
  // and the statement is refused instead of ignoring a value.
  if (translated.error.empty() && used != parameters.size()) {
    translated.error = "INVALID_PARAMETER_USAGE: The query has " + std::to_string(used) +
                       " parameter markers but " + std::to_string(parameters.size()) +
                       " execution parameters were given.";
  }
  if (!translated.error.empty()) {
    // The count check can fail after a complete text was written, so it is cleared here; with an
    // error set, callers find no SQL.
    translated.sql.clear();
  }
  return translated;
}

// Tells whether the text left after a statement holds another one: "; -- done" counts as empty, ";
// SELECT 1" does not.
bool IsEmptyTail(std::string_view tail) {
  for (const Token& token : Tokenize(tail)) {
    if (!IsFiller(token) && token.text != ";") {
      return false;
    }
  }
  return true;
}

bool TableNameMatches(std::string_view pattern, std::string_view name) {
  // Tries the alternatives between bars from left to right, each against the whole name:
  // "sales*|tmp" matches "Sales_2" and "TMP" but not "tmp_1". Without a bar the pattern is its own
  // single alternative.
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
