/*
 * Exercises the JSON wrapper over cJSON: parsing, lookup, editing, printing and the error codes of
 * each. Initialising the common library with an allocator redirects cJSON's memory to it, and
 * cleaning up undoes that, so the fixture brackets each test with the two calls. Values found
 * inside a tree stay part of it, and destroying the root releases them. Several cases check that a
 * failure sets no error code, so they reset the last error first.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/common_library.h>
#include <zyl/common/error.h>
#include <zyl/common/json.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <string>

namespace {

zyl_byte_cursor Cur(const char* text) { return zyl_byte_cursor_from_c_str(text); }

// Counts what cJSON acquires through the runtime allocator.
struct JsonCountingAllocator {
  static void* Acquire(zyl_allocator* self, size_t size) {
    // Counts requests only; releases are not subtracted, so the number can show that the allocator
    // was used but not that memory was returned.
    ++static_cast<JsonCountingAllocator*>(self->impl)->acquired;
    return zyl_default_allocator()->mem_acquire(zyl_default_allocator(), size);
  }
  static void Release(zyl_allocator*, void* block) {
    zyl_default_allocator()->mem_release(zyl_default_allocator(), block);
  }
  zyl_allocator allocator{Acquire, Release, nullptr, nullptr, this};
  int acquired = 0;
};

class RuntimeJsonTest : public ::testing::Test {
 protected:
  void SetUp() override { zyl_common_library_init(&counting.allocator); }
  // Must run before the fixture's members are destroyed, because the library still holds a pointer
  // to counting.allocator.
  void TearDown() override { zyl_common_library_clean_up(); }

  std::string Print(const zyl_json_value* value) {
    zyl_byte_buf out;
    // Four bytes are too few for most results, so printing has to grow the buffer.
    zyl_byte_buf_init(&out, zyl_default_allocator(), 4);
    EXPECT_EQ(zyl_byte_buf_append_json_string(value, &out), 0);
    std::string text(reinterpret_cast<const char*>(out.buffer), out.len);
    zyl_byte_buf_clean_up(&out);
    return text;
  }

  JsonCountingAllocator counting;
  // Passed to the parsing and creating calls. It is not the counting allocator, so a rising count
  // shows that the nodes come from the one given to the library.
  zyl_allocator* alloc = zyl_default_allocator();
};

TEST_F(RuntimeJsonTest, MembersMatchIgnoringCaseAndPrintCompactly) {
  zyl_json_value* object = zyl_json_value_new_from_string(alloc, Cur(" { \"region\" : \"x\" } "));
  ASSERT_NE(object, nullptr);
  EXPECT_GT(counting.acquired, 0);  // the nodes come from the library's allocator
  zyl_json_value* member = zyl_json_value_get_from_object(object, Cur("Region"));
  zyl_byte_cursor text{};
  ASSERT_EQ(zyl_json_value_get_string(member, &text), 0);
  EXPECT_TRUE(zyl_byte_cursor_eq_c_str(&text, "x"));
  EXPECT_TRUE(zyl_json_value_has_key(object, Cur("REGION")));
  zyl_reset_error();
  // A missing key is no error either: the check for code 0 below covers this lookup as well as the
  // refused insertion.
  EXPECT_EQ(zyl_json_value_get_from_object(object, Cur("absent")), nullptr);
  zyl_json_value* other = zyl_json_value_new_boolean(alloc, true);
  EXPECT_EQ(zyl_json_value_add_to_object(object, Cur("REGION"), other), -1);
  EXPECT_EQ(zyl_last_error(), 0);  // a duplicate key is refused without an error code
  // The refused value was not taken over, so it is still the test's to destroy.
  zyl_json_value_destroy(other);
  EXPECT_EQ(zyl_json_value_remove_from_object(object, Cur("rEgIoN")), 0);
  EXPECT_EQ(zyl_json_value_remove_from_object(object, Cur("region")), -1);
  EXPECT_EQ(Print(object), "{}");
  zyl_json_value_destroy(object);

  zyl_json_value* a = zyl_json_value_new_from_string(alloc, Cur("{ \"a\" : 1 }"));
  EXPECT_EQ(Print(a), "{\"a\":1}");
  zyl_json_value_destroy(a);
}

TEST_F(RuntimeJsonTest, TypeMismatchesAndIndexesRaise) {
  zyl_json_value* array = zyl_json_value_new_from_string(alloc, Cur("[1, \"two\", false]"));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(zyl_json_get_array_size(array), 3u);
  zyl_reset_error();
  // Three elements make 2 the last valid index.
  EXPECT_EQ(zyl_json_get_array_element(array, 3), nullptr);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_INDEX);
  double number = 0;
  EXPECT_EQ(zyl_json_value_get_number(zyl_json_get_array_element(array, 0), &number), 0);
  EXPECT_EQ(number, 1.0);
  zyl_byte_cursor text{};
  // A number is not converted to text; asking for the wrong type fails.
  EXPECT_EQ(zyl_json_value_get_string(zyl_json_get_array_element(array, 0), &text), -1);
  EXPECT_EQ(zyl_last_error(), ZYL_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(zyl_json_value_get_from_object(array, Cur("a")), nullptr);
  EXPECT_FALSE(zyl_json_value_has_key(array, Cur("a")));
  EXPECT_FALSE(zyl_json_value_is_object(nullptr));
  // Walking stops when the callback clears the flag.
  int seen = 0;
  auto stop_at_second = [](size_t index, const zyl_json_value*, bool* go_on, void* seen_count) {
    ++*static_cast<int*>(seen_count);
    *go_on = index < 1;
    return 0;
  };
  // The callback leaves the flag set at index 0 and clears it at index 1, so it runs twice for
  // three elements. Stopping early still counts as success.
  EXPECT_EQ(zyl_json_const_iterate_array(array, stop_at_second, &seen), 0);
  EXPECT_EQ(seen, 2);
  zyl_json_value_destroy(array);
}

// A token or name holding a NUL is sent whole: the NUL as \u0000, the rest as it stands.
TEST_F(RuntimeJsonTest, StringsHoldingNulAreWrittenWhole) {
  // The explicit length is needed, as the constructor would otherwise stop at the first NUL. The
  // eight bytes are t, o, NUL, k, e, n, a quote and a final NUL.
  const std::string text("to\0ken\"\0", 8);
  zyl_json_value* object = zyl_json_value_new_object(alloc);
  zyl_json_value* member =
      zyl_json_value_new_string(alloc, zyl_byte_cursor_from_array(text.data(), text.size()));
  ASSERT_NE(member, nullptr);
  // After a successful insertion the object owns the member, so only the object is destroyed at
  // the end.
  ASSERT_EQ(zyl_json_value_add_to_object(object, Cur("t"), member), 0);
  const std::string printed = R"({"t":"to\u0000ken\"\u0000"})";
  EXPECT_EQ(Print(object), printed);
  char room[64] = {};
  // Here the text goes straight into the array, which must hold all 27 characters of it.
  zyl_byte_buf in_place = zyl_byte_buf_from_empty_array(room, sizeof room);
  ASSERT_EQ(zyl_byte_buf_append_json_string_in_place(object, &in_place), 0);
  EXPECT_EQ(std::string(room, in_place.len), printed);
  zyl_json_value_destroy_secure(object);
}

TEST_F(RuntimeJsonTest, SyntaxErrorsGiveNullWithoutAnErrorCode) {
  zyl_reset_error();
  // An unfinished object, empty input, an unknown word and an empty array element.
  for (const char* text : {"{\"a\":", "", "nope", "[1,,2]"}) {
    EXPECT_EQ(zyl_json_value_new_from_string(alloc, Cur(text)), nullptr) << text;
  }
  EXPECT_EQ(zyl_last_error(), 0);
}

// Uses no fixture, because the test has to run the clean-up itself before it calls cJSON.
TEST(RuntimeJsonModuleTest, CleanUpPutsTheLibraryDefaultsBack) {
  JsonCountingAllocator counting;
  zyl_common_library_init(&counting.allocator);
  zyl_common_library_clean_up();
  // Taken after clean-up, so whatever the library acquired for itself does not count.
  const int before = counting.acquired;
  // cJSON used directly after clean-up must not reach the runtime's allocator any more.
  cJSON* node = cJSON_Parse("{\"k\":[1,2,3]}");
  ASSERT_NE(node, nullptr);
  cJSON_Delete(node);
  EXPECT_EQ(counting.acquired, before);
}

}  // namespace
