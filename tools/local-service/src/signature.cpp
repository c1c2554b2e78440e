/*
 * Signs requests and verifies signatures made over a canonical text of the request. SignRequest
 * and the two verify methods build that text with the same helpers: CanonicalRequest is hashed
 * into StringToSign, which is then put through HMAC with a derived key or checked with ECDSA.
 * Verify reads the Authorization header and hands over to VerifyPresigned when the header is
 * absent and the query carries the signature. The checks run in a fixed order and the first that
 * fails decides the verdict. The caches of derived keys and public points share keys_mutex_.
 */
#include "signature.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "crypto.h"

namespace quarlo_local {
namespace {

// Appears in the Authorization header, in the presigned query and as the first line of the string
// to sign, so signer and verifier must agree on it byte for byte.
constexpr std::string_view kAlgorithm = "ZYL4-HMAC-SHA256";
// The asymmetric form: ECDSA over P-256 with a key derived from the access keys; its scope names
// no region, the signed "x-qor-region-set" header names where it holds.
constexpr std::string_view kEcdsaAlgorithm = "ZYL4-ECDSA-P256-SHA256";
// Closes the credential scope and is also the last input of SigningKey, so it affects both the
// signed text and the key.
constexpr std::string_view kTerminator = "zyl4_request";
// Takes the place of the body's hash in the canonical request; a signature made with it does not
// cover the body.
constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

std::string ToLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return lower;
}

// Returns a view into the given text, which must outlive the result.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

// Works byte by byte, so a UTF-8 character of two bytes becomes two escapes. The digits are upper
// case because the result is hashed: '/' is 0x2F, giving 2 and 15, hence "%2F".
std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
  return out;
}

// Keeps empty parts: "a,,b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result has at least one element. The parts are views into the text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Takes only the form "20240131T235959Z". The digits are checked before number() runs, so
// std::stoi cannot throw, and `time` is left untouched when the result is false.
bool ParseTimestamp(std::string_view text, std::chrono::system_clock::time_point& time) {
  if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') {
    return false;
  }
  for (std::size_t i = 0; i < 15; ++i) {
    if (i != 8 && !std::isdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  auto number = [&](std::size_t at, std::size_t length) {
    return std::stoi(std::string(text.substr(at, length)));
  };
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2024 is stored as 124 and January as 0.
  tm.tm_year = number(0, 4) - 1900;
  tm.tm_mon = number(4, 2) - 1;
  tm.tm_mday = number(6, 2);
  tm.tm_hour = number(9, 2);
  tm.tm_min = number(11, 2);
  tm.tm_sec = number(13, 2);
  // A second of 60 is let through for leap seconds.
  if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return false;
  }
  // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
  time = std::chrono::system_clock::from_time_t(timegm(&tm));
  return true;
}

// The pieces of one Authorization header. The region stays empty in the asymmetric form, and the
// signed headers keep the order the client listed them in, which Verify needs to rebuild the same
// text.
struct Authorization {
  bool asymmetric = false;
  std::string access_key_id;
  std::string date;
  std::string region;
  std::string service;
  std::string terminator;
  std::vector<std::string> signed_headers;
  std::string signature;
};

