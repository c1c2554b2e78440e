"""The query protocol: every request is a POST of a form body ("Action=<Op>&", the set members in
declaration order, "Version=<apiVersion>"), every answer an XML document.

Shapes and results read their elements with the XML readers of xml_members.h (shared with
REST-XML); requests and the shapes they send write themselves with the form writers of
query_members.h. Each result reads its members from its "<Op>Result" element (the root itself or
the root's child of that name) and ends with the "ResponseMetadata" the generator adds to it. The
client is the generated one over the XML client base and the XML error marshaller.
"""

from client_emitter import ClientEmitter
from description import DescriptionError, Kind, Member, Shape
from rest_protocol import HEADERS, field_name, to_name
from rest_xml_protocol import XML_RESULT, RestXmlEmitter, read_statement

METADATA = "ResponseMetadata"


def form_statement(member, key):
    """A statement that writes the set member under the key expression `key`."""
    field = field_name(member)
    kind = member.kind
    if kind.category == "list":
        element = kind.element
        if element.category == "shape":
            return f"QueryMembers::WriteShapeList(body, {key}, {field});"
        if element.category in ("enum", "list", "map"):
            raise DescriptionError(f"{member.name}: a form writes lists of texts, numbers and shapes only")
        return f"QueryMembers::WriteList(body, {key}, {field});"
    if kind.category == "shape":
        return f'QueryMembers::WriteShape(body, std::string({key}) + ".", {field});'
    if kind.category == "enum":
        return f"QueryMembers::WriteText(body, {key}, {to_name(kind.name)}({field}));"
    if kind.category == "map":
        raise DescriptionError(f"{member.name}: a form has no maps")
    return f"QueryMembers::WriteText(body, {key}, {field});"


def _prefixed_key(member):
    return 'prefix + "' + member.key + '"'


def _literal_key(member):
    return '"' + member.key + '"'


def _metadata_member():
    return Member(METADATA, METADATA, Kind("shape", name=METADATA), place="element")


