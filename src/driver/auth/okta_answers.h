#pragma once
// What the Okta sign-in reads in the authentication API's answers: the step the primary answer
// asks for, the factor to verify, and the state of a push verification.

#include <optional>
#include <string>

#include "sdk/core/utils/json/json_view.h"

// Okta's texts compare as a whole, ignoring ASCII case.
bool OktaTextEquals(const std::string& text, const char* expected);

// The "href" of the object's "_links".`name`; empty when there is none.
std::string OktaLinkOf(const Zyl::Utils::Json::JsonView& object, const char* name);

// What the primary authentication's "status" asks for next.
enum class OktaPrimaryStep { kSessionToken, kVerifyFactor, kEnrolFactor, kRefused };
OktaPrimaryStep ReadOktaPrimaryStep(const Zyl::Utils::Json::JsonView& answer);

// The verify link of the first factor under "_embedded"."factors" whose "factorType" and
// "provider" equal the given ones; none when no factor does.
std::optional<std::string> FindOktaFactorVerifyLink(const Zyl::Utils::Json::JsonView& answer,
                                                    const std::string& factorType,
                                                    const std::string& provider);

// What one answer to a push verification's poll says.
enum class OktaPushState { kSessionToken, kEnrolFactor, kWaiting, kRejected };
OktaPushState ReadOktaPushPollAnswer(const Zyl::Utils::Json::JsonView& answer);
