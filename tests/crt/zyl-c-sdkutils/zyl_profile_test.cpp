/*
 * Parses short profile texts as config or credentials files and checks which sections, properties
 * and nested properties survive, and which warnings are logged. The fixture's helpers turn lookups
 * into strings, with markers such as "<absent>" for missing parts, so a test can compare them in
 * one line. Later tests merge two collections, read one from disk and share one by reference.
 * Collections are held in smart pointers local to a test, so they are released before TearDown
 * closes the library.
 */
#include <zyl/common/string.h>
#include <zyl/sdkutils/zyl_profile.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crt/zyl-c-sdkutils/sdkutils_test_fixture.h"
#include "support/temp_dir.h"

namespace {

using sdkutils_test::SdkutilsTest;

// Lets a lookup key be made as a temporary: it is destroyed at the end of the full expression,
// after the call that uses it has returned.
struct StringDeleter {
  void operator()(zyl_string* text) const { zyl_string_destroy(text); }
};
using String = std::unique_ptr<zyl_string, StringDeleter>;

// Passes the length along with the text, so the string does not depend on a terminating zero.
String Make(const std::string& text) {
  return String(zyl_string_new_from_array(zyl_default_allocator(),
                                          reinterpret_cast<const uint8_t*>(text.data()),
                                          text.size()));
}

// Releases one reference instead of destroying the collection, because a collection can be shared,
// as the last test does.
struct CollectionDeleter {
  void operator()(zyl_profile_collection* collection) const {
    zyl_profile_collection_release(collection);
  }
};
using Collection = std::unique_ptr<zyl_profile_collection, CollectionDeleter>;

class ProfileParseTest : public SdkutilsTest {
 protected:
  // The source kind decides which section headers are accepted. The name "test.ini" is only a
  // label that shows up in the logged parse context. The result is null after a fatal error, so
  // callers check it before they look anything up.
  Collection Parse(const std::string& text, zyl_profile_source_type source) {
    zyl_byte_buf buffer = zyl_byte_buf_from_array(text.data(), text.size());
    return Collection(zyl_profile_collection_new_from_buffer(alloc, &buffer, source, "test.ini"));
  }

  // Gives null when there is no such profile. The pointer belongs to the collection and must not
  // be used after that is released.
  static const zyl_profile* Profile(const Collection& collection, const std::string& name) {
    return zyl_profile_collection_get_profile(collection.get(), Make(name).get());
  }

  // The property's value, or "<absent>".
  static std::string Value(const zyl_profile* profile, const std::string& name) {
    // Allows a profile lookup to be passed straight in: a missing profile then shows up as a
    // failed comparison with a readable text.
    if (profile == nullptr) return "<no profile>";
    const zyl_profile_property* property = zyl_profile_get_property(profile, Make(name).get());
    if (property == nullptr) return "<absent>";
    return zyl_string_c_str(zyl_profile_property_get_value(property));
  }

  // Looks up a property and then a name nested in it. A missing property and a missing nested name
  // both give "<absent>", so the result does not tell which of them was missing.
  static std::string SubValue(const zyl_profile* profile, const std::string& property_name,
                              const std::string& name) {
    const zyl_profile_property* property =
        zyl_profile_get_property(profile, Make(property_name).get());
    if (property == nullptr) return "<absent>";
    const zyl_string* value = zyl_profile_property_get_sub_property(property, Make(name).get());
    return value != nullptr ? zyl_string_c_str(value) : "<absent>";
  }

  // Counts the log lines that match in level, subject and complete text. Comparing the whole line,
  // not a part of it, lets tests state exactly how often a message came up since the log was last
  // cleared.
  size_t Warnings(const std::string& text) const {
    size_t count = 0;
    for (const auto& line : log.Lines()) {
      count += line.level == ZYL_LL_WARN && line.text == text && line.subject == 15361 ? 1 : 0;
    }
    return count;
  }
};

TEST_F(ProfileParseTest, PrefixedDefaultWinsInEitherOrder) {
  // [default] first: the prefixed section replaces it.
  Collection replaced = Parse(
      "[default]\nregion = us-west-1\nold = 1\n[profile default]\nregion = eu-west-1\n",
      ZYL_PROFILE_SOURCE_CONFIG);
  ASSERT_NE(replaced, nullptr) << log.Joined();
  // One section remains, and "old" is absent below: the prefixed section replaced the plain one
  // and was not merged with it.
  EXPECT_EQ(zyl_profile_collection_get_section_count(replaced.get(),
                                                     ZYL_PROFILE_SECTION_TYPE_PROFILE),
            1u);
  EXPECT_EQ(Value(Profile(replaced, "default"), "region"), "eu-west-1");
  EXPECT_EQ(Value(Profile(replaced, "default"), "old"), "<absent>");

  // [profile default] first: what follows a later [default] is refused as outside a profile.
  log.Clear();
  Collection kept = Parse(
      "[profile default]\nregion = eu-west-1\n[default]\nregion = us-west-1\nother = 2\n",
      ZYL_PROFILE_SOURCE_CONFIG);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Value(Profile(kept, "default"), "region"), "eu-west-1");
  EXPECT_EQ(Value(Profile(kept, "default"), "other"), "<absent>");
  // Two warnings, for region and other: the refused [default] leaves no current profile, and it
  // does not add its lines to the profile before it.
  EXPECT_EQ(Warnings("Property definition seen outside a profile"), 2u) << log.Joined();
}

