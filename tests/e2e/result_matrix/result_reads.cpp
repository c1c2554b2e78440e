/*
 * Turns each way an application can read a result into a named function that compares what the
 * driver gives with reference cells and collects the differences as text. ReadReference runs a
 * source once and keeps its columns and texts; MakeReads then pairs a name with a GetDataWay or a
 * RowsetWay, run by ReadByGetData or ReadByRowsets. Both run the source again through Produce,
 * derive the wanted cell with Expect, and render the delivered one with Image so that the two
 * compare as strings. Row and column positions tie a read to the reference, so the source has to
 * give the same rows in the same order each time.
 */
#include "result_reads.h"

#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "oracle_cells.h"
#include "utf16_text.h"

namespace quarlo::testing {
namespace {

// A read stops once it has found this much: the rest of a broken read repeats it.
constexpr size_t kEnoughFindings = 40;

// What a read asks each column for.
enum class Target { kChar, kWide, kBinary, kNatural };

// Takes positions from 0 and prints them from 1, as ODBC counts columns: (0, 2) gives "row 1
// column 3". The column must exist in the reference, whose name for it is shown.
std::string Where(size_t row, size_t column, const ReferenceResult& reference) {
  return "row " + std::to_string(row + 1) + " column " + std::to_string(column + 1) + " (" +
         reference.columns[column].name + ")";
}

std::string StatusName(SQLUSMALLINT status) {
  switch (status) {
    case SQL_ROW_SUCCESS:
      return "SQL_ROW_SUCCESS";
    case SQL_ROW_SUCCESS_WITH_INFO:
      return "SQL_ROW_SUCCESS_WITH_INFO";
    case SQL_ROW_ERROR:
      return "SQL_ROW_ERROR";
    case SQL_ROW_NOROW:
      return "SQL_ROW_NOROW";
    default:
      return std::to_string(status);
  }
}

// Serves both for diagnostic records and for lists of expected states; "no record" stands for an
// empty list, so a message never shows bare brackets.
std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out.empty() ? "no record" : out;
}

// "<call> returned <code>" with the statement's records.
std::string Returned(SQLHSTMT stmt, const std::string& call, SQLRETURN rc) {
  // Has to run before the next ODBC call on the statement, which would replace the records of the
  // call being reported.
  return call + " returned " + ReturnName(rc) + " [" + Joined(StatementRecords(stmt)) + "]";
}

// StatementRecords starts each record with its five-character SQLSTATE, so the first five
// characters are compared; one match among the records is enough, wherever it stands.
bool HasState(SQLHSTMT stmt, const std::vector<std::string>& states) {
  for (const std::string& record : StatementRecords(stmt)) {
    if (std::find(states.begin(), states.end(), record.substr(0, 5)) != states.end()) return true;
  }
  return false;
}

// Runs the source; false (with a finding) when it gives no result to read.
bool Produce(SQLHSTMT stmt, const ResultSource& source, const ReferenceResult& reference, bool wide,
             Findings& findings) {
  const SQLRETURN rc = source.run(stmt, wide);
  if (!SQL_SUCCEEDED(rc)) {
    findings.push_back(Returned(stmt, wide ? "the wide call" : "the call", rc));
    return false;
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  // The reads index the reference by column position, so a different count has to end the read
  // here.
  if (static_cast<size_t>(columns) != reference.columns.size()) {
    findings.push_back(std::to_string(columns) + " columns, the reference has " +
                       std::to_string(reference.columns.size()));
    return false;
  }
  return true;
}

// Only the natural target depends on the column's SQL type; the other three ask the same C type of
// every column.
SQLSMALLINT CTypeFor(Target target, SQLSMALLINT sqlType) {
  switch (target) {
    case Target::kChar:
      return SQL_C_CHAR;
    case Target::kWide:
      return SQL_C_WCHAR;
    case Target::kBinary:
      return SQL_C_BINARY;
    default:
      return NaturalCType(sqlType);
  }
}

// The expectation of one cell read as `cType`: text targets give the reference text, the others
// as ExpectNatural tells.
ExpectedCell Expect(SQLSMALLINT cType, SQLSMALLINT sqlType,
                    const std::optional<std::string>& text) {
  // NULL is settled first because the lines below dereference the text. An empty string is not
  // NULL and goes on as an ordinary value.
  if (!text) return {kNullImage, {}, false};
  if (cType == SQL_C_CHAR || cType == SQL_C_WCHAR) return {*text, {}, false};
  if (cType == SQL_C_BINARY) return {Hex(ExpectedBytes(sqlType, *text)), {}, false};
  return ExpectNatural(sqlType, text);
}

// The image of a cell a read gave into `data` with indicator `length`, in Expect's form.
std::string Image(SQLSMALLINT cType, const char* data, SQLLEN length) {
  // SQL_NULL_DATA is itself negative, so it must be told apart before the next test. Other
  // negative lengths, such as SQL_NO_TOTAL, become a visible marker instead of a huge size_t.
  if (length == SQL_NULL_DATA) return kNullImage;
  if (length < 0) return "<length " + std::to_string(length) + ">";
  if (cType == SQL_C_CHAR) return std::string(data, static_cast<size_t>(length));
  if (cType == SQL_C_WCHAR) {
    // The length counts bytes and the string counts UTF-16 units: 6 bytes make 3 units. Copying
    // avoids reading a char buffer, perhaps not aligned for it, through a char16_t pointer.
    std::u16string units(static_cast<size_t>(length) / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    return Utf8Of(units);
  }
  return NaturalImage(cType, data, length);
}

// Octets of one element of a bound column of `cType` that holds every value of the column.
SQLLEN ElementOctets(SQLSMALLINT cType, size_t column, const ReferenceResult& reference) {
  // A fixed-size C type needs the same room whatever the data; only variable-length types go on to
  // scan the column.
  if (const SQLLEN fixed = FixedOctets(cType); fixed > 0) return fixed;
  size_t longest = 0;
  for (const auto& row : reference.rows) {
    if (!row[column]) continue;
    const std::string& text = *row[column];
    // Measures the value in the form the target receives, since one text has different sizes:
    // "abc" takes 3 bytes as characters and 6 as UTF-16.
    const size_t size = cType == SQL_C_WCHAR ? Utf16Of(text).size() * 2
                        : cType == SQL_C_BINARY
                            ? ExpectedBytes(reference.columns[column].sqlType, text).size()
                            : text.size();
    longest = std::max(longest, size);
  }
  // Adds the terminating null, so a longest wide value of 6 bytes gives 8. The extra byte also
  // keeps a column that is empty or all NULL from being bound with a length of 0.
  return static_cast<SQLLEN>(longest + (cType == SQL_C_WCHAR ? 2 : 1));
}

// How one SQLGetData read goes: what it asks for, in what portions, whether the source runs
// through its wide calls, and whether the source's known texts are checked too.
struct GetDataWay {
  Target target;
  SQLLEN piece;  // the buffer of each call; 0: one buffer for the whole value
  bool wideCalls;
  bool checkKnown;
};

// One cell read whole by SQLGetData.
void GetWhole(SQLHSTMT stmt, size_t r, size_t c, SQLSMALLINT cType,
              const ReferenceResult& reference, const std::optional<std::string>& text,
              Findings& findings) {
  const SQLSMALLINT sqlType = reference.columns[c].sqlType;
  const ExpectedCell expected = Expect(cType, sqlType, text);
  // Room for this value in any of the targets: UTF-16 takes at most two bytes per UTF-8 byte.
  const size_t room = std::max<size_t>(FixedOctets(cType), (text ? text->size() : 0) * 2);
  // The 16 spare bytes hold the terminator and leave a buffer even for a NULL or empty value. The
  // 0x7f fill keeps bytes the driver never wrote from passing for a terminator or a zero value.
  std::vector<char> buffer(room + 16, '\x7f');
  SQLLEN length = 0;
  const SQLRETURN rc = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), cType, buffer.data(),
                                  static_cast<SQLLEN>(buffer.size()), &length);
  const std::string where = Where(r, c, reference);
  if (expected.Fails()) {
    // Both the return code and one of the expected states must match. The image is shown only
    // after an unexpected success, as a failed call leaves no value to render.
    if (rc != SQL_ERROR || !HasState(stmt, expected.states)) {
      findings.push_back(where + ": expected to fail with " + Joined(expected.states) + ", " +
                         Returned(stmt, "SQLGetData", rc) + " " +
                         (SQL_SUCCEEDED(rc) ? Shown(Image(cType, buffer.data(), length)) : ""));
    }
    return;
  }
  // A cell expected to warn must report 01S07, fractional truncation; a plain SQL_SUCCESS there is
  // a finding just as an unexpected warning is elsewhere.
  const SQLRETURN wanted = expected.warns ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  if (rc != wanted || (expected.warns && !HasState(stmt, {"01S07"}))) {
    findings.push_back(where + ": wanted " + ReturnName(wanted) +
                       (expected.warns ? " 01S07, " : ", ") + Returned(stmt, "SQLGetData", rc));
    // A wrong code that still means success leaves a value behind, so the comparison goes on and
    // one cell can give two findings.
    if (!SQL_SUCCEEDED(rc)) return;
  }
  // Taken before the repeated call below, which is handed the same buffer and length.
  const std::string image = Image(cType, buffer.data(), length);
  if (image != expected.value) {
    findings.push_back(where + ": " + Shown(image) + ", the reference " + Shown(expected.value));
  }
  // A value read whole has nothing more to give, whatever its type, a NULL included.
  {
    const SQLRETURN again = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c + 1), cType, buffer.data(),
                                       static_cast<SQLLEN>(buffer.size()), &length);
    if (again != SQL_NO_DATA) {
      findings.push_back(where + ": after the whole value, " + Returned(stmt, "SQLGetData", again));
    }
  }
}

