// The second factor of an Okta sign-in: the factor named by okta_mfa_type is verified (push with
// polling, SMS with a challenge and a passcode, or a time-based passcode), after enrolling and
// activating it when Okta asks for that first.

#include <strings.h>

#include <chrono>
#include <optional>

#include "driver/auth/authentication_utils.h"
#include "driver/auth/get_otp.h"
#include "driver/auth/idp_address.h"
#include "driver/auth/idp_requests.h"
#include "driver/auth/okta_credentials_provider.h"
#include "driver/auth/sign_in_deadline.h"
#include "driver/connection_settings.h"
#include "driver/sql_exception.h"
#include "driver/zyl_logger.h"
#include "platform/clock.h"
#include "platform/wiped_text.h"
#include "sdk/core/http/http_response.h"

namespace {

using Zyl::Utils::Json::JsonValue;
using Zyl::Utils::Json::JsonView;

constexpr std::chrono::seconds kOktaPushPollInterval{5};

// One row links an accepted okta_mfa_type value to the two texts that identify the factor in
// Okta's answers and requests.
struct OktaMfaType {
  const char* setting;
  const char* factorType;
  const char* provider;
};
// Two rows share the factor type "token:software:totp" and differ only in provider, so a factor
// has to be looked up by both texts. A new row is accepted by the lookup at once, but
// AuthenticateOktaUser treats any type other than push and SMS as one whose passcode the user can
// already read.
constexpr OktaMfaType kOktaMfaTypes[] = {
    {"oktaverifywithpush", "push", "OKTA"},
    {"smsauthentication", "sms", "OKTA"},
    {"googleauthenticator", "token:software:totp", "GOOGLE"},
    {"oktaverifywithtotp", "token:software:totp", "OKTA"},
};

// The answer of an Okta request, parsed; `failure` when it is not JSON.
JsonValue SendOktaRequest(const std::shared_ptr<Zyl::Http::HttpClient>& client,
                          const std::shared_ptr<Zyl::Http::HttpRequest>& request,
                          const char* failure) {
  const auto response = SendHttpRequest(client, request);
  JsonValue answer(response->GetResponseBody());
  // Only the parsing is judged here, with a text chosen by the caller; whether Okta accepted the
  // step is for the caller to read from the answer's status.
  if (!answer.WasParseSuccessful()) THROW_SQL_EXCEPTION(failure, "HY000");
  return answer;
}

}  // namespace

// A token "t1" gives {"stateToken":"t1"}. The fixed text is 15 characters, within the 32 reserved
// beside the token.
quarlo::platform::WipedString OktaStateTokenBody(const std::string& stateToken) {
  quarlo::platform::WipedString body =
      quarlo::platform::WipedTextWithRoom(32 + JsonStringRoom(stateToken));
  body += '{';
  AppendJsonMember("stateToken", stateToken, body);
  body += '}';
  return body;
}

quarlo::platform::WipedString OktaPasscodeBody(const std::string& passcode,
                                               const std::string& stateToken) {
  // The braces, keys, colons and comma come to 27 characters, within the 48 reserved. No comma is
  // written here between the members, so AppendJsonMember has to supply it.
  quarlo::platform::WipedString body = quarlo::platform::WipedTextWithRoom(
      48 + JsonStringRoom(passcode) + JsonStringRoom(stateToken));
  body += '{';
  AppendJsonMember("passCode", passcode, body);
  AppendJsonMember("stateToken", stateToken, body);
  body += '}';
  return body;
}

std::pair<std::string, std::string> OktaMfaTypeToFactorProvider(const std::string& mfaType) {
  // "OktaVerifyWithPush" yields "push" and "OKTA". An empty setting matches no row and ends in the
  // exception, so there is no default factor.
  for (const OktaMfaType& type : kOktaMfaTypes) {
    if (OktaTextEquals(mfaType, type.setting)) return {type.factorType, type.provider};
  }
  THROW_SQL_EXCEPTION("The provided MFA type is unsupported" + mfaType, "HY000");
}

std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaVerifyPollRequest(const std::string& stateToken,
                                                                    const std::string& link) {
  LOG_MSG("Log enter.");
  // Each poll needs a new request, since the body with the state token is posted every time.
  return CreateOktaJsonRequest(link, OktaStateTokenBody(stateToken));
}

