"""The accessor reading mode of the JSON models: every key that holds a non-null value is taken
as the JSON accessors read it, whatever its type, and sets its member's flag. A text of another
type reads as "", a number as 0, a boolean as false; lists are appended to (an object gives its
member values, a scalar nothing); maps gain the members of an object, a map of shapes reads each
member into the entry of its name; a document is a deep copy of the value; a shape without
members is read by its key alone; a timestamp is seconds, or with "as-text" a date text in one of
three forms. Flags are set after the whole value is read.

Each function returns C++ text over the client's generated JsonAccessors helpers
(templates/json_accessor_members.h).
"""

from description import DescriptionError

VALUES = {
    "string": "jsonValue.GetString(key)",
    "integer": "jsonValue.GetInteger(key)",
    "long": "JsonAccessors::Long(jsonValue, key)",
    "boolean": "jsonValue.GetBool(key)",
    "timestamp": "Zyl::Utils::DateTime(jsonValue.GetDouble(key))",
}

ELEMENTS = {
    "string": "JsonAccessors::TextElement",
    "integer": "JsonAccessors::IntegerElement",
    "boolean": "JsonAccessors::BooleanElement",
}


def _from_name(enum_name):
    return f"{enum_name}Mapper::Get{enum_name}ForName"


def _element(member):
    element = member.kind.element
    if element.category in ELEMENTS:
        return ELEMENTS[element.category]
    if element.category == "shape":
        return f"JsonAccessors::ShapeElement<{element.name}>"
    if element.category == "enum":
        return f"[](const JsonAccessors::JsonView& element) {{ return {_from_name(element.name)}(element.AsString()); }}"
    raise DescriptionError(f"{member.name}: lists of {element.category} cannot be read")


def read_statement(member, field, shapes):
    """The statement that reads the present `key` into `field`, or None when the key alone counts."""
    kind = member.kind
    if kind.category == "timestamp" and member.as_text:
        return f"{field} = JsonAccessors::DateText(jsonValue.GetString(key));"
    if kind.category in VALUES:
        return f"{field} = {VALUES[kind.category]};"
    if kind.category == "enum":
        return f"{field} = {_from_name(kind.name)}(jsonValue.GetString(key));"
    if kind.category == "document":
        # A copy of the whole value: it outlives the answer's document.
        return f"{field} = jsonValue.GetObject(key);"
    if kind.category == "shape" and not shapes[kind.name].members:
        return None  # a member without settings: whatever its value, the key is all there is
    if kind.category == "shape":
        # Read in place; a value that is no object reads nothing, and the flag is set all the same.
        return f"{field} = jsonValue.GetObject(key);"
    if kind.category == "map" and kind.element is not None:
        return f"JsonAccessors::ReadShapeMembers(jsonValue.GetObject(key), {field});"
    if kind.category == "map":
        return f"JsonAccessors::AddTextMembers(jsonValue.GetObject(key), {field});"
    return f"JsonAccessors::AppendElements(jsonValue.GetObject(key), {field}, {_element(member)});"


def reader_body(members, with_flags, shapes):
    lines = []
    for member in members:
        from cpp_emitter import lower_camel  # the field names of the model classes
        field = "m_" + lower_camel(member.name)
        lines.append(f'  if (const char* key = "{member.key}"; jsonValue.ValueExists(key)) {{')
        statement = read_statement(member, field, shapes)
        if statement:
            lines.append(f"    {statement}")
        if with_flags:
            lines.append(f"    {field}HasBeenSet = true;")
        lines.append("  }")
    return lines