// The bytes a truncated piece holds: up to its terminating null for text; the whole buffer for
// binary.
size_t Delivered(SQLSMALLINT cType, const std::vector<char>& buffer, size_t room) {
  // For a truncated piece the indicator tells what was left before the call, or SQL_NO_TOTAL, not
  // what the piece holds, so the count comes from the buffer. Binary data has no terminator to
  // look for.
  if (cType == SQL_C_BINARY) return room;
  // Bounded by the room, so a piece without its terminating null cannot lead the scan past the
  // buffer.
  if (cType == SQL_C_CHAR) return strnlen(buffer.data(), room);
  // Both bytes of a unit must be zero to end the text: "A" is 0x0041, with one zero byte of its
  // own. The result is turned back into bytes, so 6 units give 12.
  size_t units = 0;
  while (units * 2 < room && (buffer[units * 2] != 0 || buffer[units * 2 + 1] != 0)) ++units;
  return units * 2;
}

// One cell read in parts of `piece` bytes by SQLGetData.
void GetParts(SQLHSTMT stmt, size_t r, size_t c, SQLSMALLINT cType, SQLLEN piece,
              const ReferenceResult& reference, const std::optional<std::string>& text,
              Findings& findings) {
  const SQLSMALLINT sqlType = reference.columns[c].sqlType;
  const std::string where = Where(r, c, reference);
  const auto column = static_cast<SQLUSMALLINT>(c + 1);
  // Size in bytes of one character unit, and below it of the terminator each text piece spends. A
  // 7-byte character piece has room for 6 bytes, a 14-byte wide piece for 12, and a 5-byte binary
  // piece for all 5.
  const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
  const size_t terminator = cType == SQL_C_BINARY ? 0 : unit;
  std::vector<char> buffer(static_cast<size_t>(piece));
  SQLLEN length = 0;
  // A NULL does not come in pieces: the first call reports it by the indicator with SQL_SUCCESS,
  // and the next must already give SQL_NO_DATA.
  if (!text) {
    const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer.data(), piece, &length);
    if (rc != SQL_SUCCESS || length != SQL_NULL_DATA) {
      findings.push_back(where + ": NULL in parts, " + Returned(stmt, "SQLGetData", rc) +
                         " length " + std::to_string(length));
      return;
    }
    const SQLRETURN after = SQLGetData(stmt, column, cType, buffer.data(), piece, &length);
    if (after != SQL_NO_DATA) {
      findings.push_back(where + ": after the NULL, " + Returned(stmt, "SQLGetData", after));
    }
    return;
  }
  // The whole value as units of the target: bytes, or UTF-16 code units as bytes.
  std::string whole = cType == SQL_C_BINARY ? ExpectedBytes(sqlType, *text) : *text;
  // Keeps the UTF-16 units as raw bytes in the machine's own order, so pieces can be appended and
  // compared without decoding a surrogate pair that a piece boundary may split.
  if (cType == SQL_C_WCHAR) {
    const std::u16string units = Utf16Of(*text);
    whole.assign(reinterpret_cast<const char*>(units.data()), units.size() * 2);
  }
  // The piece must be larger than the terminator: the loop below divides by this room.
  const size_t room = static_cast<size_t>(piece) - terminator;
  std::string got;
  // A number, date or time whose text cannot start in the buffer fails with 22003 (ODBC's tables
  // of each type); any other value comes in parts.
  if (!TextStartsIn(sqlType, *text, piece / static_cast<SQLLEN>(unit))) {
    // The cell ends with this failure: no piece is collected, so there is no end of data to check.
    const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer.data(), piece, &length);
    if (rc != SQL_ERROR || !HasState(stmt, {"22003"})) {
      findings.push_back(where + ": wanted 22003 for a buffer of " + std::to_string(piece) +
                         " bytes, " + Returned(stmt, "SQLGetData", rc));
    }
    return;
  }
  {
    // Every piece but the last fills the buffer and warns 01004; the last is the rest; then
    // SQL_NO_DATA.
    for (size_t calls = 0; calls <= whole.size() / room + 1; ++calls) {
      const SQLRETURN rc = SQLGetData(stmt, column, cType, buffer.data(), piece, &length);
      // A rest that just fits counts as last: with a room of 6, a 14-byte value comes as 6, 6 and
      // 2, while a 6-byte value comes in one call with SQL_SUCCESS. An empty value is last at
      // once. The min keeps the unsigned subtraction from wrapping.
      const bool last = whole.size() - std::min(whole.size(), got.size()) <= room;
      const SQLRETURN wanted = last ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
      if (rc != wanted || (!last && !HasState(stmt, {"01004"}))) {
        findings.push_back(where + ": piece " + std::to_string(calls + 1) + " wanted " +
                           ReturnName(wanted) + ", " + Returned(stmt, "SQLGetData", rc));
        return;
      }
      // On the last piece the indicator is the exact number of bytes given; on earlier ones it is
      // not, so Delivered counts them.
      const size_t delivered = last ? static_cast<size_t>(length) : Delivered(cType, buffer, room);
      // A part fills the buffer but for the terminator (sqlgetdata-function.md step 5), a
      // character's bytes split if need be; a binary value's hexadecimal digits come in pairs
      // (sql-to-c-binary.md: "the last byte of the *TargetValuePtr buffer is not used").
      const size_t pair = IsBinary(sqlType) && cType != SQL_C_BINARY ? 2 * unit : unit;
      // The remainder drops a half pair of digits: a room of 7 with pairs of 2 must hold 6 bytes.
      // With a room of 6 nothing is dropped.
      if (!last && delivered != room - room % pair) {
        findings.push_back(where + ": piece " + std::to_string(calls + 1) + " holds " +
                           std::to_string(delivered) + " bytes of a room of " +
                           std::to_string(room));
        return;
      }
      got.append(buffer.data(), delivered);
      if (last) break;
    }
  }
  // Compares the joined pieces, which finds bytes lost, repeated or changed at a boundary even
  // when each piece had the right size.
  if (got != whole) {
    findings.push_back(where + ": in parts " + Shown(got) + ", the reference " + Shown(whole));
  }
  const SQLRETURN after = SQLGetData(stmt, column, cType, buffer.data(), piece, &length);
  if (after != SQL_NO_DATA) {
    findings.push_back(where + ": after the last piece, " + Returned(stmt, "SQLGetData", after));
  }
}

