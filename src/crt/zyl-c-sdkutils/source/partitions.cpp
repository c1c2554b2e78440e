/*
 * Turns a partitions JSON document into a table from partition ids and region names to outputs
 * text, and answers region lookups from it. Parsing enters each partition under its id, then its
 * regions, whose own members override the partition's outputs. Entry names point into the JSON
 * tree and entry texts into a list, so the config keeps both until its last reference is released.
 * A lookup tries the exact name first, then the partition guessed from the shape of the region
 * name, then "zyl".
 */
#include <zyl/common/allocator.h>
#include <zyl/common/json.h>
#include <zyl/common/string.h>
#include <zyl/sdkutils/partitions.h>
#include <zyl/sdkutils/sdkutils.h>

#include "endpoints_types_impl.h"

#include <cstring>

#define PARTITIONS_LOG(...) ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_PARTITIONS_PARSING, __VA_ARGS__)

namespace {

int PartitionsParseFailed() { return zyl_raise_error(ZYL_ERROR_SDKUTILS_PARTITIONS_PARSE_FAILED); }

// Yields null both for a missing member and for a parent that is not an object, so callers need a
// single check.
zyl_json_value* PartitionMember(const zyl_json_value* object, const char* key) {
  if (!zyl_json_value_is_object(object)) return nullptr;
  return zyl_json_value_get_from_object(object, zyl_byte_cursor_from_c_str(key));
}

// Frees the entry alone: its name belongs to the JSON tree and its text to the config's list,
// where other entries may share it.
void PartitionInfoDestroy(void* value) {
  auto* info = static_cast<zyl_partition_info*>(value);
  zyl_mem_release(info->allocator, info);
}

// The table keeps every text; entries only point at them.
zyl_string* KeepText(zyl_partitions_config* config, zyl_string* text) {
  // Takes over `text` in either case: it is listed, or destroyed when the list can't grow. Null
  // passes straight through, so the conversion call can be nested in the argument and one null
  // test covers both failures.
  if (text != nullptr && zyl_array_list_push_back(&config->texts, &text) != 0) {
    zyl_string_destroy(text);
    return nullptr;
  }
  return text;
}

// The hash key is the address of the entry's own `name`, so the key lives exactly as long as the
// entry. When the put fails the entry is freed here, but the text stays with the config's list.
int AddInfo(zyl_partitions_config* config, zyl_byte_cursor name, zyl_string* text) {
  auto* info = static_cast<zyl_partition_info*>(
      zyl_mem_calloc(config->allocator, 1, sizeof(zyl_partition_info)));
  info->allocator = config->allocator;
  info->name = name;
  info->info = text;
  if (zyl_hash_table_put(&config->region_to_partition_info, &info->name, info, nullptr) != 0) {
    PartitionInfoDestroy(info);
    PARTITIONS_LOG("Failed to add partition info.");
    return PartitionsParseFailed();
  }
  return 0;
}

// Frees the working copy on every return path of the overlay, including the failures.
struct PartitionsJsonHolder {
  zyl_json_value* value;
  ~PartitionsJsonHolder() { zyl_json_value_destroy(value); }
};

// The partition's outputs with the region's own members laid over them.
zyl_string* RegionText(zyl_partitions_config* config, const zyl_json_value* outputs,
                       const zyl_json_value* region, zyl_string* partition_text) {
  // A region that has nothing but a "description" needs no text of its own, so the search stops at
  // the first other member.
  bool has_overrides = false;
  if (zyl_json_value_is_object(region)) {
    zyl_json_const_iterate_object(
        region,
        [](const zyl_byte_cursor* key, const zyl_json_value*, bool* out_continue, void* user) {
          if (!zyl_byte_cursor_eq_c_str(key, "description")) {
            *static_cast<bool*>(user) = true;
            *out_continue = false;
          }
          return 0;
        },
        &has_overrides);
  }
  if (!has_overrides) return partition_text;

  // The overlay works on a duplicate because the same outputs node serves every region of the
  // partition; editing it in place would carry one region's overrides into the next. For example,
  // outputs {"a":1,"b":2} with region {"description":"x","b":3} give {"a":1,"b":3}.
  PartitionsJsonHolder copy{zyl_json_value_duplicate(outputs)};
  if (copy.value == nullptr) return nullptr;
  struct Overlay {
    zyl_json_value* copy;
    bool failed;
  } overlay{copy.value, false};
  zyl_json_const_iterate_object(
      region,
      [](const zyl_byte_cursor* key, const zyl_json_value* value, bool* out_continue,
         void* user) {
        auto* state = static_cast<Overlay*>(user);
        if (zyl_byte_cursor_eq_c_str(key, "description")) return 0;
        // The old member is removed first so that the copy ends up with one value per key.
        if (zyl_json_value_has_key(state->copy, *key) &&
            zyl_json_value_remove_from_object(state->copy, *key) != 0) {
          PARTITIONS_LOG("Failed to remove previous partition value.");
          state->failed = true;
        } else {
          zyl_json_value* replacement = zyl_json_value_duplicate(value);
          if (replacement == nullptr ||
              zyl_json_value_add_to_object(state->copy, *key, replacement) != 0) {
            // The copy owns the duplicate only after a successful add, so until then it has to be
            // freed here.
            zyl_json_value_destroy(replacement);
            PARTITIONS_LOG("Failed to overwrite partition data.");
            state->failed = true;
          }
        }
        *out_continue = !state->failed;
        return 0;
      },
      &overlay);
  // The callback reports trouble through this flag and returns 0 throughout, so the flag, not the
  // iteration's result, decides.
  if (overlay.failed) return nullptr;
  return KeepText(config, zyl_endpoints_json_to_string(config->allocator, copy.value));
}

// Enters the partition under its id before looking at regions, which makes the id itself a valid
// lookup key and the target of the fallback mapping. The id and outputs are required; a partition
// without "regions" is complete after the first entry.
int ParsePartition(zyl_partitions_config* config, const zyl_json_value* partition) {
  zyl_byte_cursor id{};
  const zyl_json_value* id_node = PartitionMember(partition, "id");
  if (id_node == nullptr || zyl_json_value_get_string(id_node, &id) != 0) {
    PARTITIONS_LOG("Failed to extract id of partition.");
    return PartitionsParseFailed();
  }
  const zyl_json_value* outputs = PartitionMember(partition, "outputs");
  if (outputs == nullptr) {
    PARTITIONS_LOG("Failed to extract outputs of partition.");
    return PartitionsParseFailed();
  }
  zyl_string* text = KeepText(config, zyl_endpoints_json_to_string(config->allocator, outputs));
  if (text == nullptr || AddInfo(config, id, text) != 0) return PartitionsParseFailed();

  const zyl_json_value* regions = PartitionMember(partition, "regions");
  if (regions == nullptr) return 0;
  // The iteration callback can't capture variables, so everything it needs travels through the
  // `user` pointer.
  struct RegionWalk {
    zyl_partitions_config* config;
    const zyl_json_value* outputs;
    zyl_string* text;
  } walk{config, outputs, text};
  const int result = zyl_json_const_iterate_object(
      regions,
      [](const zyl_byte_cursor* name, const zyl_json_value* region, bool*, void* user) {
        auto* state = static_cast<RegionWalk*>(user);
        zyl_string* region_text = RegionText(state->config, state->outputs, region, state->text);
        // A nonzero return makes the walk fail, which discards the whole config rather than just
        // this region.
        if (region_text == nullptr) return -1;
        return AddInfo(state->config, *name, region_text);
      },
      &walk);
  if (result != 0) {
    PARTITIONS_LOG("Failed to parse regions.");
    return PartitionsParseFailed();
  }
  return 0;
}

// Also runs on a config whose parsing stopped halfway. The zeroed allocation leaves `p_impl` null
// if the table was never set up. The table goes first, because its keys point into the JSON tree
// and its entries at the texts freed after it.
void ConfigDestroy(void* object) {
  auto* config = static_cast<zyl_partitions_config*>(object);
  if (config->region_to_partition_info.p_impl != nullptr) {
    zyl_hash_table_clean_up(&config->region_to_partition_info);
  }
  for (size_t i = 0; i < zyl_array_list_length(&config->texts); ++i) {
    zyl_string* text = nullptr;
    zyl_array_list_get_at(&config->texts, &text, i);
    zyl_string_destroy(text);
  }
  zyl_array_list_clean_up(&config->texts);
  zyl_json_value_destroy(config->json_root);
  zyl_mem_release(config->allocator, config);
}

// Frees nothing on failure: whatever was built stays in the config for the caller to destroy. The
// JSON tree is kept after parsing because ids and region names remain cursors into it.
int ParseConfig(zyl_partitions_config* config, zyl_byte_cursor json) {
  if (zyl_hash_table_init(&config->region_to_partition_info, config->allocator, 20,
                          zyl_hash_byte_cursor_ptr, zyl_endpoints_byte_cursor_eq, nullptr,
                          PartitionInfoDestroy) != 0) {
    PARTITIONS_LOG("Failed to init partition info map.");
    return PartitionsParseFailed();
  }
  config->json_root = zyl_json_value_new_from_string(config->allocator, json);
  if (config->json_root == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_PARSING, "Failed to parse provided string as json.");
    return PartitionsParseFailed();
  }
  // The version has to be present as a string, but its value is not compared with anything. Its
  // absence raises the unsupported error, unlike the other failures, which raise the parse error.
  zyl_byte_cursor version{};
  const zyl_json_value* version_node = PartitionMember(config->json_root, "version");
  if (version_node == nullptr || zyl_json_value_get_string(version_node, &version) != 0) {
    PARTITIONS_LOG("Failed to extract version.");
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_PARTITIONS_UNSUPPORTED);
  }
  const zyl_json_value* partitions = PartitionMember(config->json_root, "partitions");
  // A missing "partitions" member is given the same -1 as a failed walk so that both share one
  // error path.
  const int result =
      partitions == nullptr
          ? -1
          : zyl_json_const_iterate_array(
                partitions,
                [](size_t, const zyl_json_value* partition, bool*, void* user) {
                  return ParsePartition(static_cast<zyl_partitions_config*>(user), partition);
                },
                config);
  if (result != 0) {
    PARTITIONS_LOG("Failed to parse partitions.");
    return PartitionsParseFailed();
  }
  return 0;
}

