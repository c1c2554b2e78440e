/*
 * Translates one ODBC scalar function call into the service's SQL. ReplaceScalarFunction receives
 * the name as arguments[0] and the arguments after it, then looks the name up in one table after
 * another: simple calls are written directly, with or without a renamed function, and the rest go
 * to a handler that rearranges the arguments. Output is joined as MarkedText, so an argument
 * written twice carries its parameter markers twice and one left out loses them. A wrong argument
 * count, an unknown name or an unknown type or interval ends in an SqlException, possibly after
 * part of the call was written to the output.
 */
#include "driver/query/scalar_functions.h"

#include <array>
#include <stdexcept>
#include <utility>

#include "driver/query/ascii_text.h"
#include "driver/query/sql_text_state.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"

namespace {

using Arguments = std::vector<MarkedText>;
using NamePair = std::pair<std::string_view, std::string_view>;
using Handler = void (*)(MarkedText&, const Arguments&);

// Functions the service knows under their ODBC name, with one argument.
constexpr std::array<std::string_view, 26> kUnaryFunctions = {
    "ABS",     "ACOS",    "ASIN", "ATAN", "CEILING", "COS",   "DEGREES", "EXP",      "FLOOR",
    "LOG10",   "RADIANS", "SIGN", "SIN",  "SQRT",    "TAN",   "HOUR",    "MINUTE",   "MONTH",
    "QUARTER", "SECOND",  "WEEK", "YEAR", "NOW",     "LTRIM", "RTRIM",   "POSITION",
};

// Functions with one argument under the service's name.
constexpr std::array<std::string_view, 10> kMappedUnaryFunctions = {
    "CHAR",   "CHAR_LENGTH", "COT",   "LOG",    "CHARACTER_LENGTH",
    "LENGTH", "LCASE",       "UCASE", "RANDOM", "RAND",
};

// Functions with two arguments under the service's name.
constexpr std::array<std::string_view, 5> kMappedBinaryFunctions = {
    "ATAN2", "MOD", "POWER", "CONCAT", "TRUNCATE",
};

// Functions written with empty parentheses that the service knows as a bare keyword.
constexpr std::array<std::string_view, 3> kNiladicFunctions = {
    "CURRENT_DATE",
    "CURDATE",
    "CURTIME",
};

// Each name in the mapped and niladic lists above needs an entry here, as do the names
// DayOfYearOrMonthHandler serves; without one the call fails in GetServiceFunctionName. The value
// is put directly before "(", which is how "1/TAN" turns COT(x) into 1/TAN(x).
constexpr std::array<NamePair, 31> kServiceFunctionNames = {{
    {"ATAN2", "ATAN2"},
    {"COT", "1/TAN"},
    {"LOG", "LN"},
    {"MOD", "MOD"},
    {"POWER", "POWER"},
    {"RAND", "RANDOM"},
    // The service's own name for RAND, accepted as written.
    {"RANDOM", "RANDOM"},
    {"CONCAT", "CONCAT"},
    {"TRUNCATE", "ROUND"},
    {"CURRENT_DATE", "CURRENT_DATE"},
    {"CURDATE", "CURRENT_DATE"},
    {"CURTIME", "CURRENT_TIME"},
    {"CURRENT_TIME", "CURRENT_TIME"},
    {"CURRENT_TIMESTAMP", "CURRENT_TIMESTAMP"},
    {"DAYNAME", "DATE_FORMAT"},
    {"DAYOFMONTH", "DAY_OF_MONTH"},
    {"DAYOFWEEK", "DAY_OF_WEEK"},
    {"DAYOFYEAR", "DAY_OF_YEAR"},
    {"MONTHNAME", "DATE_FORMAT"},
    {"TIMESTAMPADD", "DATE_ADD"},
    {"TIMESTAMPDIFF", "DATE_DIFF"},
    {"EXTRACT", "EXTRACT"},
    {"CONVERT", "CAST"},
    {"CHAR", "CHR"},
    {"CHAR_LENGTH", "LENGTH"},
    {"CHARACTER_LENGTH", "LENGTH"},
    {"LCASE", "LOWER"},
    {"LENGTH", "LENGTH"},
    {"UCASE", "UPPER"},
    {"LOCATE", "STRPOS"},
    {"SUBSTRING", "SUBSTR"},
}};

// The interval of TIMESTAMPADD and TIMESTAMPDIFF as the service's quoted unit.
constexpr std::array<NamePair, 9> kIntervalUnits = {{
    {"SQL_TSI_FRAC_SECOND", "'millisecond'"},
    {"SQL_TSI_SECOND", "'second'"},
    {"SQL_TSI_MINUTE", "'minute'"},
    {"SQL_TSI_HOUR", "'hour'"},
    {"SQL_TSI_DAY", "'day'"},
    {"SQL_TSI_WEEK", "'week'"},
    {"SQL_TSI_MONTH", "'month'"},
    {"SQL_TSI_QUARTER", "'quarter'"},
    {"SQL_TSI_YEAR", "'year'"},
}};

// ConvertHandler compares the values "char", "varchar" and "decimal" exactly, so their lower-case
// spelling matters.
constexpr std::array<NamePair, 19> kOdbcTypeNames = {{
    {"SQL_BIT", "boolean"},         {"SQL_SMALLINT", "smallint"},
    {"SQL_TINYINT", "tinyint"},     {"SQL_INTEGER", "integer"},
    {"SQL_BIGINT", "bigint"},       {"SQL_FLOAT", "float"},
    {"SQL_DOUBLE", "double"},       {"SQL_REAL", "real"},
    {"SQL_DECIMAL", "decimal"},     {"SQL_TYPE_DATE", "date"},
    {"SQL_DATE", "date"},           {"SQL_TYPE_TIMESTAMP", "timestamp"},
    {"SQL_TIMESTAMP", "timestamp"}, {"SQL_TIME", "time"},
    {"SQL_CHAR", "char"},           {"SQL_WCHAR", "char"},
    {"SQL_VARCHAR", "varchar"},     {"SQL_WVARCHAR", "varchar"},
    {"SQL_VARBINARY", "varbinary"},
}};

// The two KeyOf overloads let Find search plain name lists and name-to-value tables alike. They
// must be declared before Find, since lookup through the std argument types would not reach this
// namespace.
constexpr std::string_view KeyOf(std::string_view name) { return name; }
template <class Value>
constexpr std::string_view KeyOf(const std::pair<std::string_view, Value>& entry) {
  return entry.first;
}

// The entry whose name equals `name` ignoring ASCII case, or null.
template <class Entry, size_t N>
const Entry* Find(const std::array<Entry, N>& table, std::string_view name) {
  for (const Entry& entry : table) {
    if (EqualsIgnoringAsciiCase(KeyOf(entry), name)) return &entry;
  }
  return nullptr;
}

// Writes the full text of the arguments to the log, including any literals in them.
void DumpArgsOnThrow(const Arguments& arguments) {
  LOG_MSG("Arguments size:", arguments.size());
  for (const MarkedText& argument : arguments) LOG_MSG("Argument:", argument.Text());
}

// The name is arguments[0]; `count` counts the arguments after it.
void RequireArguments(const Arguments& arguments, size_t count) {
  if (arguments.size() != count + 1) {
    DumpArgsOnThrow(arguments);
    throw SqlException("Incorrect number of arguments: ", "HY000");
  }
}

// String literals and service names take this overload, because the MarkedText constructor from a
// string is explicit. A "?" in such text is therefore not recorded as a marker.
void AppendPart(MarkedText& out, std::string_view text) { out.Append(text); }
void AppendPart(MarkedText& out, const MarkedText& text) { out.Append(text); }

// Each part is a join of its own, so a blank may appear between two parts where they would
// otherwise form a comment start, a doubled quote or a single word.
template <class... Parts>
void Append(MarkedText& out, const Parts&... parts) {
  (AppendPart(out, parts), ...);
}

// Lets the day and month functions take a timestamp or a text as well as a date.
MarkedText CastAsDate(const MarkedText& expression) {
  MarkedText cast;
  Append(cast, "CAST(", expression, " AS DATE)");
  return cast;
}

// Writes CONVERT(x, SQL_DECIMAL(10, 2)) as CAST(x AS decimal(10,2)): the type loses its blanks, is
// split at "(" and has its name looked up. A length or precision is carried over for char, varchar
// and decimal and dropped for other types. An unknown type throws before anything is written.
void ConvertHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 2);
  const MarkedText type = a[2].WithoutBlanks();
  const size_t open = type.Text().find('(');
  // A view into type, which must stay alive while name is used. Without a "(", open is npos and
  // the view covers the whole text.
  const std::string_view name = std::string_view(type.Text()).substr(0, open);
  const std::string_view serviceType = OdbcToQuarloType(name);
  Append(out, "CAST(", a[1], " AS ", serviceType);
  if (serviceType == "char" || serviceType == "varchar") {
    if (open != std::string::npos) {
      out.Append(type.Substr(open));
    } else {
      // A character type without a length gets an explicit one here: 1 for char and 65535 for
      // varchar.
      out.Append(serviceType == "char" ? "(1)" : "(65535)");
    }
  } else if (serviceType == "decimal" && open != std::string::npos) {
    out.Append(type.Substr(open));
  }
  out.PushBack(')');
}