// Checks only the form of the header, not whether its values are right. On failure `problem` holds
// the message for the client and `auth` may be partly filled. Parts with other names are ignored.
bool ParseAuthorization(std::string_view value, Authorization& auth, std::string& problem) {
  value = Trim(value);
  std::string_view algorithm;
  for (std::string_view known : {kAlgorithm, kEcdsaAlgorithm}) {
    // The space after the name is required, so a longer algorithm name that merely begins with a
    // known one is not taken for it.
    if (value.substr(0, known.size()) == known && value.size() > known.size() &&
        value[known.size()] == ' ') {
      algorithm = known;
    }
  }
  if (algorithm.empty()) {
    problem = "Authorization header requires the algorithm " + std::string(kAlgorithm) + " or " +
              std::string(kEcdsaAlgorithm) + ".";
    return false;
  }
  auth.asymmetric = algorithm == kEcdsaAlgorithm;
  bool have_credential = false;
  bool have_headers = false;
  bool have_signature = false;
  for (std::string_view part : Split(value.substr(algorithm.size() + 1), ',')) {
    part = Trim(part);
    // Only the first '=' separates name from content; a later one stays in the content.
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      problem = "Authorization header has a part without '=': " + std::string(part) + ".";
      return false;
    }
    const std::string_view name = part.substr(0, equals);
    const std::string_view content = part.substr(equals + 1);
    if (name == "Credential") {
      const auto pieces = Split(content, '/');
      // The asymmetric scope has no region: "KEY/20240131/svc/zyl4_request" has four parts, while
      // the HMAC form "KEY/20240131/region/svc/zyl4_request" has five.
      if (auth.asymmetric) {
        if (pieces.size() != 4) {
          problem = "Credential must have exactly four parts: key/date/service/" +
                    std::string(kTerminator) + ".";
          return false;
        }
        auth.access_key_id = pieces[0];
        auth.date = pieces[1];
        auth.service = pieces[2];
        auth.terminator = pieces[3];
      } else {
        if (pieces.size() != 5) {
          problem = "Credential must have exactly five parts: key/date/region/service/" +
                    std::string(kTerminator) + ".";
          return false;
        }
        auth.access_key_id = pieces[0];
        auth.date = pieces[1];
        auth.region = pieces[2];
        auth.service = pieces[3];
        auth.terminator = pieces[4];
      }
      have_credential = true;
    } else if (name == "SignedHeaders") {
      // An empty list yields one empty name here, which Verify later refuses as a signed header
      // name.
      for (std::string_view header : Split(content, ';')) {
        auth.signed_headers.emplace_back(header);
      }
      have_headers = true;
    } else if (name == "Signature") {
      auth.signature = content;
      have_signature = true;
    }
  }
  if (!have_credential || !have_headers || !have_signature) {
    problem = "Authorization header requires 'Credential', 'SignedHeaders' and 'Signature'.";
    return false;
  }
  return true;
}

// Folds only `name`, so `lower` must already be lower case or nothing will match.
bool EqualsLower(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower[i]) return false;
  }
  return true;
}

// Every value of the header, joined by "," as the protocol asks for repeated headers.
bool HeaderValues(const HeaderList& headers, std::string_view lower_name, std::string& joined) {
  // `joined` is appended to and not cleared, so callers pass an empty string. `found` is tracked
  // apart from it because a header with an empty value still counts as present, and the comma
  // before a second value depends on that.
  bool found = false;
  for (const auto& [name, value] : headers) {
    if (EqualsLower(name, lower_name)) {
      if (found) {
        joined.push_back(',');
      }
      joined += CanonicalHeaderValue(value);
      found = true;
    }
  }
  return found;
}

// An empty region leaves it out of the scope, as the asymmetric form does.
// "*" or a comma-separated list of regions, each possibly ending in "*".
bool RegionSetCovers(std::string_view region_set, std::string_view region) {
  // A trailing star makes the entry a prefix: "east-*" is cut to "east-" and covers "east-1". A
  // lone "*" leaves an empty prefix, which fits every region. A star elsewhere is compared
  // literally.
  for (std::string_view entry : Split(region_set, ',')) {
    entry = Trim(entry);
    if (!entry.empty() && entry.back() == '*') {
      entry.remove_suffix(1);
      if (region.substr(0, entry.size()) == entry) return true;
    } else if (entry == region) {
      return true;
    }
  }
  return false;
}