// One "<prefix><up to 30 characters without a dash>-<number>" shape, as the region patterns are
// written: the number has one to three digits, must not be zero and must fit a byte; anything
// after it is ignored.
bool MatchesTail(const char* text) {
  // "east-1" matches with the middle "east" and the number 1. "east-300" fails the byte limit, and
  // "gov-west-1" fails because "w" follows the first dash where a digit is needed. In "east-1234"
  // only "123" is read, so it matches.
  size_t middle = 0;
  while (text[middle] != '\0' && text[middle] != '-' && middle < 30) ++middle;
  if (middle == 0 || text[middle] != '-') return false;
  const char* digits = text + middle + 1;
  unsigned value = 0;
  size_t count = 0;
  while (count < 3 && digits[count] >= '0' && digits[count] <= '9') {
    value = value * 10 + static_cast<unsigned>(digits[count] - '0');
    ++count;
  }
  return count > 0 && value != 0 && value <= 255;
}

bool MatchesPrefixed(const char* text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  return std::strncmp(text, prefix, length) == 0 && MatchesTail(text + length);
}

// A two-character (or shorter) country code, a dash and the common tail.
bool MatchesCountryShape(const char* text, char country[3]) {
  // `country` is filled as soon as the dash is found, even if the tail then fails, so callers may
  // use it only after a true result. At most two characters are copied, leaving room for the
  // terminator.
  size_t code = 0;
  while (code < 2 && text[code] != '\0' && text[code] != '-') ++code;
  if (code == 0 || text[code] != '-') return false;
  std::memcpy(country, text, code);
  country[code] = '\0';
  return MatchesTail(text + code + 1);
}

}  // namespace

