#pragma once
// The one rule for every endpoint override of a service a sign-in talks to (identity providers,
// token service, data-lake permission, SSO administration, the SSO portal and OIDC): an override
// that names the http scheme is taken only for a loopback host, so an assertion, a password or a
// token never travels in clear to anywhere else.

#include <string>

// True for 127.0.0.0/8, ::1 and "localhost" (any case), with or without brackets and port.
bool IsLoopbackEndpointHost(const std::string& host);
// True for an http URL (any case of the scheme) whose host is loopback.
bool IsHttpUrlToLoopbackHost(const std::string& url);
// Throws SqlException HY000 naming `settingKey` when `url` is http to a host that is not loopback.
void CheckSignInEndpointOverride(const std::string& settingKey, const std::string& url);
