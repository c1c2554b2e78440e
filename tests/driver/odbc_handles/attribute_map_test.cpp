/*
 * Checks the map that keeps attribute values by numeric id: a value reads back only as the type it
 * was stored with, a connection's defaults have fixed types and values, and ids turn into symbolic
 * names for messages and the log. Expected errors go through one helper that compares SQLSTATE,
 * text and return code together. The last test looks at the log its fixture captures, so its
 * expectations rest on the calls made just before them.
 */
#include "driver/odbc_handles/attribute_map.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include "driver/odbc_handles/handle_test_support.h"

namespace {

template <class T>
void ExpectThrows(const AttributeMap& map, SQLINTEGER id, const char* sqlstate,
                  const char* message) {
  try {
    map.GetAttribute<T>(id);
    ADD_FAILURE() << "no error for " << id;
  } catch (const SqlException& error) {
    EXPECT_EQ(error.GetSqlState(), sqlstate);
    EXPECT_STREQ(error.what(), message);
    EXPECT_EQ(error.GetReturnCode(), SQL_ERROR);
  }
}

TEST(AttributeMap, ReadsOnlyTheTypeThatWasStored) {
  AttributeMap map;
  map.SetAttribute(7, SQLUINTEGER{5});
  EXPECT_EQ(map.GetAttribute<SQLUINTEGER>(7), 5u);
  // The id is known here but the type differs, hence HY000; an id that was never set gives HY092
  // instead.
  ExpectThrows<SQLULEN>(map, 7, "HY000", "Couldn't extract the attribute with requested type.");
  ExpectThrows<SQLUINTEGER>(map, 8, "HY092", "Invalid attribute/option identifier");
  EXPECT_THROW(map.GetAttributeVariant(8), SqlException);

  map.SetAttribute(9, "text");
  map.SetAttribute(9, SQLINTEGER{7});
  // Storing again replaces the type along with the value. Index 4 is the place of SQLINTEGER in
  // AttributeValue, so reordering the variant's alternatives breaks this line.
  EXPECT_EQ(map.GetAttributeVariant(9).index(), 4u);
  map.SetAttribute(9, std::string("back"));
  EXPECT_EQ(map.GetAttribute<std::string>(9), "back");
  map.SetAttribute(10, SQLPOINTER{&map});
  EXPECT_EQ(map.GetAttribute<SQLPOINTER>(10), &map);
}

TEST(AttributeMap, ConnectionDefaultsAreTheThirteenAttributes) {
  AttributeMap map;
  SetDefaultValues(map);
  const struct {
    SQLINTEGER id;
    AttributeValue value;
  } defaults[] = {
      {SQL_ATTR_CURRENT_CATALOG, std::string()},  {SQL_ATTR_CONNECTION_TIMEOUT, SQLUINTEGER{0}},
      {SQL_ATTR_LOGIN_TIMEOUT, SQLUINTEGER{0}},   {SQL_ATTR_PACKET_SIZE, SQLUINTEGER{0}},
      {SQL_ATTR_ANSI_APP, SQLINTEGER{0}},         {SQL_ATTR_ACCESS_MODE, SQLUINTEGER{0}},
      {SQL_ATTR_TXN_ISOLATION, SQLUINTEGER{1}},   {SQL_ATTR_METADATA_ID, SQLUINTEGER{0}},
      {SQL_ATTR_AUTOCOMMIT, SQLUINTEGER{1}},      {SQL_ATTR_ASYNC_ENABLE, SQLULEN{0}},
      {SQL_ATTR_ODBC_CURSORS, SQLULEN{2}},        {SQL_ATTR_AUTO_IPD, SQLUINTEGER{1}},
      {SQL_ATTR_QUIET_MODE, SQLPOINTER{nullptr}},
  };
  for (const auto& d : defaults) {
    // Variants are equal only if they hold the same alternative, so a default of the right number
    // but the wrong integer type fails too.
    EXPECT_EQ(map.GetAttributeVariant(d.id), d.value) << AttributeIdToString(d.id);
  }
  EXPECT_FALSE(map.Contains(SQL_ATTR_TRACE));
}

TEST(AttributeMap, SymbolicNames) {
  EXPECT_STREQ(AttributeIdToString(27), "SQL_DESC_LITERAL_PREFIX");
  EXPECT_STREQ(AttributeIdToString(9), "SQL_ROWSET_SIZE");
  EXPECT_STREQ(AttributeIdToString(-1), "SQL_ATTR_CURSOR_SCROLLABLE");
  EXPECT_STREQ(AttributeIdToString(103), "SQL_ATTR_LOGIN_TIMEOUT");
  EXPECT_STREQ(AttributeIdToString(1001), "SQL_DESC_COUNT");
  EXPECT_STREQ(AttributeIdToString(123), "UNKNOWN");
}

using AttributeMapLog = LoggedTest;

TEST_F(AttributeMapLog, WritesNamesAndValues) {
  AttributeMap map;
  map.SetAttribute(SQL_ATTR_LOGIN_TIMEOUT, SQLUINTEGER{30});
  map.SetAttribute(123, SQLINTEGER{-4});
  EXPECT_EQ(map.GetAttribute<SQLINTEGER>(123), -4);
  EXPECT_TRUE(Logged("SetAttribute: Attribute: SQL_ATTR_LOGIN_TIMEOUT value: 30\n"));
  EXPECT_TRUE(Logged("SetAttribute: Attribute: UNKNOWN value: -4\n"));
  // The line break right after the name shows that a read logs no value on this line, unlike a
  // write.
  EXPECT_TRUE(Logged("GetAttribute: Attribute: UNKNOWN\n"));
}

}  // namespace
