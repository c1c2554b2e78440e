"""Loading and checking a service description.

A description is one JSON document:

    {
      "service": {"namespace": "Quarlo", "classPrefix": "Quarlo", "includeRoot": "sdk/clients/quarlo",
                  "protocol": "json-1.1", "targetPrefix": "VeltroQuarlo",
                  "contentType": "application/x-qor-json-1.1", "apiVersion": "2017-05-18",
                  "requestIdHeader": "x-qorx-requestid", "signingName": "quarlo",
                  "clientName": "Quarlo", "endpointRules": "quarlo.endpoint-rules.json"},
      "enums": {"QueryExecutionState": ["QUEUED", "RUNNING"]},
      "shapes": {"Datum": {"keys": "pascal-or-camel", "members": ["VarCharValue string"]}},
      "operations": {"GetQueryResults": {"request": ["QueryExecutionId string"],
                                         "result": ["UpdateCount long", "ResultSet ResultSet"]}},
      "errors": [{"name": "TooManyRequestsException", "retryable": true}]
    }

A member is written "Name type" or "Name@Key type" when its JSON key (or XML element name) is not
the member name. Types: string, integer (32-bit), long (64-bit), boolean, timestamp (seconds since
the epoch), the name of an enumeration or a shape, [type] for a list and {string} for a map from
text to text. A trailing "token" marks a text member that every new request fills with a random
UUID. Members keep their order: it is the order of the readers and of the written bodies.

The client: "signingName" is the name requests are signed for, under which the client registers
for shut-down and logs its life cycle; "clientName" (the namespace by default) names its spans and
metrics; "endpointRules" is the file, beside the description, of the rule set its endpoint
provider resolves with (compacted into the library). Every operation gets a method on the client;
an operation without a "request" gets a request class without members.
"""

import json
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional

SCALARS = ("string", "integer", "long", "boolean", "timestamp")
PROTOCOLS = ("json-1.1",)
KEY_STYLES = ("pascal", "pascal-or-camel")


class DescriptionError(Exception):
    """A description that cannot be generated; the text says where and why."""


@dataclass(frozen=True)
class Kind:
    category: str  # one of SCALARS, or "enum", "shape", "list", "map"
    name: str = ""  # the enumeration or shape
    element: Optional["Kind"] = None  # of a list

    def describe(self) -> str:
        if self.category == "list":
            return "[" + self.element.describe() + "]"
        if self.category == "map":
            return "{string}"
        return self.name or self.category


@dataclass
class Member:
    name: str
    key: str
    kind: Kind
    token: bool = False


@dataclass
class Enumeration:
    name: str
    values: List[str]


@dataclass
class Shape:
    name: str
    members: List[Member]
    camel_fallback: bool = False
    writable: bool = False


@dataclass
class Operation:
    name: str
    request: Optional[List[Member]]
    result: List[Member]
    method: str
    target: str
    request_name: str


@dataclass
class ServiceError:
    name: str
    retryable: bool


@dataclass
class Service:
    namespace: str
    class_prefix: str
    include_root: str
    protocol: str
    target_prefix: str
    content_type: str
    api_version: str
    request_id_header: str
    signing_name: str
    client_name: str
    endpoint_rules_path: str
    endpoint_rules: str
    source_name: str
    enums: Dict[str, Enumeration] = field(default_factory=dict)
    shapes: Dict[str, Shape] = field(default_factory=dict)
    operations: List[Operation] = field(default_factory=list)
    errors: List[ServiceError] = field(default_factory=list)


IDENTIFIER = re.compile(r"[A-Za-z][A-Za-z0-9]*$")
MEMBER = re.compile(r"(?P<name>[A-Za-z][A-Za-z0-9]*)(@(?P<key>\S+))?\s+(?P<type>\S+)(\s+(?P<flag>\S+))?$")


def _require(condition, where, message):
    if not condition:
        raise DescriptionError(f"{where}: {message}")


def _identifier(text, where):
    _require(isinstance(text, str) and IDENTIFIER.match(text), where,
             f"{text!r} is not a name (letters and digits, starting with a letter)")
    return text