// Writes the name alone, as the application spelled it, and drops the argument. One argument is
// still required, because empty parentheses count as one empty argument throughout these handlers.
void CurrentTimeHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  out.Append(a[0]);
}

void DayOrMonthNameHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  // The first letter is enough, since MONTHNAME and DAYNAME are the only names routed here.
  const bool month = LowerAscii(a[0].Text()[0]) == 'm';
  Append(out, "DATE_FORMAT(", CastAsDate(a[1]), ", ", month ? "'%M'" : "'%a'", ")");
}

void DayOfYearOrMonthHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  Append(out, GetServiceFunctionName(a[0].Text()), "(", CastAsDate(a[1]), ")");
}

// The service counts Monday as 1, ODBC Sunday.
void DayOfWeekHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  // Sunday goes from 7 to 1, Monday from 1 to 2 and Saturday from 6 to 7. The argument is written
  // twice, so a "?" in it is sent twice.
  Append(out, " CASE ", "DAY_OF_WEEK(", a[1], ")", " WHEN 7 THEN 1 ELSE ", "DAY_OF_WEEK(", a[1],
         ")", " + 1 END");
}

// Where `word` first stands in the plain text of `text` (not in quotes or comments), or npos.
size_t FindInPlainText(const std::string& text, std::string_view word) {
  SqlTextState state;
  for (size_t i = 0; i < text.size(); ++i) {
    // Near the end of the text compare sees fewer characters than word has and reports a
    // difference, so no bounds check is needed.
    if (state.InPlainText() && text.compare(i, word.size(), word) == 0) return i;
    state.Read(text[i]);
  }
  return std::string::npos;
}