// Runs the source, then fetches row by row with nothing bound and takes the cells from left to
// right through GetWhole or GetParts.
void ReadByGetData(SQLHSTMT stmt, const ResultSource& source, const ReferenceResult& reference,
                   const GetDataWay& way, Findings& findings) {
  if (!Produce(stmt, source, reference, way.wideCalls, findings)) return;
  // Goes one step beyond the rows: with 2 rows, the fetch at r = 2 must give SQL_NO_DATA. For an
  // empty reference that is the first fetch, and a surplus row is found the same way.
  for (size_t r = 0; r <= reference.rows.size(); ++r) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (r == reference.rows.size()) {
      if (rc != SQL_NO_DATA)
        findings.push_back("past the last row " + Returned(stmt, "SQLFetch", rc));
      return;
    }
    // No column is bound, so the fetch converts nothing and has no reason to warn;
    // SQL_SUCCESS_WITH_INFO is a finding too.
    if (rc != SQL_SUCCESS) {
      findings.push_back("row " + std::to_string(r + 1) + ": " + Returned(stmt, "SQLFetch", rc));
      return;
    }
    for (size_t c = 0; c < reference.columns.size(); ++c) {
      const SQLSMALLINT sqlType = reference.columns[c].sqlType;
      // The binary target is tried on character and binary columns only; other columns are passed
      // over without a finding.
      if (way.target == Target::kBinary && !IsCharacterOrBinary(sqlType)) continue;
      const SQLSMALLINT cType = CTypeFor(way.target, sqlType);
      const auto& text = reference.rows[r][c];
      if (way.piece > 0) {
        GetParts(stmt, r, c, cType, way.piece, reference, text, findings);
      } else {
        GetWhole(stmt, r, c, cType, reference, text, findings);
      }
    }
    // Tested once per row, so the list may end up longer than the limit by what the last row
    // added.
    if (findings.size() > kEnoughFindings) return;
    if (way.checkKnown) {
      // The reference came through the driver as well, so an error common to both reads would go
      // unseen; these texts are held by the source itself. Their rows count from 0 and their
      // columns from 1.
      for (const KnownCell& known : source.known) {
        if (known.row != r) continue;
        // The comparison runs to the terminating null, so a known text can have at most 255 bytes.
        // Zeroing makes a call that writes nothing compare as an empty text.
        char buffer[256] = {};
        SQLLEN length = 0;
        SQLGetData(stmt, static_cast<SQLUSMALLINT>(known.column), SQL_C_CHAR, buffer, sizeof buffer,
                   &length);
        if (known.text != buffer) {
          findings.push_back(Where(r, known.column - 1, reference) + ": " + Shown(buffer) +
                             ", the service's text " + Shown(known.text));
        }
      }
    }
  }
}