extern "C" {

zyl_partitions_config* zyl_partitions_config_new_from_string(zyl_allocator* allocator,
                                                             zyl_byte_cursor json) {
  auto* config = static_cast<zyl_partitions_config*>(
      zyl_mem_calloc(allocator, 1, sizeof(zyl_partitions_config)));
  config->allocator = allocator;
  // The reference count and text list are set up before parsing, since the destroy function walks
  // the list even when parsing fails at its first step.
  zyl_ref_count_init(&config->ref_count, config, ConfigDestroy);
  zyl_array_list_init_dynamic(&config->texts, allocator, 16, sizeof(zyl_string*));
  if (ParseConfig(config, json) != 0) {
    // The error is saved and raised again because logging and clean-up run in between and could
    // replace it.
    const int error = zyl_last_error();
    PARTITIONS_LOG("Failed to init partition info from json.");
    // Destroyed directly rather than released, as no one else can hold a reference yet.
    ConfigDestroy(config);
    zyl_raise_error(error);
    return nullptr;
  }
  return config;
}

zyl_partitions_config* zyl_partitions_config_acquire(zyl_partitions_config* config) {
  if (config != nullptr) zyl_ref_count_acquire(&config->ref_count);
  return config;
}

// The null result lets a caller release and clear its pointer in one assignment.
zyl_partitions_config* zyl_partitions_config_release(zyl_partitions_config* config) {
  if (config != nullptr) zyl_ref_count_release(&config->ref_count);
  return nullptr;
}

// The returned cursor points at text owned by the config, so it is valid only while the caller
// holds a reference. `out_info` is left untouched on failure.
int zyl_partitions_config_lookup(const zyl_partitions_config* config, zyl_byte_cursor region,
                                 zyl_byte_cursor* out_info) {
  zyl_hash_element* element = nullptr;
  zyl_hash_table_find(&config->region_to_partition_info, &region, &element);
  zyl_byte_cursor key = region;
  if (element == nullptr) {
    // A region absent from the table still resolves if its shape is known: an unlisted "cn-x-1" is
    // looked up as "zyl-cn". An unrecognised shape falls back to "zyl". The log text names the
    // last key tried, not the region asked for.
    key = zyl_endpoints_map_region_to_partition(region);
    if (key.len == 0) key = zyl_byte_cursor_from_c_str("zyl");
    zyl_hash_table_find(&config->region_to_partition_info, &key, &element);
  }
  if (element == nullptr) {
    ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, "Failed to find partition info. %.*s",
                   static_cast<int>(key.len), reinterpret_cast<const char*>(key.ptr));
    return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED);
  }
  *out_info = zyl_byte_cursor_from_string(static_cast<zyl_partition_info*>(element->value)->info);
  return 0;
}

