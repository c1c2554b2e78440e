"""The REST-XML model: how members are read from XML elements, attributes and the root element,
over the REST requests and the header and body results of rest_protocol.

Shapes read themselves from an element; results read the reply's root element (its children, the
root as one shape, or its own text) or take over the body stream, then their headers, and last the
request id. A shape that a request sends also writes itself as an element, each set member under
the name its reader reads; a request with a "payload" member sends that shape as its document.
Each function returns C++ text that uses the client's generated XmlMembers helpers.
"""

from description import DescriptionError
from rest_protocol import RestEmitter, field_name, from_name, text_converter, to_name

XML_RESULT = "Zyl::VeltroWebServiceResult<Zyl::Utils::Xml::XmlDocument>"

ELEMENT_CONVERTERS = {
    "string": "XmlMembers::TextOf",
    "integer": "XmlMembers::IntegerOf",
    "long": "XmlMembers::LongOf",
    "boolean": "XmlMembers::BooleanOf",
    "timestamp": "XmlMembers::DateOf",
}


def element_converter(kind):
    """A callable from an element to the value of the kind (single fields and list members alike)."""
    if kind.category in ELEMENT_CONVERTERS:
        return ELEMENT_CONVERTERS[kind.category]
    if kind.category == "enum":
        return f"XmlMembers::EnumOf<{kind.name}, {from_name(kind.name)}>"
    if kind.category == "shape":
        return f"XmlMembers::ShapeOf<{kind.name}>"
    raise DescriptionError(f"a {kind.describe()} cannot be read from an element")


# The XML Schema instance namespace, which a "xsi:" attribute needs declared on its element.
XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance"


def element_writer(kind):
    """A callable (out, element name, value) writing one element of the kind."""
    if kind.category in ELEMENT_CONVERTERS:
        return f"XmlMembers::WriteValueElement<{cpp_value_type(kind)}>"
    if kind.category == "enum":
        return f"XmlMembers::WriteEnumElement<{kind.name}, &{to_name(kind.name)}>"
    if kind.category == "shape":
        return f"XmlMembers::WriteShapeElement<{kind.name}>"
    raise DescriptionError(f"a {kind.describe()} cannot be written as an element")


def cpp_value_type(kind):
    return {"string": "std::string", "integer": "int32_t", "long": "int64_t", "boolean": "bool",
            "timestamp": "Zyl::Utils::DateTime"}[kind.category]


def write_statement(member):
    """Writes a set element-backed member into `out`, under the name its reader reads."""
    field = field_name(member)
    kind = member.kind
    if member.place == "element":
        call = f'{element_writer(kind)}(out, "{member.key}", {field});'
    elif member.place == "wrapped":
        call = (f'XmlMembers::WriteWrappedList(out, "{member.container}", "{member.place_name}", {field}, '
                f"{element_writer(kind.element)});")
    else:  # flattened
        call = f'XmlMembers::WriteFlattenedList(out, "{member.place_name}", {field}, {element_writer(kind.element)});'
    return f"  if ({field}HasBeenSet) {call}"


def attribute_statement(member):
    field = field_name(member)
    value = f"{to_name(member.kind.name)}({field})" if member.kind.category == "enum" else field
    return f'  if ({field}HasBeenSet) XmlMembers::WriteXmlAttribute(out, "{member.place_name}", {value});'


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