// The service's SECOND field has no fraction: the milliseconds are added from the formatted time.
// The expression after FROM is repeated on its own, so that FROM must be the keyword: one inside
// a literal would cut the literal open.
void ExtractHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  Append(out, a[0], "(", a[1], ")");
  const std::string& field = a[1].Text();
  const size_t from = FindInPlainText(field, "FROM");
  if (field.find("SECOND") != std::string::npos && from != std::string::npos) {
    // The 4 skips the word FROM itself. For a time ending in .25 seconds '%f' gives 250000, and
    // the division makes that 0.25. Substr keeps the markers of the repeated expression.
    Append(out, " + CAST(DATE_FORMAT(", a[1].Substr(from + 4), ", '%f') AS DOUBLE) / 1000000.0");
  }
}

// Joins the text before the start, the new text and the text after the replaced stretch.
// INSERT('abcdef', 2, 3, 'X') takes SUBSTR from 1 for 2 - 1 characters and SUBSTR from 2 + 3,
// giving 'a', 'X' and 'ef', so 'aXef'.
void InsertHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 4);
  Append(out, "CONCAT(SUBSTR(", a[1], ",1 , ", a[2], " - 1), ", a[4], ", ", "SUBSTR(", a[1], ", ",
         a[2], " + ", a[3], "))");
}

void LeftHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 2);
  Append(out, "SUBSTR(", a[1], ", 1, + ", a[2], ")");
}

// A negative start makes SUBSTR count from the end. The parentheses apply the minus to the whole
// count, so n+1 becomes -( + n+1) and not -n+1.
void RightHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 2);
  Append(out, "SUBSTR(", a[1], ", -( + ", a[2], "))");
}

void SubstringHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 3);
  Append(out, "SUBSTR(", a[1], ", ", a[2], ", ", a[3], ")");
}

// LOCATE names the searched-for text first and STRPOS names it second, hence a[2] before a[1].
void LocateHandler(MarkedText& out, const Arguments& a) {
  if (a.size() < 3) throw SqlException("Incorrect number of arguments!", "HY000");
  if (a.size() == 3) {
    Append(out, "STRPOS(", a[2], ", ", a[1], ")");
    return;
  }
  // STRPOS counts from the start of the substring; LOCATE counts from the start of the string,
  // and a text not found stays 0.
  MarkedText found;
  // LOCATE('b', 'abcb', 3) searches 'cb' and finds 2, and 2 + (3) - 1 gives 4, the position in the
  // whole string. The start is in parentheses so that an expression is added as a unit. As found
  // is written twice, the markers of all three arguments are sent twice.
  Append(found, "STRPOS(SUBSTR(", a[2], ", ", a[3], "), ", a[1], ")");
  Append(out, "CASE ", found, " WHEN 0 THEN 0 ELSE ", found, " + (", a[3], ") - 1 END");
}

void PiHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  out.Append("PI()");
}

// The service's repeat gives an array, which array_join turns into one text with nothing between
// the elements: REPEAT('ab', 3) becomes 'ababab'.
void RepeatHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 2);
  Append(out, "array_join(repeat(", a[1], ", ", a[2], "), '', '')");
}

void SpaceHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 1);
  Append(out, "array_join(repeat(' ', ", a[1], "), '', '')");
}

void ReplaceHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 3);
  Append(out, "REPLACE(", a[1], ", ", a[2], ", ", a[3], ")");
}