// Gives -1 for a character that is no hex digit, so callers can tell it from the digit 0.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte, as "4a" gives 4 * 16 + 10 = 74. An odd length is refused, and after a
// bad digit `bytes` holds only the part decoded so far, so it is of use only when the result is
// true.
bool HexDecode(std::string_view hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexValue(hex[i]);
    const int low = HexValue(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// Produces four lines: algorithm, timestamp, scope such as "20240131/region/svc/zyl4_request", and
// the hash of the canonical request. There is no newline at the end, and adding one would change
// every signature.
std::string StringToSign(std::string_view algorithm, std::string_view timestamp,
                         std::string_view date, std::string_view region, std::string_view service,
                         std::string_view canonical_request) {
  std::string text(algorithm);
  text += '\n';
  text += timestamp;
  text += '\n';
  text += date;
  text += '/';
  // An empty region drops its slash as well, giving the asymmetric scope
  // "20240131/svc/zyl4_request" rather than one with an empty segment.
  if (!region.empty()) {
    text += region;
    text += '/';
  }
  text += service;
  text += '/';
  text += kTerminator;
  text += '\n';
  text += Sha256Hex(canonical_request);
  return text;
}

// Signer and verifier both come through here, since a difference of one byte in any part gives
// another hash. The query is normalised here, but headers, list and payload hash must arrive in
// their final form.
std::string CanonicalRequest(std::string_view method, std::string_view raw_path,
                             std::string_view raw_query, PathForm form,
                             std::string_view canonical_headers, std::string_view signed_headers,
                             std::string_view payload_hash) {
  std::string text(method);
  text += '\n';
  text += CanonicalPath(raw_path, form);
  text += '\n';
  text += CanonicalQuery(raw_query);
  text += '\n';
  text += canonical_headers;
  // Each canonical header already ends in a newline, so this one leaves the blank line that
  // separates the headers from the list of their names.
  text += '\n';
  text += signed_headers;
  text += '\n';
  text += payload_hash;
  return text;
}

}  // namespace

// Leaves a '%' that is not followed by two hex digits as it stands instead of failing, and does
// not turn '+' into a space.
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: for "%41" the last index is 2, below the size of 3,
    // and the result is 'A'. The cut-off "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own increment skips the '%'.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// Decoding before encoding gives equal parameters one spelling, so "%7e" and "~" both become "~".
// Sorting comes after encoding because the order is that of the encoded text, by key and then by
// value: "b=2&a=%7e&a" becomes "a=&a=~&b=2".
std::string CanonicalQuery(std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (raw_query.empty()) {
    return "";
  }
  for (std::string_view pair : Split(raw_query, '&')) {
    if (pair.empty()) {
      continue;
    }
    const std::size_t equals = pair.find('=');
    // Without a '=', `equals` is npos and substr takes the whole pair as the key; the value is
    // then empty but its '=' is still written.
    const std::string_view key = pair.substr(0, equals);
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    pairs.emplace_back(PercentEncode(PercentDecode(key)), PercentEncode(PercentDecode(value)));
  }
  std::sort(pairs.begin(), pairs.end());
  std::string text;
  for (const auto& [key, value] : pairs) {
    if (!text.empty()) {
      text += '&';
    }
    text += key;
    text += '=';
    text += value;
  }
  return text;
}

// Unless the path is taken as sent, empty segments are dropped and each remaining one is encoded
// without being decoded first, so an escape already present is encoded again: "/a%20b//c/" becomes
// "/a%2520b/c/".
std::string CanonicalPath(std::string_view raw_path, PathForm form) {
  if (raw_path.empty()) {
    return "/";
  }
  if (form == PathForm::kAsSent) {
    return std::string(raw_path);
  }
  std::string text;
  for (std::string_view segment : Split(raw_path, '/')) {
    if (segment.empty()) {
      continue;
    }
    text += '/';
    text += PercentEncode(segment);
  }
  // Restores the closing slash that dropping empty segments lost, and turns a path of slashes
  // alone into "/".
  if (text.empty() || raw_path.back() == '/') {
    text += '/';
  }
  return text;
}

// Joins folded lines with one space and shrinks runs of spaces, so that layout does not alter the
// signature: " a   b", newline, "  c " becomes "a b c". Tabs within a line are kept.
std::string CanonicalHeaderValue(std::string_view value) {
  std::string joined;
  for (std::string_view line : Split(Trim(value), '\n')) {
    line = Trim(line);
    if (line.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined += ' ';
    }
    joined += line;
  }
  std::string squeezed;
  squeezed.reserve(joined.size());
  for (char c : joined) {
    if (c == ' ' && !squeezed.empty() && squeezed.back() == ' ') {
      continue;
    }
    squeezed.push_back(c);
  }
  return squeezed;
}

// Each step's raw digest keys the next, so the result holds for one day, one region and one
// service only. The order of the steps is part of the scheme; swapping two gives a different key.
std::string SigningKey(std::string_view secret_key, std::string_view date, std::string_view region,
                       std::string_view service) {
  std::string key = HmacSha256("ZYL4" + std::string(secret_key), date);
  key = HmacSha256(key, region);
  key = HmacSha256(key, service);
  return HmacSha256(key, kTerminator);
}

// Writes UTC in the form ParseTimestamp reads. The 16 characters and the closing null fit in the
// buffer, and gmtime_r fills a local struct, so concurrent calls do not share state.
std::string SigningTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[20];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

// Derives the private key from the access keys alone, so the same pair gives the same key on each
// call. Returns an empty string if no counter produces a usable candidate.
std::string AsymmetricPrivateScalar(std::string_view access_key_id, std::string_view secret_key) {
  // The group order of P-256 less two: the first candidate not above it, plus one, is the key.
  static const std::string kOrderMinusTwo(
      "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
      "\xBC\xE6\xFA\xAD\xA7\x17\x9E\x84\xF3\xB9\xCA\xC2\xFC\x63\x25\x4F",
      32);
  const std::string key = "ZYL4A" + std::string(secret_key);
  for (int counter = 1; counter <= 254; ++counter) {
    // The length is passed explicitly because the literal begins with null bytes, at which the
    // plain constructor would stop.
    std::string fixed("\x00\x00\x00\x01", 4);
    fixed += "ZYL4-ECDSA-P256-SHA256";
    fixed.push_back('\0');
    fixed += access_key_id;
    // The counter is part of the hashed text, so a rejected candidate is followed by a different
    // one.
    fixed.push_back(static_cast<char>(counter));
    fixed += std::string("\x00\x00\x01\x00", 4);
    std::string candidate = HmacSha256(key, fixed);
    // std::string compares its characters as unsigned bytes, so for two 32-byte strings this is
    // the comparison of the big-endian numbers they hold.
    if (candidate.compare(kOrderMinusTwo) > 0) continue;
    // Adds one from the last byte towards the first and goes on only while a byte wraps to zero:
    // an ending of 01 FF becomes 02 00. The bound checked above keeps the sum between 1 and the
    // group order less one.
    for (std::size_t i = candidate.size(); i-- > 0;) {
      candidate[i] = static_cast<char>(static_cast<unsigned char>(candidate[i]) + 1);
      if (candidate[i] != '\0') break;
    }
    return candidate;
  }
  return "";
}

// Derives the point on first use and keeps it by access key id alone, so an id must keep the same
// secret key while the verifier lives. An empty entry means not yet derived. The result is a copy,
// since the reference may be used only under the lock.
std::string SignatureVerifier::PublicPoint(const SigningCredentials& credentials) const {
  std::lock_guard<std::mutex> lock(keys_mutex_);
  std::string& point = public_points_[credentials.access_key_id];
  if (point.empty()) {
    point = EcdsaP256PublicPoint(
        AsymmetricPrivateScalar(credentials.access_key_id, credentials.secret_key));
  }
  return point;
}

// `temporary` may be empty; the fixed credentials are then the only ones known.
SignatureVerifier::SignatureVerifier(SigningCredentials credentials,
                                     std::chrono::seconds allowed_skew,
                                     TemporaryCredentialsLookup temporary)
    : credentials_(std::move(credentials)),
      temporary_(std::move(temporary)),
      allowed_skew_(allowed_skew) {}

// Keeps derived keys by id, date, region and service to save four HMAC steps per request. The
// secret is not part of the cache key, so one id must not stand for two secrets.
std::string SignatureVerifier::KeyFor(const SigningCredentials& credentials,
                                      const std::string& date, const std::string& region,
                                      const std::string& service) const {
  const std::string scope = credentials.access_key_id + "/" + date + "/" + region + "/" + service;
  std::lock_guard<std::mutex> lock(keys_mutex_);
  const auto found = keys_.find(scope);
  if (found != keys_.end()) {
    return found->second;
  }
  // Scopes contain the date, so old entries would pile up day after day. Clearing everything is
  // enough, as a missing key is simply derived again; the map never holds more than 65.
  if (keys_.size() > 64) {
    keys_.clear();
  }
  return keys_[scope] = SigningKey(credentials.secret_key, date, region, service);
}

// Tries the fixed credentials first and then the lookup. `in_use` is set to the fixed credentials
// even when the call fails, so callers must check the verdict before using it.
SignatureVerdict SignatureVerifier::CredentialsFor(const std::string& access_key_id,
                                                   std::chrono::system_clock::time_point now,
                                                   SigningCredentials& in_use) const {
  in_use = credentials_;
  if (ConstantTimeEquals(access_key_id, credentials_.access_key_id)) return {};
  const std::optional<TemporaryCredentials> issued =
      temporary_ ? temporary_(access_key_id) : std::nullopt;
  if (!issued) {
    return {SignatureFailure::kUnknownKey, "The security token included in the request is invalid."};
  }
  // Credentials that expire at exactly `now` already count as expired.
  if (issued->expiration <= now) {
    return {SignatureFailure::kBadToken, "The security token included in the request is expired."};
  }
  in_use = issued->credentials;
  return {};
}

// An empty verdict means the signature holds. The scope, time and token checks come before the
// comparison of signatures, so a client with several mistakes is told about the first one in this
// order.
SignatureVerdict SignatureVerifier::Verify(const SignedRequest& request,
                                           const SignatureScope& scope,
                                           std::chrono::system_clock::time_point now) const {
  auto fail = [](SignatureFailure failure, std::string message) {
    return SignatureVerdict{failure, std::move(message)};
  };
  std::string authorization;
  // An Authorization header takes precedence: the presigned parameters are considered only when
  // there is none.
  if (!HeaderValues(request.headers, "authorization", authorization)) {
    if (IsPresignedQuery(request.raw_query)) return VerifyPresigned(request, scope, now);
    return fail(SignatureFailure::kMissing, "Missing Authentication Token");
  }
  Authorization auth;
  std::string problem;
  if (!ParseAuthorization(authorization, auth, problem)) {
    return fail(SignatureFailure::kMalformed, problem);
  }
  SigningCredentials in_use;
  if (SignatureVerdict known = CredentialsFor(auth.access_key_id, now, in_use); !known.ok()) {
    return known;
  }
  if (auth.terminator != kTerminator) {
    return fail(SignatureFailure::kWrongScope,
                "Credential should be scoped with a valid terminator: '" +
                    std::string(kTerminator) + "', not '" + auth.terminator + "'.");
  }
  // The asymmetric scope names no region, so the region comes from a header. That header must be
  // signed, because otherwise nothing in the signed text would fix where the signature holds.
  if (auth.asymmetric) {
    std::string region_set;
    if (!HeaderValues(request.headers, "x-qor-region-set", region_set) ||
        std::find(auth.signed_headers.begin(), auth.signed_headers.end(), "x-qor-region-set") ==
            auth.signed_headers.end()) {
      return fail(SignatureFailure::kMalformed,
                  "The asymmetric signature requires a signed 'x-qor-region-set' header.");
    }
    if (!RegionSetCovers(region_set, scope.region)) {
      return fail(SignatureFailure::kWrongScope,
                  "The region set '" + region_set + "' does not cover the region '" +
                      scope.region + "'.");
    }
  } else if (auth.region != scope.region) {
    return fail(SignatureFailure::kWrongScope, "Credential should be scoped to a valid region, not '" +
                                                   auth.region + "'.");
  }
  if (auth.service != scope.service) {
    return fail(SignatureFailure::kWrongScope,
                "Credential should be scoped to correct service: '" + scope.service + "'.");
  }

  std::string timestamp;
  std::chrono::system_clock::time_point signed_at;
  if (!HeaderValues(request.headers, "x-qor-date", timestamp) ||
      !ParseTimestamp(timestamp, signed_at)) {
    return fail(SignatureFailure::kMalformed,
                "The request must carry a valid X-Qor-Date header (YYYYMMDDTHHMMSSZ).");
  }
  // The scope's date goes into the HMAC key and the timestamp into the signed text; both must name
  // the same day, so "20240131T120000Z" needs the date "20240131".
  if (timestamp.substr(0, 8) != auth.date) {
    return fail(SignatureFailure::kMalformed,
                "Date in Credential scope does not match YYYYMMDD from the X-Qor-Date header.");
  }
  // Subtracts the earlier time from the later, so clocks that run ahead and clocks that run behind
  // are measured alike. A difference equal to the allowed skew still passes.
  const auto skew = signed_at > now ? signed_at - now : now - signed_at;
  if (skew > allowed_skew_) {
    return fail(SignatureFailure::kStale, "Signature expired: " + timestamp +
                                              " is too far from the service's time " +
                                              SigningTimestamp(now) + ".");
  }

  bool host_signed = false;
  bool date_signed = false;
  std::string canonical_headers;
  // Rebuilds the header lines in the client's order, since that order went into its signature. A
  // header the client did not list is not covered.
  for (const std::string& name : auth.signed_headers) {
    if (name.empty() || name != ToLower(name)) {
      return fail(SignatureFailure::kMalformed,
                  "Signed header names must be lower case: '" + name + "'.");
    }
    // Declared inside the loop because HeaderValues appends to what it is given.
    std::string value;
    if (!HeaderValues(request.headers, name, value)) {
      return fail(SignatureFailure::kMalformed,
                  "The signed header '" + name + "' is not in the request.");
    }
    host_signed = host_signed || name == "host";
    date_signed = date_signed || name == "x-qor-date";
    canonical_headers += name;
    canonical_headers += ':';
    canonical_headers += value;
    canonical_headers += '\n';
  }
  if (!host_signed || !date_signed) {
    return fail(SignatureFailure::kMalformed,
                "The headers 'host' and 'x-qor-date' must be among the signed headers.");
  }
  for (const std::string& required : scope.required_signed_headers) {
    if (std::find(auth.signed_headers.begin(), auth.signed_headers.end(), required) ==
        auth.signed_headers.end()) {
      return fail(SignatureFailure::kMalformed, "The header '" + required + "' must be signed.");
    }
  }

  std::string token;
  const bool has_token = HeaderValues(request.headers, "x-qor-security-token", token);
  // The token must be there exactly when the credentials have one: fixed credentials without a
  // token refuse a request that sends one, and temporary ones refuse a request that lacks it.
  if (has_token != !in_use.session_token.empty() ||
      (has_token && !ConstantTimeEquals(token, in_use.session_token))) {
    return fail(SignatureFailure::kBadToken,
                "The security token included in the request is invalid.");
  }
  if (has_token && std::find(auth.signed_headers.begin(), auth.signed_headers.end(),
                             "x-qor-security-token") == auth.signed_headers.end()) {
    return fail(SignatureFailure::kMalformed, "The header 'x-qor-security-token' must be signed.");
  }

  std::string payload_hash;
  // A declared hash is compared with the body's own, so a changed body is reported as a payload
  // mismatch. Without the header the computed hash goes straight into the canonical request, and a
  // changed body shows up as a wrong signature.
  if (HeaderValues(request.headers, "x-qor-content-sha256", payload_hash)) {
    if (payload_hash == kUnsignedPayload) {
      if (!scope.unsigned_payload_allowed) {
        return fail(SignatureFailure::kPayloadMismatch,
                    "This service requires the payload to be signed.");
      }
    } else if (payload_hash != Sha256Hex(request.body)) {
      return fail(SignatureFailure::kPayloadMismatch,
                  "The provided 'x-qor-content-sha256' header does not match what was computed.");
    }
  } else {
    payload_hash = Sha256Hex(request.body);
  }

  std::string signed_list;
  for (const std::string& name : auth.signed_headers) {
    if (!signed_list.empty()) {
      signed_list += ';';
    }
    signed_list += name;
  }
  const std::string canonical =
      CanonicalRequest(request.method, request.raw_path, request.raw_query, scope.path_form,
                       canonical_headers, signed_list, payload_hash);
  bool matches = false;
  if (auth.asymmetric) {
    // An ECDSA signature normally differs each time, so it cannot be recomputed and compared as
    // the HMAC is; it is decoded from hex and checked against the public point. The empty region
    // keeps the region out of the scope.
    const std::string string_to_sign =
        StringToSign(kEcdsaAlgorithm, timestamp, auth.date, "", auth.service, canonical);
    std::string der;
    matches = HexDecode(auth.signature, der) &&
              EcdsaP256VerifyDigest(PublicPoint(in_use), Sha256Digest(string_to_sign), der);
  } else {
    const std::string key = KeyFor(in_use, auth.date, auth.region, auth.service);
    const std::string expected = HexEncode(HmacSha256(
        key, StringToSign(kAlgorithm, timestamp, auth.date, auth.region, auth.service, canonical)));
    matches = ConstantTimeEquals(expected, auth.signature);
  }
  if (!matches) {
    return fail(SignatureFailure::kMismatch,
                "The request signature we calculated does not match the signature you provided. "
                "Check your secret access key and signing method.");
  }
  return {};
}

// Decodes each name before comparing, so an escaped spelling is recognised as well.
bool IsPresignedQuery(std::string_view raw_query) {
  for (std::string_view pair : Split(raw_query, '&')) {
    if (PercentDecode(pair.substr(0, pair.find('='))) == "X-Qor-Algorithm") return true;
  }
  return false;
}

// Returns the first parameter of that name, decoded. A missing parameter and an empty one both
// give an empty string, so callers cannot tell them apart.
std::string QueryParameterValue(std::string_view raw_query, std::string_view name) {
  for (std::string_view pair : Split(raw_query, '&')) {
    const std::size_t equals = pair.find('=');
    if (PercentDecode(pair.substr(0, equals)) != name) continue;
    return equals == std::string_view::npos ? std::string() : PercentDecode(pair.substr(equals + 1));
  }
  return "";
}

// Does the work of Verify with everything read from the query, for HMAC signatures only. The
// lifetime comes from the URL itself instead of the allowed skew.
SignatureVerdict SignatureVerifier::VerifyPresigned(const SignedRequest& request,
                                                    const SignatureScope& scope,
                                                    std::chrono::system_clock::time_point now) const {
  auto fail = [](SignatureFailure failure, std::string message) {
    return SignatureVerdict{failure, std::move(message)};
  };
  const std::string_view query = request.raw_query;
  if (QueryParameterValue(query, "X-Qor-Algorithm") != kAlgorithm) {
    return fail(SignatureFailure::kMalformed,
                "X-Qor-Algorithm only supports \"" + std::string(kAlgorithm) + "\".");
  }
  const std::string credential = QueryParameterValue(query, "X-Qor-Credential");
  const auto pieces = Split(credential, '/');
  if (pieces.size() != 5) {
    return fail(SignatureFailure::kMalformed, "X-Qor-Credential must have exactly five parts: key/date/region/service/" +
                                                  std::string(kTerminator) + ".");
  }
  const std::string access_key_id(pieces[0]), date(pieces[1]), region(pieces[2]), service(pieces[3]);
  SigningCredentials in_use;
  if (SignatureVerdict known = CredentialsFor(access_key_id, now, in_use); !known.ok()) return known;
  if (pieces[4] != kTerminator || region != scope.region || service != scope.service) {
    return fail(SignatureFailure::kWrongScope, "X-Qor-Credential is not scoped to " + scope.region + "/" +
                                                   scope.service + "/" + std::string(kTerminator) + ".");
  }
  const std::string timestamp = QueryParameterValue(query, "X-Qor-Date");
  std::chrono::system_clock::time_point signed_at;
  if (!ParseTimestamp(timestamp, signed_at) || timestamp.substr(0, 8) != date) {
    return fail(SignatureFailure::kMalformed,
                "X-Qor-Date must be YYYYMMDDTHHMMSSZ on the day of the credential scope.");
  }
  const std::string expires_text = QueryParameterValue(query, "X-Qor-Expires");
  // Digits only and at most six of them, so std::stol can neither throw nor overflow; the limit of
  // 604800 seconds, seven days, has six digits.
  if (expires_text.empty() || expires_text.size() > 6 ||
      !std::all_of(expires_text.begin(), expires_text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return fail(SignatureFailure::kMalformed, "X-Qor-Expires must be a number of seconds.");
  }
  const long expires = std::stol(expires_text);
  if (expires < 1 || expires > 604800) {
    return fail(SignatureFailure::kMalformed, "X-Qor-Expires must be from 1 to 604800 seconds.");
  }
  // The skew is granted only to a signing time in the future. A URL signed at 12:00:00 for 300
  // seconds is accepted up to and including 12:05:00.
  if (now + allowed_skew_ < signed_at || now > signed_at + std::chrono::seconds(expires)) {
    return fail(SignatureFailure::kStale, "Request has expired: signed " + timestamp + " for " + expires_text +
                                              " seconds, the service's time is " + SigningTimestamp(now) + ".");
  }
  const std::string token = QueryParameterValue(query, "X-Qor-Security-Token");
  if (token.empty() != in_use.session_token.empty() ||
      (!token.empty() && !ConstantTimeEquals(token, in_use.session_token))) {
    return fail(SignatureFailure::kBadToken, "The security token included in the request is invalid.");
  }

  std::vector<std::string> signed_headers;
  const std::string signed_header_list = QueryParameterValue(query, "X-Qor-SignedHeaders");
  for (std::string_view name : Split(signed_header_list, ';')) {
    signed_headers.emplace_back(name);
  }
  if (std::find(signed_headers.begin(), signed_headers.end(), "host") == signed_headers.end()) {
    return fail(SignatureFailure::kMalformed, "The header 'host' must be among X-Qor-SignedHeaders.");
  }
  std::string canonical_headers;
  std::string signed_list;
  for (const std::string& name : signed_headers) {
    std::string value;
    if (name.empty() || name != ToLower(name) || !HeaderValues(request.headers, name, value)) {
      return fail(SignatureFailure::kMalformed, "The signed header '" + name + "' is not in the request.");
    }
    canonical_headers += name + ":" + value + "\n";
    signed_list += (signed_list.empty() ? "" : ";") + name;
  }
  // Every query parameter but the signature is signed.
  std::string signed_query;
  // The remaining pairs keep their sent spelling and order here, as CanonicalQuery normalises and
  // sorts them later. The signature is left out because it cannot cover itself.
  for (std::string_view pair : Split(query, '&')) {
    if (PercentDecode(pair.substr(0, pair.find('='))) == "X-Qor-Signature") continue;
    if (!signed_query.empty()) signed_query += '&';
    signed_query += pair;
  }
  const std::string key = KeyFor(in_use, date, region, service);
  const std::string signature = QueryParameterValue(query, "X-Qor-Signature");
  // A presigned URL names no payload: it is the body's hash, or unsigned where the scope allows.
  std::vector<std::string> payloads = {Sha256Hex(request.body)};
  if (scope.unsigned_payload_allowed) payloads.emplace_back(kUnsignedPayload);
  // The URL does not say which payload form was signed, so each permitted one is tried, and a
  // single match is enough.
  for (const std::string& payload : payloads) {
    const std::string canonical = CanonicalRequest(request.method, request.raw_path, signed_query, scope.path_form,
                                                   canonical_headers, signed_list, payload);
    const std::string expected =
        HexEncode(HmacSha256(key, StringToSign(kAlgorithm, timestamp, date, region, service, canonical)));
    if (ConstantTimeEquals(expected, signature)) return {};
  }
  return fail(SignatureFailure::kMismatch,
              "The request signature we calculated does not match the signature you provided. "
              "Check your secret access key and signing method.");
}

// Adds the date, payload hash and any session token to `headers` before signing, so they are
// covered too. The caller must already have put in "host", which Verify demands and this does not
// add. A header appended afterwards is not signed.
void SignRequest(const SigningCredentials& credentials, const SignatureScope& scope,
                 std::string_view method, std::string_view raw_path, std::string_view raw_query,
                 std::string_view body, HeaderList& headers,
                 std::chrono::system_clock::time_point time, bool unsigned_payload) {
  const std::string timestamp = SigningTimestamp(time);
  const std::string date = timestamp.substr(0, 8);
  const std::string payload_hash =
      unsigned_payload ? std::string(kUnsignedPayload) : Sha256Hex(body);
  headers.emplace_back("X-Qor-Date", timestamp);
  headers.emplace_back("x-qor-content-sha256", payload_hash);
  if (!credentials.session_token.empty()) {
    headers.emplace_back("X-Qor-Security-Token", credentials.session_token);
  }
  // The map orders the names, so the header lines and the signed list come out in the same sorted
  // order whatever order the caller used.
  std::map<std::string, std::string> normalized;
  for (const auto& [name, value] : headers) {
    normalized[ToLower(Trim(name))] = CanonicalHeaderValue(value);
  }
  std::string canonical_headers;
  std::string signed_list;
  for (const auto& [name, value] : normalized) {
    canonical_headers += name + ":" + value + "\n";
    if (!signed_list.empty()) {
      signed_list += ';';
    }
    signed_list += name;
  }
  const std::string canonical = CanonicalRequest(method, raw_path, raw_query, scope.path_form,
                                                 canonical_headers, signed_list, payload_hash);
  const std::string key = SigningKey(credentials.secret_key, date, scope.region, scope.service);
  const std::string signature = HexEncode(
      HmacSha256(key, StringToSign(kAlgorithm, timestamp, date, scope.region, scope.service,
                                   canonical)));
  // Written in the layout ParseAuthorization reads, with the parts separated by commas. It is
  // appended last because it contains the signature and so cannot be among the signed headers.
  headers.emplace_back("Authorization", std::string(kAlgorithm) + " Credential=" +
                                            credentials.access_key_id + "/" + date + "/" +
                                            scope.region + "/" + scope.service + "/" +
                                            std::string(kTerminator) +
                                            ", SignedHeaders=" + signed_list +
                                            ", Signature=" + signature);
}

}  // namespace quarlo_local