TEST_F(ProfileParseTest, SectionKeywordsBySourceKind) {
  // The headers [profile y] and [sso-session s] are refused in a credentials file, but parsing
  // goes on and picks up again at [z].
  Collection credentials = Parse(
      "[x]\nkey = 1\n[profile y]\nkey = 2\n[sso-session s]\nurl = u\n[z]\nkey = 3\n",
      ZYL_PROFILE_SOURCE_CREDENTIALS);
  ASSERT_NE(credentials, nullptr) << log.Joined();
  EXPECT_EQ(Value(Profile(credentials, "x"), "key"), "1");
  EXPECT_EQ(Profile(credentials, "y"), nullptr);
  // The refused header must not create a profile that is named after the keyword either.
  EXPECT_EQ(Profile(credentials, "profile"), nullptr);
  EXPECT_EQ(Value(Profile(credentials, "z"), "key"), "3");
  EXPECT_EQ(zyl_profile_collection_get_section_count(credentials.get(),
                                                     ZYL_PROFILE_SECTION_TYPE_SSO_SESSION),
            0u);
  EXPECT_EQ(Warnings("Profile declarations in credentials files are not allowed to begin with the "
                     "\"profile\" keyword"),
            1u);
  EXPECT_EQ(Warnings("sso-session declarations in credentials files are not allowed"), 1u);
  // One for the key under [profile y] and one for the url under [sso-session s].
  EXPECT_EQ(Warnings("Property definition seen outside a profile"), 2u) << log.Joined();

  log.Clear();
  // In a config file the keyword is required, except for the default profile. Spaces inside the
  // brackets around "default" do not matter.
  Collection config = Parse(
      "[profile y]\nkey = 2\n[sso-session s]\nurl = u\n[plain]\nkey = 4\n[ default ]\nk = 5\n",
      ZYL_PROFILE_SOURCE_CONFIG);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(Value(Profile(config, "y"), "key"), "2");
  const zyl_profile* session = zyl_profile_collection_get_section(
      config.get(), ZYL_PROFILE_SECTION_TYPE_SSO_SESSION, Make("s").get());
  EXPECT_EQ(Value(session, "url"), "u");
  EXPECT_EQ(Profile(config, "plain"), nullptr);
  EXPECT_EQ(Value(Profile(config, "default"), "k"), "5");
  EXPECT_EQ(Warnings("Non-default profile declarations in config files must use the \"profile\" "
                     "keyword"),
            1u);
}