// Regions of 50 or more bytes are unmatched, which leaves space for the terminator the matchers
// rely on. An empty result means no pattern fits; other results point at string literals and need
// no freeing.
zyl_byte_cursor zyl_endpoints_map_region_to_partition(zyl_byte_cursor region) {
  if (region.len >= 50) return zyl_byte_cursor{};
  char text[50];
  if (region.len > 0) std::memcpy(text, region.ptr, region.len);
  text[region.len] = '\0';

  char country[3];
  // "us-west-2" splits into "us" and the tail "west-2", giving "zyl". "us-gov-west-1" fails this
  // shape, because its tail "gov-west-1" has no number after the first dash, and so reaches the
  // prefix table.
  if (MatchesCountryShape(text, country)) {
    static const char* const kMainCountries[] = {"us", "eu", "ap", "sa", "ca", "me", "af", "il"};
    for (const char* code : kMainCountries) {
      if (std::strcmp(country, code) == 0) return zyl_byte_cursor_from_c_str("zyl");
    }
    if (std::strcmp(country, "cn") == 0) return zyl_byte_cursor_from_c_str("zyl-cn");
  }
  static const struct {
    const char* prefix;
    const char* partition;
  } kPrefixed[] = {
      {"us-gov-", "zyl-us-gov"}, {"us-iso-", "zyl-iso"},     {"us-isob-", "zyl-iso-b"},
      {"eu-isoe-", "zyl-iso-e"}, {"us-isof-", "zyl-iso-f"},
  };
  // The order of the prefixes doesn't matter: each ends in a dash, so "us-iso-" can't match
  // "us-isob-east-1".
  for (const auto& pattern : kPrefixed) {
    if (MatchesPrefixed(text, pattern.prefix)) return zyl_byte_cursor_from_c_str(pattern.partition);
  }
  return zyl_byte_cursor{};
}

}  // extern "C"
