#pragma once
// What of a request about to go is a secret the process must never see echoed: remembered
// (utils/sent_secrets.h) from its header lines (a secret header's value, and inside any value the
// key id of a "Credential=" and the values of secret names, so a signature alone), its URL's
// secret parameters and its form or JSON body's secret members (as sent and decoded).

#include <string>
#include <vector>

namespace Zyl::Http {

class HttpRequest;

void RememberSecretsOf(const HttpRequest& request, const std::string& url,
                       const std::vector<std::string>& headerLines);

}  // namespace Zyl::Http