TEST_F(ProfileParseTest, CommentsValuesAndContinuations) {
  // The text mixes both line endings, and both comment signs, with several kinds of values. A
  // comment sign ends a value only after white space, so "value ; note" is cut to "value" while
  // "a;b" and "x#y" are kept whole.
  Collection collection = Parse(
      "# leading comment\r\n"
      "; another\n"
      "[profile p] # trailing comment\n"
      "a = value ; note\n"
      "b = a;b\n"
      "c=x#y\n"
      "d = first\n"
      "  second line\r\n"
      "\tthird\n"
      "e =\n"
      "  x = 1\n"
      "  y =   2\n"
      "  x = 3\n"
      "f = after\n"
      "f = replaced\n",
      ZYL_PROFILE_SOURCE_CONFIG);
  ASSERT_NE(collection, nullptr) << log.Joined();
  const zyl_profile* p = Profile(collection, "p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Value(p, "a"), "value");
  EXPECT_EQ(Value(p, "b"), "a;b");
  EXPECT_EQ(Value(p, "c"), "x#y");
  // Continuation lines lose their indentation and carriage return and are joined with a newline.
  // Because d starts with a value of its own, they need no assignment in them.
  EXPECT_EQ(Value(p, "d"), "first\nsecond line\nthird");
  // A property that starts empty keeps its continuation lines as text, beginning with a newline,
  // and they are also read as nested properties. The raw text keeps the spaces in "y =   2", while
  // the nested value is trimmed to "2".
  EXPECT_EQ(Value(p, "e"), "\nx = 1\ny =   2\nx = 3");
  // The name x is set twice in the block. The later value wins and it counts once, so the block
  // has two nested properties.
  EXPECT_EQ(SubValue(p, "e", "x"), "3");
  EXPECT_EQ(SubValue(p, "e", "y"), "2");
  EXPECT_EQ(zyl_profile_property_get_sub_property_count(
                zyl_profile_get_property(p, Make("e").get())),
            2u);
  EXPECT_EQ(SubValue(p, "d", "second"), "<absent>");
  EXPECT_EQ(Value(p, "f"), "replaced");
  // The names are a to f; the second definition of f replaces the first and adds nothing to the
  // count.
  EXPECT_EQ(zyl_profile_get_property_count(p), 6u);
}

TEST_F(ProfileParseTest, RecoverableLinesAreDropped) {
  // Contains faults that cost only the line they are on, or the section they should open. Parsing
  // continues after them, so the last profile must come out with its valid lines.
  Collection collection = Parse(
      "[profile ok]\n"
      "bad name = 1\n"
      "[profile bad junk]\n"
      "[profile also bad]\n"
      "[]\n"
      "[profile good]\n"
      "e =\n"
      "  not an identifier = 2\n"
      "  fine = 3\n"
      "k = v\n",
      ZYL_PROFILE_SOURCE_CONFIG);
  ASSERT_NE(collection, nullptr) << log.Joined();
  // The profile itself stays, but its only line is dropped because "bad name" contains a space.
  EXPECT_EQ(zyl_profile_get_property_count(Profile(collection, "ok")), 0u);
  EXPECT_EQ(Profile(collection, "bad"), nullptr);
  EXPECT_EQ(Profile(collection, "also"), nullptr);
  // Only the faulty line of the nested block is lost; "fine" after it is still read into the same
  // property.
  EXPECT_EQ(SubValue(Profile(collection, "good"), "e", "fine"), "3");
  EXPECT_EQ(Value(Profile(collection, "good"), "k"), "v");
  EXPECT_EQ(Warnings("Property definition does not begin with a valid identifier"), 1u);
  // The warning quotes what follows the first word of the name: "junk" for "bad junk", and "bad"
  // for "also bad" in the next check.
  EXPECT_EQ(Warnings("Profile declaration contains invalid characters: \"junk\""), 1u);
  EXPECT_EQ(Warnings("Profile declaration contains invalid characters: \"bad\""), 1u);
  EXPECT_EQ(Warnings("Profile declarations must contain a valid identifier for a name"), 1u);
  EXPECT_EQ(Warnings("Empty-valued property continuation must have a valid identifier to the left "
                     "of the assignment"),
            1u);
  // Every error line is followed by its context line.
  EXPECT_TRUE(log.Has("Profile Parse context:\n Source File:test.ini\n Line: 2\n Current Profile: "
                      "ok\n Current Property: <None>"))
      << log.Joined();
}

TEST_F(ProfileParseTest, FatalErrorsGiveNoCollection) {
  // These faults end the parse. A property before the first section is fatal, while one after a
  // refused section is only dropped, as the tests above show. The same holds for a nested line
  // without an assignment, compared with one that has a bad name. A null warning means that the
  // row's own message is checked after the loop.
  struct Case {
    const char* text;
    const char* warning;
  } cases[] = {
      {"[profile p\nk = v\n", "Profile declaration missing required ending bracket"},
      {"k = v\n[profile p]\n", "Property definition seen before any profiles"},
      {"[profile p]\n= v\n", "Property definition does not contain the assignment operator"},
      {"[profile p]\nkey\n", "Property definition does not contain the assignment operator"},
      {"[profile p]\ne =\n  no assignment\n",
       "Empty-valued property continuation must contain the assignment operator"},
      {"  indented = 1\n", nullptr},
  };
  for (const Case& c : cases) {
    // Cleared for each row because the checks below expect exactly one line of each warning.
    log.Clear();
    zyl_reset_error();
    EXPECT_EQ(Parse(c.text, ZYL_PROFILE_SOURCE_CONFIG), nullptr) << c.text;
    EXPECT_EQ(zyl_last_error(), ZYL_ERROR_SDKUTILS_PARSE_FATAL) << c.text;
    if (c.warning != nullptr) {
      EXPECT_EQ(Warnings(c.warning), 1u) << c.text << log.Joined();
    }
    // This closing message is expected for every row, in addition to the specific one.
    EXPECT_EQ(Warnings("Fatal error while parsing zyl profile collection"), 1u) << c.text;
  }
  // Belongs to the indented row. The log is cleared at the start of each round, so that row must
  // stay the last one in the table.
  EXPECT_TRUE(log.Has("Property continuation seen outside of a current property"));
}

TEST_F(ProfileParseTest, MergingKeepsCredentialsOverConfig) {
  // The two texts overlap in profile p: key_id and nested.b are set in both, region and nested.a
  // only here. The session exists only here and the profile q only in the credentials.
  Collection config = Parse(
      "[profile p]\nregion = eu-west-1\nkey_id = from-config\nnested =\n  a = 1\n  b = 2\n"
      "[sso-session s]\nurl = u\n",
      ZYL_PROFILE_SOURCE_CONFIG);
  Collection credentials = Parse("[p]\nkey_id = from-credentials\nnested =\n  b = 3\n[q]\nk = v\n",
                                 ZYL_PROFILE_SOURCE_CREDENTIALS);
  ASSERT_NE(config, nullptr);
  ASSERT_NE(credentials, nullptr);
  // Drops the lines logged while parsing, so the loop below looks only at what the merge wrote.
  log.Clear();
  Collection merged(zyl_profile_collection_new_from_merge(alloc, config.get(), credentials.get()));
  ASSERT_NE(merged, nullptr);
  const zyl_profile* p = Profile(merged, "p");
  // The merge works on single properties: region survives although the credentials also define p,
  // and only key_id is replaced.
  EXPECT_EQ(Value(p, "region"), "eu-west-1");
  EXPECT_EQ(Value(p, "key_id"), "from-credentials");
  // Nested properties are merged one by one as well: a keeps 1 from the config, and b changes from
  // 2 to 3.
  EXPECT_EQ(SubValue(p, "nested", "a"), "1");
  EXPECT_EQ(SubValue(p, "nested", "b"), "3");
  EXPECT_EQ(Value(Profile(merged, "q"), "k"), "v");
  EXPECT_NE(zyl_profile_collection_get_section(merged.get(), ZYL_PROFILE_SECTION_TYPE_SSO_SESSION,
                                               Make("s").get()),
            nullptr);
  // Values can be secrets: the merge names the property only.
  for (const auto& line : log.Lines()) {
    // "from-config" is the value that the credentials replaced, so it is the one a message about
    // the replacement could reveal.
    EXPECT_EQ(line.text.find("from-config"), std::string::npos) << line.text;
  }

  // Either side may be missing; the result outlives its sources.
  Collection only_config(zyl_profile_collection_new_from_merge(alloc, config.get(), nullptr));
  // The source is released before the merged collection is read, so a value that still pointed
  // into the source would be invalid here.
  config.reset();
  EXPECT_EQ(Value(Profile(only_config, "p"), "key_id"), "from-config");
  // With neither side given, the result is an empty collection and not null.
  Collection none(zyl_profile_collection_new_from_merge(alloc, nullptr, nullptr));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(zyl_profile_collection_get_section_count(none.get(), ZYL_PROFILE_SECTION_TYPE_PROFILE),
            0u);
}

TEST_F(ProfileParseTest, FilesAndReferences) {
  // The directory object has to stay in scope while the file is being read.
  quarlo::testing::TempDir dir;
  const std::string path = dir.File("credentials");
  quarlo::testing::WriteTextFile(path, "[default]\nzyl_access_key_id = AKID\n");

  Collection collection(
      zyl_profile_collection_new_from_file(alloc, Make(path).get(), ZYL_PROFILE_SOURCE_CREDENTIALS));
  ASSERT_NE(collection, nullptr) << log.Joined();
  EXPECT_TRUE(log.Has("Creating profile collection from file at \"" + path + "\""));
  // Takes a second reference. The reset below gives up the first one, and "again" then owns the
  // second, so each reference is released once and the profile must still be readable in between.
  zyl_profile_collection* shared = zyl_profile_collection_acquire(collection.get());
  collection.reset();
  Collection again(shared);
  EXPECT_EQ(Value(Profile(again, "default"), "zyl_access_key_id"), "AKID");

  // A file that does not exist gives null, and the log names the path that could not be read.
  EXPECT_EQ(zyl_profile_collection_new_from_file(alloc, Make(path + ".missing").get(),
                                                 ZYL_PROFILE_SOURCE_CREDENTIALS),
            nullptr);
  EXPECT_TRUE(log.Has("Failed to read file at \"" + path + ".missing\""));
}

}  // namespace