def _parse_kind(text, where, enums, shapes):
    if text.startswith("[") and text.endswith("]"):
        element = _parse_kind(text[1:-1], where, enums, shapes)
        _require(element.category not in ("list", "map"), where, "lists of lists or maps are not supported")
        return Kind("list", element=element)
    if text == "{string}":
        return Kind("map")
    if text in SCALARS:
        return Kind(text)
    if text in enums:
        return Kind("enum", name=text)
    if text in shapes:
        return Kind("shape", name=text)
    raise DescriptionError(f"{where}: unknown type {text!r}")


def _parse_members(entries, where, enums, shapes):
    _require(isinstance(entries, list), where, "members are a list of \"Name type\" texts")
    members = []
    seen = set()
    for entry in entries:
        match = MEMBER.match(entry) if isinstance(entry, str) else None
        _require(match, where, f"{entry!r} is not \"Name type\", \"Name@Key type\" or \"Name type token\"")
        name = match.group("name")
        _require(name not in seen, where, f"member {name} appears twice")
        seen.add(name)
        member_where = f"{where}.{name}"
        kind = _parse_kind(match.group("type"), member_where, enums, shapes)
        flag = match.group("flag")
        _require(flag in (None, "token"), member_where, f"unknown flag {flag!r}")
        _require(flag is None or kind.category == "string", member_where, "only a text member can be a token")
        _require(name != "RequestId", member_where, "RequestId is added to every result by the generator")
        members.append(Member(name, match.group("key") or name, kind, token=flag == "token"))
    return members


def _load_rules(path):
    """The rule set as the compact text the endpoint provider is given: keys in the file's order,
    no white space outside strings."""
    where = f"service.endpointRules ({path})"
    try:
        with open(path, encoding="utf-8") as stream:
            rules = json.load(stream)
    except OSError as error:
        raise DescriptionError(f"{where}: cannot be read: {error.strerror}") from None
    except json.JSONDecodeError as error:
        raise DescriptionError(f"{where}: not JSON: {error}") from None
    _require(isinstance(rules, dict) and {"version", "parameters", "rules"} <= set(rules), where,
             "a rule set is an object with \"version\", \"parameters\" and \"rules\"")
    return json.dumps(rules, separators=(",", ":"))


def _shape_dependencies(members):
    for member in members:
        kind = member.kind.element if member.kind.category == "list" else member.kind
        if kind.category == "shape":
            yield kind.name


def _mark_writable(service, members):
    for name in _shape_dependencies(members):
        shape = service.shapes[name]
        if not shape.writable:
            shape.writable = True
            _mark_writable(service, shape.members)


def _check_no_cycles(service):
    # A shape that contains itself by value cannot be a C++ class.
    state = {}

    def visit(name, path):
        if state.get(name) == "done":
            return
        _require(state.get(name) != "open", "shapes", "shapes contain each other: " + " -> ".join(path + [name]))
        state[name] = "open"
        for dependency in _shape_dependencies(service.shapes[name].members):
            visit(dependency, path + [name])
        state[name] = "done"

    for name in service.shapes:
        visit(name, [])


