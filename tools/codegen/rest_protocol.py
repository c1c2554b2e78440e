"""The REST model shared by the REST protocols: requests that carry their members in headers, the
query string and the endpoint context parameters, and results that read response headers and may
take over the body stream unread. rest_xml_protocol adds the XML documents; RestJsonEmitter here
reads no JSON body yet, so its results are headers and a body stream.

Each function returns C++ text that uses the client's generated RestMembers helpers.
"""

from cpp_emitter import Emitter, _request_id, answer_form, cpp_type, enum_identifier, lower_camel, passed_by_value
from description import DescriptionError

STREAM_TYPE = "Zyl::Utils::Stream::ResponseStream"
STREAM_RESULT = f"Zyl::VeltroWebServiceResult<{STREAM_TYPE}>"
HEADERS = "Zyl::Http::HeaderValueCollection"

TEXT_CONVERTERS = {
    "string": "RestMembers::HeaderText",
    "integer": "RestMembers::HeaderInteger",
    "long": "RestMembers::HeaderLong",
    "boolean": "RestMembers::HeaderBoolean",
}

DATE_WRITERS = {"rfc822": "RestMembers::Rfc822Value", "iso8601": "RestMembers::Iso8601Value"}
DATE_READERS = {"rfc822": "RestMembers::HeaderRfc822Date", "iso8601": "RestMembers::HeaderIso8601Date"}
TEXT_WRITERS = {"path": "Zyl::Http::PercentEncodePathText"}
TEXT_WRITER_HEADER = "sdk/core/http/percent_encoding.h"
EVENT_STREAM_HEADER = "sdk/core/utils/event/request_event_stream.h"
EVENT_STREAM_DECLARATIONS = [
    "  // The reply's events reach this handler while the call runs, before the method returns;",
    "  // null drops them. Copies of the request share the handler.",
    "  void SetEventStreamHandler(std::shared_ptr<Zyl::Utils::Event::EventStreamHandler> handler) {",
    "    m_eventStream.SetHandler(std::move(handler));",
    "  }",
    "  const Zyl::Utils::Event::RequestEventStream& GetEventStream() const { return m_eventStream; }",
    "  bool HasEventStreamResponse() const override { return true; }",
]
STREAMING_BASE = ("Zyl::VeltroStreamingWebServiceRequest", "sdk/core/veltro_streaming_web_service_request.h")
# The declarations of the request methods a description leaves to the client's folder.
HAND_WRITTEN_DECLARATIONS = {
    "HasEmbeddedError": ["  // Whether a 2xx reply's body is an error document; the body is left readable from where it was.",
                         "  bool HasEmbeddedError(std::iostream& body, const Zyl::Http::HeaderValueCollection& headers)"
                         " const override;"],
    "GetChecksumAlgorithmName": ["  // The body checksum the transport computes: the chosen algorithm's name, else \"md5\".",
                                 "  std::string GetChecksumAlgorithmName() const override;"],
}


def field_name(member):
    return "m_" + lower_camel(member.name)


def from_name(enum_name):
    return f"{enum_name}Mapper::Get{enum_name}ForName"


def to_name(enum_name):
    return f"{enum_name}Mapper::GetNameFor{enum_name}"


def text_converter(member):
    """A callable from a header or attribute text to the member's value."""
    kind = member.kind
    if kind.category == "timestamp":
        return DATE_READERS[member.date_format or "rfc822"]
    if kind.category == "enum":
        return from_name(kind.name)
    return TEXT_CONVERTERS[kind.category]


def text_value(member, field):
    """The text a request sends for the member's value."""
    kind = member.kind
    if kind.category == "timestamp":
        return f"{DATE_WRITERS[member.date_format]}({field})"
    if kind.category == "enum":
        return f"{to_name(kind.name)}({field})"
    if member.date_format in TEXT_WRITERS:
        return f"{TEXT_WRITERS[member.date_format]}({field})"
    return f"RestMembers::TextValue({field})"


