#pragma once
// ODBC's answers for SQLGetData, written from its conversion tables (sql-to-c-*.md) and from
// "Retrieving Data with SQLGetData", never from a read by the driver: for each column type the
// service sends, a few values (ordinary, at an edge, NULL, and a text the type cannot hold), and
// for each C type ODBC converts that type to and each buffer size, every call up to SQL_NO_DATA
// with its return code, SQLSTATE, bytes and indicator.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <vector>

namespace quarlo::testing {

// The conversion table a column type follows.
enum class Family {
  kBit,
  kExact,        // integers and decimals
  kApproximate,  // DOUBLE: the value is the double of its text
  kReal,         // REAL: the value is the float of its text
  kCharacter,
  kDate,
  kTime,
  kTimestamp,
  kBinary,
};

enum class ValueClass { kOrdinary, kEdge, kNull, kUnreadable };

// A date, a time or both, as ODBC's date-value, time-value and timestamp-value read a text.
struct Stamp {
  bool hasDate = false;
  bool hasTime = false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  long fraction = 0;  // nanoseconds
};

struct OracleValue {
  ValueClass kind;
  std::string stored;  // the SQL expression the fixture row holds
  // What a read as text gives: the service's text (a bit's "0" or "1"); a binary value's bytes.
  std::string text;
  Stamp stamp;             // a readable date, time or timestamp, or a text that is one
  std::string unreadable;  // the SQLSTATE of a typed read of an unreadable cell
};

struct OracleColumn {
  std::string name;         // also the fixture table's suffix
  std::string declaration;  // the column's declared type in the fixture
  SQLSMALLINT sqlType;      // what SQLDescribeCol reports for it
  Family family;
  std::vector<OracleValue> values;  // the fixture's rows, in id order
};

const std::vector<OracleColumn>& OracleColumns();

// The SQL that creates and fills the fixture table of every column.
std::string OracleFixtureSql();

// The query that reads every value of `column` once per read: one result column per read, each
// the same value.
std::string OracleQuery(const OracleColumn& column);

enum class BufferClass { kAmple, kExact, kOneShort, kFewBytes };

struct ExpectedCall {
  SQLRETURN rc;
  std::string state;  // the SQLSTATE of the call's record; empty: no record is looked at
  std::string data;   // text and binary: the bytes before the terminator; else NaturalImage's
  SQLLEN indicator;
};

struct OracleRead {
  SQLSMALLINT cType;
  SQLLEN bufferLength;
  // Every call up to SQL_NO_DATA, or up to an error, after which no call is asked about.
  std::vector<ExpectedCall> calls;
  // The C type of the call that must give SQL_NO_DATA: another type than the value's, for an
  // ample buffer, since the end of a column does not depend on the type asked for.
  SQLSMALLINT endType;
};

// The reads of each result column of OracleQuery, in column order.
struct OracleReadKind {
  SQLSMALLINT cType;
  BufferClass buffer;
};
std::vector<OracleReadKind> OracleReadKinds(const OracleColumn& column);

OracleRead ExpectRead(const OracleColumn& column, const OracleValue& value, OracleReadKind kind);

// ODBC's first-call test of a text target for a value of `sqlType` whose text is `text`: false
// when it cannot start in a buffer of `characters` characters, the terminator's included (22003).
bool TextStartsIn(SQLSMALLINT sqlType, std::string_view text, SQLLEN characters);

std::string BufferName(BufferClass buffer);
std::string CTypeName(SQLSMALLINT cType);

}  // namespace quarlo::testing