// The call that moves the rowset. SQLExtendedFetch differs from the other two in that it takes its
// size from SQL_ROWSET_SIZE and its count and status array as arguments.
enum class FetchCall { kFetch, kFetchScrollNext, kExtendedFetch };

// How one read through bound columns goes: rowset size, memory layout, C types, fetch call, and
// whether part of the columns is left to SQLGetData.
struct RowsetWay {
  SQLULEN size;
  bool rowWise;
  SQLLEN offset;  // row-wise binding only: the bind offset
  Target target;
  FetchCall call;
  bool wideCalls;
  bool mixGetData;  // rowset of 1: every second column unbound and read by SQLGetData as text
};

// A bound column: where element k of it and its indicator are.
struct BoundColumn {
  SQLSMALLINT cType = 0;
  SQLLEN octets = 0;
  size_t dataAt = 0;       // row-wise: offset within the row; column-wise: into `data`
  size_t indicatorAt = 0;  // row-wise: offset within the row
  std::vector<char> data;  // column-wise
  // Column-wise only: one per row of the rowset. In row-wise binding the indicator lies in the
  // row, next to its data.
  std::vector<SQLLEN> indicators;
};

// The next multiple of 8: 1 gives 8, 8 stays 8, 9 gives 16. It keeps the SQLLEN placed after a
// column's data aligned.
size_t RoundUp(size_t n) { return (n + 7) / 8 * 8; }

