/*
 * Tests GetEscapedQuery, which rewrites ODBC escape clauses in braces into the service's SQL and
 * keeps track of the parameter markers. Each result has the new text, the number of markers in the
 * application's query, and one zero-based entry for each marker sent, telling which of the
 * application's markers it stands for. Tables of queries run through ExpectTranslations when
 * markers keep their order, through an explicit list when a rewrite repeats or drops them, and
 * through Failure when the query must be refused. Expected texts are compared exactly, doubled
 * blanks included.
 */
#include "driver/query/escape_sequence.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "driver/sql_exception.h"

namespace {

using Markers = std::vector<uint64_t>;

// The markers value serves twice: as the expected parameterCount and as the length of the expected
// identity mapping.
struct Translation {
  const char* query;
  const char* text;
  uint64_t markers;
};

// Identity(3) is {0, 1, 2}; a count of 0 gives an empty list, as for a query without markers.
Markers Identity(uint64_t count) {
  Markers markers;
  for (uint64_t i = 0; i < count; ++i) markers.push_back(i);
  return markers;
}

// These rewrites keep every argument once, in its place: each marker sent stands for itself.
void ExpectTranslations(std::initializer_list<Translation> cases, bool translate = true) {
  for (const Translation& c : cases) {
    // Caught for each case, so a query that throws is reported by its text and the rest of the
    // table still runs.
    try {
      const EscapedQuery result = GetEscapedQuery(c.query, translate);
      EXPECT_EQ(result.text, c.text) << c.query;
      EXPECT_EQ(result.parameterCount, c.markers) << c.query;
      EXPECT_EQ(result.markerParameters, Identity(c.markers)) << c.query;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.query << " threw " << e.what();
    }
  }
}

// "<SQLSTATE the dispatch reports>: <message>", or "ok".
std::string Failure(const std::string& query) {
  // An SqlException brings its own SQLSTATE and is tried first; a plain runtime_error has none and
  // is given HY000. Another kind of exception passes through to the test.
  try {
    GetEscapedQuery(query, true);
    return "ok";
  } catch (const SqlException& e) {
    return e.GetSqlState() + ": " + e.what();
  } catch (const std::runtime_error& e) {
    return std::string("HY000: ") + e.what();
  }
}

std::string Repeated(const std::string& part, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += part;
  return text;
}

TEST(EscapeSequence, MarkersAreCountedOutsideQuotesAndComments) {
  // A line comment ends at the newline but a block comment does not: in the row that starts with
  // "-- ?\n?" only the second and the last "?" count, which makes 2. An argument keeps the blank
  // that followed its comma and the rewrite adds one, hence the two blanks in CONCAT. A blank is
  // put before a clause only where it touches a word: "SELECT{fn PI()}" gains one, "?{fn PI()}"
  // does not.
  ExpectTranslations({
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT ? , '?' -- ?", "SELECT ? , '?' -- ?", 1},
      {"SELECT ? FROM t /* ? */ WHERE a = ?", "SELECT ? FROM t /* ? */ WHERE a = ?", 2},
      // The "/" that closes a comment does not open another, nor does the opening "*" close it.
      {"SELECT 2 /* c */* 3, ?", "SELECT 2 /* c */* 3, ?", 1},
      {"/*/ ? */ ?", "/*/ ? */ ?", 1},
      {"SELECT '-'-?, ?", "SELECT '-'-?, ?", 2},
      {"-- ?\n? /* ? \n ? */ ?", "-- ?\n? /* ? \n ? */ ?", 2},
      {"SELECT \"a?\", 'it''s ?', ?", "SELECT \"a?\", 'it''s ?', ?", 1},
      // The other quote character is text inside a literal or an identifier.
      {"SELECT \"it's\", {fn PI()}, ?", "SELECT \"it's\", PI(), ?", 1},
      {"SELECT '\"', ?, {fn PI()}", "SELECT '\"', ?, PI()", 1},
      {"SELECT '{fn x}' -- {fn y}", "SELECT '{fn x}' -- {fn y}", 0},
      {"SELECT /* { */ \"{\" , ?", "SELECT /* { */ \"{\" , ?", 1},
      {"{fn UCASE(?)}", "UPPER(?)", 1},
      {"{fn CONCAT('?', ?)}", "CONCAT('?',  ?)", 1},
      {"{fn UCASE({fn LCASE(? /* ? */)})} = ?", "UPPER(LOWER(? /* ? */)) = ?", 2},
      {"{oj t1 LEFT OUTER JOIN t2 ON t1.a = ?}", " t1 LEFT OUTER JOIN t2 ON t1.a = ?", 1},
      // A clause written against a word does not run into it.
      {"SELECT{fn UCASE(?)} FROM t", "SELECT UPPER(?) FROM t", 1},
      {"SELECT{fn PI()}", "SELECT PI()", 0},
      {"SELECT ?{fn PI()}", "SELECT ?PI()", 1},
  });
}

TEST(EscapeSequence, MarkersFollowTheArgumentsTheRewritesRepeatOrDrop) {
  // The INSERT row shows how to read the sent list. Its arguments are numbers 0 to 3 and the
  // marker after "=" is 4. The rewrite uses the string (0) and the start (1) twice and moves the
  // new text (3) ahead of the length (2), so seven markers go out for five: 0, 1, 3, 0, 1, 2, 4.
  // In LOCATE the searched string comes first, so its list starts with 1.
  const struct {
    const char* query;
    const char* text;
    uint64_t markers;
    Markers sent;
  } cases[] = {
      {"{fn DAYOFWEEK(?)}",
       " CASE DAY_OF_WEEK(?) WHEN 7 THEN 1 ELSE DAY_OF_WEEK(?) + 1 END",
       1,
       {0, 0}},
      {"{fn INSERT(?, ?, ?, ?)} = ?",
       "CONCAT(SUBSTR(?,1 ,  ? - 1),  ?, SUBSTR(?,  ? +  ?)) = ?",
       5,
       {0, 1, 3, 0, 1, 2, 4}},
      {"? < {fn EXTRACT(SECOND FROM ?)}",
       "? < EXTRACT(SECOND FROM ?) + CAST(DATE_FORMAT( ?, '%f') AS DOUBLE) / 1000000.0",
       2,
       {0, 1, 1}},
      {"SELECT {fn PI(?)}, ?", "SELECT PI(), ?", 2, {1}},
      {"SELECT ?, {fn CURDATE(?)}, {fn CURRENT_TIME(?)}, ?",
       "SELECT ?, CURRENT_DATE, CURRENT_TIME, ?",
       4,
       {0, 3}},
      {"{fn CONVERT(?, SQL_TIMESTAMP(?))}, ?", "CAST(? AS timestamp), ?", 3, {0, 2}},
      {"{fn CONVERT(?, SQL_VARCHAR( ? ))}", "CAST(? AS varchar(?))", 2, {0, 1}},
      {"{fn LOCATE(?, ?, ?)}",
       "CASE STRPOS(SUBSTR( ?,  ?), ?) WHEN 0 THEN 0 ELSE STRPOS(SUBSTR( ?,  ?), ?) + ( ?) - 1 END",
       3,
       {1, 2, 0, 1, 2, 0, 2}},
      {"{fn UCASE({fn DAYOFWEEK(?)})}, ?",
       "UPPER( CASE DAY_OF_WEEK(?) WHEN 7 THEN 1 ELSE DAY_OF_WEEK(?) + 1 END), ?",
       2,
       {0, 0, 1}},
  };
  for (const auto& c : cases) {
    const EscapedQuery result = GetEscapedQuery(c.query, true);
    EXPECT_EQ(result.text, c.text) << c.query;
    // The count is what the application has to bind, whatever is sent: DAYOFWEEK(?) has 1 and
    // sends 2, while "PI(?)}, ?" has 2 and sends only the second.
    EXPECT_EQ(result.parameterCount, c.markers) << c.query;
    EXPECT_EQ(result.markerParameters, c.sent) << c.query;
  }
  // Joins that could hide a marker in a comment ("1-" and "-?") are kept apart, and a quoted
  // FROM does not split EXTRACT's field (which would turn its quoted "?" into a marker).
  ExpectTranslations({
      {"SELECT 1-{oj-?}, ?", "SELECT 1- -?, ?", 2},
      {"{fn EXTRACT(SECOND 'FROM ?' FROM t)}",
       "EXTRACT(SECOND 'FROM ?' FROM t) + CAST(DATE_FORMAT( t, '%f') AS DOUBLE) / 1000000.0", 0},
  });
}

TEST(EscapeSequence, TranslationOffCopiesClausesAndStillCountsMarkers) {
  // With translation off braces have no meaning, so the unclosed clause and the {call} clause,
  // both errors when it is on, are copied. Quotes still matter: the '?' inside the call is not
  // counted.
  ExpectTranslations(
      {
          {"SELECT {fn UCASE(?)}", "SELECT {fn UCASE(?)}", 1},
          {"SELECT {fn UCASE(x)", "SELECT {fn UCASE(x)", 0},
          {"SELECT {call p(?, '?')}", "SELECT {call p(?, '?')}", 1},
      },
      false);
}

// The third text is built with an explicit length, because a string made from the literal alone
// would stop at the NUL. It also holds a "}" that no "{" opened, which is plain text and no error.
TEST(EscapeSequence, TextWithoutBracesOrMarkersComesBackAsItIs) {
  // Unbalanced quotes and comments, NUL bytes and bytes that are not UTF-8 alike.
  const std::string texts[] = {
      "SELECT 'unterminated",
      "SELECT 1 /* open",
      std::string("SELECT '\0' \xff\xfe }", sizeof("SELECT '\0' \xff\xfe }") - 1),
      "",
  };
  for (const std::string& text : texts) {
    for (const bool translate : {true, false}) {
      const EscapedQuery result = GetEscapedQuery(text, translate);
      EXPECT_EQ(result.text, text);
      EXPECT_EQ(result.parameterCount, 0u);
    }
  }
}

TEST(EscapeSequence, LiteralsEscapeAndOuterJoins) {
  // Keywords match in either case. Blanks before the keyword are dropped and those after it stay,
  // so {D'...'} gives DATE with no gap, and the outer join, whose keyword vanishes, leaves two
  // blanks after FROM. A "}" inside quotes does not close the clause.
  ExpectTranslations({
      {"SELECT {d '2024-01-31'}, {t '10:11:12'}, {ts '2024-01-31 10:11:12'}",
       "SELECT DATE '2024-01-31', TIME '10:11:12', TIMESTAMP '2024-01-31 10:11:12'", 0},
      {"{D'2024-01-31'}", "DATE'2024-01-31'", 0},
      {"{ d '2024-01-31' }", "DATE '2024-01-31' ", 0},
      {"{TS '2024-01-31 10:11:12.5'}", "TIMESTAMP '2024-01-31 10:11:12.5'", 0},
      {"{ts '}'}", "TIMESTAMP '}'", 0},
      {"WHERE a LIKE 'x\\_%' {escape '\\'}", "WHERE a LIKE 'x\\_%' ESCAPE '\\'", 0},
      {"{interval '2' day}", "INTERVAL '2' day", 0},
      {"FROM {oj t1 LEFT OUTER JOIN t2 ON (t1.a = t2.a)}",
       "FROM  t1 LEFT OUTER JOIN t2 ON (t1.a = t2.a)", 0},
      // Clauses inside an outer join are translated, as they are inside a function.
      {"{oj t1 LEFT OUTER JOIN t2 ON t1.d = {d '2024-01-31'}}",
       " t1 LEFT OUTER JOIN t2 ON t1.d = DATE '2024-01-31'", 0},
      {"{OJ t1 LEFT JOIN t2 ON {fn UCASE(t1.a)} = {fn LCASE(t2.a)} AND t1.s = '}'}",
       " t1 LEFT JOIN t2 ON UPPER(t1.a) = LOWER(t2.a) AND t1.s = '}'", 0},
      {"{oj t1 LEFT JOIN {oj t2 LEFT JOIN t3 ON t2.a = t3.a} ON t1.a = t2.a}",
       " t1 LEFT JOIN  t2 LEFT JOIN t3 ON t2.a = t3.a ON t1.a = t2.a", 0},
  });
}

TEST(EscapeSequence, ScalarFunctionRewrites) {
  // A function that keeps its name keeps the application's spelling (abs), while a replaced one
  // gets the service's name (ucase becomes UPPER). CONVERT to SQL_VARCHAR without a length gets
  // 65535, and a timestamp's precision is dropped. DAYOFWEEK shifts the service's numbering: 7
  // becomes 1 and 1 becomes 2. For LOCATE with s = 'abcb' and start 3, the part searched is 'cb',
  // STRPOS gives 2, and 2 + 3 - 1 = 4 is the position in s. INSERT('hello', 2, 3, 'ab') joins 'h',
  // 'ab' and the rest from position 2 + 3 = 5, 'o'.
  ExpectTranslations({
      {"{fn abs(x)}", "abs(x)", 0},
      {"{fn ucase(x)}", "UPPER(x)", 0},
      {"{fn UCASE (x)}", "UPPER(x)", 0},
      {"{fn POWER(2, 3)}", "POWER(2,  3)", 0},
      {"{fn TRUNCATE(x, 2)}", "ROUND(x,  2)", 0},
      {"{fn COT(x)}", "1/TAN(x)", 0},
      {"{fn LOG(x)}", "LN(x)", 0},
      {"{fn CHAR(65)}", "CHR(65)", 0},
      {"{fn CHARACTER_LENGTH(s)}", "LENGTH(s)", 0},
      {"{fn NOW()}", "NOW()", 0},
      {"{fn CURDATE()}", "CURRENT_DATE", 0},
      {"{fn CURRENT_DATE()}", "CURRENT_DATE", 0},
      {"{fn CURTIME()}", "CURRENT_TIME", 0},
      {"{fn CURRENT_TIME(3)}", "CURRENT_TIME", 0},
      {"{fn current_timestamp()}", "current_timestamp", 0},
      {"{fn RAND()}", "RANDOM()", 0},
      {"{fn RANDOM()}", "RANDOM()", 0},
      {"{fn CONVERT(x, SQL_VARCHAR)}", "CAST(x AS varchar(65535))", 0},
      {"{fn CONVERT(x, SQL_WCHAR)}", "CAST(x AS char(1))", 0},
      {"{fn CONVERT(x, SQL_VARCHAR( 20 ))}", "CAST(x AS varchar(20))", 0},
      {"{fn CONVERT(x, SQL_DECIMAL(10,2))}", "CAST(x AS decimal(10,2))", 0},
      {"{fn CONVERT(x, SQL_DECIMAL)}", "CAST(x AS decimal)", 0},
      {"{fn CONVERT(x, SQL_TIMESTAMP(3))}", "CAST(x AS timestamp)", 0},
      {"{fn CONVERT(x, sql_bit)}", "CAST(x AS boolean)", 0},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, t)}", "DATE_ADD('day',  1,  t)", 0},
      {"{fn timestampadd( sql_tsi_year , 1, t)}", "DATE_ADD('year',  1,  t)", 0},
      {"{fn TIMESTAMPDIFF(SQL_TSI_FRAC_SECOND, a, b)}", "DATE_DIFF('millisecond',  a,  b)", 0},
      {"{fn MONTHNAME(d)}", "DATE_FORMAT(CAST(d AS DATE), '%M')", 0},
      {"{fn DAYNAME(d)}", "DATE_FORMAT(CAST(d AS DATE), '%a')", 0},
      {"{fn DAYOFMONTH(d)}", "DAY_OF_MONTH(CAST(d AS DATE))", 0},
      {"{fn dayofyear(d)}", "DAY_OF_YEAR(CAST(d AS DATE))", 0},
      {"{fn DAYOFWEEK(d)}", " CASE DAY_OF_WEEK(d) WHEN 7 THEN 1 ELSE DAY_OF_WEEK(d) + 1 END", 0},
      {"{fn EXTRACT(SECOND FROM t)}",
       "EXTRACT(SECOND FROM t) + CAST(DATE_FORMAT( t, '%f') AS DOUBLE) / 1000000.0", 0},
      {"{fn EXTRACT(second from t)}", "EXTRACT(second from t)", 0},
      {"{fn EXTRACT(MINUTE FROM t)}", "EXTRACT(MINUTE FROM t)", 0},
      {"{fn INSERT(s, 2, 3, 'ab')}", "CONCAT(SUBSTR(s,1 ,  2 - 1),  'ab', SUBSTR(s,  2 +  3))", 0},
      {"{fn LEFT(s, 3)}", "SUBSTR(s, 1, +  3)", 0},
      {"{fn RIGHT(s, 3)}", "SUBSTR(s, -( +  3))", 0},
      {"{fn SUBSTRING(s, 2, 3)}", "SUBSTR(s,  2,  3)", 0},
      {"{fn LOCATE('b', s)}", "STRPOS( s, 'b')", 0},
      // Counted from the start of s, not of the part searched; 0 stays "not found".
      {"{fn LOCATE('b', s, 2)}",
       "CASE STRPOS(SUBSTR( s,  2), 'b') WHEN 0 THEN 0 ELSE STRPOS(SUBSTR( s,  2), 'b') + ( 2) - 1 "
       "END",
       0},
      {"{fn LOCATE('b', s, 2, 9)}",
       "CASE STRPOS(SUBSTR( s,  2), 'b') WHEN 0 THEN 0 ELSE STRPOS(SUBSTR( s,  2), 'b') + ( 2) - 1 "
       "END",
       0},
      {"{fn PI()}", "PI()", 0},
      {"{fn REPEAT('ab', 3)}", "array_join(repeat('ab',  3), '', '')", 0},
      {"{fn SPACE(4)}", "array_join(repeat(' ', 4), '', '')", 0},
      {"{fn REPLACE(s, 'a', 'b')}", "REPLACE(s,  'a',  'b')", 0},
      {"{fn ROUND(x)}", "ROUND(x)", 0},
      {"{fn ROUND(x, 1)}", "ROUND(x,  1)", 0},
  });
}