class QueryEmitter(RestXmlEmitter):
    form_header_name = "query_members.h"

    def __init__(self, service):
        super().__init__(service)
        _require_no_metadata(service)
        # The metadata every answer carries: the service's id of the call.
        service.shapes[METADATA] = Shape(METADATA, [Member("RequestId", "RequestId", Kind("string"),
                                                           place="element")])

    def files(self):
        out = super().files()
        with open(self.template_path(self.form_header_name), encoding="utf-8") as stream:
            out[f"{self.root}/model/{self.form_header_name}"] = self.fill_template(stream.read())
        return out

    def client_files(self):
        if self.service.endpoint_rules is None:
            raise DescriptionError(f"{self.service.namespace}: a query client needs \"endpointRules\"")
        return QueryClientEmitter(self).files()

    # Shapes: read from their element, and written into a form when a request sends them.

    def shape(self, shape):
        name = shape.name
        members = shape.members
        public = [
            f"  explicit {name}(const Zyl::Utils::Xml::XmlNode& xmlNode);",
            "  // Takes the members whose children the element has; the others keep theirs.",
            f"  {name}& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);",
        ]
        if shape.writable:
            public += ["  // Each set member as \"<prefix><Key>=<value>&\", in member order.",
                       "  void OutputToForm(std::string& body, const std::string& prefix) const;"]
        header = self.class_header(name, f"The shape {name}.", members, ["sdk/core/utils/xml/xml_node.h"],
                                   public, with_flags=True)
        reader = [f"{name}& {name}::operator=(const Zyl::Utils::Xml::XmlNode& {'xmlNode' if members else '/* xmlNode */'}) {{"]
        if members:
            reader += ["  const Zyl::Utils::Xml::XmlNode node = xmlNode;", "  if (node.IsNull()) return *this;",
                       *[read_statement(m, "node", with_flags=True) for m in members]]
        reader += ["  return *this;", "}", ""]
        includes = [f'#include "{self.root}/model/{self.members_header_name}"']
        if shape.writable:
            includes.append(f'#include "{self.root}/model/{self.form_header_name}"')
            parameters = "std::string& body, const std::string& prefix" if members else \
                "std::string& /* body */, const std::string& /* prefix */"
            reader += [f"void {name}::OutputToForm({parameters}) const {{",
                       *[f"  if ({field_name(m)}HasBeenSet) {form_statement(m, _prefixed_key(m))}"
                         for m in members],
                       "}", ""]
        source = "\n".join([
            self.banner(f"Reader{' and form writer' if shape.writable else ''} of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            *includes,
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"{name}::{name}(const Zyl::Utils::Xml::XmlNode& xmlNode) {{ *this = xmlNode; }}",
            "",
            *reader,
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        return header, source

    # Results.

    def result(self, operation):
        name = operation.name + "Result"
        element = name
        members = operation.result
        all_members = members + [_metadata_member()]
        header = self.class_header(name, f"The result of {operation.name}.", all_members,
                                   ["sdk/core/client/veltro_web_service_result.h", self.document_header], [
            f"  {name}(const {XML_RESULT}& result);  // NOLINT: the operation's outcome converts",
            f"  // The members from the \"{element}\" element (the root or its child), the metadata from",
            "  // the root; an absent element leaves its member as it was.",
            f"  {name}& operator=(const {XML_RESULT}& result);",
        ], with_flags=False)
        body = ["  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();",
                "  if (root.IsNull()) return *this;  // a failed call's empty document"]
        if members:
            body += [f'  const Zyl::Utils::Xml::XmlNode resultNode =',
                     f'      root.GetName() == "{element}" ? root : root.FirstChild("{element}");',
                     "  if (!resultNode.IsNull()) {",
                     *["  " + read_statement(m, "resultNode", with_flags=False) for m in members],
                     "  }"]
        body += [f'  XmlMembers::ReadShape(root, "{METADATA}", {field_name(_metadata_member())});',
                 f'  ZYL_LOGSTREAM(Debug, "{self.model_namespace}::{name}",',
                 f'                "x-qorx-request-id: " << {field_name(_metadata_member())}.GetRequestId());',
                 "  return *this;"]
        source = "\n".join([
            self.banner(f"Reader of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.members_header_name}"',
            '#include "sdk/core/utils/logging/log_macros.h"',
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"{name}::{name}(const {XML_RESULT}& result) {{ *this = result; }}",
            "",
            f"{name}& {name}::operator=(const {XML_RESULT}& result) {{",
            *body,
            "}",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        return header, source

    # Requests.

    def request_base(self):
        """The JSON request base (its headers), and the presigned form of the body."""
        base = f"{self.service.class_prefix}Request"
        header, source = super().request_base()
        header = _inserted(header, "#include \"sdk/core/veltro_web_service_request.h\"\n",
                           "#include \"sdk/core/http/uri.h\"\n", before=True)
        header = _inserted(header, f"  {HEADERS} GetHeaders() const override;\n", """\
  // The form body as the URI's query string, for a presigned URL. A body holding a secret (an
  // assertion, a token) would end up in the logs of every proxy and server on the way, so such a
  // request empties the URI instead and no URL can be presigned from it.
  void DumpBodyToUrl(Zyl::Http::URI& uri) const override;
  virtual bool BodyCarriesSecret() const { return false; }
""")
        source = _inserted(source, f"#include \"{self.client_path('request', 'h')}\"\n", """
#include "sdk/core/utils/logging/log_macros.h"
""")
        source = _inserted(source, f"}}  // namespace {self.namespace}\n", f"""\
void {base}::DumpBodyToUrl(Zyl::Http::URI& uri) const {{
  if (BodyCarriesSecret()) {{
    ZYL_LOGSTREAM(Error, "{self.service.signing_name}",
                  "Refusing to presign " << GetServiceRequestName() << ": its body carries a secret");
    uri = Zyl::Http::URI();
    return;
  }}
  uri.SetQueryString(SerializePayload());
}}

""", before=True)
        return header, source

    def request(self, operation):
        name = operation.name + "Request"
        members = operation.request or []
        base = f"{self.service.class_prefix}Request"
        secrets = [m for m in members if m.secret]
        public = [
            "",
            f'  const char* GetServiceRequestName() const override {{ return "{operation.request_name}"; }}',
            f"  // \"Action={operation.request_name}&\", the set members in declaration order, then "
            f"\"Version={self.service.api_version}\".",
            "  std::string SerializePayload() const override;",
        ]
        if secrets:
            public += [f"  // When {', '.join(m.name for m in secrets)} is set.",
                       "  bool BodyCarriesSecret() const override;"]
        header = self.class_header(name, f"The request of {operation.name}.", members,
                                   [self.client_path("request", "h")], public, with_flags=True, base=base)
        # A body that carries a secret is written into a wiping text, so its growth leaves no copy.
        text = "quarlo::platform::WipedString" if secrets else "std::string"
        body = [f'  {text} body = "Action={operation.request_name}&";']
        body += [f'  if ({field_name(m)}HasBeenSet) {form_statement(m, _literal_key(m))}' for m in members]
        body += [f'  body += "Version={self.service.api_version}";',
                 "  return std::string(body.data(), body.size());" if secrets else "  return body;"]
        parts = [
            self.banner(f"Form body of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/{self.form_header_name}"',
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"std::string {name}::SerializePayload() const {{",
            *body,
            "}",
            "",
        ]
        if secrets:
            held = " || ".join(f"{field_name(m)}HasBeenSet" for m in secrets)
            parts += [f"bool {name}::BodyCarriesSecret() const {{ return {held}; }}", ""]
        parts += [f"}}  // namespace {self.model_namespace}", ""]
        return header, "\n".join(parts)


def _inserted(text, anchor, addition, before=False):
    """The text with `addition` after (or before) the one place `anchor` stands."""
    if text.count(anchor) != 1:
        raise DescriptionError(f"the JSON request base no longer holds {anchor.strip()!r} once; "
                               "update QueryEmitter.request_base")
    return text.replace(anchor, addition + anchor if before else anchor + addition)


def _require_no_metadata(service):
    if METADATA in service.shapes:
        raise DescriptionError(f"shapes.{METADATA}: added to every result of a query service by the generator")


class QueryClientEmitter(ClientEmitter):
    """The generated client over the XML client base and marshaller instead of the JSON ones."""

    CLIENT_SWAPS = (("sdk/core/client/zyl_json_client.h", "sdk/core/client/zyl_xml_client.h"),
                    ("Zyl::Client::ZYLJsonClient", "Zyl::Client::ZYLXMLClient"),
                    ("Zyl::Client::JsonOutcome sent", "Zyl::Client::XmlOutcome sent"))
    MARSHALLER_SWAPS = (("sdk/core/client/json_error_marshaller.h", "sdk/core/client/xml_error_marshaller.h"),
                        ("Zyl::Client::JsonErrorMarshaller", "Zyl::Client::XmlErrorMarshaller"))
    # A query client is also built from the configuration alone, signing with the default chain.
    default_constructors = ("configuration", "provider", "credentials")

    def client(self):
        return _swapped(super().client(), self.CLIENT_SWAPS)

    def error_marshaller(self):
        return _swapped(super().error_marshaller(), self.MARSHALLER_SWAPS)


def _swapped(texts, swaps):
    """The header and source with the JSON names replaced; a name found in neither means the
    client emitter changed under this one, which must not go unnoticed."""
    for old, _ in swaps:
        if not any(old in text for text in texts):
            raise DescriptionError(f"the client emitter no longer writes {old!r}; update QueryClientEmitter")
    out = []
    for text in texts:
        for old, new in swaps:
            text = text.replace(old, new)
        out.append(text)
    return tuple(out)