class RestXmlEmitter(RestEmitter):
    members_header_name = "xml_members.h"
    members_namespace = "XmlMembers"
    reader_header_name = "xml_members.h"
    document_header = "sdk/core/utils/xml/xml_document.h"

    def client_files(self):
        from client_emitter import ClientEmitter  # it builds on the names defined here
        from rest_xml_client import RestXmlClientEmitter
        if self.service.endpoint_rules is not None:
            return RestXmlClientEmitter(self).files()
        client = ClientEmitter(self)
        # The model only: the outcomes and the request list, without a client class.
        return {self.client_path("service_client_model", "h"): client.service_client_model(),
                self.client_path("requests", "h"): client.requests()}

    def document_result(self, operation):
        return XML_RESULT

    def document_reader(self, members):
        """Reads the members that live in the reply's document from its root element."""
        if not members:
            return []
        body = ["  const Zyl::Utils::Xml::XmlNode root = result.GetPayload().GetRootElement();",
                "  if (!root.IsNull()) {"]
        for member in members:
            if member.place == "root":
                body.append(f"    {field_name(member)} = root;")
            elif member.place == "text":
                body.append(f"    {field_name(member)} = {element_converter(member.kind)}(root);")
            else:
                body.append("  " + read_statement(member, "root", with_flags=False))
        body.append("  }")
        return body

    def payload_member(self, operation):
        return next((m for m in operation.request or [] if m.place == "payload"), None)

    def payload_declaration(self, operation):
        member = self.payload_member(operation)
        if member is None:
            return super().payload_declaration(operation)
        what = ("The payload text as given; no body while it is empty." if member.kind.category == "string"
                else "The document of the payload member; no body while it is not set.")
        return [f"  // {what}", "  std::string SerializePayload() const override;"]

    def payload_definition(self, operation):
        member = self.payload_member(operation)
        if member is None:
            return []
        field = field_name(member)
        if member.kind.category == "string":
            return [f"std::string {operation.name}Request::SerializePayload() const {{ return {field}; }}", ""]
        return [f"std::string {operation.name}Request::SerializePayload() const {{",
                f"  if (!{field}HasBeenSet) return {{}};",
                '  std::string out = "<?xml version=\\"1.0\\" encoding=\\"UTF-8\\"?>\\n";',
                f'  {field}.WriteXmlElement(out, "{member.key}");',
                "  return out;",
                "}",
                ""]

    def writer_definition(self, shape):
        """The element of a sent shape: its attributes, then its set members in member order."""
        members = shape.members
        attributes = [m for m in members if m.place == "attribute"]
        children = [m for m in members if m.place != "attribute"]
        lines = [f"void {shape.name}::WriteXmlElement(std::string& out, const char* name) const {{",
                 "  out += '<';",
                 "  out += name;"]
        if any(m.place_name.startswith("xsi:") for m in attributes):
            lines.append(f'  XmlMembers::WriteXmlAttribute(out, "xmlns:xsi", "{XSI_NAMESPACE}");')
        lines += [attribute_statement(m) for m in attributes]
        lines.append("  out += '>';")
        lines += [write_statement(m) for m in children]
        lines += ["  XmlMembers::CloseXmlElement(out, name);", "}"]
        return lines

    def shape(self, shape):
        name = shape.name
        members = shape.members
        writer = []
        if shape.writable:
            writer = ["  // Appends the element of that name, with the members that were set.",
                      "  void WriteXmlElement(std::string& out, const char* name) const;"]
        header = self.class_header(name, f"The shape {name}, read from its own element"
                                   f"{' and written as one' if shape.writable else ''}.", members,
                                   ["sdk/core/utils/xml/xml_node.h"], [
            f"  explicit {name}(const Zyl::Utils::Xml::XmlNode& xmlNode);",
            "  // Takes the members whose children (or attributes) the element has; the others keep theirs.",
            f"  {name}& operator=(const Zyl::Utils::Xml::XmlNode& xmlNode);",
            *writer,
        ], with_flags=True, extra_std=("string",) if shape.writable else ())
        body = [read_statement(m, "node", with_flags=True) for m in members]
        reader = [f"{name}& {name}::operator=(const Zyl::Utils::Xml::XmlNode& {'xmlNode' if members else '/* xmlNode */'}) {{"]
        if members:
            reader += ["  const Zyl::Utils::Xml::XmlNode node = xmlNode;",
                       "  if (node.IsNull()) return *this;", *body]
        reader += ["  return *this;", "}"]
        if shape.writable:
            reader += ["", *self.writer_definition(shape)]
        source = "\n".join([
            self.banner(f"Reader{' and writer' if shape.writable else ''} of {name}."),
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
