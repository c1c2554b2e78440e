"""The client half of a REST-XML service: its endpoint provider over the client's own configuration
and built-in parameters, its XML error marshaller and the client class over ZYLXMLClient.

Each operation's body resolves the endpoint (timed), appends the object key to the path as written,
sets the operation's sub-resource text, hands "bucketName" to the signers and sends through the
XML sender, or the unparsed one when the result takes the body stream. The parts that differ by
service and cannot be described are written by hand in the client's folder, under these names:

    <prefix>_client_configuration.h   <Prefix>ClientConfiguration (over GenericClientConfiguration<1>)
    <prefix>_builtin_parameters.h     Endpoint::<Prefix>BuiltInParameters and
                                      Endpoint::<Prefix>ClientContextParameters
    <Prefix>Client::MakeSignerProvider  the client's signers (a .cpp of the folder)
    <Prefix>ErrorMarshaller::ExtractRegion / ExtractEndpoint  the redirect hints (a .cpp of the folder)
    <prefix>_checksum_parameters.h    Make<Prefix>ChecksumParameters(endpoint, request, form), a
                                      template over the request with the form
                                      <Prefix>ChecksumForm::kObject or ::kUploadPart: the bucket and
                                      the checksum overrides the body of an operation marked
                                      "checksumParameters" sets (<Prefix>Client::MakeChecksumParameters
                                      hands each such request to it)
"""

from client_emitter import FRAMEWORK, ClientEmitter
from cpp_emitter import snake
from description import DescriptionError
from rest_protocol import field_name

XML_FRAMEWORK = {
    "xml_marshaller_header": "sdk/core/client/xml_error_marshaller.h",
    "xml_marshaller": "Zyl::Client::XmlErrorMarshaller",
    "xml_client_header": "sdk/core/client/zyl_xml_client.h",
    "xml_client": "Zyl::Client::ZYLXMLClient",
    "signer_provider_header": "sdk/core/auth/signer/zyl_auth_signer_provider.h",
    "header_text_header": "sdk/core/http/header_text.h",
}

HTTP_METHODS = ("GET", "POST", "DELETE", "PUT", "HEAD", "PATCH")


