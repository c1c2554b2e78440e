"""The REST-XML model: how members are read from XML elements, attributes and response headers,
and how requests write headers, query parameters and endpoint context parameters.

Shapes read themselves from an element; results read the reply's root element (its children, the
root as one shape, or its own text) or take over the body stream, then their headers, and last the
request id. Requests carry no body of their own yet. Each function returns C++ text that uses the
client's generated XmlMembers helpers.
"""

from cpp_emitter import Emitter, _request_id, cpp_type, enum_identifier, lower_camel, passed_by_value
from description import DescriptionError

STREAM_TYPE = "Zyl::Utils::Stream::ResponseStream"
XML_RESULT = "Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>"
STREAM_RESULT = f"Zyl::VeltroWebServiceResult<{STREAM_TYPE}>"
HEADERS = "Zyl::Http::HeaderValueCollection"

ELEMENT_CONVERTERS = {
    "string": "XmlMembers::TextOf",
    "integer": "XmlMembers::IntegerOf",
    "long": "XmlMembers::LongOf",
    "boolean": "XmlMembers::BooleanOf",
    "timestamp": "XmlMembers::DateOf",
}

TEXT_CONVERTERS = {
    "string": "XmlMembers::HeaderText",
    "integer": "XmlMembers::HeaderInteger",
    "long": "XmlMembers::HeaderLong",
    "boolean": "XmlMembers::HeaderBoolean",
}

DATE_WRITERS = {"rfc822": "XmlMembers::Rfc822Value", "iso8601": "XmlMembers::Iso8601Value"}
DATE_READERS = {"rfc822": "XmlMembers::HeaderRfc822Date", "iso8601": "XmlMembers::HeaderIso8601Date"}


def field_name(member):
    return "m_" + lower_camel(member.name)


def from_name(enum_name):
    return f"{enum_name}Mapper::Get{enum_name}ForName"


def to_name(enum_name):
    return f"{enum_name}Mapper::GetNameFor{enum_name}"


def element_converter(kind):
    """A callable from an element to the value of the kind (single fields and list members alike)."""
    if kind.category in ELEMENT_CONVERTERS:
        return ELEMENT_CONVERTERS[kind.category]
    if kind.category == "enum":
        return f"XmlMembers::EnumOf<{kind.name}, {from_name(kind.name)}>"
    if kind.category == "shape":
        return f"XmlMembers::ShapeOf<{kind.name}>"
    raise DescriptionError(f"a {kind.describe()} cannot be read from an element")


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
    return f"XmlMembers::TextValue({field})"


def read_statement(member, node, with_flags):
    """Reads an element-backed member from the children (or attributes) of `node`."""
    field = field_name(member)
    kind = member.kind
    if member.place == "element" and kind.category == "shape":
        call = f'XmlMembers::ReadShape({node}, "{member.key}", {field})'
    elif member.place == "element":
        call = f'XmlMembers::ReadElement({node}, "{member.key}", {field}, {element_converter(kind)})'
    elif member.place == "wrapped":
        call = (f'XmlMembers::ReadWrappedList({node}, "{member.container}", "{member.place_name}", {field}, '
                f"{element_converter(kind.element)})")
    elif member.place == "flattened":
        call = (f'XmlMembers::ReadFlattenedList({node}, "{member.place_name}", {field}, '
                f"{element_converter(kind.element)})")
    else:  # attribute
        call = f'XmlMembers::ReadAttribute({node}, "{member.place_name}", {field}, {text_converter(member)})'
    if with_flags:
        return f"  if ({call}) {field}HasBeenSet = true;"
    return f"  {call};"


def header_statement(member):
    field = field_name(member)
    if member.place == "headers":
        return f'  XmlMembers::ReadHeaderMap(headers, "{member.place_name}", {field});'
    return f'  XmlMembers::ReadHeader(headers, "{member.place_name}", {field}, {text_converter(member)});'