// The row status of `row` for the bound columns: SQL_ROW_ERROR when a cell fails, else
// SQL_ROW_SUCCESS_WITH_INFO when a cell warns, else SQL_ROW_SUCCESS.
SQLUSMALLINT ExpectedStatus(const std::vector<std::vector<ExpectedCell>>& expected, size_t row) {
  bool warning = false;
  for (const ExpectedCell& cell : expected[row]) {
    // An error outranks a warning wherever it stands, so a row that warns in column 1 and fails in
    // column 3 is an error row.
    if (cell.Fails()) return SQL_ROW_ERROR;
    warning = warning || cell.warns;
  }
  return warning ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
}

// Lays out buffers sized from the reference, sets the rowset attributes, runs the source, binds,
// and fetches until SQL_NO_DATA. For each rowset it works out the expected cells first and derives
// from them the return code and the row statuses to check before the values.
void ReadByRowsets(SQLHSTMT stmt, const ResultSource& source, const ReferenceResult& reference,
                   const RowsetWay& way, Findings& findings) {
  const size_t columns = reference.columns.size();
  // With mixing, indexes 0, 2, 4 are bound, which are ODBC columns 1, 3, 5; the others are left
  // for SQLGetData.
  const auto bound = [&](size_t c) { return !way.mixGetData || c % 2 == 0; };
  std::vector<BoundColumn> binding(columns);
  size_t rowSize = 0;
  for (size_t c = 0; c < columns; ++c) {
    BoundColumn& b = binding[c];
    b.cType = CTypeFor(way.target, reference.columns[c].sqlType);
    b.octets = ElementOctets(b.cType, c, reference);
    if (way.rowWise) {
      // Each column takes its rounded data and then its indicator: 5 octets put the data at 0, the
      // indicator at 8 and the next column at 16. The final sum is the row length given to the
      // driver.
      b.dataAt = rowSize;
      rowSize += RoundUp(static_cast<size_t>(b.octets));
      b.indicatorAt = rowSize;
      rowSize += sizeof(SQLLEN);
    } else {
      // One block with an element every `octets` bytes, the step by which the driver and `element`
      // both find row k.
      b.data.assign(static_cast<size_t>(b.octets) * way.size, '\x7f');
      b.indicators.assign(way.size, 0);
    }
  }
  const size_t offset = way.rowWise ? static_cast<size_t>(way.offset) : 0;
  // Elements of SQLLEN make the storage aligned for the indicators. The added one makes up for the
  // division rounding down and keeps the vector from being empty: offset 40 and 3 rows of 16 bytes
  // need 88 bytes, which gives 12 elements of 8.
  std::vector<SQLLEN> rows(way.rowWise ? (offset + rowSize * way.size) / sizeof(SQLLEN) + 1 : 0);
  char* base = reinterpret_cast<char*>(rows.data());
  // The driver is given the address of this variable and reads it at each fetch, so it must live
  // until the last one; the same goes for `status` and `fetched`.
  SQLLEN bindOffset = way.offset;
  // 0xffff is none of the ODBC row statuses, so an entry the driver did not write shows up in the
  // check.
  std::vector<SQLUSMALLINT> status(way.size, 0xffff);
  SQLULEN fetched = 0;

  // Rowset attributes before the result, as most applications set them.
  if (way.call == FetchCall::kExtendedFetch) {
    SQLSetStmtAttr(stmt, SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(way.size), 0);
  } else {
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(way.size), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  }
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE,
                 reinterpret_cast<SQLPOINTER>(way.rowWise ? rowSize : SQL_BIND_BY_COLUMN), 0);
  if (way.rowWise && way.offset != 0) {
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &bindOffset, 0);
  }
  if (!Produce(stmt, source, reference, way.wideCalls, findings)) return;
  for (size_t c = 0; c < columns; ++c) {
    if (!bound(c)) continue;
    BoundColumn& b = binding[c];
    // The addresses are bound without the offset: the driver adds it to data and indicator at
    // fetch time, and `element` adds the same amount when it reads them.
    char* data = way.rowWise ? base + b.dataAt : b.data.data();
    SQLLEN* indicator =
        way.rowWise ? reinterpret_cast<SQLLEN*>(base + b.indicatorAt) : b.indicators.data();
    const SQLRETURN rc =
        SQLBindCol(stmt, static_cast<SQLUSMALLINT>(c + 1), b.cType, data, b.octets, indicator);
    if (rc != SQL_SUCCESS) {
      findings.push_back("column " + std::to_string(c + 1) + ": " +
                         Returned(stmt, "SQLBindCol", rc));
      return;
    }
  }
  const auto element = [&](size_t c, size_t k) -> std::pair<const char*, SQLLEN> {
    const BoundColumn& b = binding[c];
    if (way.rowWise) {
      const char* row = base + offset + k * rowSize;
      return {row + b.dataAt, *reinterpret_cast<const SQLLEN*>(row + b.indicatorAt)};
    }
    return {b.data.data() + k * static_cast<size_t>(b.octets), b.indicators[k]};
  };

  size_t delivered = 0;
  // Equality lets one more fetch happen after the last row. With 7 rows and a rowset of 3, fetches
  // start at 0, 3 and 6, and a fourth at 7 must give SQL_NO_DATA.
  for (size_t call = 0; delivered <= reference.rows.size(); ++call) {
    // Clears the previous rowset's statuses, which would otherwise pass for fresh ones if the
    // driver wrote none.
    std::fill(status.begin(), status.end(), 0xffff);
    SQLRETURN rc;
    if (way.call == FetchCall::kExtendedFetch) {
      rc = SQLExtendedFetch(stmt, SQL_FETCH_NEXT, 0, &fetched, status.data());
    } else if (way.call == FetchCall::kFetchScrollNext) {
      rc = SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0);
    } else {
      rc = SQLFetch(stmt);
    }
    const size_t remaining = reference.rows.size() - delivered;
    const std::string rowset =
        "rowset " + std::to_string(call + 1) + " (rows from " + std::to_string(delivered + 1) + ")";
    if (remaining == 0) {
      if (rc != SQL_NO_DATA)
        findings.push_back("past the last row " + Returned(stmt, "the fetch", rc));
      return;
    }
    // The last rowset may be short: 7 rows by 3 leave 1, and the places after it must be marked
    // SQL_ROW_NOROW.
    const size_t count = std::min<size_t>(way.size, remaining);
    std::vector<std::vector<ExpectedCell>> expected(count);
    size_t errorRows = 0;
    bool anyWarns = false;
    for (size_t k = 0; k < count; ++k) {
      for (size_t c = 0; c < columns; ++c) {
        if (!bound(c)) continue;
        // Unbound columns are left out, so an index in expected[k] counts bound columns, not
        // result columns.
        expected[k].push_back(Expect(binding[c].cType, reference.columns[c].sqlType,
                                     reference.rows[delivered + k][c]));
      }
      const SQLUSMALLINT rowStatus = ExpectedStatus(expected, k);
      errorRows += rowStatus == SQL_ROW_ERROR ? 1 : 0;
      anyWarns = anyWarns || rowStatus == SQL_ROW_SUCCESS_WITH_INFO;
    }
    // Only a rowset whose rows all fail makes the fetch fail: 1 bad row of 3 gives
    // SQL_SUCCESS_WITH_INFO, but a bad row in a rowset of 1 gives SQL_ERROR. Rows beyond the count
    // do not enter into it.
    const SQLRETURN wanted = errorRows == count          ? SQL_ERROR
                             : errorRows > 0 || anyWarns ? SQL_SUCCESS_WITH_INFO
                                                         : SQL_SUCCESS;
    if (rc != wanted) {
      findings.push_back(rowset + ": wanted " + ReturnName(wanted) + ", " +
                         Returned(stmt, "the fetch", rc));
      // After an unexpected failure the buffers mean nothing, so the read ends. An expected
      // SQL_ERROR goes on, to have its statuses and records checked.
      if (!SQL_SUCCEEDED(rc) && wanted != SQL_ERROR) return;
    }
    if (rc == SQL_NO_DATA) return;
    if (fetched != count) {
      findings.push_back(rowset + ": " + std::to_string(fetched) +
                         " rows fetched, the reference has " + std::to_string(count));
    }
    for (size_t k = 0; k < way.size; ++k) {
      const SQLUSMALLINT want = k < count ? ExpectedStatus(expected, k) : SQL_ROW_NOROW;
      if (status[k] != want) {
        findings.push_back(rowset + ": status of row " + std::to_string(delivered + k + 1) + " " +
                           StatusName(status[k]) + ", wanted " + StatusName(want));
      }
    }
    // A fetch that fails whole carries one record, its first failing cell's: later failing cells
    // have none of their own.
    bool recordExpected = true;
    for (size_t k = 0; k < count; ++k) {
      const size_t r = delivered + k;
      // Walks expected[k] in step with the bound columns: it advances for each of them, before a
      // failing cell skips the rest.
      size_t e = 0;
      for (size_t c = 0; c < columns; ++c) {
        if (!bound(c)) continue;
        const ExpectedCell& cell = expected[k][e++];
        if (cell.Fails()) {
          // The old flag decides this cell and the new one the cells after it. Under SQL_ERROR
          // only the first failing cell is checked; otherwise every failing cell needs a matching
          // state.
          const bool checked = recordExpected;
          recordExpected = rc != SQL_ERROR;
          if (checked && !HasState(stmt, cell.states)) {
            findings.push_back(Where(r, c, reference) + ": no record " + Joined(cell.states) +
                               " for its row's error [" + Joined(StatementRecords(stmt)) + "]");
          }
          continue;
        }
        const auto [data, length] = element(c, k);
        // The buffer holds the reference's longest value: a longer indicator is a wrong length,
        // and its bytes are not there to show.
        if (FixedOctets(binding[c].cType) == 0 && length > binding[c].octets) {
          findings.push_back(Where(r, c, reference) + ": indicator " + std::to_string(length) +
                             ", more than the buffer of " + std::to_string(binding[c].octets) +
                             " for the reference " + Shown(cell.value));
          continue;
        }
        const std::string image = Image(binding[c].cType, data, length);
        if (image != cell.value) {
          findings.push_back(Where(r, c, reference) + ": " + Shown(image) + ", the reference " +
                             Shown(cell.value));
        }
      }
      // SQLGetData reads the current row, which is why mixing needs a rowset of 1. It comes after
      // the bound cells because its calls replace the fetch's records that HasState looks through.
      if (way.mixGetData && rc != SQL_ERROR) {
        for (size_t c = 1; c < columns; c += 2) {
          GetWhole(stmt, r, c, SQL_C_CHAR, reference, reference.rows[r][c], findings);
        }
      }
    }
    // Advances by the reference's count, not the driver's, so a wrong rows-fetched value does not
    // shift the comparison of later rowsets.
    delivered += count;
    if (findings.size() > kEnoughFindings) return;
  }
}