// Accepts one or two arguments; any other count fails in RequireArguments.
void RoundHandler(MarkedText& out, const Arguments& a) {
  if (a.size() == 2) {
    Append(out, a[0], "(", a[1], ")");
  } else {
    RequireArguments(a, 2);
    Append(out, a[0], "(", a[1], ", ", a[2], ")");
  }
}

// TIMESTAMPADD(SQL_TSI_DAY, 5, d) becomes DATE_ADD('day', 5, d), with the arguments in the same
// order and only the interval replaced.
void TimestampAddOrDiffHandler(MarkedText& out, const Arguments& a) {
  RequireArguments(a, 3);
  // TIMESTAMPADD and TIMESTAMPDIFF part at their tenth letter.
  out.Append(LowerAscii(a[0].Text()[9]) == 'a' ? "DATE_ADD(" : "DATE_DIFF(");
  // Blanks around the interval name would make the table lookup fail.
  const std::string interval = RemoveWhitespace(a[1].Text());
  const NamePair* unit = Find(kIntervalUnits, interval);
  if (unit == nullptr) throw SqlException("Couldn't find date for: " + interval, "HY000");
  Append(out, unit->second, ", ", a[2], ", ", a[3], ")");
}

// Names found in the lists tried earlier by ReplaceScalarFunction never reach this table, so a
// name should stand in only one of them.
constexpr std::array<std::pair<std::string_view, Handler>, 21> kFunctionHandlers = {{
    {"CONVERT", ConvertHandler},
    {"CURRENT_TIME", CurrentTimeHandler},
    {"CURRENT_TIMESTAMP", CurrentTimeHandler},
    {"MONTHNAME", DayOrMonthNameHandler},
    {"DAYNAME", DayOrMonthNameHandler},
    {"DAYOFYEAR", DayOfYearOrMonthHandler},
    {"DAYOFMONTH", DayOfYearOrMonthHandler},
    {"DAYOFWEEK", DayOfWeekHandler},
    {"EXTRACT", ExtractHandler},
    {"INSERT", InsertHandler},
    {"LEFT", LeftHandler},
    {"RIGHT", RightHandler},
    {"SUBSTRING", SubstringHandler},
    {"LOCATE", LocateHandler},
    {"PI", PiHandler},
    {"REPEAT", RepeatHandler},
    {"SPACE", SpaceHandler},
    {"REPLACE", ReplaceHandler},
    {"ROUND", RoundHandler},
    {"TIMESTAMPADD", TimestampAddOrDiffHandler},
    {"TIMESTAMPDIFF", TimestampAddOrDiffHandler},
}};

}  // namespace

// Goes through MarkedText so that blanks inside quotes and comments stay.
std::string RemoveWhitespace(std::string_view text) {
  return MarkedText(std::string(text)).WithoutBlanks().Text();
}

// The returned view points at a string literal in the table, so it stays valid after the call.
std::string_view GetServiceFunctionName(std::string_view name) {
  const NamePair* entry = Find(kServiceFunctionNames, name);
  if (entry == nullptr) {
    throw SqlException("Couldn't find function for: " + std::string(name), "HY000");
  }
  return entry->second;
}

std::string_view OdbcToQuarloType(std::string_view odbcType) {
  const NamePair* entry = Find(kOdbcTypeNames, odbcType);
  if (entry == nullptr) {
    LOG_MSG("Unknown ODBC type:", odbcType);
    THROW_SQL_EXCEPTION("Invalid SQL data type", "HY004");
  }
  return entry->second;
}

// Functions the service knows by the same name keep the application's spelling, while mapped ones
// get the service's. An empty argument list makes at(0) throw std::out_of_range, not SqlException.
void ReplaceScalarFunction(MarkedText& out, const Arguments& arguments) {
  const std::string& name = arguments.at(0).Text();
  if (Find(kUnaryFunctions, name) != nullptr) {
    RequireArguments(arguments, 1);
    Append(out, arguments[0], "(", arguments[1], ")");
  } else if (Find(kMappedUnaryFunctions, name) != nullptr) {
    RequireArguments(arguments, 1);
    Append(out, GetServiceFunctionName(name), "(", arguments[1], ")");
  } else if (Find(kMappedBinaryFunctions, name) != nullptr) {
    RequireArguments(arguments, 2);
    Append(out, GetServiceFunctionName(name), "(", arguments[1], ", ", arguments[2], ")");
  } else if (Find(kNiladicFunctions, name) != nullptr) {
    RequireArguments(arguments, 1);
    out.Append(GetServiceFunctionName(name));
  } else if (const auto* handler = Find(kFunctionHandlers, name)) {
    handler->second(out, arguments);
  } else {
    throw SqlException("Unsupported function: " + name, "HY000");
  }
}
