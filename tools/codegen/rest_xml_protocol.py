"""The REST-XML model: how members are read from XML elements, attributes and the root element,
over the REST requests and the header and body results of rest_protocol.

Shapes read themselves from an element; results read the reply's root element (its children, the
root as one shape, or its own text) or take over the body stream, then their headers, and last the
request id. Requests carry no body of their own yet. Each function returns C++ text that uses the
client's generated XmlMembers helpers.
"""

from description import DescriptionError
from rest_protocol import RestEmitter, field_name, from_name, text_converter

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
