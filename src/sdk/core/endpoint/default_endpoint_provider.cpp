/*
 * Resolves an endpoint by running a rule engine over three lists of parameters. The lists are
 * copied into a fresh context, the engine evaluates it, and the outcome becomes either an error or
 * an endpoint with URL, attributes and headers. Each step that fails returns at once, so a partly
 * filled endpoint is not handed out. The function keeps nothing between calls; the engine and
 * lists belong to the caller.
 */
#include "sdk/core/endpoint/default_endpoint_provider.h"

#include <zyl/common/error.h>

#include <optional>

#include "sdk/core/endpoint/endpoint_auth_scheme_json.h"
#include "sdk/core/endpoint/percent_decode_url.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace Zyl::Endpoint {

namespace {

const char kDefaultEndpointProviderTag[] = "Zyl::Endpoint::DefaultEndpointProvider";

// Copies by length, so the bytes need no terminating zero and the string does not depend on the
// cursor's memory.
std::string Text(zyl_byte_cursor cursor) {
  return std::string(reinterpret_cast<const char*>(cursor.ptr), cursor.len);
}

// Every refusal of ResolveEndpointDefaultImpl is made here, so they differ only in type and
// message.
Client::CoreError Failure(Client::CoreErrors type, const std::string& message) {
  return Client::CoreError(type, "", message, false);
}

// Adds the parameters in order; the name of a parameter of an unknown type, else nothing.
std::optional<std::string> AddParameters(Crt::Endpoints::RequestContext& context,
                                         const EndpointParameters& parameters) {
  for (const EndpointParameter& parameter : parameters) {
    const zyl_byte_cursor name = Crt::ByteCursorFromStdString(parameter.GetName());
    switch (parameter.GetStoredType()) {
      case EndpointParameter::ParameterType::BOOLEAN:
        ZYL_LOGSTREAM(Trace, kDefaultEndpointProviderTag,
                      "Endpoint bool eval parameter: " << parameter.GetName() << " = "
                                                       << parameter.GetBoolValue());
        context.AddBoolean(name, parameter.GetBoolValue());
        break;
      case EndpointParameter::ParameterType::STRING:
        ZYL_LOGSTREAM(Trace, kDefaultEndpointProviderTag,
                      "Endpoint str eval parameter: " << parameter.GetName() << " = "
                                                      << parameter.GetStrValue());
        context.AddString(name, Crt::ByteCursorFromStdString(parameter.GetStrValue()));
        break;
      default:
        // Parameters before this one are already in the context; the caller then returns an error
        // and drops the context.
        return parameter.GetName();
    }
  }
  return std::nullopt;
}

// The values "a" and "b" give "a;b", a single value stands alone, and an empty list gives "".
std::string JoinValues(const std::vector<zyl_byte_cursor>& values) {
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ';';
    joined += Text(values[i]);
  }
  return joined;
}

}  // namespace

ResolveEndpointOutcome ResolveEndpointDefaultImpl(const Crt::Endpoints::RuleEngine& ruleEngine,
                                                  const EndpointParameters& builtInParameters,
                                                  const EndpointParameters& clientContextParameters,
                                                  const EndpointParameters& requestParameters) {
  // Checked before anything else, since an engine whose documents did not parse cannot evaluate a
  // context.
  if (!ruleEngine) {
    ZYL_LOGSTREAM(Fatal, kDefaultEndpointProviderTag, "Invalid CRT Rule Engine state");
    return Failure(Client::CoreErrors::INTERNAL_FAILURE,
                   "CRT Endpoint rule engine is not initialized");
  }
  Crt::Endpoints::RequestContext context;
  // The order sets the precedence, with the request's list last. Pointers are used so that the
  // lists themselves are not copied into the braces.
  for (const EndpointParameters* parameters :
       {&builtInParameters, &clientContextParameters, &requestParameters}) {
    if (auto badName = AddParameters(context, *parameters)) {
      return Failure(Client::CoreErrors::INVALID_QUERY_PARAMETER,
                     "Invalid endpoint parameter type for parameter " + *badName);
    }
  }

  const std::optional<Crt::Endpoints::ResolutionOutcome> resolved = ruleEngine.Resolve(context);
  if (!resolved) {
    // Read straight after Resolve, before another library call can record a newer error.
    const int error = Crt::LastRuntimeError();
    ZYL_LOGSTREAM(Debug, kDefaultEndpointProviderTag,
                  "ERROR: Rule engine has failed to evaluate the endpoint: "
                      << error << " " << Crt::RuntimeErrorText(error));
    return Failure(Client::CoreErrors::INVALID_QUERY_PARAMETER,
                   "Failed to evaluate the endpoint: null output from ZYL CRT RuleEngine");
  }
  // Here the evaluation itself worked and the rules chose an error, so their own message is passed
  // on. The branch above covers an evaluation that gave no outcome at all.
  if (resolved->IsError()) {
    const auto message = resolved->GetError();
    return Failure(Client::CoreErrors::INVALID_PARAMETER_COMBINATION,
                   message ? Text(*message)
                           : std::string("CRT Rule engine resolution resulted in an unknown error"));
  }
  const auto url = resolved->GetUrl();
  // Neither an error nor a usable endpoint. The check also guards the dereference of url below.
  if (!resolved->IsEndpoint() || !url) {
    return Failure(Client::CoreErrors::INVALID_QUERY_PARAMETER, "Invalid ZYL CRT RuleEngine state");
  }

  ZYLEndpoint endpoint;
  const std::string urlText = Text(*url);
  ZYL_LOGSTREAM(Debug, kDefaultEndpointProviderTag, "Endpoint rules engine evaluated the endpoint: " << urlText);
  // The log line above shows the URL before decoding; the endpoint holds the decoded one.
  endpoint.SetURL(PercentDecodeUrl(urlText));

  const auto properties = resolved->GetProperties();
  // An empty JSON object, "{}", is 2 bytes long and holds no properties, so the attributes are set
  // only for longer text.
  if (properties && properties->len > 2) {
    const std::string propertiesText = Text(*properties);
    ZYL_LOGSTREAM(Trace, kDefaultEndpointProviderTag, "Endpoint rules evaluated props: " << propertiesText);
    endpoint.SetAttributes(Internal::Endpoint::BuildEndpointAuthSchemeFromJson(propertiesText));
  }
  if (const auto headers = resolved->GetHeaders()) {
    // An endpoint header holds one string, so a name with several values has them joined first.
    for (const auto& [name, values] : *headers) endpoint.SetHeader(name, JoinValues(values));
  }
  return endpoint;
}

}  // namespace Zyl::Endpoint