// Builds the list of reads. Each function holds its own copy of its settings, since it is called
// long after the helpers here are gone.
std::vector<ResultRead> MakeReads() {
  std::vector<ResultRead> reads;
  const auto byGetData = [&](const char* name, GetDataWay way, bool forLarge = true) {
    reads.push_back(
        {name, forLarge,
         [way](SQLHSTMT stmt, const ResultSource& source, const ReferenceResult& reference,
               Findings& findings) { ReadByGetData(stmt, source, reference, way, findings); }});
  };
  const auto byRowsets = [&](const char* name, RowsetWay way) {
    reads.push_back(
        {name, true,
         [way](SQLHSTMT stmt, const ResultSource& source, const ReferenceResult& reference,
               Findings& findings) { ReadByRowsets(stmt, source, reference, way, findings); }});
  };
  byGetData("GetDataChar", {Target::kChar, 0, false, true});
  // The in-parts reads are marked as not for large sources: they make several calls for one longer
  // cell.
  byGetData("GetDataCharInParts", {Target::kChar, 7, false, false}, false);
  byGetData("WideCallsGetDataWide", {Target::kWide, 0, true, false});
  byGetData("GetDataWideInParts", {Target::kWide, 14, false, false}, false);
  byGetData("GetDataBinary", {Target::kBinary, 0, false, false});
  byGetData("GetDataBinaryInParts", {Target::kBinary, 5, false, false}, false);
  byGetData("GetDataNatural", {Target::kNatural, 0, false, false});
  using F = FetchCall;
  byRowsets("RowWise1Char", {1, true, 0, Target::kChar, F::kFetch, false, false});
  // The offset of 40 is a multiple of 8, so the shifted indicators stay aligned; another offset
  // must keep to that.
  byRowsets("RowWise3NaturalWithOffset", {3, true, 40, Target::kNatural, F::kFetch, false, false});
  byRowsets("RowWise1000CharWithOffset", {1000, true, 40, Target::kChar, F::kFetch, false, false});
  byRowsets("ColumnWise1Natural", {1, false, 0, Target::kNatural, F::kFetch, false, false});
  byRowsets("ColumnWise3Char", {3, false, 0, Target::kChar, F::kFetch, false, false});
  byRowsets("ColumnWise1000Natural", {1000, false, 0, Target::kNatural, F::kFetch, false, false});
  byRowsets("FetchScrollNext3Natural",
            {3, true, 0, Target::kNatural, F::kFetchScrollNext, false, false});
  byRowsets("ExtendedFetch3Char", {3, true, 0, Target::kChar, F::kExtendedFetch, false, false});
  byRowsets("WideCallsColumnWise3Wide", {3, false, 0, Target::kWide, F::kFetch, true, false});
  // Needs the rowset size of 1: the unbound columns are read from the current row.
  byRowsets("BoundNaturalMixedWithGetData", {1, true, 0, Target::kNatural, F::kFetch, false, true});
  return reads;
}

}  // namespace