TEST(EscapeSequence, ArgumentsKeepInnerParenthesesQuotesAndNestedClauses) {
  // Only a comma outside inner parentheses, quotes and comments separates arguments, so
  // CONCAT(f(a, b), ',)') has two. In the LEFT row the newline must survive, or the line comment
  // would swallow the ", 1" added behind the argument. Inner clauses arrive at the outer function
  // already translated.
  ExpectTranslations({
      {"{fn UCASE({fn LCASE('A')})}", "UPPER(LOWER('A'))", 0},
      {"{fn UCASE('{fn x}')}", "UPPER('{fn x}')", 0},
      {"{fn CONCAT(f(a, b), ',)')}", "CONCAT(f(a, b),  ',)')", 0},
      {"{fn CONCAT(\"a,b\", c /* , */)}", "CONCAT(\"a,b\",  c /* , */)", 0},
      {"{fn LEFT(s -- , x\n, 3)}", "SUBSTR(s -- , x\n, 1, +  3)", 0},
      {"{fn CONVERT({fn CONCAT(a, b)}, SQL_CHAR(10))}", "CAST(CONCAT(a,  b) AS char(10))", 0},
      {"{fn TIMESTAMPADD(SQL_TSI_MONTH, 1, {d '2024-01-31'})}",
       "DATE_ADD('month',  1,  DATE '2024-01-31')", 0},
      {"SELECT {fn UCASE(a)} || {fn LCASE(b)} FROM t", "SELECT UPPER(a) || LOWER(b) FROM t", 0},
      // Text after the closing parenthesis belongs to the last argument.
      {"{fn UCASE(x) y}", "UPPER(x y)", 0},
  });
}