std::shared_ptr<Zyl::Http::HttpRequest> CreateOktaFactorsRequest(
    const std::string& stateToken, const ConnectionSettings& settings) {
  LOG_MSG("Log enter.");
  const std::string url = IdpBaseUrl(settings) + "/api/v1/authn/factors";
  LOG_MSG("OKTA_FACTORS_URI: ", url);
  // Resolved before the body is built, so an unsupported type throws before anything is sent.
  const auto [factorType, provider] =
      OktaMfaTypeToFactorProvider(settings.GetValue("okta_mfa_type"));
  const std::string phone = settings.GetValue("okta_mfa_phone_number");
  // With the SMS profile included, the fixed text is 68 characters, within the 96 reserved. The
  // phone number's room is counted for every factor type, although only SMS writes it.
  quarlo::platform::WipedString body = quarlo::platform::WipedTextWithRoom(
      96 + JsonStringRoom(stateToken) + JsonStringRoom(factorType) + JsonStringRoom(provider) +
      JsonStringRoom(phone));
  body += '{';
  AppendJsonMember("stateToken", stateToken, body);
  AppendJsonMember("factorType", factorType, body);
  AppendJsonMember("provider", provider, body);
  // Only SMS needs a number to send to; for the other types a missing phone number is no error and
  // a given one is ignored.
  if (OktaTextEquals(factorType, "sms")) {
    if (phone.empty()) THROW_SQL_EXCEPTION("The phone number is not specified", "HY000");
    // The nested object is opened by hand, with the comma that separates it from "provider", and
    // needs its own closing brace before the outer one.
    body += ",\"profile\":{";
    AppendJsonMember("phoneNumber", phone, body);
    body += '}';
  }
  body += '}';
  return CreateOktaJsonRequest(url, body);
}

std::string OktaCredentialsProvider::AuthenticateOktaUser(
    const std::shared_ptr<Zyl::Http::HttpClient>& client, const JsonView& primaryAnswer) {
  LOG_MSG("Log enter.");
  // The holder owns the token for the whole function; the reference below only borrows from it and
  // must not outlive it.
  const quarlo::platform::WipedText heldToken(primaryAnswer.GetString("stateToken"));
  const std::string& stateToken = heldToken.get();
  const auto [factorType, provider] =
      OktaMfaTypeToFactorProvider(settings.GetValue("okta_mfa_type"));
  // The configured type has to be among the factors Okta lists for this user. No other listed
  // factor is tried in its place.
  const std::optional<std::string> found =
      FindOktaFactorVerifyLink(primaryAnswer, factorType, provider);
  if (!found) THROW_SQL_EXCEPTION("No supported MFA authenticators found", "HY000");
  const std::string& verifyLink = *found;

  // A push is approved on the user's device, so this path returns from polling and never opens the
  // passcode dialog.
  if (OktaTextEquals(provider, "OKTA") && OktaTextEquals(factorType, "push")) {
    return PollOktaVerifyPushStatus(client, verifyLink, stateToken);
  }
  // The message has to be requested before the dialog opens, or the user would have no code to
  // type. Both time-based types skip this step and go straight to the dialog.
  if (OktaTextEquals(provider, "OKTA") && OktaTextEquals(factorType, "sms")) {
    SendSmsNotification(client, verifyLink, stateToken);
  }
  const quarlo::platform::WipedText passcode(GetPasscodeFromDialog());
  // The same verify link takes both the SMS challenge, posted without a passcode, and this answer
  // to it.
  return VerifyUserPasscode(client, verifyLink, stateToken, passcode.get());
}

std::string OktaCredentialsProvider::PollOktaVerifyPushStatus(
    const std::shared_ptr<Zyl::Http::HttpClient>& client, const std::string& link,
    const std::string& stateToken) {
  // The constructor has made sure that this setting is present and at least 10.
  const std::chrono::seconds waitTime(settings.GetAsInteger("okta_mfa_wait_time"));
  quarlo::platform::Clock& clock = quarlo::platform::CurrentClock();
  // Taken from the steady clock, so a change of the system time neither shortens nor extends the
  // wait.
  const auto start = clock.SteadyNow();
  for (;;) {
    // Tested before each poll. With a limit of 60 and instant answers, polls go out at 0, 5 and so
    // on up to 55 seconds, which makes 12, and the check at 60 throws. Time spent in the requests
    // counts too, so slow answers mean fewer polls.
    if (clock.SteadyNow() - start >= waitTime) {
      THROW_SQL_EXCEPTION("Request timed-out. Use Okta Wait Time to allow more time", "HY000");
    }
    const JsonValue answer = SendOktaRequest(client, CreateOktaVerifyPollRequest(stateToken, link),
                                             "Failed to parse JSON response");
    const JsonView view = answer.View();
    switch (ReadOktaPushPollAnswer(view)) {
      case OktaPushState::kSessionToken:
        return view.GetString("sessionToken");
      case OktaPushState::kEnrolFactor:
        THROW_SQL_EXCEPTION("Please enroll missing authentication factors", "HY000");
      case OktaPushState::kRejected:
        THROW_SQL_EXCEPTION("Okta Verify Push authentication was rejected", "HY000");
      // The only case that leaves the switch; the others return or throw, so the pause below
      // follows only a waiting answer.
      case OktaPushState::kWaiting:
        break;
    }
    // The connect's login time-out ends the wait as well: its failure is the time-out's.
    if (!SleepWithinDeadline(clock, kOktaPushPollInterval)) {
      THROW_SQL_EXCEPTION("Request timed-out. Use Okta Wait Time to allow more time", "HY000");
    }
  }
}

