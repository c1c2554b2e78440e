"""REST-JSON: shapes and enumerations are JSON's, requests and results REST's (rest_protocol), and
every operation a POST to its own path with a JSON body.

Requests write their JSON body members like the JSON 1.1 requests (set members in declaration
order, "{\\n}\\n" when none is); one described without members takes a free-form JSON document as
its body. Results read the JSON keys of the reply, then their headers; a result whose member is the
body stream takes it over unread. The client's operation bodies check the digits-only members,
resolve the endpoint, put the operation's host prefix in front of its host, append the operation's
path, set its fixed query and send with its method and signer.
"""

from client_emitter import ClientEmitter
from description import DescriptionError
from cpp_emitter import free_form_body, free_form_declarations, free_form_field
from rest_protocol import RestEmitter

JSON_RESULT = "Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>"


def body_members(operation):
    return [m for m in operation.request or [] if m.place == ""]


class RestJsonEmitter(RestEmitter):
    reader_header_name = "rest_json_members.h"
    request_header_name = "rest_json_members.h"
    document_header = "sdk/core/utils/json/json_value.h"

    def files(self):
        out = super().files()
        json_members = "json_accessor_members.h" if self.service.reading_mode == "accessor" else "json_members.h"
        out[f"{self.root}/model/rest_json_members.h"] = f"""#pragma once
{self.banner("The JSON body and the header readers and writers that the REST-JSON model shares.")}
#include "{self.root}/model/{json_members}"
#include "{self.root}/model/rest_members.h"
"""
        return out

    def client_files(self):
        return RestJsonClientEmitter(self).files()

    # Results: the JSON keys of the reply.

    def document_result(self, operation):
        return JSON_RESULT

    def document_reader(self, members):
        if not members:
            return []
        return ["  const Zyl::Utils::Json::JsonView jsonValue = result.GetPayload().View();",
                *self.reader_body(members, camel_fallback=False, with_flags=False)]

    # Requests: the JSON body.

    def payload_declaration(self, operation):
        if free_form_body(operation, self.service):
            return free_form_declarations()
        if body_members(operation):
            return ["  // The body members that were set, in declaration order; \"{\\n}\\n\" when none is.",
                    "  std::string SerializePayload() const override;"]
        return super().payload_declaration(operation)

    def payload_fields(self, operation):
        return free_form_field() if free_form_body(operation, self.service) else []

    def payload_includes(self, operation):
        if free_form_body(operation, self.service) or body_members(operation):
            return ["sdk/core/utils/json/json_value.h"]
        return []

    def payload_definition(self, operation):
        name = operation.name + "Request"
        if free_form_body(operation, self.service):
            body = ["  return m_document.View().WriteReadable();"]
        elif body_members(operation):
            body = [*self.writer_body(body_members(operation)), "  return payload.View().WriteReadable();"]
        else:
            return []
        return [f"std::string {name}::SerializePayload() const {{", *body, "}", ""]


