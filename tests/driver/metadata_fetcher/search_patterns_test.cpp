/*
 * Pins down how the arguments of a catalog call become name matchers. The same text can be read as
 * a search pattern with wildcards and escapes, as an identifier, as plain text or as a table type
 * list; tables of text and name go through the factory functions and the answer of Matches is
 * compared. MetadataSearchPatterns is then built from a whole call's arguments, its last flag
 * switching names from pattern to identifier reading. The remaining tests cover the coarser
 * pattern for a listing statement and the comma splitter.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/metadata_fetcher/metadata_utils_search_patterns.h"

namespace {

// A backslash escapes '%', '_' and itself; before an ordinary letter it stands for itself, so a\b
// matches the name a\b. In a\\_ the first two characters make one literal backslash and '_' stays
// a wildcard, which takes the x of a\x.
TEST(SearchPatterns, WildcardsEscapesAndLiterals) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"ord%", "orders", true}, {"ord%", "ORD_X", false},  {"ord%", "ord", true},
      {"o_d", "odd", true},     {"o_d", "ood_x", false},   {"o_d", "od", false},
      {"a\\_b", "a_b", true},   {"a\\_b", "axb", false},   {"a\\%", "a%", true},
      {"a\\%", "ab", false},    {"a\\\\b", "a\\b", true},  {"a\\\\_", "a\\x", true},
      {"a\\b", "a\\b", true},   {"a.b", "a.b", true},      {"a.b", "axb", false},
      {"a*", "aaa", false},     {"(x|y)", "x", false},     {"(x|y)", "(x|y)", true},
      {"[ab]+", "a", false},    {"%", "", true},           {"", "", true},
      {"", "a", false},         {"%a%b%", "xaxxbx", true}, {"%a%b%", "xbxxax", false},
      {"%%_", "", false},       {"t_1", "tx1", true},      {"t\\_1", "tx1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern::FromSearchPattern(c.pattern, false).Matches(c.name), c.matches)
        << c.pattern << " / " << c.name;
  }
  // A default-constructed matcher rejects even the empty name, whereas one made from an empty
  // search pattern accepts it.
  EXPECT_FALSE(NamePattern().Matches(""));
}

TEST(SearchPatterns, LongNestedWildcardsFinishAtOnce) {
  std::string pattern;
  // Each %a_% needs an 'a' and one more character, so the shortest name that matches has 2 * 2500
  // = 5000 characters; the 4999-character name below is one short.
  for (int i = 0; i < 2500; ++i) pattern += "%a_%";
  std::string name(10000, 'a');
  NamePattern matcher = NamePattern::FromSearchPattern(pattern, false);
  EXPECT_TRUE(matcher.Matches(name));
  EXPECT_FALSE(matcher.Matches(name.substr(0, 4999)));
  name.back() = 'b';
  // The name holds no c, so the match must fail after 5000 wildcards could have split it in
  // countless ways. A matcher that tried the splits one by one would hang here.
  EXPECT_FALSE(NamePattern::FromSearchPattern(pattern + "c", false).Matches(name));
  EXPECT_FALSE(NamePattern::FromSearchPattern(std::string(10000, '%') + "b%c", false)
                   .Matches(std::string(10000, 'b')));
}

// Trailing whitespace is dropped but leading blanks count. Quotes are stripped only when a closing
// one exists: "x"y" yields x, while "open keeps its quote.
TEST(SearchPatterns, IdentifiersIgnoreCase) {
  const struct {
    const char* identifier;
    const char* name;
    bool matches;
  } cases[] = {
      {"Orders", "orders", true},     {"ORDERS  \t\n", "orders", true},
      {"\"ORDERS\"", "orders", true}, {"\"My Table\"", "my table", true},
      {"  orders", "orders", false},  {"ord%", "orders", false},
      {"ord%", "ord%", true},         {"o_d", "odd", false},
      {"a.b", "axb", false},          {"a\\b", "a\\b", true},
      {"\"x\"y\"", "x", true},        {"\"open", "\"open", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern::FromIdentifier(c.identifier).Matches(c.name), c.matches)
        << c.identifier << " / " << c.name;
  }
}

// Unlike an identifier, a literal keeps its trailing blank and its letter case.
TEST(SearchPatterns, LiteralsMatchOnlyThemselvesWithCase) {
  const struct {
    const char* text;
    const char* name;
    bool matches;
  } cases[] = {
      {"Orders", "Orders", true},
      {"Orders", "orders", false},
      {"ord%", "orders", false},
      {"ord%", "ord%", true},
      {"o_d", "odd", false},
      {"a(b", "a(b", true},
      {"a(b", "ab", false},
      {"a.*", "abc", false},
      {"%", "%", true},
      {"%", "x", false},
      {"", "", true},
      {"Orders ", "Orders", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamePattern::FromLiteral(c.text).Matches(c.name), c.matches)
        << c.text << " / " << c.name;
  }
  // A deeply nested text is just text: no expression engine recurses over it.
  const std::string nested = std::string(100000, '(') + std::string(100000, ')');
  EXPECT_TRUE(NamePattern::FromLiteral(nested).Matches(nested));
}

TEST(SearchPatterns, TableTypeLists) {
  // Quotes and the blank after the comma are not part of the type names. The flag says whether
  // case is ignored.
  NamePattern list = NamePattern::FromTableTypes("'TABLE', 'VIEW'", false);
  EXPECT_TRUE(list.Matches("TABLE"));
  EXPECT_TRUE(list.Matches("VIEW"));
  EXPECT_FALSE(list.Matches("view"));
  EXPECT_FALSE(list.Matches("TABLE|VIEW"));
  EXPECT_TRUE(NamePattern::FromTableTypes("TABLE,VIEW", false).Matches("TABLE"));
  EXPECT_TRUE(NamePattern::FromTableTypes("table", true).Matches("TABLE"));
  EXPECT_TRUE(NamePattern::FromTableTypes("%", false).Matches("SYSTEM TABLE"));
  // Wildcards have no meaning inside a list entry; '%' works only as the whole list, as in the
  // line above.
  EXPECT_FALSE(NamePattern::FromTableTypes("TAB%", false).Matches("TABLE"));
  EXPECT_FALSE(NamePattern::FromTableTypes("T.BLE", false).Matches("TABLE"));
  EXPECT_FALSE(NamePattern::FromTableTypes("", false).Matches("TABLE"));
  EXPECT_FALSE(NamePattern::FromTableTypes("VIEW(", false).Matches("TABLE"));
}

TEST(SearchPatterns, CatalogCallPatterns) {
  // The arguments are catalog, schema, table, column, table types and the identifier flag, in that
  // order.
  MetadataSearchPatterns byPattern("Zyl%", "sales", "a.b_%", "", "'TABLE'", false);
  EXPECT_TRUE(byPattern.catalogPattern.Matches("ZylDataCatalog"));
  EXPECT_FALSE(byPattern.schemaPattern.Matches("SALES"));
  EXPECT_TRUE(byPattern.tablePattern.Matches("a.bc"));
  EXPECT_FALSE(byPattern.tablePattern.Matches("axbc"));
  // The same table pattern as expression text: the dot is escaped, '_' becomes . and '%' becomes
  // .* at the end.
  EXPECT_EQ(byPattern.tablePatternText, "a\\.b..*");
  EXPECT_TRUE(byPattern.columnPattern.Matches(""));
  EXPECT_TRUE(byPattern.tableTypePattern.Matches("TABLE"));
  EXPECT_FALSE(byPattern.metadataId);

  MetadataSearchPatterns byIdentifier("\"ZylDataCatalog\"", "Sales ", "T(1)", "%", "", true);
  EXPECT_TRUE(byIdentifier.catalogPattern.Matches("zyldatacatalog"));
  EXPECT_TRUE(byIdentifier.schemaPattern.Matches("sales"));
  EXPECT_TRUE(byIdentifier.tablePattern.Matches("t(1)"));
  // The text keeps the caller's capital T although matching ignores case.
  EXPECT_EQ(byIdentifier.tablePatternText, "T\\(1\\)");
  // With the identifier flag set, '%' is an ordinary character and so does not match x.
  EXPECT_FALSE(byIdentifier.columnPattern.Matches("x"));
  EXPECT_TRUE(byIdentifier.metadataId);

  EXPECT_EQ(MetadataSearchPatterns("", "", "%", "", "", false).tablePatternText, ".*");
  EXPECT_EQ(MetadataSearchPatterns("", "", "", "", "", false).tablePatternText, "");
}

// The listing statement's pattern lists a superset of the matches, or everything when the
// pattern holds a character the listing syntax might read differently.
TEST(SearchPatterns, ListingPatterns) {
  // The listing syntax gets '*' for '_' too, so t_1 turns into t*1 and may list more than it
  // should; Matches has to filter the rows afterwards. Neighbouring wildcards collapse: %%x__
  // gives *x*. An empty result means no restriction.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"%", ""},        {"t%", "t*"}, {"t_1", "t*1"},       {"t\\_1", "t_1"},
      {"%%x__", "*x*"}, {"a.b", ""},  {"x*y", ""},          {"o'r", ""},
      {"a|b", ""},      {"", ""},     {"Orders", "Orders"},
  };
  for (const auto& [pattern, listing] : cases) {
    EXPECT_EQ(NamePattern::FromSearchPattern(pattern, false).ToListingPattern(), listing)
        << pattern;
  }
  EXPECT_EQ(NamePattern::FromIdentifier("\"t_1\"").ToListingPattern(), "t_1");
  EXPECT_EQ(NamePattern::FromTableTypes("A,B", false).ToListingPattern(), "");
  EXPECT_EQ(MetadataSearchPatterns("", "", "ab%", "", "", false).tableListingPattern, "ab*");
}

// An empty piece is kept at the front and in the middle but dropped at the end, so "a," has one
// element and "" has none.
TEST(SearchPatterns, SplitByComma) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitByComma(""), List{});
  EXPECT_EQ(SplitByComma("a,"), List{"a"});
  EXPECT_EQ(SplitByComma("a,,b"), (List{"a", "", "b"}));
  EXPECT_EQ(SplitByComma(",a"), (List{"", "a"}));
}

}  // namespace
