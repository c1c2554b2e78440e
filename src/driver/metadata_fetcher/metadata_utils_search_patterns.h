#pragma once

// Catalog name arguments as matchers. Application text never becomes expression syntax: a
// search pattern knows only '%', '_' and the escape '\', an identifier only itself, and a match
// takes at most name length times pattern length steps, without recursion.

#include <sqltypes.h>

#include <string>
#include <string_view>
#include <vector>

class NamePattern {
 public:
  // Matches no name at all.
  NamePattern() = default;

  // An ODBC search pattern: '%' any run of characters, '_' any one character, '\' before '%',
  // '_' or '\' makes it literal; every other character stands for itself.
  static NamePattern FromSearchPattern(std::string_view pattern, bool ignoreCase);
  // An identifier (SQL_ATTR_METADATA_ID true): the text between the first two double quotes
  // when it has them, else the text without trailing blanks; compared ignoring case.
  static NamePattern FromIdentifier(std::string_view identifier);
  // Exactly this text, case respected: the names of the catalog functions whose result sets are
  // fixed, so no character of the application's text has a meaning of its own.
  static NamePattern FromLiteral(std::string_view text);
  // A table-type list such as "'TABLE', 'VIEW'": any of its elements; "%" accepts every type.
  static NamePattern FromTableTypes(std::string_view tableTypes, bool ignoreCase);

  // True when the whole name matches.
  bool Matches(std::string_view name) const;

  // The pattern as an expression that matches exactly the same names, for the service's
  // table listing (only ".*" and "." are left unescaped).
  std::string ToRegexText() const;

  // The pattern for the service's table-listing statement, where "*" is any run of characters
  // and letter case is ignored: it lists at least every name this pattern matches (the caller
  // filters the rest). Empty, to list every table, when no such text is safe: a character
  // outside letters, digits and "_", or an alternative list.
  std::string ToListingPattern() const;

 private:
  enum : int { kAnyOne = -1, kAnyRun = -2 };
  struct Alternative {
    std::vector<int> tokens;  // bytes 0-255, kAnyOne or kAnyRun
    size_t fixedCount = 0;    // tokens other than kAnyRun: the shortest name that can match
  };

  void AddAlternative(std::vector<int> tokens);
  bool MatchesAlternative(const Alternative& alternative, std::string_view name) const;

  std::vector<Alternative> alternatives_;
  bool ignoreCase_ = false;
};

// The matchers of one catalog call.
struct MetadataSearchPatterns {
  MetadataSearchPatterns() = default;
  MetadataSearchPatterns(const std::string& catalog, const std::string& schema,
                         const std::string& table, const std::string& column,
                         std::string tableTypes, bool metadataId);

  NamePattern catalogPattern;
  NamePattern schemaPattern;
  NamePattern tablePattern;
  // The table matcher as expression text, for narrowing the service's table listing.
  std::string tablePatternText;
  // The table matcher for the service's table-listing statement (ToListingPattern).
  std::string tableListingPattern;
  NamePattern tableTypePattern;
  NamePattern columnPattern;
  bool metadataId = false;
  // The foreign-key table of SQLForeignKeys.
  NamePattern foreignKeyCatalogPattern;
  NamePattern foreignKeySchemaPattern;
  NamePattern foreignKeyTablePattern;
  NamePattern procedurePattern;
  // The data type that SQLGetTypeInfo asks for.
  SQLSMALLINT dataType = 0;
  // SQLStatistics' index kind and accuracy.
  SQLUSMALLINT unique = 0;
  SQLUSMALLINT reserved = 0;
};

// The pieces between commas: "" gives none, "a," gives only "a", "a,,b" gives "a", "", "b".
std::vector<std::string> SplitByComma(std::string_view text);