// Quoted and with control characters escaped, so that a finding stays on one line.
std::string Shown(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += static_cast<char>(c);
    }
  }
  // The length tested includes the opening quote and counts an escape as two characters. 200 plain
  // bytes are cut to the quote and 99 of them, followed by the size of the original text. The cut
  // may fall inside a multibyte character.
  if (out.size() > 120) out = out.substr(0, 100) + "...(" + std::to_string(text.size()) + " bytes)";
  return out + "\"";
}

std::string ReturnName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS:
      return "SQL_SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SQL_SUCCESS_WITH_INFO";
    case SQL_ERROR:
      return "SQL_ERROR";
    case SQL_NO_DATA:
      return "SQL_NO_DATA";
    case SQL_INVALID_HANDLE:
      return "SQL_INVALID_HANDLE";
    default:
      return std::to_string(rc);
  }
}

const std::vector<ResultRead>& ResultReads() {
  // Built on the first call and kept for the life of the program, so references to its entries
  // stay valid.
  static const std::vector<ResultRead> reads = MakeReads();
  return reads;
}

// Gives each record as state, space, message, the form HasState relies on. Reading the records
// does not remove them, so it can run repeatedly for the same call.
std::vector<std::string> StatementRecords(SQLHSTMT stmt) {
  std::vector<std::string> records;
  // Records count from 1, and the loop ends at the first number without one; the bound caps a long
  // list at 49.
  for (SQLSMALLINT i = 1; i < 50; ++i) {
    SQLCHAR state[6] = {};
    // A longer message is cut to 511 bytes and reported as SQL_SUCCESS_WITH_INFO, which still
    // counts as a record here.
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, message,
                                     sizeof message, &length))) {
      break;
    }
    records.push_back(std::string(reinterpret_cast<char*>(state)) + " " +
                      reinterpret_cast<char*>(message));
  }
  return records;
}

