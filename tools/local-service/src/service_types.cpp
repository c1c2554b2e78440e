/*
 * Maps SQLite's loose typing to the service's types and writes stored values as the text of those
 * types. TypeFromDeclaration reads a column's declared type, and TypeFromStorage chooses one from
 * the storage classes seen in the values. AppendServiceText then combines the chosen type with
 * each value's own storage class, since SQLite lets the two differ. It appends to the caller's
 * string and leaves what is already there.
 */
#include "service_types.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quarlo_local {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// The numbers in the first "(...)" of a declaration.
void ReadParameters(const std::string& declared, int& first, int& second) {
  // Numbers that are missing leave the caller's defaults alone: "decimal(10,2)" sets 10 and 2,
  // "varchar(40)" sets only the first, and a declaration without a parenthesis changes nothing.
  const std::size_t open = declared.find('(');
  if (open == std::string::npos) {
    return;
  }
  int values[2] = {-1, -1};
  int index = 0;
  // -1 stands for no digit read yet, which keeps an empty place apart from a written 0.
  int current = -1;
  for (std::size_t i = open + 1; i < declared.size() && declared[i] != ')'; ++i) {
    const char c = declared[i];
    if (std::isdigit(static_cast<unsigned char>(c))) {
      current = (current < 0 ? 0 : current) * 10 + (c - '0');
      if (current > 1000000000) {
        current = 1000000000;
      }
    } else if (c == ',') {
      if (index < 2) values[index++] = current;
      current = -1;
    }
  }
  if (index < 2) values[index] = current;
  if (values[0] >= 0) first = values[0];
  if (values[1] >= 0) second = values[1];
}

bool Contains(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

ServiceType Make(std::string name, int precision, bool case_sensitive = false) {
  ServiceType type;
  type.name = std::move(name);
  type.precision = precision;
  type.case_sensitive = case_sensitive;
  return type;
}

// The three bytes of X'0a1bff' become "0a 1b ff". Each byte is made unsigned first, as a negative
// char would give a negative index into kHex.
void AppendHexBytes(std::string_view bytes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) {
      out.push_back(' ');
    }
    const auto byte = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
}

void AppendInteger(int64_t value, std::string& out) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace

std::string ServiceType::CatalogText() const {
  if (name == "decimal") {
    return "decimal(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
  }
  // A length of 0 means none was declared, and the bare name is given.
  if ((name == "varchar" || name == "char") && length > 0) {
    return name + "(" + std::to_string(length) + ")";
  }
  return name;
}

std::optional<ServiceType> TypeFromDeclaration(std::string_view declared_text) {
  const std::string declared = Lower(declared_text);
  // A blank declaration says nothing about the type, which nullopt keeps apart from an unknown
  // word; the latter becomes varchar at the end.
  if (declared.find_first_not_of(" \t") == std::string::npos) {
    return std::nullopt;
  }
  // Order matters: "TEXT DECIMAL(p,s)" is a decimal, "BIGINT" is not "INT", "TIMESTAMP" is not
  // "TIME", "VARCHAR" is not "CHAR".
  if (Contains(declared, "decimal") || Contains(declared, "numeric")) {
    ServiceType type = Make("decimal", 38);
    ReadParameters(declared, type.precision, type.scale);
    // "decimal(50,2)" becomes decimal(38,2), and "decimal(5,9)" becomes decimal(5,5), so the scale
    // does not exceed the precision.
    if (type.precision < 1 || type.precision > 38) type.precision = 38;
    if (type.scale > type.precision) type.scale = type.precision;
    return type;
  }
  if (Contains(declared, "bool")) return Make("boolean", 0);
  if (Contains(declared, "bigint")) return Make("bigint", 19);
  if (Contains(declared, "smallint")) return Make("smallint", 5);
  if (Contains(declared, "tinyint")) return Make("tinyint", 3);
  // Also takes other spellings that contain "int", such as "mediumint".
  if (Contains(declared, "int")) return Make("integer", 10);
  if (Contains(declared, "double")) return Make("double", 17);
  if (Contains(declared, "float") || Contains(declared, "real")) return Make("real", 7);
  if (Contains(declared, "timestamp") || Contains(declared, "datetime")) {
    return Make("timestamp", 3);
  }
  if (Contains(declared, "date")) return Make("date", 0);
  if (Contains(declared, "time")) return Make("time", 3);
  if (Contains(declared, "binary") || Contains(declared, "blob")) {
    return Make("varbinary", 1073741824);
  }
  if (Contains(declared, "varchar") || Contains(declared, "string") ||
      Contains(declared, "text") || Contains(declared, "clob")) {
    ServiceType type = Make("varchar", 2147483647, true);
    // ReadParameters needs somewhere to put a second number; `scale` serves for that and is
    // cleared again. "varchar(40)" gets length and precision 40, while "text" keeps the largest
    // precision.
    ReadParameters(declared, type.length, type.scale);
    type.scale = 0;
    if (type.length > 0) type.precision = type.length;
    return type;
  }
  if (Contains(declared, "char")) {
    ServiceType type = Make("char", 1, true);
    type.length = 1;
    // "char" alone keeps length 1, and "char(0)" is raised to 1.
    ReadParameters(declared, type.length, type.scale);
    type.scale = 0;
    if (type.length < 1) type.length = 1;
    type.precision = type.length;
    return type;
  }
  return Make("varchar", 2147483647, true);
}

