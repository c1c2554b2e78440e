#pragma once
// An AzureAD token of the SAML 2.0 kind, turned into the SAML response the SAML base decodes.

#include <string>

// Base64url (or Base64 with HTML-escaped padding) back to padded standard Base64.
std::string FixAzureEncodedAssertion(std::string text);
// The assertion inside a successful SAML protocol Response, unchanged.
std::string WrapAzureSamlAssertion(const std::string& assertion);