// Uses the narrow calls and reads every cell as text. Problems go into the findings, and the
// result is complete only if none were added.
ReferenceResult ReadReference(SQLHSTMT stmt, const ResultSource& source, Findings& findings) {
  ReferenceResult reference;
  const SQLRETURN rc = source.run(stmt, false);
  if (!SQL_SUCCEEDED(rc)) {
    findings.push_back("reference: " + Returned(stmt, "the call", rc));
    return reference;
  }
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    // The described type is kept with the name because the expectations for binary and natural
    // reads are derived from it.
    reference.columns.push_back({reinterpret_cast<char*>(name), type});
  }
  // One buffer of 1 MiB serves all cells. A value that does not fit comes back with a warning
  // instead of SQL_SUCCESS, so it is reported rather than kept cut short.
  std::vector<char> buffer(1 << 20);
  for (size_t r = 0;; ++r) {
    const SQLRETURN fetched = SQLFetch(stmt);
    if (fetched == SQL_NO_DATA) break;
    if (fetched != SQL_SUCCESS) {
      findings.push_back("reference: row " + std::to_string(r + 1) + ": " +
                         Returned(stmt, "SQLFetch", fetched));
      break;
    }
    std::vector<std::optional<std::string>> row;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLLEN length = 0;
      const SQLRETURN got = SQLGetData(stmt, c, SQL_C_CHAR, buffer.data(),
                                       static_cast<SQLLEN>(buffer.size()), &length);
      if (got != SQL_SUCCESS) {
        findings.push_back("reference: " + Where(r, c - 1, reference) + ": " +
                           Returned(stmt, "SQLGetData", got));
        // Holds the cell's place, so the row keeps one entry per column and the later cells stay
        // at their own index.
        row.emplace_back("<unread>");
        continue;
      }
      // Keeps NULL apart from an empty string: the first becomes an empty optional, the second a
      // text of length 0.
      row.push_back(length == SQL_NULL_DATA ? std::nullopt
                                            : std::optional<std::string>(std::string(
                                                  buffer.data(), static_cast<size_t>(length))));
    }
    reference.rows.push_back(std::move(row));
  }
  return reference;
}

}  // namespace quarlo::testing
