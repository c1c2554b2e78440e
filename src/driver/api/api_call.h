#pragma once
// What the API-layer functions share: running a body on a statement through the dispatch, and
// taking application text in and handing it back in the caller's character width.

#include <sql.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "driver/driver.h"
#include "driver/odbc_handles/statement_handle.h"
#include "driver/string_converter.h"
#include "driver/zyl_logger.h"

namespace api {

// The body runs on the live statement; the dispatch clears and posts its diagnostics.
template <class Body>
SQLRETURN OnStatement(SQLHSTMT statement, Body&& body) {
  return Driver::GetInstance().call([&](Statement* stmt) -> SQLRETURN { return body(*stmt); },
                                    SQL_HANDLE_STMT, statement, true);
}

// An application's text argument, named as in the call's signature; a negative length other than
// SQL_NTS is HY090, malformed wide text HY000 naming the argument.
inline std::string ToText(const SQLCHAR* text, int64_t length, const char*) {
  CheckTextArgumentLength(text, length);
  return SqlCharToString(text, length);
}
inline std::string ToText(const SQLWCHAR* text, int64_t length, const char* argument) {
  CheckTextArgumentLength(text, length);
  return WideArgumentToString(text, length, argument);
}

// A name argument (a cursor's, a data source's, a user's, a password): read as text, then held
// to the NUL rule of SQL text; a NUL inside is refused with `state`.
template <class Char>
std::string ToName(const Char* text, int64_t length, const char* argument, const char* state) {
  std::string name = ToText(text, length, argument);
  RefuseInnerNul(name, std::string("argument ") + argument, state);
  return name;
}

// The text of SQLPrepare and SQLExecDirect: one that is empty once its terminators are dropped
// is no statement, refused at once rather than by the service (HY090).
template <class Char>
std::string ToStatementText(const Char* text, int64_t length) {
  std::string statement = ToText(text, length, "StatementText");
  if (text != nullptr && statement.empty()) {
    THROW_SQL_EXCEPTION("Invalid string or buffer length", "HY090");
  }
  return statement;
}

// A text output counted in characters of the buffer's width: a cut text is the warning 01004.
template <class Char, class Length>
OutputStringBuffer<Length> CharacterOutput(Char* out, Length capacity, Length* length) {
  return OutputStringBuffer<Length>{out, capacity, length, 1, std::is_same_v<Char, SQLWCHAR>};
}

// For the diagnostic calls, which post nothing: true when the text was cut to fit; lengths are
// counted in characters of the buffer's width.
template <class Length>
bool CopyOut(const std::string& text, SQLCHAR* out, Length capacity, Length* length) {
  return CopyStringToBuffer(text, out, capacity, length);
}
template <class Length>
bool CopyOut(const std::string& text, SQLWCHAR* out, Length capacity, Length* length) {
  return CopyStringToWideBuffer(text, out, capacity, length, 1);
}

}  // namespace api