class RestJsonClientEmitter(ClientEmitter):
    """Each operation's body: its method, path, fixed query, host prefix, signer and whether its
    reply is read; the outer method first refuses a request without its required members."""

    def generated(self):
        return [op for op in self.ordered_operations() if not op.hand_written and not op.hand_written_body]

    def missing_field_argument(self, op):
        if not op.required or op.hand_written or op.hand_written_body:
            return ""
        return f",\n      {op.name}MissingField(request)"

    def operation_helpers(self):
        helpers = []
        for op in self.generated():
            if not op.required:
                continue
            names = {m.name for m in op.request or []}
            for name in op.required:
                if name not in names:
                    raise DescriptionError(f"operations.{op.name}.required: {name} is no request member")
            tests = "\n".join(f'  if (!request.{name}HasBeenSet()) return "{name}";' for name in op.required)
            helpers.append(f"// The first required member {op.name} lacks, in the order they are tested; null when\n"
                           f"// it lacks none.\n"
                           f"const char* {op.name}MissingField(const Model::{op.name}Request& request) {{\n"
                           f"{tests}\n  return nullptr;\n}}\n\n")
        return "".join(helpers)

    def invoke_operation_declaration(self):
        meter = "kelvor::components::tracing::Meter"
        return f"""  // Resolves and times the endpoint, puts `hostPrefix` (when not null) in front of its host,
  // `path` after its path and `queryText` (when not null) in place of its query, then sends with
  // `method` and the signer named; an Unparsed reply's body goes back to the caller unread.
  template <typename OutcomeT, typename ResultT, bool Unparsed = false>
  OutcomeT InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                           {meter}& meter, const char* path, const char* hostPrefix = nullptr,
                           Zyl::Http::HttpMethod method = Zyl::Http::HttpMethod::HTTP_POST,
                           const char* signerName = "SignatureV4", const char* queryText = nullptr) const;"""

    def invoke_call(self, op):
        unparsed = any(m.place == "body" for m in op.result)
        arguments = [f'"{op.name}"', "request", "meter", f'"{op.path}"']
        tail = []
        if op.sub_resource:
            tail = [f'"?{op.sub_resource}"']
        if tail or op.signer != "SignatureV4":
            tail.insert(0, f'"{op.signer}"')
        if tail or op.method != "POST":
            tail.insert(0, f"Zyl::Http::HttpMethod::HTTP_{op.method}")
        if tail or op.host_prefix:
            tail.insert(0, f'"{op.host_prefix}"' if op.host_prefix else "nullptr")
        arguments += tail
        result = "Zyl::NoResult" if op.no_result else f"Model::{op.name}Result"
        template = f"Model::{op.name}Outcome, {result}" + (", true" if unparsed else "")
        checks = []
        for member, length in op.digits_only.items():
            checks += [f"  if (!Zyl::Client::IsDigitsOnly(request.Get{member}(), {length})) {{",
                       f'    return Zyl::Client::InvalidFieldOutcome<Model::{op.name}Outcome>("{op.name}", '
                       f'"{member}");',
                       "  }"]
        call = f"  return InvokeOperation<{template}>({', '.join(arguments)});"
        if len(call) > 120:
            call = f"  return InvokeOperation<{template}>(\n      {', '.join(arguments)});"
        return "\n".join(checks + [call])

    def invoke_operation_definition(self):
        client = f"{self.prefix}Client"
        error = f"{self.namespace}::{self.prefix}Error"
        return f"""template <typename OutcomeT, typename ResultT, bool Unparsed>
OutcomeT {client}::InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                                   kelvor::components::tracing::Meter& meter, const char* path,
                                   const char* hostPrefix, Zyl::Http::HttpMethod method,
                                   const char* signerName, const char* queryText) const {{
  Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) return Zyl::Client::EndpointResolutionFailure<OutcomeT>(operationName, endpoint);
  if (std::optional<OutcomeT> refused =
          Zyl::Client::RouteRestOperation<OutcomeT>(endpoint.GetResult(), hostPrefix, path, GetServiceName())) {{
    return std::move(*refused);
  }}
  if (queryText != nullptr) endpoint.GetResult().AccessURI().SetQueryString(queryText);
  if constexpr (Unparsed) {{
    Zyl::Client::StreamOutcome sent =
        MakeRequestWithUnparsedResponse(request, endpoint.GetResult(), method, signerName);
    if (!sent.IsSuccess()) return OutcomeT({error}(sent.GetErrorWithOwnership()));
    // The body stream moves into the result; nothing here reads it.
    return OutcomeT(ResultT(std::move(sent.GetResult())));
  }} else {{
    Zyl::Client::JsonOutcome sent = MakeRequest(request, endpoint.GetResult(), method, signerName);
    if (!sent.IsSuccess()) return OutcomeT({error}(sent.GetErrorWithOwnership()));
    return OutcomeT(ResultT(sent.GetResult()));
  }}
}}"""