class RestXmlClientEmitter(ClientEmitter):
    def __init__(self, emitter):
        super().__init__(emitter)
        self.hand_path = lambda stem: f"{self.root}/{snake(self.prefix)}_{stem}.h"

    # The endpoint provider over the hand-written configuration and parameters.

    def endpoint_provider(self):
        prefix = self.prefix
        provider = f"{prefix}EndpointProvider"
        namespace = f"{self.namespace}::Endpoint"
        header = f"""#pragma once
{self.banner(f"The endpoint provider of {self.service.namespace}: the generic rule-set provider over its rules.")}
#include "{FRAMEWORK['endpoint_provider_header']}"
#include "{self.hand_path("builtin_parameters")}"
#include "{self.hand_path("client_configuration")}"

namespace {namespace} {{

using {prefix}EndpointProviderBase =
    Zyl::Endpoint::EndpointProviderBase<{self.namespace}::{prefix}ClientConfiguration, {prefix}BuiltInParameters,
                                        {prefix}ClientContextParameters>;
using {prefix}DefaultEpProviderBase =
    Zyl::Endpoint::DefaultEndpointProvider<{self.namespace}::{prefix}ClientConfiguration, {prefix}BuiltInParameters,
                                           {prefix}ClientContextParameters>;

class {provider} : public {prefix}DefaultEpProviderBase {{
 public:
  // A rule set or partitions table that does not parse leaves the provider without an engine: it
  // logs so once, and every resolution then fails.
  {provider}();
}};

}}  // namespace {namespace}
"""
        _, source = super().endpoint_provider()
        return header, source

    # Errors: the service's names first, then the core table; the redirect hints by hand.

    def error_marshaller(self):
        marshaller = f"{self.prefix}ErrorMarshaller"
        header = f"""#pragma once
{self.banner(f"The error marshaller of {self.service.namespace}: its error names before the core ones.")}
#include <string>

#include "{XML_FRAMEWORK['xml_marshaller_header']}"

namespace Zyl::Client {{

class {marshaller} : public {XML_FRAMEWORK['xml_marshaller']} {{
 public:
  CoreError FindErrorByName(const char* exceptionName) const override;
  // Where a failed reply says the bucket lives; empty when it does not say.
  std::string ExtractRegion(const CoreError& error) const override;
  std::string ExtractEndpoint(const CoreError& error) const override;
}};

}}  // namespace Zyl::Client
"""
        _, source = super().error_marshaller()
        return header, source

    # The client class.

    def body_sender(self, operation):
        if operation.event_stream:
            return "MakeRequestWithEventStream"
        if any(m.place == "body" for m in operation.result):
            return "MakeRequestWithUnparsedResponse"
        return "MakeRequest"

    def line_break_checks(self, operation):
        """The text members a header or the query carries: CR, LF or NUL in one fails the call."""
        checks = []
        for member in operation.request or []:
            if member.place not in ("header", "headers", "query", "queries"):
                continue
            getter = f"request.Get{member.name}()"
            if member.kind.category == "string":
                checks.append(f"  if (request.{member.name}HasBeenSet() && Zyl::Http::HoldsLineBreakOrNul({getter})) "
                              f"return \"{member.name}\";")
            elif member.kind.category == "map":
                checks.append(f"  for (const auto& [key, value] : {getter}) {{\n"
                              f"    if (Zyl::Http::HoldsLineBreakOrNul(key) || Zyl::Http::HoldsLineBreakOrNul(value)) "
                              f"return \"{member.name}\";\n  }}")
        return checks

    def sends_document(self, operation):
        """Whether the body is an XML document written from a payload shape (not a text as given)."""
        return any(m.place == "payload" and m.kind.category != "string" for m in operation.request or [])

    def required_checks(self, operation):
        names = {m.name for m in operation.request or []}
        for field in operation.required:
            if field not in names:
                raise DescriptionError(f"operations.{operation.name}.required: {field} is no request member")
        return operation.required

    def client(self):
        prefix = self.prefix
        client = f"{prefix}Client"
        configuration = f"{prefix}ClientConfiguration"
        mixin = f"Zyl::Client::ClientWithAsyncTemplateMethods<{client}>"
        operations = sorted(self.service.sent_operations, key=lambda op: op.name)
        for op in operations:
            if op.hand_written or op.hand_written_body:
                raise DescriptionError(f"operations.{op.name}: the rest-xml client writes every body itself")
            if op.method not in HTTP_METHODS:
                raise DescriptionError(f"operations.{op.name}: {op.method!r} is no HTTP method")
        meter = "kelvor::components::tracing::Meter"
        methods = "\n".join(
            f"  virtual Model::{op.name}Outcome {op.name}({self.request_parameter(op)}) const;" for op in operations)
        bodies = "\n".join(
            f"  Model::{op.name}Outcome Invoke{op.name}({self.request_parameter(op, ', ')}{meter}& meter) const;"
            for op in operations)
        checksum_builders = "".join(
            f"  static std::shared_ptr<Zyl::Http::ServiceSpecificParameters> MakeChecksumParameters(\n"
            f"      const Zyl::Endpoint::ZYLEndpoint& endpoint, const Model::{op.name}Request& request);\n"
            for op in operations if op.checksum_parameters)
        async_ops = [op for op in operations if op.async_forms]
        context = "std::shared_ptr<const Zyl::Client::AsyncCallerContext>"
        async_forms = "".join(
            f"\n  using {op.name}ResponseReceivedHandler = std::function<void(const {client}*, const Model::{op.name}Request&,\n"
            f"      const Model::{op.name}Outcome&, const {context}&)>;\n"
            f"  // On the executor, with a copy of the request.\n"
            f"  virtual std::future<Model::{op.name}Outcome> {op.name}Callable(const Model::{op.name}Request& request) const;\n"
            f"  virtual void {op.name}Async(const Model::{op.name}Request& request, const {op.name}ResponseReceivedHandler& handler,\n"
            f"      const {context}& context = nullptr) const;\n"
            for op in async_ops)
        async_member = "  // The tasks of the future and handler forms, which destruction waits for.\n  Zyl::Client::AsyncTaskTracker m_asyncTasks;\n" if async_ops else ""
        async_include = '#include <functional>\n#include <future>\n' if async_ops else ""
        async_core_include = '#include "sdk/core/client/async_operation_forms.h"\n' if async_ops else ""
        async_wait = "  // No task of the forms outlives what it uses.\n  m_asyncTasks.WaitForTasks();\n" if async_ops else ""
        if checksum_builders:
            checksum_builders = ("\n  // The parameters the signers and the request checksum read, for the resolved endpoint of the\n"
                                 "  // call: the client folder's rule for the operation's form.\n" + checksum_builders)
        header = f"""#pragma once
{self.banner(f"The client of {self.service.namespace}: one method per operation over the REST-XML protocol.")}
{async_include}#include <memory>
#include <string>
#include <utility>

{async_core_include}#include "{FRAMEWORK['credentials_provider_header']}"
#include "{XML_FRAMEWORK['xml_client_header']}"
#include "{FRAMEWORK['lifecycle_header']}"
#include "{FRAMEWORK['operation_steps_header']}"
#include "{XML_FRAMEWORK['signer_provider_header']}"
#include "sdk/core/telemetry/telemetry_interfaces.h"
#include "{self.hand_path("client_configuration")}"
#include "{self.path("endpoint_provider", "h")}"
#include "{self.path("service_client_model", "h")}"

namespace {self.namespace} {{

// Built while the SDK is initialised; registered under GetServiceName() until destroyed, so SDK
// shut-down ends it. Operations run on the caller's thread, any number at once, and never throw.
// After ShutdownSdkClient every operation fails with NOT_INITIALIZED and sends nothing.
class {client} : public {XML_FRAMEWORK['xml_client']}, public {mixin} {{
 public:
  using BASECLASS = {XML_FRAMEWORK['xml_client']};
  // The signing name, the registry name and the tag of the life-cycle log lines.
  static const char* GetServiceName() {{ return "{self.service.signing_name}"; }}
  static const char* GetAllocationTag() {{ return "{client}"; }}

  // The endpoint provider is taken over: the caller's handle is empty afterwards. The
  // configuration's identity supplier is called once, with this client.
  {client}(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
  {" " * len(client)} std::shared_ptr<Endpoint::{prefix}EndpointProviderBase>&& endpointProvider,
  {" " * len(client)} const {configuration}& clientConfiguration);
  ~{client}() override;

{methods}
{async_forms}
  const {configuration}& GetClientConfiguration() const {{ return m_clientConfiguration; }}
  const std::shared_ptr<Zyl::Utils::Threading::Executor>& GetExecutor() const {{ return m_executor; }}
  const std::shared_ptr<Zyl::Auth::ZYLAuthSignerProvider>& GetSignerProvider() const {{ return m_signerProvider; }}
{checksum_builders}
 private:
  friend class {mixin};

  {client}(const std::shared_ptr<Zyl::Auth::ZYLAuthSignerProvider>& signerProvider,
  {" " * len(client)} std::shared_ptr<Endpoint::{prefix}EndpointProviderBase>&& endpointProvider,
  {" " * len(client)} const {configuration}& clientConfiguration);
  // Written by hand in the client's folder: every signer the client signs with.
  static std::shared_ptr<Zyl::Auth::ZYLAuthSignerProvider> MakeSignerProvider(
      const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
      const {configuration}& clientConfiguration, const {client}& client);
  void init(const {configuration}& clientConfiguration);

  template <typename OutcomeT, typename BodyT>
  OutcomeT RunOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                        BodyT&& body, const char* missingRequiredField) const {{
    const std::string serviceClientName = GetServiceClientName();
    const Zyl::Client::OperationContext<Endpoint::{prefix}EndpointProviderBase> call{{
        operationName, request, serviceClientName, m_endpointProvider, m_clientConfiguration.telemetryProvider,
        missingRequiredField}};
    return Zyl::Client::RunOperation<OutcomeT>(call, m_operationsProcessed, m_shutdownSignal, m_isInitialized,
                                               std::forward<BodyT>(body));
  }}

{bodies}

  std::shared_ptr<Zyl::Auth::ZYLAuthSignerProvider> m_signerProvider;
  {configuration} m_clientConfiguration;
  std::shared_ptr<Zyl::Utils::Threading::Executor> m_executor;
  std::shared_ptr<Endpoint::{prefix}EndpointProviderBase> m_endpointProvider;
{async_member}}};

}}  // namespace {self.namespace}
"""
        definitions = "\n\n".join(self.operation_definitions(op, client) for op in operations)
        for op in async_ops:
            definitions += "\n\n" + self.async_definitions(op, client)
        helpers = "\n\n".join(self.operation_helpers(op) for op in operations if not op.request_less)
        forms = {"put": "kObject", "upload-part": "kUploadPart"}
        checksum_ops = [op for op in operations if op.checksum_parameters]
        for op in checksum_ops:
            definitions += (
                f"\n\nstd::shared_ptr<Zyl::Http::ServiceSpecificParameters> {client}::MakeChecksumParameters(\n"
                f"    const Zyl::Endpoint::ZYLEndpoint& endpoint, const Model::{op.name}Request& request) {{\n"
                f"  return Make{prefix}ChecksumParameters(endpoint, request, {prefix}ChecksumForm::{forms[op.checksum_parameters]});\n"
                f"}}")
        checksum_include = f'#include "{self.hand_path("checksum_parameters")}"\n' if checksum_ops else ""
        documents = any(self.sends_document(op) for op in operations if not op.request_less)
        xml_characters_include = '#include "sdk/core/utils/xml/xml_characters.h"\n' if documents else ""
        document_refusal = f"""
// A document text holding a character XML 1.0 cannot carry would make the whole document
// unreadable: the call fails before anything is sent, naming the element.
template <typename OutcomeT>
OutcomeT {prefix}UncarriableTextOutcome(const char* operationName, const std::string& element) {{
  ZYL_LOGSTREAM(Error, operationName, "Element " << element << " of the document holds a character that XML 1.0 cannot carry");
  return Zyl::Client::FailedOperationOutcome<OutcomeT>(
      Zyl::Client::CoreErrors::INVALID_PARAMETER_VALUE, "INVALID_PARAMETER_VALUE",
      "Invalid value for field [" + element + "]: it holds a character that XML 1.0 cannot carry");
}}
""" if documents else ""
        source = f"""{self.banner(f"The client of {self.service.namespace}.")}
#include "{self.path("client", "h")}"

{checksum_include}#include "{XML_FRAMEWORK['header_text_header']}"
#include "{FRAMEWORK['signer_region_header']}"
#include "sdk/core/utils/component_registry.h"
#include "sdk/core/utils/logging/log_macros.h"
#include "{self.path("error_marshaller", "h")}"
#include "{self.path("requests", "h")}"
{xml_characters_include}
namespace {self.namespace} {{

namespace {{

// A header or query text holding CR, LF or NUL would be dropped or split on the wire: the call
// fails before anything is sent, naming the member.
template <typename OutcomeT>
OutcomeT {prefix}RefusedFieldOutcome(const char* operationName, const char* field) {{
  ZYL_LOGSTREAM(Error, operationName, "Field " << field << " holds a carriage return, line feed or NUL byte");
  return Zyl::Client::FailedOperationOutcome<OutcomeT>(
      Zyl::Client::CoreErrors::INVALID_PARAMETER_VALUE, "INVALID_PARAMETER_VALUE",
      std::string("Invalid value for field [") + field + "]: it holds a carriage return, line feed or NUL byte");
}}
{document_refusal}
// The parameters the signers read: the request's bucket. Set on the copy that is sent, so the
// caller's request is never written and may be sent from several threads at once.
std::shared_ptr<Zyl::Http::ServiceSpecificParameters> {prefix}BucketNameParameters(const std::string& bucket) {{
  auto parameters = std::make_shared<Zyl::Http::ServiceSpecificParameters>();
  parameters->parameterMap.emplace("bucketName", bucket);
  return parameters;
}}

{helpers}

}}  // namespace

{client}::{client}(const std::shared_ptr<Zyl::Auth::ZYLCredentialsProvider>& credentialsProvider,
{" " * (2 * len(client) + 3)}std::shared_ptr<Endpoint::{prefix}EndpointProviderBase>&& endpointProvider,
{" " * (2 * len(client) + 3)}const {configuration}& clientConfiguration)
    : {client}(MakeSignerProvider(credentialsProvider, clientConfiguration, *this), std::move(endpointProvider),
{" " * (len(client) + 7)}clientConfiguration) {{}}

{client}::{client}(const std::shared_ptr<Zyl::Auth::ZYLAuthSignerProvider>& signerProvider,
{" " * (2 * len(client) + 3)}std::shared_ptr<Endpoint::{prefix}EndpointProviderBase>&& endpointProvider,
{" " * (2 * len(client) + 3)}const {configuration}& clientConfiguration)
    : BASECLASS(clientConfiguration, signerProvider, std::make_shared<Zyl::Client::{prefix}ErrorMarshaller>()),
      m_signerProvider(signerProvider),
      m_clientConfiguration(clientConfiguration),
      m_executor(clientConfiguration.taskExecutor),
      m_endpointProvider(std::move(endpointProvider)) {{
  RegisterForShutdown(this);
  init(m_clientConfiguration);
}}

{client}::~{client}() {{
  ShutdownSdkClient(this, -1);
{async_wait}  WaitForCallsToReturn();
  m_endpointProvider.reset();
  m_executor.reset();
  Zyl::Utils::ComponentRegistry::DeRegisterComponent(this);
}}

void {client}::init(const {configuration}& clientConfiguration) {{
  SetServiceClientName("{self.service.client_name}");
  if (!m_endpointProvider) {{
    ZYL_LOGSTREAM(Fatal, GetServiceName(), "Unexpected nullptr: m_endpointProvider");
    return;
  }}
  m_endpointProvider->InitBuiltInParameters(clientConfiguration);
}}

{definitions}

}}  // namespace {self.namespace}
"""
        return header, source

    def async_definitions(self, op, client):
        context = "std::shared_ptr<const Zyl::Client::AsyncCallerContext>"
        form = (f"Zyl::Client::AsyncFormContext<{client}>{{this, \"{op.name}\", m_operationsProcessed, m_shutdownSignal, "
                f"m_isInitialized, m_executor, m_asyncTasks}}")
        run = f"[](const {client}& client, const Model::{op.name}Request& copy) {{ return client.{op.name}(copy); }}"
        return (f"std::future<Model::{op.name}Outcome> {client}::{op.name}Callable(const Model::{op.name}Request& request) const {{\n"
                f"  return Zyl::Client::SubmitCallableForm<Model::{op.name}Outcome>(\n      {form}, request,\n      {run});\n}}\n\n"
                f"void {client}::{op.name}Async(const Model::{op.name}Request& request, const {op.name}ResponseReceivedHandler& handler,\n"
                f"{' ' * (len(client) + len(op.name) + 13)}const {context}& context) const {{\n"
                f"  Zyl::Client::SubmitHandlerForm<Model::{op.name}Outcome>(\n      {form}, request, handler, context,\n      {run});\n}}")

    @staticmethod
    def request_parameter(op, separator=""):
        """The request parameter of the method and the body; none for a request-less operation."""
        return "" if op.request_less else f"const Model::{op.name}Request& request{separator}"

    def requestless_definitions(self, op, client):
        """The method without a request: its name stands for the request's, and its body checks the
        endpoint provider itself, so a client without one still times the call."""
        meter = "kelvor::components::tracing::Meter"
        if self.body_sender(op) != "MakeRequest":
            raise DescriptionError(f"operations.{op.name}: an operation without a request reads a document")
        result = (f"  Model::{op.name}Outcome outcome{{Zyl::NoResult()}};\n" if op.no_result else
                  f"  Model::{op.name}Outcome outcome(Model::{op.name}Result(sent.GetResult()));\n")
        return (
            f"Model::{op.name}Outcome {client}::{op.name}() const {{\n"
            f"  return Zyl::Client::RunRequestlessOperation<Model::{op.name}Outcome>(\n"
            f"      \"{op.name}\", GetServiceClientName(), m_clientConfiguration.telemetryProvider, m_operationsProcessed,\n"
            f"      m_shutdownSignal, m_isInitialized, [&]({meter}& meter) {{ return Invoke{op.name}(meter); }});\n"
            f"}}\n\n"
            f"Model::{op.name}Outcome {client}::Invoke{op.name}({meter}& meter) const {{\n"
            f"  if (!m_endpointProvider) {{\n"
            f"    ZYL_LOGSTREAM(Fatal, \"{op.name}\", \"Unexpected nullptr: m_endpointProvider\");\n"
            f"    return Zyl::Client::FailedOperationOutcome<Model::{op.name}Outcome>(\n"
            f"        Zyl::Client::CoreErrors::ENDPOINT_RESOLUTION_FAILURE, \"CoreErrors::ENDPOINT_RESOLUTION_FAILURE\",\n"
            f"        \"Unexpected nullptr: m_endpointProvider\");\n"
            f"  }}\n"
            f"  Zyl::Endpoint::ResolveEndpointOutcome resolved = Zyl::Client::ResolveTimedEndpointWithParameters(\n"
            f"      *m_endpointProvider, {{}}, \"{op.name}\", GetServiceClientName(), meter);\n"
            f"  if (!resolved.IsSuccess()) {{\n"
            f"    return Zyl::Client::EndpointResolutionFailure<Model::{op.name}Outcome>(\"{op.name}\", resolved);\n"
            f"  }}\n"
            f"  Zyl::Client::XmlOutcome sent =\n"
            f"      MakeRequest(resolved.GetResult(), \"{op.name}\", Zyl::Http::HttpMethod::HTTP_{op.method}, \"SignatureV4\");\n"
            f"  if (!sent.IsSuccess()) return Model::{op.name}Outcome({self.namespace}::{self.prefix}Error(sent.GetErrorWithOwnership()));\n"
            + result +
            f"  return outcome;\n"
            f"}}")

    def operation_helpers(self, op):
        required = self.required_checks(op)
        missing = "\n".join(f"  if (!request.{name}HasBeenSet()) return \"{name}\";" for name in required)
        checks = "\n".join(self.line_break_checks(op))
        return (f"// The first required member {op.name} lacks; null when it lacks none.\n"
                f"const char* {op.name}MissingField(const Model::{op.name}Request& {'request' if required else '/* request */'}) {{\n"
                f"{missing + chr(10) if missing else ''}"
                f"  return nullptr;\n}}\n\n"
                f"const char* {op.name}FieldWithLineBreak(const Model::{op.name}Request& {'request' if checks else '/* request */'}) {{\n"
                f"{checks + chr(10) if checks else ''}"
                f"  return nullptr;\n}}")

    def operation_definitions(self, op, client):
        if op.request_less:
            return self.requestless_definitions(op, client)
        meter = "kelvor::components::tracing::Meter"
        members = {m.name: m for m in op.request or []}
        key = next((m for m in op.request or [] if m.place == "path"), None)
        bucket = members.get("Bucket")
        steps = []
        if op.host_prefix or op.path:
            # The prefix is the member's text and "."; a host that already begins with it keeps it.
            prefix = "hostPrefix.c_str()" if op.host_prefix else "nullptr"
            steps += ([f"  const std::string hostPrefix = request.Get{op.host_prefix}() + \".\";"] if op.host_prefix else []) + [
                f"  if (std::optional<Model::{op.name}Outcome> refused = Zyl::Client::RouteRestOperation<Model::{op.name}Outcome>(",
                f"          endpoint, {prefix}, \"{op.path}\", GetServiceName())) {{",
                f"    return std::move(*refused);",
                f"  }}"]
        if key is not None:
            steps.append(f"  endpoint.AccessURI().AddPathSegmentsAsWritten(request.Get{key.name}());")
        if op.sub_resource:
            steps.append(f"  endpoint.AccessURI().SetQueryString(\"?{op.sub_resource}\");")
        sent = "request"
        if bucket is not None:
            parameters = (f"MakeChecksumParameters(endpoint, request)" if op.checksum_parameters
                          else f"{self.prefix}BucketNameParameters(request.GetBucket())")
            steps += [f"  Model::{op.name}Request outgoing(request);",
                      f"  outgoing.SetServiceSpecificParameters({parameters});"]
            sent = "outgoing"
        if op.event_stream:
            if sent != "outgoing":
                steps.append(f"  Model::{op.name}Request outgoing(request);")
                sent = "outgoing"
            steps.append("  // The copy that is sent decodes its reply into the caller's handler as the bytes arrive.")
            steps.append("  outgoing.SetResponseStreamFactory(outgoing.GetEventStream().MakeResponseStreamFactory());")
        if op.request_base == "streaming":
            # Read for its length and checksum first, and again by each retry.
            steps.insert(0, f"  if (!request.BodyCanBeReadTwice()) {{\n"
                            f"    ZYL_LOGSTREAM(Error, \"{op.name}\", \"The body stream cannot seek back to be read again\");\n"
                            f"    return Zyl::Client::FailedOperationOutcome<Model::{op.name}Outcome>(\n"
                            f"        Zyl::Client::CoreErrors::INVALID_PARAMETER_VALUE, \"INVALID_PARAMETER_VALUE\",\n"
                            f"        \"The body stream of {op.name} cannot be read twice: it is read for its checksum before it is sent\");\n"
                            f"  }}")
        sender = self.body_sender(op)
        outcome = "Zyl::Client::StreamOutcome" if sender == "MakeRequestWithUnparsedResponse" else "Zyl::Client::XmlOutcome"
        if sender == "MakeRequestWithUnparsedResponse":
            result = (f"  // The result takes the body stream over unread.\n"
                      f"  Model::{op.name}Outcome outcome(Model::{op.name}Result(sent.GetResultWithOwnership()));\n")
        elif op.event_stream:
            result = (f"  // A reply that broke off inside an event, or whose framing broke, is no success.\n"
                      f"  if (!outgoing.GetEventStream().GetDecoder().IsBetweenMessages()) {{\n"
                      f"    ZYL_LOGSTREAM(Error, \"{op.name}\", \"The event stream of the reply ended inside an event or could not be decoded\");\n"
                      f"    return Zyl::Client::FailedOperationOutcome<Model::{op.name}Outcome>(\n"
                      f"        Zyl::Client::CoreErrors::INTERNAL_FAILURE, \"INTERNAL_FAILURE\",\n"
                      f"        \"The event stream of the {op.name} reply ended inside an event or could not be decoded\");\n"
                      f"  }}\n"
                      f"  Model::{op.name}Outcome outcome{{Zyl::NoResult()}};\n")
        elif op.no_result:
            result = f"  Model::{op.name}Outcome outcome{{Zyl::NoResult()}};\n"
        else:
            result = (f"  // Absent headers keep their defaults.\n"
                      f"  Model::{op.name}Outcome outcome(Model::{op.name}Result(sent.GetResult()));\n")
        return (
            f"Model::{op.name}Outcome {client}::{op.name}(const Model::{op.name}Request& request) const {{\n"
            f"  return RunOperation<Model::{op.name}Outcome>(\n"
            f"      \"{op.name}\", request, [&]({meter}& meter) {{ return Invoke{op.name}(request, meter); }},\n"
            f"      {op.name}MissingField(request));\n"
            f"}}\n\n"
            f"Model::{op.name}Outcome {client}::Invoke{op.name}(const Model::{op.name}Request& request,\n"
            f"{' ' * (len(op.name) + len(client) + 32)}{meter}& meter) const {{\n"
            f"  if (const char* field = {op.name}FieldWithLineBreak(request)) {{\n"
            f"    return {self.prefix}RefusedFieldOutcome<Model::{op.name}Outcome>(\"{op.name}\", field);\n"
            f"  }}\n"
            + (f"  if (std::optional<std::string> element =\n"
               f"          Zyl::Utils::Xml::ElementHoldingUncarriableCharacter(request.SerializePayload())) {{\n"
               f"    return {self.prefix}UncarriableTextOutcome<Model::{op.name}Outcome>(\"{op.name}\", *element);\n"
               f"  }}\n" if self.sends_document(op) else "")
            + f"  Zyl::Endpoint::ResolveEndpointOutcome resolved =\n"
            f"      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);\n"
            f"  if (!resolved.IsSuccess()) {{\n"
            f"    return Zyl::Client::EndpointResolutionFailure<Model::{op.name}Outcome>(\"{op.name}\", resolved);\n"
            f"  }}\n"
            f"  Zyl::Endpoint::ZYLEndpoint& endpoint = resolved.GetResult();\n"
            + "\n".join(steps) + "\n"
            f"  {outcome} sent = {sender}({sent}, endpoint, Zyl::Http::HttpMethod::HTTP_{op.method}, \"SignatureV4\");\n"
            f"  if (!sent.IsSuccess()) return Model::{op.name}Outcome({self.namespace}::{self.prefix}Error(sent.GetErrorWithOwnership()));\n"
            + result +
            f"  return outcome;\n"
            f"}}")
