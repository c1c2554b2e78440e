/*
 * Plays a token issuer whose answers a test can shape. ForAssertion and ForRefreshToken both end
 * in IssueLocked, which builds the payload, remembers its identity context for ContextIssued and
 * stores a new refresh token when the shape asks for one. One mutex guards the shape, the tokens,
 * the contexts and the recorded exchanges.
 */
#include "iam_id_tokens.h"

#include <openssl/evp.h>

#include "crypto.h"
#include "json_reader.h"
#include "json_text.h"

namespace quarlo_local {
namespace {

// Four bytes need a buffer of 9: EVP_EncodeBlock writes 8 characters and a terminating NUL. The
// resize drops the NUL, and trimming the two "=" leaves 6.
std::string IamUrlSafeBase64(const std::string& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(written));
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

}  // namespace

std::string MakeTestJwt(const std::string& payload) {
  return IamUrlSafeBase64(R"({"alg":"RS256","typ":"JWT"})") + "." + IamUrlSafeBase64(payload) +
         "." + IamUrlSafeBase64("quarlo-local-signature");
}

// Affects later tokens only; refresh tokens and contexts already handed out stay valid.
void IamIdTokens::SetShape(IamTokenShape shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  shape_ = std::move(shape);
}

IamTokenShape IamIdTokens::Shape() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shape_;
}

IamIdTokens::Issued IamIdTokens::ForAssertion() {
  std::lock_guard<std::mutex> lock(mutex_);
  return IssueLocked();
}

std::optional<IamIdTokens::Issued> IamIdTokens::ForRefreshToken(const std::string& refresh_token) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The erase is both the lookup and the redemption, under the lock that also covers the issue, so
  // two callers cannot redeem the same token.
  if (refresh_tokens_.erase(refresh_token) == 0) return std::nullopt;
  return IssueLocked();
}

bool IamIdTokens::ContextIssued(const std::string& context) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return contexts_.count(context) != 0;
}

void IamIdTokens::Record(IamExchange exchange) {
  std::lock_guard<std::mutex> lock(mutex_);
  exchanges_.push_back(std::move(exchange));
}

std::vector<IamExchange> IamIdTokens::Exchanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_;
}

// The caller must hold mutex_, which is not recursive, so this must not lock it again.
IamIdTokens::Issued IamIdTokens::IssueLocked() {
  std::string payload = shape_.payload;
  if (payload.empty()) {
    JsonWriter(payload)
        .BeginObject()
        .Key("sub")
        .String("local-user")
        .Key(kIdentityContextClaim)
        .String(shape_.identity_context)
        .EndObject();
  }
  // Whatever the test shaped, the context it carries is the one AssumeRole may present.
  if (const std::optional<JsonDocument> document = JsonDocument::Parse(payload);
      document && document->Root().IsObject()) {
    // A payload that is not a JSON object, or lacks the claim, is still issued but adds no
    // context.
    if (auto context = document->Root().GetString(kIdentityContextClaim)) contexts_.insert(*context);
  }
  Issued issued;
  issued.id_token = MakeTestJwt(payload);
  issued.access_token = RandomHex(24);
  issued.lifetime = shape_.lifetime;
  if (shape_.refresh_tokens) {
    issued.refresh_token = RandomHex(24);
    refresh_tokens_.insert(issued.refresh_token);
  }
  return issued;
}

}  // namespace quarlo_local
