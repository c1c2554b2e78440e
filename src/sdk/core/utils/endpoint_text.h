#pragma once
// What an endpoint sent (an error's message, a body that is no error document, a parser's quote of
// one, a header of an answer), made fit for a diagnostic or a log line: an answer may echo what
// was sent, hold terminal escapes or run to many kilobytes. Every such text goes through
// SafeEndpointText, so the rule is the same wherever it shows.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace Zyl::Utils {

// The most a message quotes of what an endpoint sent, before the note that says where it was cut.
constexpr size_t kMaxEndpointText = 200;

constexpr char kRedactedValue[] = "<redacted>";

// Whether a parameter, header, JSON member or XML element of this name holds a secret: names
// holding (any case, "_", "-" and "." left out) authorization, token, signature, credential,
// secret, password, passwd, pwd, saml, assertion, passcode, accesskey, apikey, privatekey,
// sessionkey or cookie, and the names "code", "otp" and "key".
bool NamesSecret(std::string_view name);

// Calls `found(name, begin, end)` for the value of every secret name in `text`, in order:
// `name=value` (a braced or quoted value whole, else up to "&", ";", ",", a blank or a bracket),
// `Name: value` (to the end of its line), `"name": "value"` (JSON, to the closing quote; a bare
// value to ",",
// "}" or "]") and `<Name>value</Name>` (to the next "<").
void ForEachSecretValue(std::string_view text,
                        const std::function<void(std::string_view, size_t, size_t)>& found);

// The text with every secret the process sent (see sent_secrets.h) and the value of every secret
// name replaced by kRedactedValue; tabs and line ends as one blank and blanks at its ends dropped;
// every other control character (C0, DEL, C1) and every byte of no UTF-8 character escaped as
// "\xHH" (a C1 character as "\u00HH"); at most `limit` bytes of it, a character never split, and
// where it was cut "... (cut at N of M bytes)", M the length of what was sent.
std::string SafeEndpointText(std::string_view text, size_t limit = kMaxEndpointText);

}  // namespace Zyl::Utils
