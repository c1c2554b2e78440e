/*
 * Parses INI-style text into a reference-counted collection of named sections, each holding
 * properties that may in turn hold sub-properties, and merges two such collections into a new one.
 * The parser takes one line at a time and offers it to the declaration, continuation and
 * definition handlers in that order; a shared context carries the current section and property
 * from line to line, so the order of lines decides where a value lands. A recoverable error drops
 * or limits the effect of one line, while a fatal one discards the whole collection. Merging
 * copies the config collection first and the credentials collection over it. The C functions at
 * the end are the public way to build, share and query the result.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/byte_buf.h>
#include <zyl/common/error.h>
#include <zyl/common/file_io.h>
#include <zyl/common/hash_table.h>
#include <zyl/common/logging.h>
#include <zyl/common/ref_count.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/sdkutils.h>
#include <zyl/sdkutils/zyl_profile.h>

#include <cstring>

#define PROFILE_LOG(level, ...) ZYL_LOGF(level, ZYL_LS_SDKUTILS_PROFILE, __VA_ARGS__)

// One "name = value" entry. It is owned by the properties table of its section, whose value
// destructor frees it through DestroyPropertyCallback.
struct zyl_profile_property {
  zyl_allocator* allocator;
  zyl_string* name;
  zyl_string* value;  // may hold secrets: wiped when freed
  // True when nothing followed the "=" of the definition. ParseContinuation then reads the
  // indented lines below as "name = value" pairs as well as text. It stays true after continuation
  // lines have made the value itself non-empty.
  bool is_empty_valued;
  zyl_hash_table sub_properties;  // zyl_string name -> zyl_string value, both owned
};

struct zyl_profile {
  zyl_allocator* allocator;
  // Doubles as the key in the collection's section table, so it must live unchanged for as long as
  // the profile is in that table.
  zyl_string* name;
  // Whether the section was declared with the "profile" keyword. AddSection uses it to choose
  // between two declarations of the default profile.
  bool has_profile_prefix;
  zyl_hash_table properties;  // the property's own name -> property
};

struct zyl_profile_collection {
  zyl_allocator* allocator;
  // Set once at creation. It decides which section headers ParseDeclaration accepts; a merged
  // collection carries ZYL_PROFILE_SOURCE_NONE.
  zyl_profile_source_type profile_source;
  zyl_ref_count ref_count;
  // One table for each section type, so a profile and an sso-session may share a name without
  // clashing.
  zyl_hash_table sections[ZYL_PROFILE_SECTION_TYPE_COUNT];  // the section's own name -> section
};

namespace {

constexpr size_t kInitialSectionSlots = 5;
constexpr size_t kInitialPropertySlots = 4;
const char kNone[] = "<None>";
const char kDefaultProfileName[] = "default";

// ---- records -------------------------------------------------------------------------------

void DestroySecretString(void* value) { zyl_string_destroy_secure(static_cast<zyl_string*>(value)); }

// Also used on a half-built property from NewProperty, so it depends on the zeroed allocation:
// members not yet set are null pointers or an all-zero table when they reach the clean-up calls.
void DestroyProperty(zyl_profile_property* property) {
  if (property == nullptr) return;
  zyl_hash_table_clean_up(&property->sub_properties);
  zyl_string_destroy(property->name);
  zyl_string_destroy_secure(property->value);
  zyl_mem_release(property->allocator, property);
}

void DestroyPropertyCallback(void* value) {
  DestroyProperty(static_cast<zyl_profile_property*>(value));
}

// Copies both cursors, so the property does not depend on the parsed buffer or on the collection
// being merged from. Returns null on failure, with the partly built property already freed; on
// success the caller owns it until a table takes it.
zyl_profile_property* NewProperty(zyl_allocator* allocator, zyl_byte_cursor name,
                                  zyl_byte_cursor value) {
  auto* property =
      static_cast<zyl_profile_property*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_profile_property)));
  if (property == nullptr) return nullptr;
  property->allocator = allocator;
  property->name = zyl_string_new_from_cursor(allocator, &name);
  property->value = zyl_string_new_from_cursor(allocator, &value);
  property->is_empty_valued = value.len == 0;
  if (property->name == nullptr || property->value == nullptr ||
      zyl_hash_table_init(&property->sub_properties, allocator, 0, zyl_hash_string,
                          zyl_hash_callback_string_eq, zyl_hash_callback_string_destroy,
                          DestroySecretString) != 0) {
    DestroyProperty(property);
    return nullptr;
  }
  return property;
}

void DestroyProfile(zyl_profile* profile) {
  if (profile == nullptr) return;
  zyl_hash_table_clean_up(&profile->properties);
  zyl_string_destroy(profile->name);
  zyl_mem_release(profile->allocator, profile);
}

void DestroyProfileCallback(void* value) { DestroyProfile(static_cast<zyl_profile*>(value)); }

// Builds an empty section with a copied name. As in NewProperty, zeroed memory lets the destroy
// function run on a partly built object.
zyl_profile* NewProfile(zyl_allocator* allocator, zyl_byte_cursor name, bool has_prefix) {
  auto* profile = static_cast<zyl_profile*>(zyl_mem_calloc(allocator, 1, sizeof(zyl_profile)));
  if (profile == nullptr) return nullptr;
  profile->allocator = allocator;
  profile->has_profile_prefix = has_prefix;
  profile->name = zyl_string_new_from_cursor(allocator, &name);
  if (profile->name == nullptr ||
      zyl_hash_table_init(&profile->properties, allocator, kInitialPropertySlots, zyl_hash_string,
                          zyl_hash_callback_string_eq, nullptr, DestroyPropertyCallback) != 0) {
    DestroyProfile(profile);
    return nullptr;
  }
  return profile;
}

void DestroyCollection(zyl_profile_collection* collection) {
  for (zyl_hash_table& section : collection->sections) zyl_hash_table_clean_up(&section);
  zyl_mem_release(collection->allocator, collection);
}

void DestroyCollectionCallback(void* object) {
  DestroyCollection(static_cast<zyl_profile_collection*>(object));
}

// Creates an empty collection with one initial table size per section type. On a failed table the
// collection is destroyed directly, not through its reference count, since no one else can hold it
// yet; the tables not reached are still all zero.
zyl_profile_collection* NewCollection(zyl_allocator* allocator, zyl_profile_source_type source,
                                      const size_t slots[ZYL_PROFILE_SECTION_TYPE_COUNT]) {
  auto* collection = static_cast<zyl_profile_collection*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_profile_collection)));
  if (collection == nullptr) return nullptr;
  collection->allocator = allocator;
  collection->profile_source = source;
  // Registers the teardown that runs when the last reference is released.
  zyl_ref_count_init(&collection->ref_count, collection, DestroyCollectionCallback);
  for (int type = 0; type < ZYL_PROFILE_SECTION_TYPE_COUNT; ++type) {
    if (zyl_hash_table_init(&collection->sections[type], allocator, slots[type], zyl_hash_string,
                            zyl_hash_callback_string_eq, nullptr, DestroyProfileCallback) != 0) {
      DestroyCollection(collection);
      return nullptr;
    }
  }
  return collection;
}

// Tables are keyed by runtime strings; a look-up by bytes goes through a short-lived copy.
void* FindIn(const zyl_hash_table* table, zyl_allocator* allocator, zyl_byte_cursor name) {
  zyl_string* key = zyl_string_new_from_cursor(allocator, &name);
  // A failed key allocation gives the same null result as a name that is not in the table.
  if (key == nullptr) return nullptr;
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(table, key, &element);
  // The copy served for comparison alone. The element found belongs to the table, so it can still
  // be read after the copy is gone.
  zyl_string_destroy(key);
  return element != nullptr ? element->value : nullptr;
}

// Look-up for callers that already hold a runtime string, so no temporary key is allocated. A null
// name or a table without an implementation counts as not found, which lets the public getters
// pass their name argument straight through.
void* FindIn(const zyl_hash_table* table, const zyl_string* name) {
  if (table->p_impl == nullptr || name == nullptr) return nullptr;
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(table, name, &element);
  return element != nullptr ? element->value : nullptr;
}

// ---- text classes --------------------------------------------------------------------------

bool IsWhitespace(uint8_t value) {
  return value == ' ' || value == '\t' || value == '\r' || value == '\n';
}

bool IsCarriageReturn(uint8_t value) { return value == '\r'; }

// Section, property and sub-property names are built from these characters. A space, dot or slash
// therefore ends a section name and makes a property name invalid.
bool IsIdentifierCharacter(uint8_t value) {
  return zyl_isalnum(value) || value == '-' || value == '_' || value == '\\';
}

bool IsCommentStart(uint8_t value) { return value == '#' || value == ';'; }

// The length is tested first so that an empty name is rejected whatever the predicate call reports
// for empty text.
bool IsIdentifier(zyl_byte_cursor text) {
  return text.len > 0 && zyl_byte_cursor_satisfies_pred(&text, IsIdentifierCharacter);
}

// The length must not exceed that of the text. The callers pass an index found by scanning the
// same text, which keeps it in range.
zyl_byte_cursor Prefix(zyl_byte_cursor text, size_t length) {
  return zyl_byte_cursor_from_array(text.ptr, length);
}

zyl_byte_cursor After(zyl_byte_cursor text, size_t length) {
  zyl_byte_cursor rest = text;
  zyl_byte_cursor_advance(&rest, length);
  return rest;
}

// Index of the first byte equal to `value`, or the length.
size_t IndexOf(zyl_byte_cursor text, uint8_t value) {
  // The length check keeps memchr from being handed the null pointer that an empty cursor may
  // carry.
  const void* found = text.len > 0 ? std::memchr(text.ptr, value, text.len) : nullptr;
  return found != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(found) - text.ptr)
                          : text.len;
}

// "profile" or "sso-session" with at least one whitespace character after it.
bool StartsWithKeyword(zyl_byte_cursor text, const char* keyword) {
  // The whitespace is required so that names merely beginning with the keyword are not split.
  // "profile dev]" matches, while "profiles]" and "profile]" do not and are read as plain section
  // names. The strict length comparison also keeps the read of the byte after the word in bounds.
  const zyl_byte_cursor word = zyl_byte_cursor_from_c_str(keyword);
  return text.len > word.len && zyl_byte_cursor_starts_with(&text, &word) &&
         IsWhitespace(text.ptr[word.len]);
}

// ---- parsing -------------------------------------------------------------------------------

struct parse_context {
  zyl_allocator* allocator;
  // Borrowed from the caller and used for log messages; may be null.
  const char* source_file_path;
  zyl_profile_collection* collection;
  // Borrowed from the collection. Null before the first header and after a header that was
  // rejected or outranked, in which case definitions are not stored.
  zyl_profile* current_profile;
  // Borrowed from the current profile; the property that an indented line extends. A new header
  // clears it.
  zyl_profile_property* current_property;
  int current_line_number;
  // Set by any line starting with "[", even a rejected one. It separates a definition below a bad
  // header, which is recoverable, from one before any header, which is fatal.
  bool has_seen_profile;
  // Result of the current line: zero, recoverable or fatal. The parse loop resets it before each
  // line.
  int parse_error;
};

const char* NameOf(const zyl_string* name) { return name != nullptr ? zyl_string_c_str(name) : kNone; }

void LogContext(const parse_context* context, zyl_log_level level) {
  PROFILE_LOG(level,
              "Profile Parse context:\n Source File:%s\n Line: %d\n Current Profile: %s\n Current "
              "Property: %s",
              context->source_file_path != nullptr ? context->source_file_path : kNone,
              context->current_line_number,
              context->current_profile != nullptr ? NameOf(context->current_profile->name) : kNone,
              context->current_property != nullptr ? NameOf(context->current_property->name)
                                                   : kNone);
}

// The error's own line has been written; this adds the context line and records the error.
void Fail(parse_context* context, int error, zyl_log_level level) {
  LogContext(context, level);
  context->parse_error = error;
  zyl_raise_error(error);
}

// Marks the line as failed but lets the parse loop go on to the next one.
void Recoverable(parse_context* context, zyl_log_level level = ZYL_LL_WARN) {
  Fail(context, ZYL_ERROR_SDKUTILS_PARSE_RECOVERABLE, level);
}

// Marks the line as failed in a way that makes the parse loop destroy the collection and return
// null. The handler still has to return by itself after calling this.
void Fatal(parse_context* context, zyl_log_level level = ZYL_LL_WARN) {
  Fail(context, ZYL_ERROR_SDKUTILS_PARSE_FATAL, level);
}

// Finds or creates the section that the following lines fill. A repeated header returns the
// existing section, so its properties accumulate. Null has two meanings, told apart by the failed
// flag: false means the header was outranked and its body is to be ignored, true means the section
// could not be created.
zyl_profile* AddSection(parse_context* context, zyl_profile_section_type type,
                        zyl_byte_cursor name, bool has_prefix, bool* failed) {
  *failed = false;
  zyl_hash_table* table = &context->collection->sections[type];
  auto* existing = static_cast<zyl_profile*>(FindIn(table, context->allocator, name));
  if (context->collection->profile_source == ZYL_PROFILE_SOURCE_CONFIG &&
      type == ZYL_PROFILE_SECTION_TYPE_PROFILE && existing != nullptr &&
      zyl_byte_cursor_eq_c_str(&name, kDefaultProfileName)) {
    // "[profile default]" outranks "[default]", whichever comes first.
    if (!has_prefix && existing->has_profile_prefix) {
      PROFILE_LOG(ZYL_LL_DEBUG,
                  "Existing prefixed default config profile supercedes unprefixed default "
                  "profile");
      return nullptr;
    }
    if (has_prefix && !existing->has_profile_prefix) {
      PROFILE_LOG(ZYL_LL_DEBUG, "Prefixed default config profile replacing unprefixed default profile");
      // The entry leaves the table together with the properties gathered under "[default]"; they
      // are not carried over to the prefixed section. ParseDeclaration has already cleared the
      // current profile and property, so the context holds no pointer into the removed section.
      zyl_hash_table_remove(table, existing->name, nullptr, nullptr);
      existing = nullptr;
    }
  }
  if (existing != nullptr) return existing;
  zyl_profile* profile = NewProfile(context->allocator, name, has_prefix);
  // The table takes ownership only when the put succeeds, so until then the profile must be freed
  // here.
  if (profile == nullptr || zyl_hash_table_put(table, profile->name, profile, nullptr) != 0) {
    DestroyProfile(profile);
    *failed = true;
    return nullptr;
  }
  return profile;
}

// True when the line is a declaration (whether or not it was a good one).
bool ParseDeclaration(parse_context* context, zyl_byte_cursor line) {
  // Only a bracket in the first column makes a header. An indented "[" falls through to the
  // continuation handler.
  if (line.len == 0 || line.ptr[0] != '[') return false;
  size_t comment = 0;
  while (comment < line.len && !IsCommentStart(line.ptr[comment])) ++comment;
  // In a header a comment character cuts the line wherever it stands, with no whitespace needed
  // before it. "[default] # main" becomes "[default]", but "[profile a;b]" becomes "[profile a"
  // and then fails for want of the closing bracket.
  line = Prefix(line, comment);
  line = zyl_byte_cursor_right_trim_pred(&line, IsWhitespace);

  // These three are set before any check, so that a rejected header still ends the previous
  // section. Otherwise the definitions below a bad header would be added to the section above it.
  context->has_seen_profile = true;
  context->current_profile = nullptr;
  context->current_property = nullptr;

  zyl_byte_cursor rest = After(line, 1);
  rest = zyl_byte_cursor_left_trim_pred(&rest, IsWhitespace);
  // The two sources follow different header rules: credentials files refuse both keywords, while
  // config files demand "profile" for every profile except the default one.
  const bool credentials = context->collection->profile_source == ZYL_PROFILE_SOURCE_CREDENTIALS;
  zyl_profile_section_type type = ZYL_PROFILE_SECTION_TYPE_PROFILE;
  bool has_prefix = false;
  if (StartsWithKeyword(rest, "profile")) {
    if (credentials) {
      PROFILE_LOG(ZYL_LL_WARN,
                  "Profile declarations in credentials files are not allowed to begin with the "
                  "\"profile\" keyword");
      Recoverable(context);
      return true;
    }
    has_prefix = true;
    rest = After(rest, std::strlen("profile"));
  } else if (StartsWithKeyword(rest, "sso-session")) {
    if (credentials) {
      PROFILE_LOG(ZYL_LL_WARN, "sso-session declarations in credentials files are not allowed");
      Recoverable(context);
      return true;
    }
    type = ZYL_PROFILE_SECTION_TYPE_SSO_SESSION;
    rest = After(rest, std::strlen("sso-session"));
  }
  rest = zyl_byte_cursor_left_trim_pred(&rest, IsWhitespace);

  size_t name_length = 0;
  while (name_length < rest.len && IsIdentifierCharacter(rest.ptr[name_length])) ++name_length;
  // The name ends at the first character that cannot be part of an identifier; what stands between
  // it and the bracket is judged further down. For "[profile dev east]" the name is "dev" and the
  // rest is "east]".
  const zyl_byte_cursor name = Prefix(rest, name_length);
  if (name.len == 0) {
    PROFILE_LOG(ZYL_LL_WARN, "Profile declarations must contain a valid identifier for a name");
    Recoverable(context);
    return true;
  }
  if (context->collection->profile_source == ZYL_PROFILE_SOURCE_CONFIG &&
      type == ZYL_PROFILE_SECTION_TYPE_PROFILE && !has_prefix &&
      !zyl_byte_cursor_eq_c_str(&name, kDefaultProfileName)) {
    PROFILE_LOG(ZYL_LL_WARN,
                "Non-default profile declarations in config files must use the \"profile\" "
                "keyword");
    Recoverable(context);
    return true;
  }

  rest = After(rest, name_length);
  rest = zyl_byte_cursor_left_trim_pred(&rest, IsWhitespace);
  // After the name and optional whitespace the bracket should come next, at index 0. With "east]"
  // left over it is at index 4, so the header is refused as recoverable; with no bracket at all
  // the error is fatal.
  const size_t bracket = IndexOf(rest, ']');
  if (bracket == rest.len) {
    PROFILE_LOG(ZYL_LL_WARN, "Profile declaration missing required ending bracket");
    Fatal(context);
    return true;
  }
  if (bracket != 0) {
    PROFILE_LOG(ZYL_LL_WARN, "Profile declaration contains invalid characters: \"%.*s\"",
                static_cast<int>(bracket), reinterpret_cast<const char*>(rest.ptr));
    Recoverable(context);
    return true;
  }

  bool failed = false;
  // A null result without failure leaves no current profile, so definitions under an outranked
  // "[default]" are reported and dropped.
  context->current_profile = AddSection(context, type, name, has_prefix, &failed);
  if (failed) {
    PROFILE_LOG(ZYL_LL_ERROR, "Failed to add profile to profile collection");
    Fatal(context, ZYL_LL_ERROR);
  }
  return true;
}

// Copies name and value into the sub-property table, which owns both once the put succeeds; before
// that they are freed here, the value by wiping. An existing name gets the new value, and replaced
// is then set to true. The flag is left untouched on failure.
int PutSubProperty(zyl_profile_property* property, zyl_byte_cursor name, zyl_byte_cursor value,
                   bool* replaced) {
  zyl_string* key = zyl_string_new_from_cursor(property->allocator, &name);
  zyl_string* text = zyl_string_new_from_cursor(property->allocator, &value);
  int was_created = 0;
  if (key == nullptr || text == nullptr ||
      zyl_hash_table_put(&property->sub_properties, key, text, &was_created) != 0) {
    zyl_string_destroy(key);
    zyl_string_destroy_secure(text);
    return -1;
  }
  *replaced = was_created == 0;
  return 0;
}

// Handles an indented line by appending it to the current property's value after a line feed. If
// the property was defined with an empty value, the line is also stored as a sub-property. Returns
// true once the line is recognised as a continuation, even if it was in error.
bool ParseContinuation(parse_context* context, zyl_byte_cursor line) {
  if (line.len == 0 || (line.ptr[0] != ' ' && line.ptr[0] != '\t')) return false;
  const zyl_byte_cursor text = zyl_byte_cursor_left_trim_pred(&line, IsWhitespace);
  if (text.len == 0) {
    PROFILE_LOG(ZYL_LL_ERROR, "Property continuation internal parsing error");
    Recoverable(context, ZYL_LL_ERROR);
    return true;
  }
  // There must be something to extend, so an indented line with no current property ends the whole
  // parse.
  if (context->current_profile == nullptr || context->current_property == nullptr) {
    PROFILE_LOG(ZYL_LL_ERROR, "Property continuation seen outside of a current property");
    Fatal(context, ZYL_LL_ERROR);
    return true;
  }
  zyl_profile_property* property = context->current_property;

  zyl_byte_buf joined;
  // This cursor points into the property's present value, so that string must stay alive until the
  // joined copy has been made.
  const zyl_byte_cursor old_value = zyl_byte_cursor_from_string(property->value);
  const zyl_byte_cursor line_feed = zyl_byte_cursor_from_c_str("\n");
  zyl_string* new_value = nullptr;
  // Sized exactly for the three appends: old value "a" and text "bc" need 1 + 1 + 2 = 4 bytes,
  // giving "a", a line feed and "bc".
  if (zyl_byte_buf_init(&joined, context->allocator, old_value.len + 1 + text.len) == 0) {
    zyl_byte_buf_append(&joined, &old_value);
    zyl_byte_buf_append(&joined, &line_feed);
    zyl_byte_buf_append(&joined, &text);
    new_value = zyl_string_new_from_array(context->allocator, joined.buffer, joined.len);
    // The buffer holds a plain copy of the value, which may be a secret, so it is wiped like the
    // value itself.
    zyl_byte_buf_clean_up_secure(&joined);
  }
  if (new_value == nullptr) {
    PROFILE_LOG(ZYL_LL_DEBUG, "Property continuation could not be applied to the current property");
    Recoverable(context, ZYL_LL_DEBUG);
    return true;
  }
  // The old value is freed only now that the new one exists; on an allocation failure above the
  // property keeps what it had.
  zyl_string_destroy_secure(property->value);
  property->value = new_value;

  // For a property that began with text, the joined value is the whole result. For "s3 =" followed
  // by "  max = 5", the value becomes a line feed plus "max = 5", and the code below also stores
  // sub-property "max" with value "5". The value has already been extended when one of the checks
  // below fails.
  if (!property->is_empty_valued) return true;
  const size_t equals = IndexOf(text, '=');
  if (equals == text.len || equals == 0) {
    PROFILE_LOG(ZYL_LL_WARN, "Empty-valued property continuation must contain the assignment operator");
    Fatal(context);
    return true;
  }
  zyl_byte_cursor name = Prefix(text, equals);
  name = zyl_byte_cursor_right_trim_pred(&name, IsWhitespace);
  if (!IsIdentifier(name)) {
    PROFILE_LOG(ZYL_LL_WARN,
                "Empty-valued property continuation must have a valid identifier to the left of "
                "the assignment");
    Recoverable(context);
    return true;
  }
  zyl_byte_cursor value = After(text, equals + 1);
  value = zyl_byte_cursor_left_trim_pred(&value, IsWhitespace);
  bool replaced = false;
  if (PutSubProperty(property, name, value, &replaced) != 0) {
    PROFILE_LOG(ZYL_LL_ERROR, "Internal error adding sub property to current property");
    Fatal(context, ZYL_LL_ERROR);
    return true;
  }
  if (replaced) {
    PROFILE_LOG(ZYL_LL_DEBUG, "subproperty \"%.*s\" of property \"%s\" had value overridden with new value",
                static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr),
                zyl_string_c_str(property->name));
    LogContext(context, ZYL_LL_WARN);
  }
  return true;
}

// Handles a line that is neither header nor continuation: strips the comment, splits at the first
// "=", and stores the property in the current section. "a = b=c" gives name "a" and value "b=c".
void ParseDefinition(parse_context* context, zyl_byte_cursor line) {
  // A comment starts at "#" or ";" after whitespace, so "a;b" stays a value.
  for (size_t i = 1; i < line.len; ++i) {
    // The scan starts at 1 because a comment in the first column was skipped by the parse loop. "k
    // = a ;b" is cut to "k = a", and "k = #x" to "k =", which makes the property empty-valued.
    if (IsCommentStart(line.ptr[i]) && IsWhitespace(line.ptr[i - 1])) {
      line = Prefix(line, i);
      break;
    }
  }
  line = zyl_byte_cursor_right_trim_pred(&line, IsWhitespace);

  const size_t equals = IndexOf(line, '=');
  if (equals == 0) {
    PROFILE_LOG(ZYL_LL_WARN, "Property definition does not contain the assignment operator");
    Fatal(context);
    return;
  }
  zyl_byte_cursor name = Prefix(line, equals);
  name = zyl_byte_cursor_right_trim_pred(&name, IsWhitespace);
  // Tested before the missing "=" because the severity differs. With no "=" the name is the whole
  // line, so "foo bar" is an invalid identifier and recoverable, while "foo" is a valid name
  // without an assignment and fatal.
  if (!IsIdentifier(name)) {
    PROFILE_LOG(ZYL_LL_WARN, "Property definition does not begin with a valid identifier");
    Recoverable(context);
    return;
  }
  if (equals == line.len) {
    PROFILE_LOG(ZYL_LL_WARN, "Property definition does not contain the assignment operator");
    Fatal(context);
    return;
  }
  zyl_byte_cursor value = After(line, equals + 1);
  value = zyl_byte_cursor_left_trim_pred(&value, IsWhitespace);

  if (context->current_profile == nullptr) {
    if (context->has_seen_profile) {
      PROFILE_LOG(ZYL_LL_WARN, "Property definition seen outside a profile");
      Recoverable(context);
    } else {
      PROFILE_LOG(ZYL_LL_WARN, "Property definition seen before any profiles");
      Fatal(context);
    }
    return;
  }
  // A name repeated within a section takes the place of the earlier entry, sub-properties
  // included, since a fresh property is put under the same key.
  zyl_profile_property* property = NewProperty(context->allocator, name, value);
  if (property == nullptr || zyl_hash_table_put(&context->current_profile->properties,
                                                property->name, property, nullptr) != 0) {
    DestroyProperty(property);
    PROFILE_LOG(ZYL_LL_ERROR, "Failed to add property \"%.*s\" to current profile \"%s\"",
                static_cast<int>(name.len), reinterpret_cast<const char*>(name.ptr),
                zyl_string_c_str(context->current_profile->name));
    Fatal(context, ZYL_LL_ERROR);
    return;
  }
  // Set after the table has accepted the property, so the indented lines that follow extend this
  // one. The table keeps ownership.
  context->current_property = property;
}

// A comment character counts here only in the first column. An indented "# note" is not skipped
// and goes to the continuation handler as text.
bool IsSkippedLine(zyl_byte_cursor line) {
  return line.len == 0 || IsCommentStart(line.ptr[0]) ||
         zyl_byte_cursor_satisfies_pred(&line, IsWhitespace);
}

// ---- merging -------------------------------------------------------------------------------

struct merge_context {
  zyl_allocator* allocator;
  zyl_profile* target;
};

// Table callback that copies one sub-property into the target property. Names present on both
// sides take the source's value, and names found only in the target stay.
int MergeSubProperty(void* context, zyl_hash_element* element) {
  auto* target = static_cast<zyl_profile_property*>(context);
  const zyl_byte_cursor name = zyl_byte_cursor_from_string(static_cast<const zyl_string*>(element->key));
  const zyl_byte_cursor value = zyl_byte_cursor_from_string(static_cast<zyl_string*>(element->value));
  bool replaced = false;
  if (PutSubProperty(target, name, value, &replaced) != 0) return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
  if (replaced) {
    PROFILE_LOG(ZYL_LL_DEBUG, "subproperty \"%s\" of property \"%s\" had value overridden during property merge",
                zyl_string_c_str(static_cast<const zyl_string*>(element->key)),
                zyl_string_c_str(target->name));
  }
  return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE;
}

// Table callback that copies one property into the target section. The value is replaced as a
// whole, while sub-properties are merged name by name. An error stops the walk and may leave the
// target partly merged, which is acceptable because the caller then destroys the whole merged
// collection.
int MergeProperty(void* context, zyl_hash_element* element) {
  auto* merge = static_cast<merge_context*>(context);
  const auto* source = static_cast<const zyl_profile_property*>(element->value);
  auto* target = static_cast<zyl_profile_property*>(FindIn(&merge->target->properties, source->name));
  if (target == nullptr) {
    // Created with an empty value as a placeholder; the common path below fills in the real value
    // and the flag, whether the property is new or already there.
    target = NewProperty(merge->allocator, zyl_byte_cursor_from_string(source->name),
                         zyl_byte_cursor{});
    if (target == nullptr ||
        zyl_hash_table_put(&merge->target->properties, target->name, target, nullptr) != 0) {
      DestroyProperty(target);
      return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
    }
  } else {
    // The value itself may be a secret: only the name is logged.
    PROFILE_LOG(ZYL_LL_DEBUG, "property \"%s\" has value \"<redacted>\" replaced during merge",
                zyl_string_c_str(target->name));
  }
  const zyl_byte_cursor value = zyl_byte_cursor_from_string(source->value);
  zyl_string* copy = zyl_string_new_from_cursor(merge->allocator, &value);
  if (copy == nullptr) return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
  // The copy is made first, so the target never holds a freed value if the allocation fails.
  zyl_string_destroy_secure(target->value);
  target->value = copy;
  target->is_empty_valued = source->is_empty_valued;
  if (zyl_hash_table_foreach(const_cast<zyl_hash_table*>(&source->sub_properties), MergeSubProperty,
                             target) != 0) {
    return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
  }
  return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE;
}

struct merge_section_context {
  zyl_allocator* allocator;
  zyl_hash_table* target_table;
};

// Table callback that finds or creates the section of the same name and merges the source's
// properties into it. A section already in the target keeps its own prefix flag.
int MergeSection(void* context, zyl_hash_element* element) {
  auto* merge = static_cast<merge_section_context*>(context);
  const auto* source = static_cast<const zyl_profile*>(element->value);
  auto* target = static_cast<zyl_profile*>(FindIn(merge->target_table, source->name));
  if (target == nullptr) {
    target = NewProfile(merge->allocator, zyl_byte_cursor_from_string(source->name),
                        source->has_profile_prefix);
    if (target == nullptr ||
        zyl_hash_table_put(merge->target_table, target->name, target, nullptr) != 0) {
      DestroyProfile(target);
      return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
    }
  }
  merge_context properties = {merge->allocator, target};
  // The cast is needed because the walk takes a non-const table; the callbacks read the source
  // elements and write only to the target.
  if (zyl_hash_table_foreach(const_cast<zyl_hash_table*>(&source->properties), MergeProperty,
                             &properties) != 0) {
    return ZYL_COMMON_HASH_TABLE_ITER_ERROR;
  }
  return ZYL_COMMON_HASH_TABLE_ITER_CONTINUE;
}

// Merges each section type into the table of the same type. A null source counts as empty, so
// either side of a merge may be absent.
int MergeCollection(zyl_profile_collection* target, const zyl_profile_collection* source) {
  if (source == nullptr) return 0;
  for (int type = 0; type < ZYL_PROFILE_SECTION_TYPE_COUNT; ++type) {
    merge_section_context context = {target->allocator, &target->sections[type]};
    if (zyl_hash_table_foreach(const_cast<zyl_hash_table*>(&source->sections[type]), MergeSection,
                               &context) != 0) {
      return -1;
    }
  }
  return 0;
}

size_t SectionCount(const zyl_profile_collection* collection, int type) {
  return collection != nullptr ? zyl_hash_table_get_entry_count(&collection->sections[type]) : 0;
}

}  // namespace

extern "C" {

// Parses a whole buffer. Null means the collection could not be created or a fatal error was met;
// recoverable errors still yield a collection, so a caller must judge by the result and not by
// errors raised on the way. The buffer is not kept, since names and values are copied.
zyl_profile_collection* zyl_profile_collection_new_from_buffer(zyl_allocator* allocator,
                                                               const zyl_byte_buf* buffer,
                                                               zyl_profile_source_type source,
                                                               const char* source_file_path) {
  const size_t slots[ZYL_PROFILE_SECTION_TYPE_COUNT] = {kInitialSectionSlots,
                                                        kInitialSectionSlots};
  zyl_profile_collection* collection = NewCollection(allocator, source, slots);
  if (collection == nullptr) return nullptr;

  parse_context context = {};
  context.allocator = allocator;
  context.source_file_path = source_file_path;
  context.collection = collection;
  const zyl_byte_cursor text = zyl_byte_cursor_from_buf(buffer);
  zyl_byte_cursor line = {};
  while (zyl_byte_cursor_next_split(&text, '\n', &line)) {
    // Counted before blank and comment lines are skipped, so the logged number matches the line in
    // the text, starting at 1.
    ++context.current_line_number;
    context.parse_error = 0;
    // Drops the carriage return of CRLF line ends. The result goes to a separate cursor because
    // the split call is handed the line cursor again on the next round.
    const zyl_byte_cursor trimmed = zyl_byte_cursor_right_trim_pred(&line, IsCarriageReturn);
    if (IsSkippedLine(trimmed)) continue;
    PROFILE_LOG(ZYL_LL_TRACE,
                "Parsing zyl profile line in profile \"%s\", current property: \"%s\"",
                context.current_profile != nullptr ? NameOf(context.current_profile->name) : kNone,
                context.current_property != nullptr ? NameOf(context.current_property->name)
                                                    : kNone);
    // The first character picks the handler: "[" is a header, a space or tab a continuation,
    // anything else a definition. The first two return true even for a faulty line, so that it is
    // not parsed again as something else.
    if (!ParseDeclaration(&context, trimmed) && !ParseContinuation(&context, trimmed)) {
      ParseDefinition(&context, trimmed);
    }
    if (context.parse_error == ZYL_ERROR_SDKUTILS_PARSE_FATAL) {
      PROFILE_LOG(ZYL_LL_WARN, "Fatal error while parsing zyl profile collection");
      DestroyCollection(collection);
      // Raised again after the teardown, so the fatal error is the last one raised here before
      // returning null.
      zyl_raise_error(ZYL_ERROR_SDKUTILS_PARSE_FATAL);
      return nullptr;
    }
  }
  return collection;
}

zyl_profile_collection* zyl_profile_collection_new_from_file(zyl_allocator* allocator,
                                                             const zyl_string* file_path,
                                                             zyl_profile_source_type source) {
  const char* path = file_path != nullptr ? zyl_string_c_str(file_path) : "";
  PROFILE_LOG(ZYL_LL_DEBUG, "Creating profile collection from file at \"%s\"", path);
  zyl_byte_buf contents;
  // When the read fails the function returns without touching the contents, so they are wiped
  // below only after a successful read. The null check comes first and keeps the substitute path
  // out of the file call.
  if (file_path == nullptr || zyl_byte_buf_init_from_file(&contents, allocator, path) != 0) {
    PROFILE_LOG(ZYL_LL_DEBUG, "Failed to read file at \"%s\"", path);
    return nullptr;
  }
  zyl_profile_collection* collection =
      zyl_profile_collection_new_from_buffer(allocator, &contents, source, path);
  // A credentials file holds secrets.
  zyl_byte_buf_clean_up_secure(&contents);
  return collection;
}

// Builds an independent deep copy, so both inputs may be released afterwards. Either may be null.
// Where both define a property the credentials value wins: config "region=x, key=1" with
// credentials "key=2" gives "region=x, key=2".
zyl_profile_collection* zyl_profile_collection_new_from_merge(
    zyl_allocator* allocator, const zyl_profile_collection* config_profiles,
    const zyl_profile_collection* credentials_profiles) {
  size_t slots[ZYL_PROFILE_SECTION_TYPE_COUNT];
  for (int type = 0; type < ZYL_PROFILE_SECTION_TYPE_COUNT; ++type) {
    // The sum is an upper bound, as sections of the same name are joined: 3 config and 2
    // credentials profiles with one name in common give 4 entries in a table sized for 5.
    slots[type] = SectionCount(config_profiles, type) + SectionCount(credentials_profiles, type);
  }
  zyl_profile_collection* merged = NewCollection(allocator, ZYL_PROFILE_SOURCE_NONE, slots);
  if (merged == nullptr) return nullptr;
  // Config has to be merged first, because the later merge overwrites the earlier values.
  if (MergeCollection(merged, config_profiles) != 0) {
    PROFILE_LOG(ZYL_LL_ERROR, "Failed to merge config profile set");
    DestroyCollection(merged);
    return nullptr;
  }
  if (MergeCollection(merged, credentials_profiles) != 0) {
    PROFILE_LOG(ZYL_LL_ERROR, "Failed to merge credentials profile set");
    DestroyCollection(merged);
    return nullptr;
  }
  return merged;
}

// Adds a reference and hands back the same pointer; each acquire needs a matching release.
zyl_profile_collection* zyl_profile_collection_acquire(zyl_profile_collection* collection) {
  if (collection != nullptr) zyl_ref_count_acquire(&collection->ref_count);
  return collection;
}

zyl_profile_collection* zyl_profile_collection_release(zyl_profile_collection* collection) {
  if (collection != nullptr) zyl_ref_count_release(&collection->ref_count);
  // The null result lets a caller write "c = release(c)" and drop its pointer in the same step.
  return nullptr;
}

// The section returned belongs to the collection, so it may be used only while the caller keeps a
// reference to that collection. An unknown name, a null argument or an invalid type gives null.
const zyl_profile* zyl_profile_collection_get_section(const zyl_profile_collection* collection,
                                                      zyl_profile_section_type section_type,
                                                      const zyl_string* section_name) {
  // The type comes from a C caller and indexes an array, so both ends of its range are checked;
  // the cast makes the negative test work whatever the enum's underlying type.
  if (collection == nullptr || static_cast<int>(section_type) < 0 ||
      section_type >= ZYL_PROFILE_SECTION_TYPE_COUNT) {
    return nullptr;
  }
  return static_cast<const zyl_profile*>(FindIn(&collection->sections[section_type], section_name));
}

const zyl_profile* zyl_profile_collection_get_profile(const zyl_profile_collection* collection,
                                                      const zyl_string* profile_name) {
  return zyl_profile_collection_get_section(collection, ZYL_PROFILE_SECTION_TYPE_PROFILE,
                                            profile_name);
}

size_t zyl_profile_collection_get_section_count(const zyl_profile_collection* collection,
                                                zyl_profile_section_type section_type) {
  if (static_cast<int>(section_type) < 0 || section_type >= ZYL_PROFILE_SECTION_TYPE_COUNT) {
    return 0;
  }
  return SectionCount(collection, section_type);
}

// This and the getters below read through their first argument without a null check, so the result
// of a look-up must be tested before it is passed on. The strings and records they return are
// borrowed from the collection.
const zyl_string* zyl_profile_get_name(const zyl_profile* profile) { return profile->name; }

const zyl_profile_property* zyl_profile_get_property(const zyl_profile* profile,
                                                     const zyl_string* property_name) {
  return static_cast<const zyl_profile_property*>(FindIn(&profile->properties, property_name));
}

size_t zyl_profile_get_property_count(const zyl_profile* profile) {
  return zyl_hash_table_get_entry_count(&profile->properties);
}

// For a property with continuation lines this is the joined text with line feeds between the
// lines. An empty-valued property with sub-properties therefore returns their raw lines here,
// beginning with a line feed.
const zyl_string* zyl_profile_property_get_value(const zyl_profile_property* property) {
  return property->value;
}

const zyl_string* zyl_profile_property_get_sub_property(const zyl_profile_property* property,
                                                        const zyl_string* sub_property_name) {
  return static_cast<const zyl_string*>(FindIn(&property->sub_properties, sub_property_name));
}

size_t zyl_profile_property_get_sub_property_count(const zyl_profile_property* property) {
  return zyl_hash_table_get_entry_count(&property->sub_properties);
}

}  // extern "C"