// Where a translation joins texts that stood apart, the join must not open a comment (which would
// hide the rest of the query) nor run two quoted texts into one; blanks are dropped only from
// plain text.
TEST(EscapeSequence, JoinsNeverFormACommentStartOrMergeQuotedTexts) {
  // Taking "{oj" out of "1-{oj-?}" would leave "1--?", where a comment hides the marker and all
  // that follows, so a blank goes between the dashes. The same holds for "/" before "*", at either
  // end of a clause and across an empty one. Without a blank, 'a' and 'b' would meet as 'a''b', a
  // single literal with a quote inside. Where a blank already stands at the join, as in "- -{oj
  // x}", none is added.
  ExpectTranslations({
      {"SELECT 1-{oj-?}, ?", "SELECT 1- -?, ?", 2},
      {"SELECT {oj 1-}-?, ?", "SELECT  1- -?, ?", 2},
      {"SELECT 4/{oj*2}", "SELECT 4/ *2", 0},
      {"SELECT 1-{oj}-?, ?", "SELECT 1- -?, ?", 2},
      {"{fn UCASE(1-)-?}", "UPPER(1- -?)", 1},
      {"SELECT {oj 4/}*?", "SELECT  4/ *?", 1},
      {"SELECT {fn ABS(1-{oj-?})}, ?", "SELECT ABS(1- -?), ?", 2},
      {"SELECT {oj'a'}{oj'b'}", "SELECT 'a' 'b'", 0},
      // The blanks of a type text go, except where the neighbours would close up.
      {"{fn CONVERT(x, SQL_VARCHAR(- -1))}", "CAST(x AS varchar(- -1))", 0},
      {"{fn CONVERT(x, SQL_VARCHAR(20 /* max */))}", "CAST(x AS varchar(20/* max */))", 0},
      {"{fn CONVERT(x, SQL_VARCHAR(20 -- n\n))}, ?", "CAST(x AS varchar(20-- n\n)), ?", 1},
      // Comments and dashes the application wrote stay as written.
      {"SELECT 1--{oj x}\n, ?", "SELECT 1--{oj x}\n, ?", 1},
      {"SELECT 1- -{oj x}", "SELECT 1- - x", 0},
      // Only the keyword FROM splits EXTRACT's field: one in a literal would cut it open.
      {"{fn EXTRACT('SECOND FROM --' x)}", "EXTRACT('SECOND FROM --' x)", 0},
  });
}

