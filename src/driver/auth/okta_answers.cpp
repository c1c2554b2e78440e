/*
 * Turns the JSON answers of an Okta sign-in into enum values and links, so that the sign-in code
 * can switch on a step instead of comparing texts. The functions keep no state and send nothing;
 * an answer that matches no known text becomes the refused or rejected value.
 */
#include "driver/auth/okta_answers.h"

#include "sdk/core/utils/string_utils.h"

using Zyl::Utils::Json::JsonView;

bool OktaTextEquals(const std::string& text, const char* expected) {
  return Zyl::Utils::StringUtils::CaselessCompare(text, expected);
}

std::string OktaLinkOf(const JsonView& object, const char* name) {
  return object.GetObject("_links").GetObject(name).GetString("href");
}

OktaPrimaryStep ReadOktaPrimaryStep(const JsonView& answer) {
  const std::string status = answer.GetString("status");
  if (OktaTextEquals(status, "SUCCESS")) return OktaPrimaryStep::kSessionToken;
  if (OktaTextEquals(status, "MFA_REQUIRED")) return OktaPrimaryStep::kVerifyFactor;
  if (OktaTextEquals(status, "MFA_ENROLL")) return OktaPrimaryStep::kEnrolFactor;
  return OktaPrimaryStep::kRefused;
}

std::optional<std::string> FindOktaFactorVerifyLink(const JsonView& answer,
                                                    const std::string& factorType,
                                                    const std::string& provider) {
  const auto factors = answer.GetObject("_embedded").GetArray("factors");
  for (size_t i = 0; i < factors.GetLength(); ++i) {
    const JsonView& factor = factors[i];
    // Both fields must match, because factors of different providers can share one factor type.
    if (OktaTextEquals(factor.GetString("factorType"), factorType.c_str()) &&
        OktaTextEquals(factor.GetString("provider"), provider.c_str())) {
      // A matching factor ends the search even when its link is empty, so a found result may hold
      // an empty string.
      return OktaLinkOf(factor, "verify");
    }
  }
  return std::nullopt;
}

OktaPushState ReadOktaPushPollAnswer(const JsonView& answer) {
  const std::string status = answer.GetString("status");
  if (OktaTextEquals(status, "SUCCESS")) return OktaPushState::kSessionToken;
  if (OktaTextEquals(status, "MFA_ENROLL")) return OktaPushState::kEnrolFactor;
  // Only an explicit "WAITING" keeps the poll going; a missing or different factorResult counts as
  // rejected.
  if (OktaTextEquals(answer.GetString("factorResult"), "WAITING")) return OktaPushState::kWaiting;
  return OktaPushState::kRejected;
}
