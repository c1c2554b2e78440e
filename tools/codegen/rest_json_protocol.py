"""REST-JSON: shapes and enumerations are JSON's, requests and results REST's (rest_protocol), and
every operation a POST to its own path with a JSON body.

Requests write their JSON body members like the JSON 1.1 requests (set members in declaration
order, "{\\n}\\n" when none is); one described without members takes a free-form JSON document as
its body. Results read the JSON keys of the reply, then their headers; a result whose member is the
body stream takes it over unread. The client's operation bodies resolve the endpoint, put the
operation's host prefix in front of its host, append the operation's path and send.
"""

from client_emitter import ClientEmitter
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
    """Each operation's body: its path, its host prefix and whether its reply is read."""

    def invoke_operation_declaration(self):
        meter = "kelvor::components::tracing::Meter"
        return f"""  // Resolves and times the endpoint, puts `hostPrefix` (when not null) in front of its host and
  // `path` after its path, then sends; an Unparsed reply's body goes back to the caller unread.
  template <typename OutcomeT, typename ResultT, bool Unparsed = false>
  OutcomeT InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                           {meter}& meter, const char* path, const char* hostPrefix = nullptr) const;"""

    def invoke_call(self, op):
        unparsed = any(m.place == "body" for m in op.result)
        arguments = [f'"{op.name}"', "request", "meter", f'"{op.path}"']
        if op.host_prefix:
            arguments.append(f'"{op.host_prefix}"')
        result = "Zyl::NoResult" if op.no_result else f"Model::{op.name}Result"
        template = f"Model::{op.name}Outcome, {result}" + (", true" if unparsed else "")
        return f"  return InvokeOperation<{template}>({', '.join(arguments)});"

    def invoke_operation_definition(self):
        client = f"{self.prefix}Client"
        error = f"{self.namespace}::{self.prefix}Error"
        return f"""template <typename OutcomeT, typename ResultT, bool Unparsed>
OutcomeT {client}::InvokeOperation(const char* operationName, const Zyl::VeltroWebServiceRequest& request,
                                   kelvor::components::tracing::Meter& meter, const char* path,
                                   const char* hostPrefix) const {{
  Zyl::Endpoint::ResolveEndpointOutcome endpoint =
      Zyl::Client::ResolveTimedEndpoint(*m_endpointProvider, request, GetServiceClientName(), meter);
  if (!endpoint.IsSuccess()) return Zyl::Client::EndpointResolutionFailure<OutcomeT>(operationName, endpoint);
  if (std::optional<OutcomeT> refused =
          Zyl::Client::RouteRestOperation<OutcomeT>(endpoint.GetResult(), hostPrefix, path, GetServiceName())) {{
    return std::move(*refused);
  }}
  if constexpr (Unparsed) {{
    Zyl::Client::StreamOutcome sent = MakeRequestWithUnparsedResponse(
        request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4");
    if (!sent.IsSuccess()) return OutcomeT({error}(sent.GetErrorWithOwnership()));
    // The body stream moves into the result; nothing here reads it.
    return OutcomeT(ResultT(std::move(sent.GetResult())));
  }} else {{
    Zyl::Client::JsonOutcome sent =
        MakeRequest(request, endpoint.GetResult(), Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4");
    if (!sent.IsSuccess()) return OutcomeT({error}(sent.GetErrorWithOwnership()));
    return OutcomeT(ResultT(sent.GetResult()));
  }}
}}"""
