#pragma once
// The secrets the process sent lately (access key ids, signatures, session tokens, passwords,
// assertions, client secrets: every value of a secret name in a request's headers, URL or form or
// JSON body), so an answer that echoes one bare, under any name, is stripped of it. Held in wiping
// memory: the most recent kKeptSentSecrets of those sent again and again (keys, tokens), and apart
// from them the most recent kKeptOneRequestSecrets of those made for one request (signatures), so
// that their churn never pushes a key out. Values shorter than kShortestSentSecret are left out,
// since stripping them would cut ordinary words out of a message (their names still hide them).

#include <cstddef>
#include <string>
#include <string_view>

namespace Zyl::Utils {

constexpr size_t kKeptSentSecrets = 64;
constexpr size_t kKeptOneRequestSecrets = 16;

enum class SentSecretKind { kLasting, kOneRequest };
constexpr size_t kShortestSentSecret = 8;

void RememberSentSecret(std::string_view value, SentSecretKind kind = SentSecretKind::kLasting);

// Replaces every remembered value in `text` with `marker`, the longest first.
void StripSentSecrets(std::string& text, std::string_view marker);

// Forgets every value, wiping it (tests).
void ForgetSentSecrets();

}  // namespace Zyl::Utils