void OktaCredentialsProvider::SendSmsNotification(
    const std::shared_ptr<Zyl::Http::HttpClient>& client, const std::string& link,
    const std::string& stateToken) {
  LOG_MSG("Log enter.");
  const JsonValue answer =
      SendOktaRequest(client, CreateOktaJsonRequest(link, OktaStateTokenBody(stateToken)),
                      "Failed to parse JSON response");
  // Returning normally is the success signal: the caller then asks for the passcode. Any other
  // status stops the sign-in before the dialog appears.
  if (!OktaTextEquals(answer.View().GetString("status"), "MFA_CHALLENGE")) {
    THROW_SQL_EXCEPTION("SMS Challenge failed", "HY000");
  }
}

// Shared by sign-in and activation, which differ only in the link: the factor's "verify" link or
// the enrolment's "next" link. The passcode is posted once, so a mistyped code fails the sign-in.
std::string OktaCredentialsProvider::VerifyUserPasscode(
    const std::shared_ptr<Zyl::Http::HttpClient>& client, const std::string& link,
    const std::string& stateToken, const std::string& passcode) {
  const JsonValue answer =
      SendOktaRequest(client, CreateOktaJsonRequest(link, OktaPasscodeBody(passcode, stateToken)),
                      "Failed to parse JSON file");
  if (!OktaTextEquals(answer.View().GetString("status"), "SUCCESS")) {
    THROW_SQL_EXCEPTION("Okta user could not be verified", "HY000");
  }
  return answer.View().GetString("sessionToken");
}

std::string OktaCredentialsProvider::EnrollMfaNewUser(
    const std::shared_ptr<Zyl::Http::HttpClient>& client, const JsonView& primaryAnswer) {
  LOG_MSG("Log enter.");
  const quarlo::platform::WipedText stateToken(primaryAnswer.GetString("stateToken"));
  const auto request = CreateOktaFactorsRequest(stateToken.get(), settings);
  const auto response = SendHttpRequest(client, request);
  const JsonValue answer = GetResponseBodyAsJsonOrThrow(*response);
  const std::string status = answer.View().GetString("status");
  // A new factor normally has to be proved before it counts, and that step yields the session
  // token. An immediate "SUCCESS" already carries the token, so activation is skipped.
  if (OktaTextEquals(status, "MFA_ENROLL_ACTIVATE"))
    return ActivateEnrolledMfa(client, answer.View());
  if (OktaTextEquals(status, "SUCCESS")) return answer.View().GetString("sessionToken");
  THROW_SQL_EXCEPTION("The factor enrollment failed.", "HY000");
}

std::string OktaCredentialsProvider::ActivateEnrolledMfa(
    const std::shared_ptr<Zyl::Http::HttpClient>& client, const JsonView& enrolmentAnswer) {
  LOG_MSG("Log enter.");
  const JsonView embedded = enrolmentAnswer.GetObject("_embedded");
  // Taken from Okta's answer rather than from okta_mfa_type, so the steps below follow the factor
  // that was really enrolled.
  const std::string factorType = embedded.GetObject("factor").GetString("factorType");
  // Push enrolment shows a code as well. The browser is opened before the dialog or the polling
  // starts, because both wait for something the user can do only after scanning.
  if (!OktaTextEquals(factorType, "sms")) {
    // The user scans the code with the authenticator app.
    LaunchBrowser(OktaLinkOf(embedded.GetObject("activation"), "qrcode"));
  }
  const std::string nextLink = OktaLinkOf(enrolmentAnswer, "next");
  const quarlo::platform::WipedText heldToken(enrolmentAnswer.GetString("stateToken"));
  const std::string& stateToken = heldToken.get();
  // These types are proved by a typed code; the remaining ones are polled, with okta_mfa_wait_time
  // also covering the time the user needs to scan.
  if (OktaTextEquals(factorType, "sms") || OktaTextEquals(factorType, "token:software:totp")) {
    const quarlo::platform::WipedText passcode(GetPasscodeFromDialog());
    return VerifyUserPasscode(client, nextLink, stateToken, passcode.get());
  }
  return PollOktaVerifyPushStatus(client, nextLink, stateToken);
}
