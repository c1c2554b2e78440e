"""The client half of a generated service client: its endpoint rule set and provider, its error
marshaller, the outcome of every operation and the client class with one method per operation.

Everything that is the same for every client lives in the SDK core (FRAMEWORK names it); what is
generated here is only what differs by service: names, types and the list of operations.
"""

# What the client output takes from the SDK core.
FRAMEWORK = {
    "json_marshaller_header": "sdk/core/client/json_error_marshaller.h",
    "json_marshaller": "Zyl::Client::JsonErrorMarshaller",
    "endpoint_provider_header": "sdk/core/endpoint/default_endpoint_provider.h",
    "outcome_header": "sdk/core/utils/outcome.h",
}


class ClientEmitter:
    def __init__(self, emitter):
        self.emitter = emitter
        self.service = emitter.service
        self.prefix = self.service.class_prefix
        self.namespace = emitter.namespace
        self.model_namespace = emitter.model_namespace
        self.root = emitter.root

    def path(self, stem, extension):
        return self.emitter.client_path(stem, extension)

    def banner(self, what):
        return self.emitter.banner(what)

    def files(self):
        out = {}
        for stem, make in (("endpoint_rules", self.endpoint_rules),
                           ("endpoint_provider", self.endpoint_provider),
                           ("error_marshaller", self.error_marshaller)):
            out[self.path(stem, "h")], out[self.path(stem, "cpp")] = make()
        out[self.path("service_client_model", "h")] = self.service_client_model()
        return out

    # The rule set, compacted into the library.

    def endpoint_rules(self):
        rules_class = f"{self.prefix}EndpointRules"
        text = self.service.endpoint_rules
        header = f"""#pragma once
{self.banner(f"The endpoint rule set of {self.service.namespace}.")}
#include <cstddef>

namespace {self.namespace} {{

class {rules_class} {{
 public:
  // The rule set as compact JSON, NUL-terminated.
  static const char* GetRulesBlob();
  static constexpr size_t RulesBlobStrLen = {len(text)};
  // The size the rule engine is handed: the text and its NUL.
  static constexpr size_t RulesBlobSize = RulesBlobStrLen + 1;
}};

}}  // namespace {self.namespace}
"""
        delimiter = "rules"
        while f"){delimiter}\"" in text:
            delimiter += "_"
        source = f"""{self.banner(f"The endpoint rule set of {self.service.namespace}.")}
#include "{self.path("endpoint_rules", "h")}"

namespace {self.namespace} {{
namespace {{
const char kRulesBlob[] = R"{delimiter}({text}){delimiter}";
static_assert(sizeof(kRulesBlob) == {rules_class}::RulesBlobSize);
}}  // namespace

const char* {rules_class}::GetRulesBlob() {{ return kRulesBlob; }}

}}  // namespace {self.namespace}
"""
        return header, source

    def endpoint_provider(self):
        provider = f"{self.prefix}EndpointProvider"
        namespace = f"{self.namespace}::Endpoint"
        header = f"""#pragma once
{self.banner(f"The endpoint provider of {self.service.namespace}: the generic rule-set provider over its rules.")}
#include "{FRAMEWORK['endpoint_provider_header']}"

namespace {namespace} {{

using {self.prefix}ClientConfiguration = Zyl::Client::GenericClientConfiguration<0>;
using {self.prefix}BuiltInEndpointParameters = Zyl::Endpoint::BuiltInParameters;
using {self.prefix}ClientContextParameters = Zyl::Endpoint::ClientContextParameters;
using {self.prefix}DefaultEpProviderBase =
    Zyl::Endpoint::DefaultEndpointProvider<{self.prefix}ClientConfiguration, {self.prefix}BuiltInEndpointParameters,
                                           {self.prefix}ClientContextParameters>;

class {provider} : public {self.prefix}DefaultEpProviderBase {{
 public:
  // A rule set or partitions table that does not parse leaves the provider without an engine: it
  // logs so once, and every resolution then fails.
  {provider}();
}};

}}  // namespace {namespace}
"""
        source = f"""{self.banner(f"The endpoint provider of {self.service.namespace}.")}
#include "{self.path("endpoint_provider", "h")}"

#include "{self.path("endpoint_rules", "h")}"
#include "sdk/core/endpoint/partitions.h"
#include "sdk/core/utils/logging/log_macros.h"

namespace {namespace} {{

// Both texts are handed over with their NUL.
{provider}::{provider}()
    : {self.prefix}DefaultEpProviderBase({self.prefix}EndpointRules::GetRulesBlob(),
        {self.prefix}EndpointRules::RulesBlobSize, Zyl::Endpoint::GetPartitionsJson(),
        Zyl::Endpoint::GetPartitionsJsonSize() + 1) {{
  if (!IsRuleEngineValid()) {{
    ZYL_LOGSTREAM(Fatal, "Zyl::Endpoint::DefaultEndpointProvider", "Invalid CRT Rule Engine state");
  }}
}}

}}  // namespace {namespace}
"""
        return header, source

    # Errors.

    def error_marshaller(self):
        marshaller = f"{self.prefix}ErrorMarshaller"
        header = f"""#pragma once
{self.banner(f"The error marshaller of {self.service.namespace}: its exception names before the core ones.")}
#include "{FRAMEWORK['json_marshaller_header']}"

namespace Zyl::Client {{

class {marshaller} : public {FRAMEWORK['json_marshaller']} {{
 public:
  CoreError FindErrorByName(const char* exceptionName) const override;
}};

}}  // namespace Zyl::Client
"""
        source = f"""{self.banner(f"The error marshaller of {self.service.namespace}.")}
#include "{self.path("error_marshaller", "h")}"

#include "{self.path("errors", "h")}"

namespace Zyl::Client {{

CoreError {marshaller}::FindErrorByName(const char* exceptionName) const {{
  CoreError error = {self.namespace}::{self.prefix}ErrorMapper::GetErrorForName(exceptionName);
  if (error.GetErrorType() != CoreErrors::UNKNOWN) return error;
  return ZYLErrorMarshaller::FindErrorByName(exceptionName);
}}

}}  // namespace Zyl::Client
"""
        return header, source

    # Outcomes.

    def service_client_model(self):
        operations = self.service.operations
        results = "\n".join(
            f'#include "{self.emitter.model_path(op.name + "Result", "h")}"' for op in operations)
        requests = "\n".join(f"class {op.name}Request;" for op in operations)
        outcomes = "\n".join(
            f"using {op.name}Outcome = Zyl::Utils::Outcome<{op.name}Result, {self.prefix}Error>;"
            for op in operations)
        return f"""#pragma once
{self.banner(f"The outcome of every operation of {self.service.namespace}: its result or the client's error.")}
#include "{FRAMEWORK['outcome_header']}"
#include "{self.path("errors", "h")}"
{results}

namespace {self.model_namespace} {{

{requests}

{outcomes}

}}  // namespace {self.model_namespace}
"""
