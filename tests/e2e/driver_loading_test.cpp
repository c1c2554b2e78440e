// The built library is what the driver manager expects to load: it opens, it exports nothing but
// the ODBC entry points and the DSN set-up entry points, and the driver manager finds it
// registered.
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {
namespace {

std::set<std::string> AllowedExports() {
  std::ifstream map(QUARLO_DRIVER_EXPORTS_MAP);
  std::set<std::string> names;
  for (std::string line; std::getline(map, line);) {
    // Entries are indented names followed by ';' ("    SQLFetch;"); "local: *;" is not one.
    const auto first = line.find_first_not_of(' ');
    const auto semicolon = line.find(';');
    if (first == 0 || first == std::string::npos || semicolon == std::string::npos) continue;
    const std::string name = line.substr(first, semicolon - first);
    if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") ==
        std::string::npos) {
      names.insert(name);
    }
  }
  return names;
}

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  const std::string command = "nm -D --defined-only --format=posix '" + library + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::set<std::string> names;
  char line[512];
  while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    names.insert(text.substr(0, text.find(' ')));
  }
  return names;
}

TEST(DriverLoadingTest, ExportsOnlyTheOdbcAndSetupEntryPoints) {
  const auto allowed = AllowedExports();
  ASSERT_EQ(allowed.size(), 97u);  // 95 ODBC functions, ConfigDSN and ConfigDSNW
  for (const auto& name : DefinedDynamicSymbols(DriverLibrary::DefaultPath())) {
    EXPECT_TRUE(allowed.count(name)) << "unexpected export: " << name;
  }
  DriverLibrary library;  // loads with every symbol resolved (RTLD_NOW)
}

TEST(DriverLoadingTest, DriverManagerFindsTheRegisteredDriver) {
  OdbcConfigFixture config(DriverLibrary::DefaultPath());
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
      SQL_SUCCESS);
  SQLCHAR description[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT description_length = 0, attributes_length = 0;
  bool found = false;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (
      SQL_SUCCEEDED(SQLDrivers(env, direction, description, sizeof description, &description_length,
                               attributes, sizeof attributes, &attributes_length))) {
    found = found ||
            std::string(reinterpret_cast<char*>(description)) == OdbcConfigFixture::kDriverName;
    direction = SQL_FETCH_NEXT;
  }
  EXPECT_TRUE(found);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
}  // namespace quarlo::testing
