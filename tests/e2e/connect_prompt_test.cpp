// The prompt of SQLDriverConnect without a display: through the driver manager it fails at once
// with IM008 after its counted attempts, and no toolkit is ever loaded into the process.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "shell_command.h"
#include "support/driver_library.h"
#include "support/odbc_config_fixture.h"

namespace quarlo::testing {
namespace {

size_t CountPromptLines(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

bool MapsToolkitOrSetupLibrary() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libgtk-3") != std::string::npos || line.find("libgdk-3") != std::string::npos ||
        line.find("quarloodbcsetup") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(DriverManagerPromptTest, AWindowWithoutADisplayFailsAtOnceAndLoadsNoToolkit) {
  OdbcConfigFixture config(DriverLibrary::DefaultPath());
  config.SetDriverSettings({{"LogLevel", "1"}, {"LogPath", config.directory()}});
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // No password: the default sign-in kind lacks a required setting.
  std::string text = std::string("DRIVER={") + OdbcConfigFixture::kDriverName +
                     "};ZylRegion=eu-west-1;UID=AKIDHEADLESS";
  const auto window = reinterpret_cast<SQLHWND>(static_cast<uintptr_t>(0x5eed));
  const auto started = std::chrono::steady_clock::now();
  const SQLRETURN rc =
      SQLDriverConnect(dbc, window, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                       nullptr, SQL_DRIVER_COMPLETE);
  // A generous ceiling: "at once" means nothing waits for a display or a user.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(rc, SQL_ERROR);
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {};
  SQLSMALLINT length = 0;
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, message, sizeof message, &length),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "IM008");
  const std::string log = config.ReadDriverLogs();
  EXPECT_EQ(CountPromptLines(log, "Get connection parameter from dialog box:"), 10u) << log;
  EXPECT_EQ(CountPromptLines(log, "Reached the limit for the get parameters attempts."), 1u);
  EXPECT_FALSE(MapsToolkitOrSetupLibrary());
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);

  // Nor does the driver library depend on the toolkit at all.
  const std::string needed = RunCommand("ldd '" + DriverLibrary::DefaultPath() + "' 2>&1");
  EXPECT_NE(needed.find("libc.so"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libgtk"), std::string::npos) << needed;
  EXPECT_EQ(needed.find("libgdk"), std::string::npos) << needed;
}

}  // namespace
}  // namespace quarlo::testing