TEST(EscapeSequence, FailuresNameTheClause) {
  // Messages must match to the letter, including the two blanks in "Required  symbol". A "}"
  // inside an open quote or a comment does not count, so those clauses are reported as unclosed.
  // Names are read with their blanks removed, which is why "NAME x" is reported as NAMEx and
  // "SQL_TSI_ DECADE" in one piece. A function written without parentheses fails the argument
  // check, even one that takes no arguments.
  const struct {
    const char* query;
    const char* failure;
  } cases[] = {
      {"{fn UCASE(x)", "HY000: Required  symbol '}' is not found!"},
      {"{fn UCASE('x)}", "HY000: Required  symbol '}' is not found!"},
      {"{fn UCASE({fn LCASE(x)}", "HY000: Required  symbol '}' is not found!"},
      {"{d '2024-01-31' -- }", "HY000: Required  symbol '}' is not found!"},
      {"{", "HY000: Required  symbol '}' is not found!"},
      {"{call p(1)}", "HY000: Quarlo doesn't support function: call"},
      {"{CALL p(1)}", "HY000: Quarlo doesn't support function: CALL"},
      {"{ guid '01234567-89ab-cdef-0123-456789abcdef'}",
       "HY000: Quarlo doesn't support function: guid"},
      {"{fn ASCII(s)}", "HY000: Unsupported function: ASCII"},
      {"{fn SOUNDEX(s)}", "HY000: Unsupported function: SOUNDEX"},
      {"{fn NAME x(s)}", "HY000: Unsupported function: NAMEx"},
      {"{fn CURDATE}", "HY000: Incorrect number of arguments: "},
      {"{fn PI}", "HY000: Incorrect number of arguments: "},
      {"{fn ABS(a, b)}", "HY000: Incorrect number of arguments: "},
      {"{fn POWER(2)}", "HY000: Incorrect number of arguments: "},
      {"{fn ROUND(x, 1, 2)}", "HY000: Incorrect number of arguments: "},
      {"{fn SUBSTRING(s, 2)}", "HY000: Incorrect number of arguments: "},
      {"{fn LOCATE('b')}", "HY000: Incorrect number of arguments!"},
      {"{fn CONVERT(x, SQL_GUID)}", "HY004: Invalid SQL data type"},
      {"{fn TIMESTAMPADD(DAY, 1, t)}", "HY000: Couldn't find date for: DAY"},
      {"{fn TIMESTAMPDIFF(SQL_TSI_ DECADE, a, b)}",
       "HY000: Couldn't find date for: SQL_TSI_DECADE"},
      // A clause the service has no form for is refused, never sent on as written.
      {"{xyz 1}", "HY000: Unsupported escape clause: {xyz 1}"},
      {"{?= call p(?)}", "HY000: Unsupported escape clause: {?= call p(?)}"},
      {"{fn UCASE({x})}", "HY000: Unsupported escape clause: {x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Failure(c.query), c.failure) << c.query;

  // A long refused clause is quoted in part, cut between characters.
  const std::string long_clause = "{" + Repeated("\xc3\xa9", 40) + "}";
  // Each repeated character is two bytes long. The brace and 31 characters make 63 bytes, and a
  // cut at byte 64 would split the 32nd character, so the quoted part ends before it.
  EXPECT_EQ(Failure(long_clause),
            "HY000: Unsupported escape clause: {" + Repeated("\xc3\xa9", 31) + "...");
}

TEST(EscapeSequence, NestingIsBoundedWithoutExhaustingTheStack) {
  const auto nested = [](size_t levels) {
    // nested(2) gives "{fn UCASE({fn UCASE(x)})}".
    return Repeated("{fn UCASE(", levels) + "x" + Repeated(")}", levels);
  };
  // The limit itself is still allowed; the first depth refused is one more, checked below.
  EXPECT_EQ(
      GetEscapedQuery(nested(kMaxEscapeClauseNesting), true).text,
      Repeated("UPPER(", kMaxEscapeClauseNesting) + "x" + Repeated(")", kMaxEscapeClauseNesting));
  const std::string too_deep = "HY000: Escape clauses are nested more than 100 levels deep";
  EXPECT_EQ(Failure(nested(kMaxEscapeClauseNesting + 1)), too_deep);
  EXPECT_EQ(Failure(nested(10000)), too_deep);
  // None of these clauses is closed, yet the depth is reported and not the missing "}": the limit
  // has to be checked on the way in, before the recursion gets deep.
  EXPECT_EQ(Failure(Repeated("{oj ", 10000)), too_deep);
  // Parentheses are counted, not nested.
  const std::string parentheses = Repeated("(", 100000) + "x" + Repeated(")", 100000);
  // A depth of 100000 passes because finding the closing parenthesis only raises and lowers a
  // counter and takes no stack for each level.
  EXPECT_EQ(GetEscapedQuery("{fn UCASE(" + parentheses + ")}", true).text,
            "UPPER(" + parentheses + ")");
}

}  // namespace
