// The Okta answer walkers (primary answer, factor list, push poll) over arbitrary JSON answers.
// The input's first byte picks the factor asked for; the rest is the answer.
//
// Properties, against a walk of the parsed tree written here: each status is read from the
// answer's own first "status" string, ignoring case, and nothing else; the factor found is the
// first child of "_embedded"."factors" whose type and provider match, and its verify link is that
// factor's "_links"."verify"."href" string; no factor is found only when none matches.

#include <cjson/cJSON.h>
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/auth/okta_answers.h"
#include "fuzz_check.h"
#include "sdk/core/utils/json/json_value.h"

namespace {

// The factor types and providers that okta_mfa_type names.
constexpr struct {
  const char* type;
  const char* provider;
} kFactors[] = {{"push", "OKTA"},
                {"sms", "OKTA"},
                {"token:software:totp", "GOOGLE"},
                {"token:software:totp", "OKTA"}};

const cJSON* Member(const cJSON* object, const char* name) {
  if (!cJSON_IsObject(object)) return nullptr;
  for (const cJSON* child = object->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && std::string(child->string) == name) return child;
  }
  return nullptr;
}

std::string Text(const cJSON* object, const char* name) {
  const cJSON* member = Member(object, name);
  return cJSON_IsString(member) && member->valuestring != nullptr ? member->valuestring : "";
}

bool Is(const std::string& text, const char* expected) {
  return strcasecmp(text.c_str(), expected) == 0 && text.size() == std::string(expected).size();
}

std::optional<std::string> ExpectedLink(const cJSON* root, const char* type, const char* provider) {
  const cJSON* factors = Member(Member(root, "_embedded"), "factors");
  // The walker reads the children of an object as it reads an array's.
  if (!cJSON_IsArray(factors) && !cJSON_IsObject(factors)) return std::nullopt;
  for (const cJSON* factor = factors->child; factor != nullptr; factor = factor->next) {
    if (Is(Text(factor, "factorType"), type) && Is(Text(factor, "provider"), provider)) {
      return Text(Member(Member(factor, "_links"), "verify"), "href");
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto& factor = kFactors[data[0] % 4];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Zyl::Utils::Json::JsonValue answer(text);
  if (!answer.WasParseSuccessful()) return 0;
  const auto view = answer.View();
  cJSON* root = cJSON_ParseWithOpts(text.c_str(), nullptr, true);
  FUZZ_CHECK(root != nullptr);

  const std::string status = Text(root, "status");
  const OktaPrimaryStep step = ReadOktaPrimaryStep(view);
  FUZZ_CHECK((step == OktaPrimaryStep::kSessionToken) == Is(status, "SUCCESS"));
  FUZZ_CHECK((step == OktaPrimaryStep::kVerifyFactor) == Is(status, "MFA_REQUIRED"));
  FUZZ_CHECK((step == OktaPrimaryStep::kEnrolFactor) == Is(status, "MFA_ENROLL"));

  FUZZ_CHECK(FindOktaFactorVerifyLink(view, factor.type, factor.provider) ==
             ExpectedLink(root, factor.type, factor.provider));

  const OktaPushState push = ReadOktaPushPollAnswer(view);
  const bool waiting = Is(Text(root, "factorResult"), "WAITING");
  FUZZ_CHECK((push == OktaPushState::kSessionToken) == Is(status, "SUCCESS"));
  FUZZ_CHECK((push == OktaPushState::kEnrolFactor) == Is(status, "MFA_ENROLL"));
  FUZZ_CHECK((push == OktaPushState::kWaiting) ==
             (!Is(status, "SUCCESS") && !Is(status, "MFA_ENROLL") && waiting));
  cJSON_Delete(root);
  return 0;
}
