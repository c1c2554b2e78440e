#pragma once
// The identity centre's side of the OIDC IAM exchange for trusted identity propagation: an
// assertion (the user's JWT) or one of its own refresh tokens becomes an id token, a JWT whose
// payload the test shapes and which by default carries "sts:identity_context". The contexts
// issued that way are the ones the token service takes as AssumeRole's provided context.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quarlo_local {

inline constexpr char kIdentityContextClaim[] = "sts:identity_context";
inline constexpr char kIdentityContextProvider[] = "nuv:zyl:iam::zyl:contextProvider/Orvane";

struct IamTokenShape {
  // The id token's payload, a JSON text; empty: {"sub":..., "sts:identity_context": context}.
  std::string payload;
  std::string identity_context = "local-identity-context";
  std::chrono::seconds lifetime{3600};  // expiresIn
  bool refresh_tokens = true;           // whether an answer carries a refresh token
};

struct IamExchange {
  std::string grant_type;
  std::string client_id;
  std::string requested_token_type;
  bool scope_or_code = false;  // a member the two grants never need was sent
};

class IamIdTokens {
 public:
  void SetShape(IamTokenShape shape);
  IamTokenShape Shape() const;

  struct Issued {
    std::string id_token;
    std::string refresh_token;  // empty when the shape gives none
    std::string access_token;
    std::chrono::seconds lifetime{0};
  };
  // For an assertion (the JWT-bearer grant).
  Issued ForAssertion();
  // Nothing when the refresh token is not one this issuer handed out; a redeemed one ends.
  std::optional<Issued> ForRefreshToken(const std::string& refresh_token);

  // Whether an id token issued here carried this identity context.
  bool ContextIssued(const std::string& context) const;

  void Record(IamExchange exchange);
  std::vector<IamExchange> Exchanges() const;

 private:
  Issued IssueLocked();

  mutable std::mutex mutex_;
  IamTokenShape shape_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> contexts_;
  std::vector<IamExchange> exchanges_;
};

// The JWT text of a payload: unsigned-looking header, the payload and a fixed signature, each
// in unpadded base64url.
std::string MakeTestJwt(const std::string& payload);

}  // namespace quarlo_local
