#pragma once
// Helpers the browser and identity-provider sign-ins share: the random state and proof key of a
// browser sign-in, opening a URL in the user's browser, waiting for the loopback listener, and
// (from azure_assertion.h) turning an AzureAD assertion into the SAML Response the SAML base
// decodes.

#include <cstdint>
#include <string>

#include "driver/auth/azure_assertion.h"

class WEBServer;

// Uniform over [lower, upper], both included; a fresh generator seeded from the system's random
// source on every call.
int32_t GenerateRandomInteger(int32_t lower, int32_t upper);
// 9 to 35 characters of "0123456789abcdefghijklmnopqrstuvwxyz".
std::string GenerateState();
// Opens `url` in the user's default browser without waiting for it. Only absolute https URLs and
// http URLs to a loopback host, without control characters, are opened. std::runtime_error
// "Couldn't open a URI or some error occurred." when the URL is refused or no opener could be
// started.
void LaunchBrowser(const std::string& url);
// Returns once `server` listens. std::runtime_error "Timeout reached. Server couldn't start
// listening." after 10 seconds; as soon as its thread has ended without listening,
// "Server couldn't start listening. " and the listener's reason (a taken loopback address, say).
void WaitForServer(const WEBServer& server);
// A browser sign-in's wait, whole seconds as decimal text, cut to the seconds left (rounded up,
// at least 1) before the request deadline of the connect that waits; unchanged without one, or
// when it is not a number (the listener refuses it as before).
std::string BrowserWaitWithinDeadline(const std::string& seconds);
// A fresh proof key of the authorisation-code flow (RFC 7636): 32 bytes from the system's random
// source as unpadded Base64url, 43 characters.
std::string GenerateCodeVerifier();
// Its S256 challenge: the unpadded Base64url of the verifier's SHA-256.
std::string CodeChallengeOf(const std::string& verifier);
