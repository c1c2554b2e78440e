// The name check of the catalog functions under SQL_ATTR_METADATA_ID.
#include "driver/api/catalog_arguments.h"

#include <gtest/gtest.h>

#include "driver/sql_exception.h"

namespace {

// Passes ValidateCatalogParameters four name pointers and a metadata flag per row, and checks that
// it throws HY009 just for the rows marked refused. A null name matters only while the flag is
// non-zero, and kCatalogNameAbsent stands in for a name the function does not have.
const SQLCHAR kName[] = "t";

TEST(CatalogArgumentsTest, NullNamesAreRefusedOnlyWhenNamesAreIdentifiers) {
  struct Case {
    const void* names[4];
    SQLUSMALLINT metadata_id;
    bool refused;
  };
  const Case cases[] = {
      {{nullptr, nullptr, nullptr, nullptr}, 0, false},  // off: NULLs become patterns later
      {{kName, kName, kName, kName}, 1, false},
      {{nullptr, kName, kName, kName}, 1, true},
      {{kName, kName, kName, nullptr}, 1, true},
      {{kName, kName, kName, kCatalogNameAbsent}, 1, false},  // three-name functions
      {{kName, kName, nullptr, kName}, 0x100, true},          // any non-zero flag is on
  };
  for (const Case& c : cases) {
    try {
      ValidateCatalogParameters(c.names[0], c.names[1], c.names[2], c.names[3], c.metadata_id);
      // Reached only when nothing was thrown, so a missing refusal fails here and an unexpected
      // one fails in the handler.
      EXPECT_FALSE(c.refused);
    } catch (const SqlException& error) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(error.GetSqlState(), "HY009");
      EXPECT_STREQ(error.what(), "Invalid use of null pointer");
      EXPECT_EQ(error.GetReturnCode(), SQL_ERROR);
    }
  }
}

}  // namespace