ServiceType TypeFromStorage(const StorageSummary& seen) {
  // How many of the four storage classes occur. None means only NULLs or no rows, integers mixed
  // with reals become double, and a mixture that includes text or blobs becomes varchar.
  const int kinds = seen.integer + seen.real + seen.text + seen.blob;
  if (kinds == 0) return Make("varchar", 2147483647, true);
  if (kinds == 1 && seen.integer) {
    return seen.integer_beyond_32_bits ? Make("bigint", 19) : Make("integer", 10);
  }
  if (!seen.text && !seen.blob) return Make("double", 17);
  if (kinds == 1 && seen.blob) return Make("varbinary", 1073741824);
  return Make("varchar", 2147483647, true);
}

void AppendDouble(double value, std::string& out) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "Infinity" : "-Infinity");
    return;
  }
  char buffer[32];
  // to_chars gives the shortest text that reads back as the same number. For 3 that is "3", which
  // gets ".0" below to stay recognisable as a double; 1e300 gives "1e+300" and is left alone.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) {
    out.append(".0");
  }
}

void AppendServiceText(const StoredValue& value, const ServiceType* type, std::string& out) {
  // Without a type the name is empty, so no named branch applies and the storage class alone
  // decides the form.
  const std::string& name = type != nullptr ? type->name : std::string();
  switch (value.storage) {
    case StorageClass::kNull:
      // Nothing is appended, so a caller has to tell NULL from empty text by the storage class.
      return;
    case StorageClass::kInteger:
      if (name == "boolean") {
        out.append(value.integer != 0 ? "true" : "false");
      } else if (name == "double" || name == "real") {
        AppendDouble(static_cast<double>(value.integer), out);
      } else if (name == "decimal") {
        AppendInteger(value.integer, out);
        // Pads with zeros to the declared scale: 5 in a decimal(10,2) column is written "5.00".
        if (type->scale > 0) {
          out.push_back('.');
          out.append(static_cast<std::size_t>(type->scale), '0');
        }
      } else if (name == "varbinary") {
        // The bytes shown are those of the number's decimal text: 12 gives "31 32".
        std::string digits;
        AppendInteger(value.integer, digits);
        AppendHexBytes(digits, out);
      } else {
        AppendInteger(value.integer, out);
      }
      return;
    case StorageClass::kReal:
      if (name == "boolean") {
        out.append(value.real != 0 ? "true" : "false");
      } else if (name == "decimal") {
        char buffer[512];
        const int length = std::snprintf(buffer, sizeof buffer, "%.*f", type->scale, value.real);
        // snprintf returns the length it needed, so a number that did not fit is noticed and
        // written by AppendDouble instead of being cut off.
        if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
          out.append(buffer, static_cast<std::size_t>(length));
        } else {
          AppendDouble(value.real, out);
        }
      } else if ((name == "bigint" || name == "integer" || name == "smallint" ||
                  name == "tinyint") &&
                 value.real == std::floor(value.real) && std::fabs(value.real) < 9.2e18) {
        // Whole numbers lose the fraction, so 3.0 is written "3" while 3.5 stays "3.5". The 9.2e18
        // bound lies just under the int64_t limit, beyond which this cast would be undefined.
        AppendInteger(static_cast<int64_t>(value.real), out);
      } else {
        AppendDouble(value.real, out);
      }
      return;
    case StorageClass::kText:
      if (name == "boolean") {
        // Words are kept but put in lower case, so "TRUE" becomes "true".
        out.append(Lower(value.bytes));
      } else if (name == "varbinary") {
        AppendHexBytes(value.bytes, out);
      } else {
        // Text goes out as stored, which keeps all digits of a decimal held as text.
        out.append(value.bytes);
      }
      return;
    case StorageClass::kBlob:
      // Blobs are written as hex when the column is varbinary or has no type; under another type
      // their bytes are taken as text.
      if (name.empty() || name == "varbinary") {
        AppendHexBytes(value.bytes, out);
      } else {
        out.append(value.bytes);
      }
      return;
  }
}

}  // namespace quarlo_local