def header_statement(member):
    field = field_name(member)
    if member.place == "headers":
        return f'  RestMembers::ReadHeaderMap(headers, "{member.place_name}", {field});'
    return f'  RestMembers::ReadHeader(headers, "{member.place_name}", {field}, {text_converter(member)});'


class RestEmitter(Emitter):
    """The REST parts of a model; a protocol adds how it reads a document (`document_reader`)."""

    # The header a result's reader includes, and the framework header of its document.
    reader_header_name = "rest_members.h"
    request_header_name = "rest_members.h"
    document_header = ""

    def files(self):
        out = super().files()
        with open(self.template_path("rest_members.h"), encoding="utf-8") as stream:
            out[f"{self.root}/model/rest_members.h"] = self.fill_template(stream.read())
        return out

    def document_result(self, operation):
        raise DescriptionError(f"operations.{operation.name}: a {self.service.protocol} result reads headers and "
                               "a body stream only, so far")

    def document_reader(self, members):
        for member in members:
            raise DescriptionError(f"{member.name}: a {self.service.protocol} result member says where it lives "
                                   "(a header, the headers of a prefix or the body)")
        return []

    # Pieces of classes.

    def std_includes(self, members, extra=()):
        extra = set(extra)
        if any(m.kind.category == "stream" for m in members):
            extra.add("iostream")
        return super().std_includes([m for m in members if m.kind.category != "stream"], extra)

    def accessors(self, members, with_flags):
        lines = []
        for member in members:
            field = field_name(member)
            flag = f"\n    {field}HasBeenSet = true;" if with_flags else ""
            if member.kind.category == "stream":
                lines += [
                    f"  // The body from its first byte, unread; an empty stream when the reply had none.",
                    f"  std::iostream& Get{member.name}() const {{ return {field}.GetUnderlyingStream(); }}",
                    f"  void Set{member.name}({STREAM_TYPE}&& value) {{ {field} = std::move(value); }}",
                    "",
                ]
                continue
            lines += super().accessors([member], with_flags)
            kind = member.kind
            if kind.category == "list":
                element = cpp_type(kind.element)
                if passed_by_value(kind.element):
                    lines.append(f"  void Add{member.name}({element} value) {{\n"
                                 f"    {field}.push_back(value);{flag}\n  }}")
                else:
                    lines.append(f"  void Add{member.name}(const {element}& value) {{\n"
                                 f"    {field}.push_back(value);{flag}\n  }}")
                    lines.append(f"  void Add{member.name}({element}&& value) {{\n"
                                 f"    {field}.push_back(std::move(value));{flag}\n  }}")
                lines.append("")
            elif kind.category == "map":
                lines.append(f"  void Add{member.name}(const std::string& key, const std::string& value) {{\n"
                             f"    {field}[key] = value;{flag}\n  }}")
                lines.append("")
        return lines

    def fields(self, members, with_flags):
        lines = []
        for member in members:
            if member.kind.category == "stream":
                lines.append(f"  {STREAM_TYPE} {field_name(member)};")
            else:
                lines += super().fields([member], with_flags)
        return lines

    def model_includes(self, members, extra=()):
        extra = set(extra)
        if any(m.kind.category == "stream" for m in members):
            extra.add("sdk/core/utils/stream/response_stream.h")
        return super().model_includes(members, extra)

    def payload_declaration(self, operation):
        """The request's body, declared in its class: none unless a protocol writes one."""
        return ["  // No body.", "  std::string SerializePayload() const override { return {}; }"]

    def payload_definition(self, operation):
        return []

    def payload_fields(self, operation):
        return []

    def payload_includes(self, operation):
        return []

    def class_header(self, name, what, members, includes, public, with_flags, base="", extra_std=(), tail=(),
                     extra_fields=(), constructor=None):
        """The header of one model class: its includes, the given public declarations, the accessors,
        then `tail` (a protected part) and the fields. `constructor` replaces the default one; a class
        with secret members wipes them when it goes."""
        secrets = [m for m in members if m.secret and m.kind.category == "string"]
        lifetime = []
        if secrets:
            wipes = " ".join(f"quarlo::platform::WipeText({field_name(m)});" for m in secrets)
            lifetime = [
                f"  {name}(const {name}&) = default;",
                f"  {name}({name}&&) = default;",
                f"  {name}& operator=(const {name}&) = default;",
                f"  {name}& operator=({name}&&) = default;",
                "  // Its secrets are wiped, a short one in place too.",
                f"  ~{name}(){' override' if base else ''} {{ {wipes} }}",
            ]
            includes = list(includes) + ["platform/wiped_text.h"]
        return "\n".join([
            "#pragma once",
            self.banner(what),
            *self.std_includes(members, extra_std),
            "",
            *self.model_includes(members, includes),
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"class {name}{' : public ' + base if base else ''} {{",
            " public:",
            constructor or f"  {name}() = default;",
            *lifetime,
            *public,
            "",
            *self.accessors(members, with_flags),
            *tail,
            " private:",
            *self.fields(members, with_flags),
            *extra_fields,
            "};",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])

    def result(self, operation):
        name = operation.name + "Result"
        members = operation.result
        request_id = _request_id()
        request_id.place, request_id.place_name = "header", self.service.request_id_header
        all_members = members + [request_id]
        stream = next((m for m in members if m.place == "body"), None)
        raw = STREAM_RESULT if stream else self.document_result(operation)
        if stream:
            readers = [
                f"  using UnparsedResult = {raw};",
                f"  {name}(UnparsedResult&& result);  // NOLINT: the operation's outcome converts",
                f"  {name}({name}&& other) noexcept;",
                f"  {name}(const {name}&) = delete;",
                f"  {name}& operator=(const {name}&) = delete;",
                "  // Takes over the body stream (releasing the one held before), then reads the headers.",
                f"  {name}& operator=(UnparsedResult&& result);",
                "  // A result moved into itself is left alone.",
                f"  {name}& operator=({name}&& other) noexcept;",
                f"  ~{name}() = default;",
                "",
                "  // Where the body came from, for a failure found in it after the call: the endpoint (scheme,",
                "  // host and port) the request went to and the answer's HTTP status.",
                "  const std::string& GetAnswerEndpoint() const { return m_answerEndpoint; }",
                "  Zyl::Http::HttpResponseCode GetAnswerStatus() const { return m_answerStatus; }",
            ]
            answer_fields = [
                "  std::string m_answerEndpoint;",
                "  Zyl::Http::HttpResponseCode m_answerStatus = Zyl::Http::HttpResponseCode::REQUEST_NOT_MADE;",
            ]
        else:
            readers = [
                f"  {name}(const {raw}& result);  // NOLINT: the operation's outcome converts",
                "  // An absent element or header leaves its member as it was; lists are appended to.",
                f"  {name}& operator=(const {raw}& result);",
            ]
        framework = ["sdk/core/client/veltro_web_service_result.h"]
        if not stream:
            framework.append(self.document_header)
        header = self.class_header(name, f"The result of {operation.name}.", all_members, framework, readers,
                                   with_flags=False, extra_fields=answer_fields if stream else ())

        body = []
        if stream:
            body.append(f"  {field_name(stream)} = result.TakeOwnershipOfPayload();")
            body.append("  m_answerEndpoint = result.GetEndpoint();")
            body.append("  m_answerStatus = result.GetResponseCode();")
        body += self.document_reader([m for m in members if m.place not in ("header", "headers", "body")])
        body.append("  const RestMembers::Headers& headers = result.GetHeaderValueCollection();")
        body += [header_statement(m) for m in all_members if m.place in ("header", "headers")]
        parameter = f"{raw}&& result" if stream else f"const {raw}& result"
        parts = [
            self.banner(f"Reader of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.reader_header_name}"',
            "",
            f"namespace {self.model_namespace} {{",
            "",
        ]
        if stream:
            # Texts, maps and the stream move (the source keeps empty ones); the rest is copied.
            def taken(member):
                field = "other." + field_name(member)
                return field if passed_by_value(member.kind) else f"std::move({field})"
            fields = [(field_name(m), taken(m)) for m in all_members] + [
                ("m_answerEndpoint", "std::move(other.m_answerEndpoint)"),
                ("m_answerStatus", "other.m_answerStatus")]
            initialisers = ",\n".join(f"      {field}({value})" for field, value in fields)
            assignments = "\n".join(f"    {field} = {value};" for field, value in fields)
            parts += [
                f"{name}::{name}({parameter}) {{ *this = std::move(result); }}",
                "",
                f"{name}::{name}({name}&& other) noexcept",
                f"    : {initialisers.lstrip()} {{}}",
                "",
                f"{name}& {name}::operator=({name}&& other) noexcept {{",
                "  if (this != &other) {",
                assignments,
                "  }",
                "  return *this;",
                "}",
                "",
            ]
        else:
            parts += [f"{name}::{name}({parameter}) {{ *this = result; }}", ""]
        parts += [
            f"{name}& {name}::operator=({parameter}) {{",
            *body,
            "  return *this;",
            "}",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ]
        return header, "\n".join(parts)

    def request(self, operation):
        name = operation.name + "Request"
        members = operation.request or []
        base = f"{self.service.class_prefix}Request"
        base_header = self.client_path("request", "h")
        payload = self.payload_declaration(operation)
        if operation.request_base == "streaming":
            (base, base_header), payload = STREAMING_BASE, []
        headers = [m for m in members if m.place in ("header", "headers")]
        queries = [m for m in members if m.place in ("query", "queries")]
        contexts = [m for m in members if m.place == "context" or m.context]
        overrides = []
        if queries:
            overrides += ["  // The members that were set, in declaration order, URL-encoded.",
                          "  void AddQueryStringParameters(Zyl::Http::URI& uri) const override;"]
        if contexts or operation.fixed_context:
            overrides += ["  // The members the endpoint rules read, when set, in declaration order.",
                          "  Zyl::Endpoint::EndpointParameters GetEndpointContextParams() const override;"]
        if operation.checksum_member:
            overrides += [f"  // Only when {operation.checksum_member} is {operation.checksum_value}.",
                          "  bool ShouldValidateResponseChecksum() const override;",
                          "  std::vector<std::string> GetResponseChecksumAlgorithmNames() const override;"]
        for method in operation.request_hand_written:
            overrides += HAND_WRITTEN_DECLARATIONS[method]
        if operation.checksum_name:
            overrides += [f"  // The chosen algorithm's name, else \"{operation.checksum_name}\": the value decides, not the flag.",
                          "  std::string GetChecksumAlgorithmName() const override;"]
        event_includes, event_fields = [], []
        if operation.event_stream:
            overrides += EVENT_STREAM_DECLARATIONS
            event_includes, event_fields = [EVENT_STREAM_HEADER], ["  Zyl::Utils::Event::RequestEventStream m_eventStream;"]
        protected = []
        if headers:
            protected = [" protected:",
                         "  // The members that were set, in declaration order; values as stored.",
                         f"  {HEADERS} GetRequestSpecificHeaders() const override;", ""]
        extra = ["vector"] if operation.checksum_member else []
        constructor, answer_includes = None, []
        if any(m.secret for m in operation.result or []):
            constructor = ("  // The answer carries a secret: it is read into a wiping stream.\n"
                           f"  {name}() {{ SetResponseStreamFactory(Zyl::Utils::Stream::MakeWipedResponseStream); }}")
            answer_includes = ["sdk/core/utils/stream/wiped_response_stream.h"]
        form, form_includes = answer_form(operation, self.service)
        overrides += form
        header = self.class_header(name, f"The request of {operation.name}.", members,
                                   [base_header] + self.payload_includes(operation) + event_includes
                                   + answer_includes + form_includes, [
            "",
            f'  const char* GetServiceRequestName() const override {{ return "{operation.request_name}"; }}',
            *payload,
            *overrides,
        ], with_flags=True, base=base, extra_std=extra, tail=protected, extra_fields=self.payload_fields(operation) + event_fields,
            constructor=constructor)
        parts = [
            self.banner(f"Headers, query and endpoint parameters of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.request_header_name}"',
            *([f'#include "{TEXT_WRITER_HEADER}"'] if any(m.date_format in TEXT_WRITERS for m in headers) else []),
            "",
            f"namespace {self.model_namespace} {{",
            "",
            *self.payload_definition(operation),
        ]
        if headers:
            parts += [f"{HEADERS} {name}::GetRequestSpecificHeaders() const {{", f"  {HEADERS} headers;"]
            for member in headers:
                field = field_name(member)
                if member.place == "headers":
                    parts.append(f'  if ({field}HasBeenSet) RestMembers::WriteHeaderMap(headers, "{member.place_name}", {field});')
                else:
                    parts.append(f'  if ({field}HasBeenSet) headers.emplace("{member.place_name}", {text_value(member, field)});')
            parts += ["  return headers;", "}", ""]
        if queries:
            parts.append(f"void {name}::AddQueryStringParameters(Zyl::Http::URI& uri) const {{")
            for member in queries:
                field = field_name(member)
                if member.place == "queries":
                    # The map's own flag is not asked: its entries choose themselves.
                    parts.append(f'  RestMembers::AddQueryMap(uri, "{member.place_name}", {field});')
                else:
                    parts.append(f'  if ({field}HasBeenSet) uri.AddQueryStringParameter("{member.place_name}", '
                                 f"{text_value(member, field)});")
            parts += ["}", ""]
        if contexts or operation.fixed_context:
            parts += [f"Zyl::Endpoint::EndpointParameters {name}::GetEndpointContextParams() const {{",
                      "  Zyl::Endpoint::EndpointParameters parameters;"]
            for parameter, value in operation.fixed_context.items():
                parts.append(f'  parameters.emplace_back("{parameter}", {"true" if value else "false"}, '
                             "static_cast<Zyl::Endpoint::EndpointParameter::ParameterOrigin>(0));  // fixed by the operation")
            for member in contexts:
                field = field_name(member)
                parameter = member.context or member.place_name
                parts.append(f'  if ({field}HasBeenSet) parameters.emplace_back("{parameter}", {field});')
            parts += ["  return parameters;", "}", ""]
        if operation.checksum_member:
            member = next(m for m in members if m.name == operation.checksum_member)
            enum = member.kind.name
            algorithms = ", ".join(f'"{a}"' for a in operation.checksum_algorithms)
            parts += [
                f"bool {name}::ShouldValidateResponseChecksum() const {{",
                f"  return {field_name(member)} == {enum}::{enum_identifier(operation.checksum_value)};",
                "}",
                "",
                f"std::vector<std::string> {name}::GetResponseChecksumAlgorithmNames() const {{",
                f"  return {{{algorithms}}};",
                "}",
                "",
            ]
        if operation.checksum_name:
            member = next(m for m in members if m.name == "ChecksumAlgorithm")
            enum, field = member.kind.name, field_name(member)
            parts += [
                f"std::string {name}::GetChecksumAlgorithmName() const {{",
                f'  if ({field} == {enum}::NOT_SET) return "{operation.checksum_name}";',
                f"  return {to_name(enum)}({field});",
                "}",
                "",
            ]
        parts += [f"}}  // namespace {self.model_namespace}", ""]
        return header, "\n".join(parts)

