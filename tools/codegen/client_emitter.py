"""The client half of a generated service client: its endpoint rule set and provider, its error
marshaller, the outcome of every operation and the client class with one method per operation.

Everything that is the same for every client lives in the SDK core (FRAMEWORK names it); what is
generated here is only what differs by service: names, types and the list of operations.
"""

from description import DescriptionError

# What the client output takes from the SDK core.
FRAMEWORK = {
    "json_marshaller_header": "sdk/core/client/json_error_marshaller.h",
    "json_marshaller": "Zyl::Client::JsonErrorMarshaller",
    "endpoint_provider_header": "sdk/core/endpoint/default_endpoint_provider.h",
    "outcome_header": "sdk/core/utils/outcome.h",
    "json_client_header": "sdk/core/client/zyl_json_client.h",
    "json_client": "Zyl::Client::ZYLJsonClient",
    "lifecycle_header": "sdk/core/client/client_with_async_template_methods.h",
    "operation_steps_header": "sdk/core/client/operation_steps.h",
    "signer_header": "sdk/core/auth/signer/zyl_auth_v4_signer.h",
    "signer_region_header": "sdk/core/endpoint/signer_region.h",
    "credentials_provider_header": "sdk/core/auth/zyl_credentials_provider.h",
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
        out[self.path("client", "h")], out[self.path("client", "cpp")] = self.client()
        out[self.path("requests", "h")] = self.requests()
        return out

    def ordered_operations(self):
        """The operations in the order of the client's methods: byte order of their names, or the
        description's when it says so."""
        if self.service.method_order == "described":
            return list(self.service.sent_operations)
        return sorted(self.service.sent_operations, key=lambda op: op.name)

    def requests(self):
        """Every request class, and the operation table as an X-macro in the client's order."""
        operations = self.ordered_operations()
        includes = "\n".join(
            f'#include "{self.emitter.model_path(op.name + "Request", "h")}"' for op in operations if not op.request_less)
        macro = f"ZYL_{self.service.namespace.upper()}_OPERATIONS"
        entries = " \\\n".join(f"  X({op.name})" for op in operations)
        return f"""#pragma once
{self.banner(f"Every request of {self.service.namespace}, and its operations in the order of the client's methods.")}
{includes}

// {macro}(X) expands X(Operation) once per operation.
#define {macro}(X) \\
{entries}
"""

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
            f'#include "{self.emitter.model_path(op.name + "Result", "h")}"' for op in operations if not op.no_result)
        if any(op.no_result for op in operations):
            results += '\n#include "sdk/core/client/no_result.h"'
        requests = "\n".join(f"class {op.name}Request;" for op in self.service.sent_operations if not op.request_less)
        outcomes = "\n".join(
            f"using {op.name}Outcome = Zyl::Utils::Outcome<{self.result_type(op)}, {self.namespace}::{self.prefix}Error>;"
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

    # The client class.

    def client(self):
        prefix = self.prefix
        client = f"{prefix}Client"
        mixin = f"Zyl::Client::ClientWithAsyncTemplateMethods<{client}>"
        operations = self.ordered_operations()
        meter = "kelvor::components::tracing::Meter"
        methods = "\n".join(
            f"  virtual Model::{op.name}Outcome {op.name}(const Model::{op.name}Request& request) const;"
            for op in operations)
        bodies = "\n".join(
            f"  Model::{op.name}Outcome Invoke{op.name}(const Model::{op.name}Request& request, {meter}& meter) const;"
            for op in operations)
        header = f"""#pragma once
{self.banner(f"The client of {self.service.namespace}: one method per operation, all alike.")}
#include <memory>
#include <string>
#include <utility>

#include "{FRAMEWORK['credentials_provider_header']}"
#include "{FRAMEWORK['json_client_header']}"
#include "{FRAMEWORK['lifecycle_header']}"
#include "{FRAMEWORK['operation_steps_header']}"
#include "sdk/core/client/client_configuration.h"
#include "sdk/core/telemetry/telemetry_interfaces.h"
#include "{self.path("endpoint_provider", "h")}"
#include "{self.path("service_client_model", "h")}"

namespace {self.namespace} {{

// Built while the SDK is initialised; registered under GetServiceName() until destroyed, so SDK
// shut-down ends it. Operations run on the caller's thread, any number at once, and never throw.
// After ShutdownSdkClient every operation fails with NOT_INITIALIZED and sends nothing.
class {client} : public {FRAMEWORK['json_client']}, public {mixin} {{
 public:
  using BASECLASS = {FRAMEWORK['json_client']};
  // The signing name, the registry name and the tag of the life-cycle log lines.
  static const char* GetServiceName() {{ return "{self.service.signing_name}"; }}
  static const char* GetAllocationTag() {{ return "{client}"; }}

{self.constructor_declarations(client, public=True)}
  ~{client}() override;

{methods}

 private:
  friend class {mixin};
{self.constructor_declarations(client, public=False)}
  void init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration);

  // The steps around every operation's body; a hand-written operation names the required member
  // its request lacks, if any, and fails with it before anything is sent.
  template <typename OutcomeT, typename BodyT>
  OutcomeT RunOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                        BodyT&& body, const char* missingRequiredField = nullptr) const {{
    const std::string serviceClientName = GetServiceClientName();
    const Zyl::Client::OperationContext<Endpoint::{prefix}EndpointProvider> call{{
        operationName, request, serviceClientName, m_endpointProvider, m_clientConfiguration.telemetryProvider,
        missingRequiredField}};
    return Zyl::Client::RunOperation<OutcomeT>(call, m_operationsProcessed, m_shutdownSignal, m_isInitialized,
                                               std::forward<BodyT>(body));
  }}
{self.invoke_operation_declaration()}

{bodies}

  Zyl::Client::GenericClientConfiguration<0> m_clientConfiguration;
  std::shared_ptr<Zyl::Utils::Threading::Executor> m_executor;
  std::shared_ptr<Endpoint::{prefix}EndpointProvider> m_endpointProvider;
}};

}}  // namespace {self.namespace}
"""
        definitions = "\n\n".join(
            f"Model::{op.name}Outcome {client}::{op.name}(const Model::{op.name}Request& request) const {{\n"
            f"  return RunOperation<Model::{op.name}Outcome>(\n"
            f"      \"{op.name}\", request, [&]({meter}& meter) {{ return Invoke{op.name}(request, meter); }}"
            f"{self.missing_field_argument(op)});\n"
            f"}}\n\n"
            f"Model::{op.name}Outcome {client}::Invoke{op.name}(const Model::{op.name}Request& request,\n"
            f"{' ' * (len(op.name) + len(client) + 32)}{meter}& meter) const {{\n"
            f"{self.invoke_call(op)}\n"
            f"}}"
            for op in operations if not op.hand_written and not op.hand_written_body)
        source = f"""{self.banner(f"The client of {self.service.namespace}.")}
#include "{self.path("client", "h")}"

{self.chain_include()}#include "{FRAMEWORK['signer_header']}"
#include "{FRAMEWORK['signer_region_header']}"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "{self.path("error_marshaller", "h")}"
#include "{self.path("requests", "h")}"

namespace {self.namespace} {{

namespace {{
{self.operation_helpers()}std::shared_ptr<Zyl::Client::ZYLAuthV4Signer> MakeSigner(
    const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
    const Zyl::Client::ClientConfiguration& clientConfiguration) {{
  return std::make_shared<Zyl::Client::ZYLAuthV4Signer>(
      credentialsProvider, {client}::GetServiceName(),
      Zyl::Region::ComputeSignerRegion(clientConfiguration.region),
      Zyl::Client::ZYLAuthV4Signer::PayloadSigningMode::RequestDependent, true,
      Zyl::Client::ZYLAuthV4Signer::SigningAlgorithm::SymmetricV4);
}}
}}  // namespace

{client}::{client}(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
{" " * (2 * len(client) + 3)}const Zyl::Client::ClientConfiguration& clientConfiguration)
    : BASECLASS(clientConfiguration, MakeSigner(credentialsProvider, clientConfiguration),
                std::make_shared<Zyl::Client::{prefix}ErrorMarshaller>()),
      m_clientConfiguration(clientConfiguration),
      m_executor(clientConfiguration.taskExecutor),
      m_endpointProvider(std::make_shared<Endpoint::{prefix}EndpointProvider>()) {{
  RegisterForShutdown(this);
  init(m_clientConfiguration);
}}

{self.delegating_constructors(client)}
{client}::~{client}() {{
  ShutdownSdkClient(this, -1);
  WaitForCallsToReturn();
  m_endpointProvider.reset();
  m_executor.reset();
  Zyl::Utils::ComponentRegistry::DeRegisterComponent(this);
}}

void {client}::init(const Zyl::Client::GenericClientConfiguration<0>& clientConfiguration) {{
  SetServiceClientName("{self.service.client_name}");
  if (!m_endpointProvider) {{
    ZYL_LOGSTREAM(Fatal, GetServiceName(), "Unexpected nullptr: m_endpointProvider");
    return;
  }}
  m_endpointProvider->InitBuiltInParameters(clientConfiguration);
}}

{self.invoke_operation_definition()}

{definitions}

}}  // namespace {self.namespace}
"""
        return header, source

    # The constructors: from the configuration alone (the default chain signs), from a provider,
    # from credentials. The one from a provider builds the client; when the description does not
    # offer it, it stays private for the others to delegate to.

    default_constructors = ("provider", "credentials")

    def constructors(self):
        return self.service.constructors or self.default_constructors

    def constructor_declarations(self, client, public):
        pad = " " * len(client)
        forms = {
            "configuration": f"  explicit {client}(const Zyl::Client::ClientConfiguration& clientConfiguration);",
            "provider": f"  {client}(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,\n"
                        f"  {pad} const Zyl::Client::ClientConfiguration& clientConfiguration);",
            "credentials": f"  {client}(const Zyl::Auth::ZYLCredentials& credentials,\n"
                           f"  {pad} const Zyl::Client::ClientConfiguration& clientConfiguration);",
        }
        offered = self.constructors()
        if public:
            return "\n".join(forms[kind] for kind in offered)
        return "" if "provider" in offered else forms["provider"] + "\n"

    def chain_include(self):
        if "configuration" not in self.constructors():
            return ""
        return '#include "sdk/core/auth/default_zyl_credentials_provider_chain.h"\n'

    def delegating_constructors(self, client):
        pad = " " * (2 * len(client) + 3)
        out = []
        if "configuration" in self.constructors():
            out.append(f"{client}::{client}(const Zyl::Client::ClientConfiguration& clientConfiguration)\n"
                       f"    : {client}(std::make_shared<Zyl::Auth::DefaultZYLCredentialsProviderChain>(), "
                       f"clientConfiguration) {{}}\n")
        if "credentials" in self.constructors():
            out.append(f"{client}::{client}(const Zyl::Auth::ZYLCredentials& credentials,\n"
                       f"{pad}const Zyl::Client::ClientConfiguration& clientConfiguration)\n"
                       f"    : {client}(std::make_shared<Zyl::Auth::SimpleZYLCredentialsProvider>(credentials), "
                       f"clientConfiguration) {{}}\n")
        return "\n".join(out)

    # Checks an outer method makes before the body: none unless the protocol has some.

    def missing_field_argument(self, op):
        """The argument that names the first required member the request lacks, after the body."""
        return ""

    def operation_helpers(self):
        """File-local functions of the client's source, before its signer."""
        return ""

    # The generic body every operation's Invoke<Op> calls, and that call.

    def invoke_operation_declaration(self):
        meter = "kelvor::components::tracing::Meter"
        return f"""  template <typename OutcomeT, typename ResultT>
  OutcomeT InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                           {meter}& meter) const;"""

    @staticmethod
    def result_type(op):
        """The result an outcome holds; Zyl::NoResult for an operation that reads nothing."""
        return "Zyl::NoResult" if op.no_result else f"{op.name}Result"

    def invoke_call(self, op):
        result = "Zyl::NoResult" if op.no_result else f"Model::{op.name}Result"
        return f"  return InvokeOperation<Model::{op.name}Outcome, {result}>(\"{op.name}\", request, meter);"

    def invoke_operation_definition(self):
        client = f"{self.prefix}Client"
        meter = "kelvor::components::tracing::Meter"
        return f"""template <typename OutcomeT, typename ResultT>
OutcomeT {client}::InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
{" " * (len(client) + 26)}{meter}& meter) const {{
  const Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) return Zyl::Client::EndpointResolutionFailure<OutcomeT>(operationName, endpoint);
  Zyl::Client::JsonOutcome sent =
      MakeRequest(request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_{self.http_method()}, "SignatureV4");
  // A failed call still reads a result, from its empty answer, which keeps every default.
  if (!sent.IsSuccess()) return OutcomeT({self.namespace}::{self.prefix}Error(sent.GetErrorWithOwnership()));
  return OutcomeT(ResultT(sent.GetResult()));
}}"""

    def http_method(self):
        methods = {op.method for op in self.service.operations if not op.hand_written and not op.hand_written_body}
        if len(methods) > 1:
            raise DescriptionError(f"{self.service.namespace}: a JSON 1.1 client sends every operation "
                                   f"with one method, not {sorted(methods)}")
        return methods.pop() if methods else "POST"
