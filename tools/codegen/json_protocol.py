"""How members of a JSON service are read from a JsonView and written into a JsonValue.

Each function returns C++ text that uses the client's generated JsonMembers helpers.
"""

from description import DescriptionError

READERS = {
    "string": "ReadText",
    "integer": "ReadInteger",
    "long": "ReadLong",
    "boolean": "ReadBoolean",
    "timestamp": "ReadTimestamp",
}

ELEMENT_READERS = {
    "string": "JsonMembers::TextElement",
    "integer": "JsonMembers::IntegerElement",
    "boolean": "JsonMembers::BooleanElement",
}

WRITERS = {
    "string": "WithString",
    "integer": "WithInteger",
    "long": "WithInt64",
    "boolean": "WithBool",
}


def from_name(enum_name):
    return f"{enum_name}Mapper::Get{enum_name}ForName"


def to_name(enum_name):
    return f"{enum_name}Mapper::GetNameFor{enum_name}"


def fallback_key(key):
    """The lowerCamelCase twin of a PascalCase key."""
    return key[:1].lower() + key[1:]


def present_key(member, camel_fallback):
    """The expression that finds the key holding the member's value, or nullptr."""
    if camel_fallback and fallback_key(member.key) != member.key:
        return f'JsonMembers::PresentKey(jsonValue, "{member.key}", "{fallback_key(member.key)}")'
    return f'JsonMembers::PresentKey(jsonValue, "{member.key}")'


def _element_reader(member):
    element = member.kind.element
    if element.category in ELEMENT_READERS:
        return ELEMENT_READERS[element.category]
    if element.category == "shape":
        return f"JsonMembers::ShapeElement<{element.name}>"
    if element.category == "enum":
        return (f"[](const JsonMembers::JsonView& element) {{ "
                f"return {from_name(element.name)}(element.AsString()); }}")
    raise DescriptionError(f"{member.name}: lists of {element.category} cannot be read")


def read_call(member, field):
    """A call that reads the member from `key` into `field` and returns whether it did."""
    kind = member.kind
    if kind.category in READERS:
        return f"JsonMembers::{READERS[kind.category]}(jsonValue, key, {field})"
    if kind.category == "enum":
        return f"JsonMembers::ReadEnum(jsonValue, key, {field}, {from_name(kind.name)})"
    if kind.category == "shape":
        return f"JsonMembers::ReadShape(jsonValue, key, {field})"
    if kind.category == "map":
        return f"JsonMembers::ReadTextMap(jsonValue, key, {field})"
    return f"JsonMembers::ReadList(jsonValue, key, {field}, {_element_reader(member)})"


def write_statement(member, field):
    """A statement that adds the member to `payload` under its key."""
    kind = member.kind
    key = f'"{member.key}"'
    if kind.category == "document" or kind.category == "map" and kind.element is not None:
        raise DescriptionError(f"{member.name}: a {kind.describe()} is only read, never written")
    if kind.category in WRITERS:
        return f"payload.{WRITERS[kind.category]}({key}, {field});"
    if kind.category == "timestamp":
        return f"payload.WithDouble({key}, JsonMembers::Seconds({field}));"
    if kind.category == "enum":
        return f"payload.WithString({key}, {to_name(kind.name)}({field}));"
    if kind.category == "shape":
        return f"payload.WithObject({key}, {field}.Jsonize());"
    if kind.category == "map":
        return f"payload.WithObject({key}, JsonMembers::TextMapObject({field}));"
    element = kind.element
    if element.category == "string":
        return f"payload.WithArray({key}, JsonMembers::TextArray({field}));"
    if element.category == "shape":
        return f"payload.WithArray({key}, JsonMembers::ShapeArray({field}));"
    if element.category == "enum":
        return f"payload.WithArray({key}, JsonMembers::EnumArray({field}, {to_name(element.name)}));"
    raise DescriptionError(f"{member.name}: lists of {element.category} cannot be written")