def parse(document, source_name):
    """Turns a parsed description document into a checked Service."""
    _require(isinstance(document, dict), source_name, "the description is one JSON object")
    unknown = set(document) - {"service", "enums", "shapes", "operations", "errors"}
    _require(not unknown, source_name, f"unknown sections {sorted(unknown)}")
    info = document.get("service")
    _require(isinstance(info, dict), source_name, "the \"service\" section is missing")

    def setting(key, default=None):
        value = info.get(key, default)
        _require(isinstance(value, str) and value, f"service.{key}", "a non-empty text is required")
        return value

    namespace = _identifier(setting("namespace"), "service.namespace")
    service = Service(
        namespace=namespace,
        class_prefix=_identifier(setting("classPrefix", namespace), "service.classPrefix"),
        include_root=setting("includeRoot").strip("/"),
        protocol=setting("protocol"),
        target_prefix=setting("targetPrefix"),
        content_type=setting("contentType"),
        api_version=setting("apiVersion"),
        request_id_header=setting("requestIdHeader"),
        signing_name=setting("signingName"),
        client_name=_identifier(setting("clientName", namespace), "service.clientName"),
        endpoint_rules_path=os.path.join(os.path.dirname(source_name), setting("endpointRules")),
        endpoint_rules="",
        source_name=source_name,
    )
    service.endpoint_rules = _load_rules(service.endpoint_rules_path)
    _require(service.protocol in PROTOCOLS, "service.protocol",
             f"{service.protocol!r} has no emitter yet (known: {', '.join(PROTOCOLS)})")

    enums = document.get("enums", {})
    _require(isinstance(enums, dict), "enums", "an object from enumeration name to its texts")
    for name, values in enums.items():
        where = f"enums.{_identifier(name, 'enums')}"
        _require(isinstance(values, list) and values and all(isinstance(v, str) and v for v in values),
                 where, "a non-empty list of non-empty texts")
        _require(len(set(values)) == len(values), where, "a text appears twice")
        _require("NOT_SET" not in values, where, "NOT_SET is the value 0 of every enumeration")
        service.enums[name] = Enumeration(name, list(values))

    shapes = document.get("shapes", {})
    _require(isinstance(shapes, dict), "shapes", "an object from shape name to its definition")
    for name in shapes:
        _identifier(name, "shapes")
        _require(name not in service.enums, f"shapes.{name}", "the name is also an enumeration")
    for name, definition in shapes.items():
        where = f"shapes.{name}"
        _require(isinstance(definition, dict), where, "an object with \"members\"")
        unknown = set(definition) - {"members", "keys"}
        _require(not unknown, where, f"unknown fields {sorted(unknown)}")
        keys = definition.get("keys", "pascal")
        _require(keys in KEY_STYLES, where, f"\"keys\" is one of {', '.join(KEY_STYLES)}")
        members = _parse_members(definition.get("members", []), where, service.enums, shapes)
        _require(not any(m.token for m in members), where, "tokens belong to requests")
        service.shapes[name] = Shape(name, members, camel_fallback=keys == "pascal-or-camel")
    _check_no_cycles(service)

    operations = document.get("operations", {})
    _require(isinstance(operations, dict), "operations", "an object from operation name to its definition")
    for name, definition in operations.items():
        where = f"operations.{_identifier(name, 'operations')}"
        _require(isinstance(definition, dict), where, "an object")
        unknown = set(definition) - {"request", "result", "method", "target", "requestName"}
        _require(not unknown, where, f"unknown fields {sorted(unknown)}")
        request = definition.get("request")
        if request is not None:
            request = _parse_members(request, where + ".request", service.enums, service.shapes)
            _mark_writable(service, request)
        result = _parse_members(definition.get("result", []), where + ".result", service.enums, service.shapes)
        _require(not any(m.token for m in result), where, "tokens belong to requests")
        service.operations.append(Operation(
            name=name,
            request=request,
            result=result,
            method=definition.get("method", "POST"),
            target=definition.get("target", f"{service.target_prefix}.{name}"),
            request_name=definition.get("requestName", name),
        ))
        for suffix in ("Request", "Result"):
            _require(name + suffix not in service.shapes, where, f"{name + suffix} is also a shape")

    errors = document.get("errors", [])
    _require(isinstance(errors, list), "errors", "a list of {\"name\": ..., \"retryable\": ...}")
    for entry in errors:
        _require(isinstance(entry, dict) and isinstance(entry.get("name"), str) and entry["name"], "errors",
                 f"{entry!r} has no name")
        _require(set(entry) <= {"name", "retryable"}, "errors", f"{entry!r} has unknown fields")
        service.errors.append(ServiceError(entry["name"], bool(entry.get("retryable", False))))
    _require(len({e.name for e in service.errors}) == len(service.errors), "errors", "a name appears twice")
    return service


def load(path):
    with open(path, encoding="utf-8") as stream:
        try:
            document = json.load(stream)
        except json.JSONDecodeError as error:
            raise DescriptionError(f"{path}: not JSON: {error}") from None
    return parse(document, path)
