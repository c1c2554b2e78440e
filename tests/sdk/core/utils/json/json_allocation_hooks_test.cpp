#include "sdk/core/utils/json/json_allocation_hooks.h"

#include <gtest/gtest.h>

#include "sdk/core/utils/json/json_value.h"

namespace Zyl::Utils::Json {
namespace {

// Documents made under the SDK's hooks outlive them: the defaults release their blocks correctly.
TEST(JsonAllocationHooksTest, DocumentsSurviveRestoringTheDefaults) {
  InstallSdkAllocationHooks();
  JsonValue built(R"({"n":12345678901,"s":"text"})");
  built.WithString("t", "more");
  std::string printed = built.View().WriteReadable();
  RestoreLibraryAllocationHooks();
  RestoreLibraryAllocationHooks();  // a second restore does nothing

  built.WithString("u", "after");
  EXPECT_EQ(built.View().WriteCompact(), R"({"n":12345678901,"s":"text","t":"more","u":"after"})");
  EXPECT_EQ(JsonValue(printed).View().GetInt64("n"), 12345678901);
}

}  // namespace
}  // namespace Zyl::Utils::Json
