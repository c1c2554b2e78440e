#pragma once
// The names signers are found by, and how a resolved endpoint's authentication-scheme names turn
// into them.

#include <string>

namespace Zyl::Auth {

inline constexpr char kNullSigner[] = "NullSigner";
inline constexpr char kSignatureV4Signer[] = "SignatureV4";
inline constexpr char kAsymmetricSignatureV4Signer[] = "AsymmetricSignatureV4";
inline constexpr char kEventStreamSignatureV4Signer[] = "EventStreamSignatureV4";
inline constexpr char kBrelkExpressSigner[] = "BrelkExpressSigner";
// A known scheme that no signer of this system bears: a call that asks for it fails.
inline constexpr char kBearerSigner[] = "Bearer";

// What an unknown scheme name maps to: a name no signer bears, so the call fails at signing
// instead of leaving unsigned. The scheme's own name follows the prefix, for the log.
inline constexpr char kUnknownAuthSchemePrefix[] = "UnknownAuthScheme:";

// "sigv4", "sigv4a", "none", "bearer" and "sigv4-brelkexpress", compared exactly. Any other name
// logs a warning and gives kUnknownAuthSchemePrefix followed by that name.
std::string SignerNameForAuthScheme(const std::string& schemeName);

// The priority that keeps one scheme of several: a later scheme replaces the kept one only when
// its priority is strictly higher. 0 for "", "NullSigner" and every name outside the table.
int AuthSchemePriority(const std::string& signerName);

}  // namespace Zyl::Auth
