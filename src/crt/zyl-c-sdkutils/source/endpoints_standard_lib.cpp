/*
 * Implements the built-in functions that endpoint rules can call, such as attribute lookup,
 * substring, URL parsing and bucket name checks. Control enters at
 * zyl_endpoints_dispatch_standard_fn, which picks the implementation from a table by function
 * number. Each implementation first evaluates its arguments through ResolveArgs into a local Args,
 * then writes its answer into the caller's out value. Input that merely has no answer, such as a
 * text that does not parse as a URL, gives a none value and success, while a failed evaluation
 * gives an error that the dispatcher reports as a resolve failure.
 */
#include <zyl/common/allocator.h>
#include <zyl/common/json.h>
#include <zyl/common/string.h>
#include <zyl/common/uri.h>
#include <zyl/sdkutils/endpoints_util.h>
#include <zyl/sdkutils/partitions.h>
#include <zyl/sdkutils/resource_name.h>
#include <zyl/sdkutils/sdkutils.h>

#include "endpoints_types_impl.h"

#include <cstring>
#include <initializer_list>

#define RESOLVE_LOG(...) ZYL_LOGF_ERROR(ZYL_LS_SDKUTILS_ENDPOINTS_RESOLVE, __VA_ARGS__)

namespace {

int LibraryResolveFailed() { return zyl_raise_error(ZYL_ERROR_SDKUTILS_ENDPOINTS_RESOLVE_FAILED); }

// The evaluated arguments of one call, cleaned up when the call ends.
template <size_t N>
struct Args {
  // Zeroed up front because the destructor walks the whole array, including slots that were not
  // reached when an earlier argument failed.
  zyl_endpoints_value values[N] = {};
  ~Args() {
    for (auto& value : values) zyl_endpoints_value_clean_up(&value);
  }
  // The accessors read the union without looking at the type, so a slot may be read only after
  // ResolveArgs has succeeded with the matching kind. The cursor is a view into the argument and
  // must not be used once the Args is gone.
  zyl_byte_cursor Text(size_t i) const { return values[i].v.owning_cursor_string.cur; }
  bool Boolean(size_t i) const { return values[i].v.boolean; }
  double Number(size_t i) const { return values[i].v.number; }
};

// Exactly N arguments of the given kinds (ZYL_ENDPOINTS_VALUE_ANY takes every kind).
template <size_t N>
int ResolveArgs(zyl_allocator* allocator, zyl_endpoints_resolution_scope* scope,
                const zyl_array_list* argv, const zyl_endpoints_value_type (&kinds)[N],
                Args<N>* args, const char* failure) {
  // The count is compared first, so a call with too few or too many arguments evaluates none of
  // them. The loop then stops at the first failure, and what was already resolved stays in args
  // for the caller's destructor to release.
  bool ok = zyl_array_list_length(argv) == N;
  for (size_t i = 0; ok && i < N; ++i) {
    ok = zyl_endpoints_argv_expect(allocator, scope, argv, i, kinds[i], &args->values[i]) == 0;
  }
  if (!ok) {
    RESOLVE_LOG("%s", failure);
    return LibraryResolveFailed();
  }
  return 0;
}

void SetBoolean(zyl_endpoints_value* out, bool value) {
  out->type = ZYL_ENDPOINTS_VALUE_BOOLEAN;
  out->v.boolean = value;
}

// Copies the text, so the result stays valid after the Args or buffer it was taken from has been
// released.
void SetOwnedString(zyl_allocator* allocator, zyl_endpoints_value* out, zyl_byte_cursor text) {
  out->type = ZYL_ENDPOINTS_VALUE_STRING;
  out->v.owning_cursor_string = zyl_endpoints_owning_cursor_from_string(allocator, text);
}

void SetNone(zyl_endpoints_value* out) { out->type = ZYL_ENDPOINTS_VALUE_NONE; }

// The JSON object as an object value; the object is destroyed either way.
int SetObjectFromJson(zyl_allocator* allocator, zyl_json_value* object, zyl_endpoints_value* out,
                      const char* failure) {
  zyl_string* text = zyl_endpoints_json_to_string(allocator, object);
  zyl_json_value_destroy(object);
  if (text == nullptr) {
    RESOLVE_LOG("%s", failure);
    return LibraryResolveFailed();
  }
  out->type = ZYL_ENDPOINTS_VALUE_OBJECT;
  out->v.owning_cursor_object = zyl_endpoints_owning_cursor_create(text);
  return 0;
}

// Once the add succeeds the object owns the new value; if it fails, the value still belongs to
// this method and is destroyed here. The object is left alone on failure, so the caller must
// destroy it.
int AddString(zyl_allocator* allocator, zyl_json_value* object, const char* key,
              zyl_byte_cursor text) {
  zyl_json_value* value = zyl_json_value_new_string(allocator, text);
  if (value == nullptr) return -1;
  if (zyl_json_value_add_to_object(object, zyl_byte_cursor_from_c_str(key), value) != 0) {
    zyl_json_value_destroy(value);
    return -1;
  }
  return 0;
}

constexpr zyl_endpoints_value_type kAny = ZYL_ENDPOINTS_VALUE_ANY;
constexpr zyl_endpoints_value_type kString = ZYL_ENDPOINTS_VALUE_STRING;
constexpr zyl_endpoints_value_type kBoolean = ZYL_ENDPOINTS_VALUE_BOOLEAN;
constexpr zyl_endpoints_value_type kNumber = ZYL_ENDPOINTS_VALUE_NUMBER;

using StandardFn = int (*)(zyl_allocator*, const zyl_array_list*, zyl_endpoints_resolution_scope*,
                           zyl_endpoints_value*);

int IsSet(zyl_allocator* allocator, const zyl_array_list* argv,
          zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<1> args;
  if (ResolveArgs(allocator, scope, argv, {kAny}, &args, "Failed to resolve args for isSet.") != 0) {
    return -1;
  }
  // kAny lets a none argument through instead of failing it, which is what makes this test
  // possible. Only none counts as unset: an empty string or a false boolean gives true.
  SetBoolean(out, args.values[0].type != ZYL_ENDPOINTS_VALUE_NONE);
  return 0;
}

int Not(zyl_allocator* allocator, const zyl_array_list* argv, zyl_endpoints_resolution_scope* scope,
        zyl_endpoints_value* out) {
  Args<1> args;
  if (ResolveArgs(allocator, scope, argv, {kBoolean}, &args, "Failed to resolve args for not.") !=
      0) {
    return -1;
  }
  SetBoolean(out, !args.Boolean(0));
  return 0;
}

int GetAttr(zyl_allocator* allocator, const zyl_array_list* argv,
            zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<2> args;
  if (ResolveArgs(allocator, scope, argv, {kAny, kString}, &args,
                  "Failed to resolve args for get attr.") != 0) {
    return -1;
  }
  const zyl_endpoints_value& value = args.values[0];
  // The path text is handed to a different walker for each container kind. Other kinds, none
  // included, have nothing to walk into and are an error here, not a none result.
  if (value.type == ZYL_ENDPOINTS_VALUE_OBJECT) {
    if (zyl_endpoints_path_through_json(allocator, &value, args.Text(1), out) != 0) {
      RESOLVE_LOG("Failed to path through object.");
      return LibraryResolveFailed();
    }
  } else if (value.type == ZYL_ENDPOINTS_VALUE_ARRAY) {
    if (zyl_endpoints_path_through_array(allocator, scope, &value, args.Text(1), out) != 0) {
      RESOLVE_LOG("Failed to path through array.");
      return LibraryResolveFailed();
    }
  } else {
    RESOLVE_LOG("Invalid value type for pathing through.");
    return LibraryResolveFailed();
  }
  return 0;
}

// A whole, non-negative index that fits 64 bits; anything else has no substring.
bool ToIndex(double number, uint64_t* index) {
  // The negated comparison also rejects NaN, which compares false with 0. The upper bound is 2 to
  // the power 64, the first double too large for uint64_t; converting it would be undefined
  // behaviour.
  if (!(number >= 0.0) || number >= 18446744073709551616.0) return false;
  *index = static_cast<uint64_t>(number);
  return true;
}

// Takes the text, a start, a stop that is not included, and a flag to count from the end. For
// "abcdef" with 1 and 3 the result is "bc"; with the flag set, begin is 6 - 3 = 3 and the result
// is "de".
int Substring(zyl_allocator* allocator, const zyl_array_list* argv,
              zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<4> args;
  if (ResolveArgs(allocator, scope, argv, {kString, kNumber, kNumber, kBoolean}, &args,
                  "Failed to resolve args for substring.") != 0) {
    return -1;
  }
  const zyl_byte_cursor text = args.Text(0);
  uint64_t start = 0;
  uint64_t stop = 0;
  // An empty or reversed range gives none, as does a stop past the end; a stop equal to the length
  // is allowed. These checks also keep the subtractions below from wrapping around.
  if (!ToIndex(args.Number(1), &start) || !ToIndex(args.Number(2), &stop) || start >= stop ||
      stop > text.len) {
    SetNone(out);
    return 0;
  }
  // The indexes count bytes, so a cut could fall inside a multi-byte UTF-8 character. A byte of
  // 0x80 or above anywhere in the text, even outside the requested range, therefore gives none.
  for (size_t i = 0; i < text.len; ++i) {
    if (text.ptr[i] >= 0x80) {
      SetNone(out);
      return 0;
    }
  }
  const size_t begin = args.Boolean(3) ? text.len - stop : start;
  SetOwnedString(allocator, out, zyl_byte_cursor_from_array(text.ptr + begin, stop - start));
  return 0;
}

int StringEquals(zyl_allocator* allocator, const zyl_array_list* argv,
                 zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<2> args;
  if (ResolveArgs(allocator, scope, argv, {kString, kString}, &args,
                  "Failed to resolve stringEquals.") != 0) {
    return -1;
  }
  const zyl_byte_cursor a = args.Text(0);
  const zyl_byte_cursor b = args.Text(1);
  SetBoolean(out, zyl_byte_cursor_eq(&a, &b));
  return 0;
}

int BooleanEquals(zyl_allocator* allocator, const zyl_array_list* argv,
                  zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<2> args;
  if (ResolveArgs(allocator, scope, argv, {kBoolean, kBoolean}, &args,
                  "Failed to resolve booleanEquals.") != 0) {
    return -1;
  }
  SetBoolean(out, args.Boolean(0) == args.Boolean(1));
  return 0;
}

int UriEncode(zyl_allocator* allocator, const zyl_array_list* argv,
              zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<1> args;
  if (ResolveArgs(allocator, scope, argv, {kString}, &args,
                  "Failed to resolve parameter to uri encode.") != 0) {
    return -1;
  }
  zyl_byte_buf buffer;
  zyl_byte_buf_init(&buffer, allocator, 10);
  const zyl_byte_cursor text = args.Text(0);
  if (zyl_byte_buf_append_encoding_uri_param(&buffer, &text) != 0) {
    zyl_byte_buf_clean_up(&buffer);
    RESOLVE_LOG("Failed to uri encode value.");
    return LibraryResolveFailed();
  }
  // The bytes are copied here, which is why the buffer can be released right after.
  SetOwnedString(allocator, out, zyl_byte_cursor_from_buf(&buffer));
  zyl_byte_buf_clean_up(&buffer);
  return 0;
}

// Writes the parts of a parsed URL into a JSON object and returns its text as an object value. The
// steps form a chain that stops at the first failure and records its message, so the single exit
// below destroys the half-built object and logs once.
int BuildUrlObject(zyl_allocator* allocator, const zyl_uri* uri, zyl_endpoints_value* out) {
  zyl_json_value* object = zyl_json_value_new_object(allocator);
  if (object == nullptr) {
    RESOLVE_LOG("Failed to create JSON object.");
    return LibraryResolveFailed();
  }
  const char* failure = nullptr;
  if (AddString(allocator, object, "scheme", uri->scheme) != 0) {
    failure = "Failed to add scheme to object.";
  } else if (AddString(allocator, object, "authority", uri->authority) != 0) {
    failure = "Failed to add authority to object.";
  } else if (AddString(allocator, object, "path", uri->path) != 0) {
    failure = "Failed to add path to object.";
  } else {
    zyl_byte_buf normalized;
    if (zyl_endpoints_normalize_path(allocator, uri->path, &normalized) != 0) {
      failure = "Failed to normalize path.";
    } else {
      if (AddString(allocator, object, "normalizedPath", zyl_byte_cursor_from_buf(&normalized)) !=
          0) {
        failure = "Failed to normalize path.";
      }
      zyl_byte_buf_clean_up(&normalized);
    }
  }
  if (failure == nullptr) {
    const bool is_ip = zyl_is_ipv4(uri->host_name) || zyl_is_ipv6(uri->host_name, true);
    zyl_json_value* flag = zyl_json_value_new_boolean(allocator, is_ip);
    if (flag == nullptr ||
        zyl_json_value_add_to_object(object, zyl_byte_cursor_from_c_str("isIp"), flag) != 0) {
      zyl_json_value_destroy(flag);
      failure = "Failed to add isIp to object.";
    }
  }
  if (failure != nullptr) {
    zyl_json_value_destroy(object);
    RESOLVE_LOG("%s", failure);
    return LibraryResolveFailed();
  }
  return SetObjectFromJson(allocator, object, out, "Failed init buffer for parseUrl return.");
}

int ParseUrl(zyl_allocator* allocator, const zyl_array_list* argv,
             zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<1> args;
  if (ResolveArgs(allocator, scope, argv, {kString}, &args,
                  "Failed to resolve args for parse url.") != 0) {
    return -1;
  }
  const zyl_byte_cursor text = args.Text(0);
  zyl_uri uri;
  if (zyl_uri_init_parse(&uri, allocator, &text) != 0) {
    zyl_reset_error();  // a text that is no URL has no parts, which is not a failure
    SetNone(out);
    return 0;
  }
  int result = 0;
  // URLs with a query, a scheme other than http or https, or no authority are answered with none,
  // not an error. So a text that parsed well but carries the query "a=b" yields no object.
  if (uri.query_string.len > 0 ||
      !(zyl_byte_cursor_eq_c_str(&uri.scheme, "http") ||
        zyl_byte_cursor_eq_c_str(&uri.scheme, "https")) ||
      uri.authority.len == 0) {
    SetNone(out);
  } else {
    result = BuildUrlObject(allocator, &uri, out);
  }
  zyl_uri_clean_up(&uri);
  return result;
}

int IsValidHostLabel(zyl_allocator* allocator, const zyl_array_list* argv,
                     zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<2> args;
  if (ResolveArgs(allocator, scope, argv, {kString, kBoolean}, &args,
                  "Failed to resolve args for isValidHostLabel.") != 0) {
    return -1;
  }
  SetBoolean(out, zyl_is_valid_host_label(args.Text(0), args.Boolean(1)));
  return 0;
}

int Partition(zyl_allocator* allocator, const zyl_array_list* argv,
              zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<1> args;
  if (ResolveArgs(allocator, scope, argv, {kString}, &args,
                  "Failed to resolve arguments for partitions.") != 0) {
    return -1;
  }
  zyl_byte_cursor info{};
  // A failed lookup adds no log or error of its own here; the dispatcher raises the resolve error.
  if (zyl_partitions_config_lookup(scope->partitions, args.Text(0), &info) != 0) return -1;
  // The table outlives every resolution of its engine, so its text is lent, not copied.
  out->type = ZYL_ENDPOINTS_VALUE_OBJECT;
  out->v.owning_cursor_object = zyl_endpoints_owning_cursor_from_cursor(info);
  return 0;
}

bool IsResourceSeparator(uint8_t byte) { return byte == '/' || byte == ':'; }

int ParseNuv(zyl_allocator* allocator, const zyl_array_list* argv,
             zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<1> args;
  if (ResolveArgs(allocator, scope, argv, {kString}, &args, "Failed to resolve parseNuv.") != 0) {
    return -1;
  }
  zyl_resource_name name;
  // Text that is not a resource name is an ordinary none answer, so the error is cleared;
  // otherwise it could remain set after a call that succeeded.
  if (zyl_resource_name_init_from_cur(&name, args.Text(0)) != 0) {
    zyl_reset_error();
    SetNone(out);
    return 0;
  }
  // Partition, service and resource id are required. Region and account id are not checked and may
  // be stored as empty strings.
  if (name.partition.len == 0 || name.service.len == 0 || name.resource_id.len == 0) {
    SetNone(out);
    return 0;
  }
  zyl_json_value* object = zyl_json_value_new_object(allocator);
  zyl_json_value* pieces = zyl_json_value_new_array(allocator);
  if (object == nullptr || pieces == nullptr) {
    zyl_json_value_destroy(object);
    zyl_json_value_destroy(pieces);
    RESOLVE_LOG("Failed to init object for parseNuv.");
    return LibraryResolveFailed();
  }
  // Every "/" and ":" separates; empty pieces count.
  const zyl_byte_cursor resource = name.resource_id;
  size_t piece_start = 0;
  // The loop runs one step past the last byte so that the final piece, which no separator follows,
  // is added too. For "a/b:c" it cuts at 1, 3 and 5 and gives "a", "b" and "c"; "a//b" gives "a",
  // an empty string and "b".
  for (size_t i = 0; i <= resource.len; ++i) {
    if (i < resource.len && !IsResourceSeparator(resource.ptr[i])) continue;
    zyl_json_value* piece = zyl_json_value_new_string(
        allocator, zyl_byte_cursor_from_array(resource.ptr + piece_start, i - piece_start));
    if (piece == nullptr || zyl_json_value_add_array_element(pieces, piece) != 0) {
      zyl_json_value_destroy(piece);
      zyl_json_value_destroy(pieces);
      zyl_json_value_destroy(object);
      RESOLVE_LOG("Failed to add resource id element");
      return LibraryResolveFailed();
    }
    piece_start = i + 1;
  }
  if (AddString(allocator, object, "partition", name.partition) != 0 ||
      AddString(allocator, object, "service", name.service) != 0 ||
      AddString(allocator, object, "region", name.region) != 0 ||
      AddString(allocator, object, "accountId", name.account_id) != 0 ||
      zyl_json_value_add_to_object(object, zyl_byte_cursor_from_c_str("resourceId"), pieces) != 0) {
    zyl_json_value_destroy(object);
    RESOLVE_LOG("Failed to add elements to object for parseNuv.");
    return LibraryResolveFailed();
  }
  return SetObjectFromJson(allocator, object, out, "Failed to create string from json.");
}

int IsVirtualHostableBucket(zyl_allocator* allocator, const zyl_array_list* argv,
                            zyl_endpoints_resolution_scope* scope, zyl_endpoints_value* out) {
  Args<2> args;
  if (ResolveArgs(allocator, scope, argv, {kString, kBoolean}, &args,
                  "Failed to resolve args for isVirtualHostableBrelkBucket.") != 0) {
    return -1;
  }
  const zyl_byte_cursor bucket = args.Text(0);
  bool has_upper = false;
  for (size_t i = 0; i < bucket.len; ++i) has_upper |= bucket.ptr[i] >= 'A' && bucket.ptr[i] <= 'Z';
  // A name must be 3 to 63 bytes long, so "ab" is refused and "abc" goes on to the label check. A
  // name shaped like an IPv4 address is refused even if it is a valid host label.
  SetBoolean(out, !has_upper && bucket.len >= 3 && bucket.len <= 63 &&
                      zyl_is_valid_host_label(bucket, args.Boolean(1)) && !zyl_is_ipv4(bucket));
  return 0;
}

// Indexed by function number, so the order must match the enum and kFunctionNames in
// endpoints_types_impl.cpp. There "substring" is entry 3, which must find Substring at entry 3
// here. A new function needs the same position in both tables.
const StandardFn kStandardFunctions[ZYL_ENDPOINTS_FN_LAST] = {
    IsSet,     Not,      GetAttr,          Substring, StringEquals, BooleanEquals,
    UriEncode, ParseUrl, IsValidHostLabel, Partition, ParseNuv,     IsVirtualHostableBucket,
};

}  // namespace

extern "C" {

// Runs one built-in function and leaves its result in out_value, which the caller must clean up
// after use. On failure out_value has been cleaned up already.
int zyl_endpoints_dispatch_standard_fn(zyl_allocator* allocator,
                                       const zyl_endpoints_function* function,
                                       zyl_endpoints_resolution_scope* scope,
                                       zyl_endpoints_value* out_value) {
  *out_value = zyl_endpoints_value{};
  // Also stops ZYL_ENDPOINTS_FN_LAST, which the name lookup returns for an unknown name, from
  // reading past the table.
  if (function->fn < ZYL_ENDPOINTS_FN_FIRST || function->fn >= ZYL_ENDPOINTS_FN_LAST) {
    return LibraryResolveFailed();
  }
  // An implementation may fail before it writes a result; zeroing out_value above keeps the
  // cleanup valid in that case.
  if (kStandardFunctions[function->fn](allocator, &function->argv, scope, out_value) != 0) {
    zyl_endpoints_value_clean_up(out_value);
    return LibraryResolveFailed();
  }
  return 0;
}

}  // extern "C"