class RestXmlEmitter(Emitter):
    members_header_name = "xml_members.h"
    members_namespace = "XmlMembers"

    def client_files(self):
        from client_emitter import ClientEmitter  # it builds on the names defined here
        client = ClientEmitter(self)
        if self.service.endpoint_rules is not None:
            raise DescriptionError(f"{self.service.namespace}: the rest-xml protocol has no client emitter yet; "
                                   "leave \"endpointRules\" out to generate the model only")
        # The model only: the outcomes and the request list, without a client class.
        return {self.client_path("service_client_model", "h"): client.service_client_model(),
                self.client_path("requests", "h"): client.requests()}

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

    def class_header(self, name, what, members, includes, public, with_flags, base="", extra_std=(), tail=()):
        """The header of one model class: its includes, the given public declarations, the accessors,
        then `tail` (a protected part) and the fields."""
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
            f"  {name}() = default;",
            *public,
            "",
            *self.accessors(members, with_flags),
            *tail,
            " private:",
            *self.fields(members, with_flags),
            "};",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])

    # Files.

    def shape(self, shape):
        name = shape.name
        members = shape.members
        header = self.class_header(name, f"The shape {name}, read from its own element.", members,
                                   ["sdk/core/utils/xml/xml_node.h"], [
            f"  explicit {name}(const Zyl::Utils::Xml::XmlNode& xmlNode);",
            "  // Takes the members whose children (or attributes) the element has; the others keep theirs.",
            f"  {name}& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);",
        ], with_flags=True)
        body = [read_statement(m, "node", with_flags=True) for m in members]
        reader = [f"{name}& {name}::operator=(const Zyl::Utils::Xml::XmlNode& {'xmlNode' if members else '/* xmlNode */'}) {{"]
        if members:
            reader += ["  const Zyl::Utils::Xml::XmlNode node = xmlNode;",
                       "  if (node.IsNull()) return *this;", *body]
        reader += ["  return *this;", "}"]
        source = "\n".join([
            self.banner(f"Reader of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.members_header_name}"',
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"{name}::{name}(const Zyl::Utils::Xml::XmlNode& xmlNode) {{ *this = xmlNode; }}",
            "",
            *reader,
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        return header, source

    def result(self, operation):
        name = operation.name + "Result"
        members = operation.result
        request_id = _request_id()
        request_id.place, request_id.place_name = "header", self.service.request_id_header
        all_members = members + [request_id]
        stream = next((m for m in members if m.place == "body"), None)
        raw = STREAM_RESULT if stream else XML_RESULT
        if stream:
            readers = [
                f"  {name}({raw}&& result);  // NOLINT: the operation's outcome converts",
                f"  {name}({name}&& other) noexcept;",
                f"  {name}(const {name}&) = delete;",
                f"  {name}& operator=(const {name}&) = delete;",
                "  // Takes over the body stream (releasing the one held before), then reads the headers.",
                f"  {name}& operator=({raw}&& result);",
                "  // A result moved into itself is left alone.",
                f"  {name}& operator=({name}&& other) noexcept;",
                f"  ~{name}() = default;",
            ]
        else:
            readers = [
                f"  {name}(const {raw}& result);  // NOLINT: the operation's outcome converts",
                "  // An absent element or header leaves its member as it was; lists are appended to.",
                f"  {name}& operator=(const {raw}& result);",
            ]
        framework = ["sdk/core/client/veltro_web_service_result.h"]
        if not stream:
            framework.append("sdk/core/utils/xml/xml_document.h")
        header = self.class_header(name, f"The result of {operation.name}.", all_members, framework, readers,
                                   with_flags=False)

        body = []
        if stream:
            body.append(f"  {field_name(stream)} = result.TakeOwnershipOfPayload();")
        document = [m for m in members if m.place in ("element", "wrapped", "flattened", "attribute", "root", "text")]
        if document:
            body += ["  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();",
                     "  if (!root.IsNull()) {"]
            for member in document:
                if member.place == "root":
                    body.append(f"    {field_name(member)} = root;")
                elif member.place == "text":
                    body.append(f"    {field_name(member)} = {element_converter(member.kind)}(root);")
                else:
                    body.append("  " + read_statement(member, "root", with_flags=False))
            body.append("  }")
        body.append("  const XmlMembers::Headers& headers = result.GetHeaderValueCollection();")
        body += [header_statement(m) for m in all_members if m.place in ("header", "headers")]
        parameter = f"{raw}&& result" if stream else f"const {raw}& result"
        parts = [
            self.banner(f"Reader of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.members_header_name}"',
            "",
            f"namespace {self.model_namespace} {{",
            "",
        ]
        if stream:
            # Texts, maps and the stream move (the source keeps empty ones); the rest is copied.
            def taken(member):
                field = "other." + field_name(member)
                return field if passed_by_value(member.kind) else f"std::move({field})"
            initialisers = ",\n".join(f"      {field_name(m)}({taken(m)})" for m in all_members)
            assignments = "\n".join(f"    {field_name(m)} = {taken(m)};" for m in all_members)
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
        headers = [m for m in members if m.place in ("header", "headers")]
        queries = [m for m in members if m.place in ("query", "queries")]
        contexts = [m for m in members if m.place == "context" or m.context]
        overrides = []
        if queries:
            overrides += ["  // The members that were set, in declaration order, URL-encoded.",
                          "  void AddQueryStringParameters(Zyl::Http::URI& uri) const override;"]
        if contexts:
            overrides += ["  // The members the endpoint rules read, when set, in declaration order.",
                          "  Zyl::Endpoint::EndpointParameters GetEndpointContextParams() const override;"]
        if operation.checksum_member:
            overrides += [f"  // Only when {operation.checksum_member} is {operation.checksum_value}.",
                          "  bool ShouldValidateResponseChecksum() const override;",
                          "  std::vector<std::string> GetResponseChecksumAlgorithmNames() const override;"]
        protected = []
        if headers:
            protected = [" protected:",
                         "  // The members that were set, in declaration order; values as stored.",
                         f"  {HEADERS} GetRequestSpecificHeaders() const override;", ""]
        extra = ["vector"] if operation.checksum_member else []
        header = self.class_header(name, f"The request of {operation.name}.", members,
                                   [self.client_path("request", "h")], [
            "",
            f'  const char* GetServiceRequestName() const override {{ return "{operation.request_name}"; }}',
            "  // No body.",
            "  std::string SerializePayload() const override { return {}; }",
            *overrides,
        ], with_flags=True, base=base, extra_std=extra, tail=protected)
        parts = [
            self.banner(f"Headers, query and endpoint parameters of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.members_header_name}"',
            "",
            f"namespace {self.model_namespace} {{",
            "",
        ]
        if headers:
            parts += [f"{HEADERS} {name}::GetRequestSpecificHeaders() const {{", f"  {HEADERS} headers;"]
            for member in headers:
                field = field_name(member)
                if member.place == "headers":
                    parts.append(f'  if ({field}HasBeenSet) XmlMembers::WriteHeaderMap(headers, "{member.place_name}", {field});')
                else:
                    parts.append(f'  if ({field}HasBeenSet) headers.emplace("{member.place_name}", {text_value(member, field)});')
            parts += ["  return headers;", "}", ""]
        if queries:
            parts.append(f"void {name}::AddQueryStringParameters(Zyl::Http::URI& uri) const {{")
            for member in queries:
                field = field_name(member)
                if member.place == "queries":
                    # The map's own flag is not asked: its entries choose themselves.
                    parts.append(f'  XmlMembers::AddQueryMap(uri, "{member.place_name}", {field});')
                else:
                    parts.append(f'  if ({field}HasBeenSet) uri.AddQueryStringParameter("{member.place_name}", '
                                 f"{text_value(member, field)});")
            parts += ["}", ""]
        if contexts:
            parts += [f"Zyl::Endpoint::EndpointParameters {name}::GetEndpointContextParams() const {{",
                      "  Zyl::Endpoint::EndpointParameters parameters;"]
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
        parts += [f"}}  // namespace {self.model_namespace}", ""]
        return header, "\n".join(parts)

