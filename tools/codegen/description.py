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
the epoch), the name of an enumeration or a shape, [type] for a list (a shape may hold a list of
itself, never itself by value), {string} for a map from
text to text, {Shape} for a map from text to a shape and document for any JSON value kept as a
document of its own (the last two only in results and shapes of the accessor reading mode). A
trailing "token" marks a text member that every new request fills with a random UUID; a trailing
"secret" marks a member of a "query" request (an assertion, a token) whose request is never put
into a URL, or a text member of a "rest-json" request or result (a client secret) that its object
wipes when it goes; a request whose result holds one reads its answer into a wiping stream, and
so as a secret. A trailing "always" marks a result member (a JSON body key, a header or the body
stream) that every answer of the operation carries: a successful answer without it is not the
operation's answer and fails, retried as a cut answer is. A JSON operation whose result has body
keys answers with a JSON object; one whose result has none may answer with no body at all.
Members keep their order: it is the order of the readers and of the written bodies.

The client: "signingName" is the name requests are signed for, under which the client registers
for shut-down and logs its life cycle; "clientName" (the namespace by default) names its spans and
metrics; "endpointRules" is the file, beside the description, of the rule set its endpoint
provider resolves with (compacted into the library); "constructors" lists the client's
constructors out of "configuration" (signed through the default credentials chain), "provider"
and "credentials" (by default the last two, all three for "query"). Every operation gets a method on the client;
an operation without a "request" gets a request class without members.

An operation marked "handWritten": true gets only its declarations on the client (its method and
its body); its request, result and both definitions are written by hand in the client's folder,
under the names and paths the generator would give them. "handWritten": "body" leaves only the
method and its body to the folder: the request and result are generated from their members. The
"rest-json" protocol (no target header, so no "targetPrefix") writes operations whose members go
in the JSON body, the headers or the query string: "method" is the HTTP method (POST by default),
"path" the request path ("/" and the operation name by default; it goes after any path the
endpoint has), "subResource" a fixed query text that replaces the endpoint's ("zyl_iam=t"),
"hostPrefix" a text put in front of the resolved host (a name that would not be a valid host fails
the call unsent), "signer" the signer the request goes out with ("SignatureV4", the default, or
"NullSigner"), "required" the members the method refuses to send without, in the order they are
tested, "digitsOnly" the text members that must be exactly so many ASCII digits
({"AccountId": 12}; checked after the required ones, before anything is resolved or sent), and a
result whose only member is the body stream is handed back unread. A REST-JSON request member without a place is a key of its JSON body; an operation
without a "request" takes a free-form JSON document as its body when "freeFormRequests" says so.

"readingMode" chooses how readers treat what they find: "typed" (the default) takes a member only
when its key holds a value of the member's JSON type and replaces lists; "accessor" takes every
present key as the JSON accessors read it (a text of another type is "", a number 0, a boolean
false, the flag set all the same), appends to lists (an object gives its member values, a scalar
nothing), reads a map of shapes into the entry of each member name (in byte order of the names,
an existing entry read into), deep-copies a document, reads only the key of a member whose shape
has no members, sets a shape's, list's or map's flag once its whole value is read, and reads a
timestamp marked "as-text" from its text (RFC 822, then ISO 8601, then the
basic ISO 8601 form; else an invalid date). "methodOrder": "described" keeps the client's methods
in the order of "operations" instead of byte order of their names. "freeFormRequests": true gives
an operation without a "request" a free-form JSON document as its body ("{\n}\n" until one is set);
an operation whose "result" is "none" reads nothing of its answer (its outcome holds
Zyl::NoResult).

An error is {"name": ..., "retryable": ...}, or only its name when the service's "errorsFrom"
names another description (beside this one) whose list holds it: the error is then that one,
numbered in this list's order.

REST protocols say for each member where it lives, with place words after its type:

    in replies   element (the default: the direct child named by the key), wrapped:Container/Member
                 and flattened:Member (lists), attribute:Name, header:name (lower case),
                 headers:prefix (a text map of the headers whose names begin with the prefix),
                 root (the root element read as one shape), text (the root's own text),
                 body (the body stream, kind "stream", handed back unread; "body:object-first"
                 when every answer's first line is a JSON object)
    in requests  header:name, headers:prefix (a text map), query:name, queries:prefix (the map's
                 entries whose keys begin with the prefix and whose values are not empty),
                 context:Name (an endpoint context parameter, text or boolean), path (the object
                 key as the path; it may also be a context parameter), host (rest-xml: the text of
                 the operation's "hostPrefix"), payload (a shape sent
                 as the XML body: its key names the root element, and every member goes under
                 the name its reader reads, texts escaped; a text is the body as given)

A date in a header or the query string is RFC 822 text unless its place ends in ":iso8601"
("header:x-qor-object-lock-retain-until-date:iso8601"); a date element is ISO 8601. An enumeration
is either a list of its texts (both mappers) or {"values": [...], "mappers": "read" | "written"}.
A "rest-xml" operation may say "responseChecksum": {"member": M, "value": V, "algorithms": [...]}:
a response body is checked when the request's enumeration member M holds V; "required": [names]
lists the request members its method refuses to send without, in the order they are tested, and
"subResource": "session" the fixed query text ("?session"). A description without
"endpointRules" generates the model only, no client. A "rest-xml" operation may also say
"fixedContext": {"Name": true} (boolean endpoint context parameters the operation always gives,
before its members'), "requestBase": "streaming" (the request's body is a stream the caller sets),
"requestHandWritten": [names] (request methods declared by the generator and defined by hand in the
client's folder: "HasEmbeddedError", "GetChecksumAlgorithmName") and "checksumParameters": true or
"upload-part" (the body sets the parameters that MakeChecksumParameters gives, through the
client folder's Make<Prefix>ChecksumParameters, in place of the bucket name alone); "checksumName":
"md5" gives the request a GetChecksumAlgorithmName answering its ChecksumAlgorithm member's text, or
that name while the member holds NOT_SET; "asyncForms": true gives the client <Op>Callable (a future of the
outcome) and <Op>Async (a completion handler and a caller context) over the executor;
"eventStream": true (with "result": "none") makes the reply an event stream: the request carries
a handler the caller attaches, and each event reaches it while the call runs. A text header written "header:name:path" goes out as a path: each
"/"-separated piece percent-encoded, the "/" kept.
A "rest-xml" operation marked "modelOnly": true
has its result (and its outcome) but no request and no method yet: it says nothing but "result".
A "rest-xml" operation whose "request" is "none" has a method without arguments: it resolves with
no endpoint parameters, names itself in the telemetry and checks the endpoint provider in its body,
so a client without one still times the call. "hostPrefix": "{Member}." puts the text of the
request's one "host" member and a "." in front of the resolved host (unless the host begins with
it; a prefix that makes no valid host name fails the call unsent), and "path" is a fixed path
("/WriteGetObjectResponse") appended after the endpoint's own.

The "query" protocol sends each request as a form body ("Action=<Op>&", the set members, then
"Version=<apiVersion>"): a member's key is its form key, a list of texts or shapes is written as
"<Key>.member.<n>" (shape members after a "."). Its replies are XML: shapes and results read
elements as in "rest-xml", each result from its "<Op>Result" element and its "ResponseMetadata".
"""

import json
import os
import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional

SCALARS = ("string", "integer", "long", "boolean", "timestamp")
# Any JSON value, kept as a document of its own.
DOCUMENT = "document"
# The body stream of a result, handed back unread.
STREAM = "stream"
PROTOCOLS = ("json-1.1", "rest-json", "rest-xml", "query")
# The protocols whose operations the generator can write.
EMITTED_PROTOCOLS = ("json-1.1", "rest-json", "rest-xml", "query")
READING_MODES = ("typed", "accessor")
CONSTRUCTORS = ("configuration", "provider", "credentials")
METHOD_ORDERS = ("byte", "described")
HTTP_METHODS = ("GET", "POST", "DELETE", "PUT", "HEAD", "PATCH")
SIGNERS = ("SignatureV4", "NullSigner")
KEY_STYLES = ("pascal", "pascal-or-camel")
ENUM_MAPPERS = {"both": (True, True), "read": (True, False), "written": (False, True)}

# Where a member lives, by the class that holds it. "element" is the default place of an XML
# member; JSON members have no place (they are keys of the JSON body).
REPLY_PLACES = ("element", "wrapped", "flattened", "attribute", "header", "headers", "root", "text", "body")
SHAPE_PLACES = ("element", "wrapped", "flattened", "attribute")
REQUEST_PLACES = ("header", "headers", "query", "queries", "context", "path", "host", "payload")
PLACES_WITH_TEXT = ("wrapped", "flattened", "attribute", "header", "headers", "query", "queries", "context")
PROTOCOL_PLACES = {
    "json-1.1": (),
    "rest-json": ("header", "headers", "query", "queries", "context", "path", "body"),
    "rest-xml": REPLY_PLACES + REQUEST_PLACES,
    # Requests are form bodies (a member's key is its form key); replies are XML elements.
    "query": ("element",),
}
VALUE_KINDS = ("string", "integer", "long", "boolean", "timestamp", "enum")
# The kinds each place can hold.
PLACE_KINDS = {
    "element": VALUE_KINDS + ("shape", "list"),
    "wrapped": ("list",),
    "flattened": ("list",),
    "attribute": ("string", "enum"),
    "header": VALUE_KINDS,
    "headers": ("map",),
    "root": ("shape",),
    "text": ("string", "enum"),
    "body": (STREAM,),
    "query": VALUE_KINDS,
    "queries": ("map",),
    "context": ("string", "boolean"),
    "path": ("string",),
    "host": ("string",),
    "payload": ("shape", "string"),
}
DATE_FORMATS = ("rfc822", "iso8601")
# What a body stream's answer begins with, when its member is "always" there: "object-first", a JSON
# object on the first line.
BODY_FORMS = ("object-first",)
# How a text header may be written besides as stored.
TEXT_FORMATS = ("path",)
# Request methods a description may leave to the client's folder.
HAND_WRITTEN_REQUEST_METHODS = ("HasEmbeddedError", "GetChecksumAlgorithmName")
REQUEST_BASES = ("streaming",)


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
            return "{" + (self.element.name if self.element else "string") + "}"
        return self.name or self.category


@dataclass
class Member:
    name: str
    key: str
    kind: Kind
    token: bool = False
    as_text: bool = False  # a timestamp read from its text (accessor reading only)
    place: str = ""  # "" for a JSON body key, else one of the places above
    place_name: str = ""  # the header, query parameter, attribute, prefix or list element
    container: str = ""  # the container element of a wrapped list
    date_format: str = ""  # of a date in a header or the query string
    context: str = ""  # the endpoint context parameter it also is (beside "path")
    secret: bool = False  # a query request member that must never travel in a URL
    always: bool = False  # a result member every answer of the operation carries


@dataclass
class Enumeration:
    name: str
    values: List[str]
    read: bool = True  # text to value
    written: bool = True  # value to text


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
    hand_written: bool = False
    hand_written_body: bool = False  # the method and its body only
    no_result: bool = False  # "result": "none": the outcome holds Zyl::NoResult
    path: str = ""  # REST-JSON: the request path, "/" + the name by default
    host_prefix: str = ""  # REST-JSON: put in front of the resolved host; rest-xml: the request member whose text and "." go there
    # rest-xml: the request's enumeration member and value that turn on the check of the
    # response body, and the checksum headers it is checked against.
    checksum_member: str = ""
    checksum_value: str = ""
    checksum_algorithms: List[str] = field(default_factory=list)
    # rest-xml: the request members the method requires, in the order they are tested, and the
    # fixed query text of the operation ("session" for "?session").
    required: List[str] = field(default_factory=list)
    sub_resource: str = ""
    # rest-xml: the boolean context parameters the operation always gives, the request's base, the
    # request methods written by hand, and the checksum parameters of its body ("", "put" or
    # "upload-part").
    fixed_context: Dict[str, bool] = field(default_factory=dict)
    request_base: str = ""
    request_hand_written: List[str] = field(default_factory=list)
    checksum_parameters: str = ""
    checksum_name: str = ""  # rest-xml: what GetChecksumAlgorithmName gives for no chosen algorithm
    async_forms: bool = False  # rest-xml: the future and handler forms of the method
    event_stream: bool = False  # rest-xml: the reply is an event stream decoded into the request's handler
    model_only: bool = False  # rest-xml: the result and outcome only, no request or method yet
    request_less: bool = False  # rest-xml: "request": "none": the method takes no request
    # REST-JSON: the signer the request is sent with, and the text members that must be exactly
    # so many ASCII digits (checked before anything is sent).
    signer: str = "SignatureV4"
    digits_only: Dict[str, int] = field(default_factory=dict)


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
    endpoint_rules_path: Optional[str]
    endpoint_rules: Optional[str]
    source_name: str
    # Other files the description reads (the description of "errorsFrom").
    other_inputs: List[str] = field(default_factory=list)
    enums: Dict[str, Enumeration] = field(default_factory=dict)
    shapes: Dict[str, Shape] = field(default_factory=dict)
    operations: List[Operation] = field(default_factory=list)
    errors: List[ServiceError] = field(default_factory=list)
    reading_mode: str = "typed"
    method_order: str = "byte"
    free_form_requests: bool = False  # an operation without a "request" takes a JSON document
    # The client's constructors ("configuration", "provider", "credentials"); empty: the protocol's.
    constructors: List[str] = field(default_factory=list)

    @property
    def sent_operations(self) -> List[Operation]:
        """The operations that have a request and a method on the client."""
        return [op for op in self.operations if not op.model_only]


IDENTIFIER = re.compile(r"[A-Za-z][A-Za-z0-9]*$")
MEMBER = re.compile(r"(?P<name>[A-Za-z][A-Za-z0-9]*)(@(?P<key>\S+))?\s+(?P<type>\S+)(?P<words>(\s+\S+)*)$")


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
        _require(element.category not in ("list", "map", STREAM), where,
                 "lists of lists, maps or streams are not supported")
        return Kind("list", element=element)
    if text == "{string}":
        return Kind("map")
    if text.startswith("{") and text.endswith("}"):
        _require(text[1:-1] in shapes, where, f"unknown type {text!r}: a map holds texts or a shape")
        return Kind("map", element=Kind("shape", name=text[1:-1]))
    if text in SCALARS or text in (STREAM, DOCUMENT):
        return Kind(text)
    if text in enums:
        return Kind("enum", name=text)
    if text in shapes:
        return Kind("shape", name=text)
    raise DescriptionError(f"{where}: unknown type {text!r}")


def _parse_place(word, where):
    """A place word: "header:etag", "wrapped:TagSet/Tag", "root"; (place, argument)."""
    place, _, argument = word.partition(":")
    _require(place in PLACE_KINDS, where, f"unknown place or flag {word!r}")
    if place == "body":
        _require(argument in ("",) + BODY_FORMS, where,
                 f"the body's form is one of {', '.join(BODY_FORMS)}, not {argument!r}")
    elif place in PLACES_WITH_TEXT:
        _require(argument, where, f"the place {place} names what it reads or writes: \"{place}:...\"")
    else:
        _require(not argument, where, f"the place {place} takes no name")
    return place, argument


def _place_member(member, words, where, role, protocol):
    """Gives the member its place from the place words; role is "shape", "result" or "request"."""
    places = []
    for word in words:
        places.append(_parse_place(word, where))
    allowed = PROTOCOL_PLACES[protocol]
    role_places = {"shape": SHAPE_PLACES, "result": REPLY_PLACES, "request": REQUEST_PLACES}[role]
    for place, _ in places:
        _require(place in allowed, where, f"a {protocol} member has no place {place}"
                 + ("" if allowed else " (its members are keys of the JSON body)"))
        _require(place in role_places, where, f"the place {place} is not one a {role} member can have")
    named = [p for p, _ in places]
    if len(places) == 2 and sorted(named) == ["context", "path"]:
        # The object key is both the path and a parameter of the endpoint rules.
        member.context = dict(places)["context"]
        places = [("path", "")]
    _require(len(places) <= 1, where,
             f"a member has one place, not {len(places)} ({', '.join(w for w in words)})")
    if not places:
        if not allowed or protocol == "rest-json":
            return  # a JSON body key
        if protocol == "query" and role == "request":
            return  # a form key
        _require(role != "request", where,
                 f"a {protocol} request member says where it goes ({', '.join(REQUEST_PLACES)})")
        places = [("element", "")]
    place, argument = places[0]
    kind = member.kind
    _require(kind.category in PLACE_KINDS[place], where,
             f"a {kind.describe()} cannot live in the place {place}")
    if place == "element":
        _require(kind.category != "list", where,
                 "an XML list says how it is written: wrapped:Container/Member or flattened:Member")
    if place == "wrapped":
        container, slash, element = argument.partition("/")
        _require(slash and container and element, where, "a wrapped list is \"wrapped:Container/Member\"")
        member.container, argument = container, element
    if place in ("header", "query"):
        argument, _, date_format = argument.partition(":")
        if date_format in TEXT_FORMATS:
            _require(kind.category == "string" and place == "header", where,
                     f"only a text header is written as a {date_format}")
        elif date_format:
            _require(kind.category == "timestamp", where, f"only a date has a format, not a {kind.describe()}")
            _require(date_format in DATE_FORMATS, where, f"a date is one of {', '.join(DATE_FORMATS)}")
        member.date_format = date_format or "rfc822"
    if place in ("header", "headers"):
        _require(argument == argument.lower(), where, f"header names are lower case, not {argument!r}")
    member.place, member.place_name = place, argument


def _parse_members(entries, where, enums, shapes, role, protocol, reading_mode="typed"):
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
        words = match.group("words").split()
        token = "token" in words
        secret = "secret" in words
        as_text = "as-text" in words
        always = "always" in words
        words = [w for w in words if w not in ("token", "secret", "as-text", "always")]
        _require(not token or kind.category == "string", member_where, "only a text member can be a token")
        _require(not secret or role == "request" and protocol == "query"
                 or role in ("request", "result") and protocol == "rest-json" and kind.category == "string",
                 member_where, "only a query request member or a text member of a REST-JSON request or "
                 "result can be a secret")
        _require(not as_text or kind.category == "timestamp" and role != "request" and reading_mode == "accessor",
                 member_where, "\"as-text\" marks a timestamp that a reader of the accessor reading mode reads")
        _require(not always or role == "result", member_where,
                 "\"always\" marks a result member that every answer carries")
        _require(name != "RequestId" or role == "shape", member_where,
                 "RequestId is added to every result by the generator")
        read_only = kind.category == DOCUMENT or kind.category == "map" and kind.element is not None
        _require(not read_only or role != "request" and reading_mode == "accessor" and protocol != "rest-xml",
                 member_where, f"a {kind.describe()} is read by the accessor reading mode only, never sent")
        member = Member(name, match.group("key") or name, kind, token=token, secret=secret,
                        as_text=as_text, always=always)
        _place_member(member, words, member_where, role, protocol)
        _require(not always or member.place in ("", "header", "body"), member_where,
                 "\"always\" marks a JSON body key, a header or the body")
        _require(kind.category != STREAM or member.place == "body", member_where,
                 "a stream is the body of a REST result")
        members.append(member)
    return members


def _check_places(members, where):
    """What one class's places must agree on."""
    by_place = {}
    for member in members:
        by_place.setdefault(member.place, []).append(member.name)
    for single in ("root", "text", "body", "path", "payload"):
        _require(len(by_place.get(single, [])) <= 1, where,
                 f"only one member can be the {single}, not {', '.join(by_place.get(single, []))}")
    document = [p for p in ("element", "wrapped", "flattened", "root", "text", "body") if p in by_place]
    for whole in ("root", "text", "body"):
        _require(whole not in by_place or document == [whole], where,
                 f"the {whole} member {by_place.get(whole, [''])[0]} takes the whole reply; "
                 f"it cannot stand beside {', '.join(p for p in document if p != whole)} members")
    names = [(m.place, m.place_name, m.container) for m in members if m.place in ("header", "query", "context")]
    for place, name, _ in names:
        _require(names.count((place, name, "")) == 1, where, f"two members in the {place} {name!r}")
    contexts = [m.context for m in members if m.context] + [m.place_name for m in members if m.place == "context"]
    _require(len(set(contexts)) == len(contexts), where, "two members are the same endpoint context parameter")


def _read_json(path, where):
    try:
        with open(path, encoding="utf-8") as stream:
            return json.load(stream)
    except OSError as error:
        raise DescriptionError(f"{where}: cannot be read: {error.strerror}") from None
    except json.JSONDecodeError as error:
        raise DescriptionError(f"{where}: not JSON: {error}") from None


def _load_rules(path):
    """The rule set as the compact text the endpoint provider is given: keys in the file's order,
    no white space outside strings."""
    where = f"service.endpointRules ({path})"
    rules = _read_json(path, where)
    _require(isinstance(rules, dict) and {"version", "parameters", "rules"} <= set(rules), where,
             "a rule set is an object with \"version\", \"parameters\" and \"rules\"")
    return json.dumps(rules, separators=(",", ":"))


def _shape_dependencies(members, within=None):
    """The shapes the members hold; a list of `within` itself is left out when it is named."""
    for member in members:
        kind = member.kind.element if member.kind.element else member.kind
        if kind.category == "shape":
            if member.kind.category == "list" and kind.name == within:
                continue
            yield kind.name


def _mark_writable(service, members):
    for name in _shape_dependencies(members):
        shape = service.shapes[name]
        if not shape.writable:
            shape.writable = True
            _mark_writable(service, shape.members)


def _check_no_cycles(service):
    # A shape that contains itself by value cannot be a C++ class. A list of itself can (a vector
    # of an incomplete type); a list of a shape that holds this one cannot be declared in order.
    state = {}

    def visit(name, path):
        if state.get(name) == "done":
            return
        _require(state.get(name) != "open", "shapes", "shapes contain each other: " + " -> ".join(path + [name]))
        state[name] = "open"
        members = service.shapes[name].members
        if any(m.kind.category == "list" and m.kind.element.name == name for m in members):
            _require(service.protocol in ("json-1.1", "rest-json") and service.reading_mode == "typed",
                     f"shapes.{name}", "a shape holds a list of itself only in the typed JSON reading")
        for dependency in _shape_dependencies(members, within=name):
            visit(dependency, path + [name])
        state[name] = "done"

    for name in service.shapes:
        visit(name, [])


def _check_mappers(members, service, where, role):
    """A reply reads an enumeration's texts, a request (or a shape a request sends) writes them:
    the mapper must exist."""
    needed = "written" if role in ("request", "sent shape") else "read"
    for member in members:
        kind = member.kind.element if member.kind.category == "list" else member.kind
        if kind.category == "enum":
            enum = service.enums[kind.name]
            _require(getattr(enum, needed), f"{where}.{member.name}",
                     f"a {role} needs the {needed} mapper of {kind.name}, which has none")


def _response_checksum(definition, request, service, where):
    if definition is None:
        return {}
    where += ".responseChecksum"
    _require(service.protocol == "rest-xml", where, f"the {service.protocol} protocol checks no response body")
    _require(isinstance(definition, dict) and set(definition) == {"member", "value", "algorithms"}, where,
             "an object with \"member\", \"value\" and \"algorithms\"")
    member = next((m for m in request if m.name == definition["member"]), None)
    _require(member is not None and member.kind.category == "enum", where,
             f"{definition['member']!r} is not an enumeration member of the request")
    _require(definition["value"] in service.enums[member.kind.name].values, where,
             f"{definition['value']!r} is not a text of {member.kind.name}")
    algorithms = definition["algorithms"]
    _require(isinstance(algorithms, list) and algorithms and all(isinstance(a, str) and a for a in algorithms),
             where, "\"algorithms\" is a non-empty list of names")
    return {"checksum_member": member.name, "checksum_value": definition["value"],
            "checksum_algorithms": list(algorithms)}


def enum_identifier(text):
    """The C++ name of an enumeration text: "zyl:kms" -> ZYL_KMS."""
    identifier = re.sub(r"[^A-Za-z0-9]", "_", text).upper()
    return "_" + identifier if identifier[0].isdigit() else identifier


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
        target_prefix=info.get("targetPrefix", ""),
        content_type=setting("contentType"),
        api_version=setting("apiVersion"),
        request_id_header=setting("requestIdHeader"),
        signing_name=setting("signingName"),
        client_name=setting("clientName", namespace),
        endpoint_rules_path=None,
        endpoint_rules=None,
        source_name=source_name,
    )
    _require(re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9 ._-]*", service.client_name), "service.clientName",
             f"{service.client_name!r} is letters, digits, blanks, \".\", \"_\" and \"-\"")
    constructors = info.get("constructors", [])
    _require(isinstance(constructors, list) and all(c in CONSTRUCTORS for c in constructors)
             and len(set(constructors)) == len(constructors), "service.constructors",
             f"a list of distinct constructors out of {', '.join(CONSTRUCTORS)}")
    service.constructors = list(constructors)
    service.free_form_requests = info.get("freeFormRequests", False)
    _require(isinstance(service.free_form_requests, bool), "service.freeFormRequests", "true or false")
    _require(service.protocol in PROTOCOLS, "service.protocol",
             f"{service.protocol!r} has no emitter yet (known: {', '.join(PROTOCOLS)})")
    if "endpointRules" in info or service.protocol != "rest-xml":
        # The client needs its rule set; a model without a client (so far only REST-XML's) does not.
        service.endpoint_rules_path = os.path.join(os.path.dirname(source_name), setting("endpointRules"))
        service.endpoint_rules = _load_rules(service.endpoint_rules_path)
    if service.protocol == "json-1.1":
        service.target_prefix = setting("targetPrefix")
    service.reading_mode = info.get("readingMode", "typed")
    _require(service.reading_mode in READING_MODES, "service.readingMode",
             f"one of {', '.join(READING_MODES)}")
    _require(service.reading_mode == "typed" or service.protocol != "rest-xml", "service.readingMode",
             "the accessor reading is one of JSON")
    service.method_order = info.get("methodOrder", "byte")
    _require(service.method_order in METHOD_ORDERS, "service.methodOrder", f"one of {', '.join(METHOD_ORDERS)}")

    enums = document.get("enums", {})
    _require(isinstance(enums, dict), "enums", "an object from enumeration name to its texts")
    for name, values in enums.items():
        where = f"enums.{_identifier(name, 'enums')}"
        mappers = "both"
        if isinstance(values, dict):
            _require(set(values) <= {"values", "mappers"}, where, f"unknown fields {sorted(set(values) - {'values', 'mappers'})}")
            mappers = values.get("mappers", "both")
            _require(mappers in ENUM_MAPPERS, where, f"\"mappers\" is one of {', '.join(ENUM_MAPPERS)}")
            values = values.get("values")
        _require(isinstance(values, list) and values and all(isinstance(v, str) and v for v in values),
                 where, "a non-empty list of non-empty texts")
        _require(len(set(values)) == len(values), where, "a text appears twice")
        _require("NOT_SET" not in values, where, "NOT_SET is the value 0 of every enumeration")
        identifiers = {}
        for value in values:
            identifier = enum_identifier(value)
            _require(identifier not in identifiers, where,
                     f"{value!r} and {identifiers.get(identifier)!r} give the same C++ name {identifier}")
            identifiers[identifier] = value
        read, written = ENUM_MAPPERS[mappers]
        service.enums[name] = Enumeration(name, list(values), read=read, written=written)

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
        members = _parse_members(definition.get("members", []), where, service.enums, shapes, "shape",
                                 service.protocol, service.reading_mode)
        _check_places(members, where)
        if service.protocol != "json-1.1":
            _check_mappers(members, service, where, "shape")
        _require(not any(m.token for m in members), where, "tokens belong to requests")
        service.shapes[name] = Shape(name, members, camel_fallback=keys == "pascal-or-camel")
    _check_no_cycles(service)

    operations = document.get("operations", {})
    _require(isinstance(operations, dict), "operations", "an object from operation name to its definition")
    for name, definition in operations.items():
        where = f"operations.{_identifier(name, 'operations')}"
        _require(isinstance(definition, dict), where, "an object")
        unknown = set(definition) - {"request", "result", "method", "target", "requestName", "handWritten",
                                     "responseChecksum", "path", "hostPrefix", "required",
                                     "subResource", "fixedContext", "requestBase", "requestHandWritten",
                                     "checksumParameters", "checksumName", "asyncForms", "modelOnly", "signer",
                                     "digitsOnly", "eventStream"}
        _require(not unknown, where, f"unknown fields {sorted(unknown)}")
        model_only = definition.get("modelOnly", False)
        _require(isinstance(model_only, bool), where, "\"modelOnly\" is true or false")
        if model_only:
            _require(service.protocol == "rest-xml", where, "only a rest-xml operation can be model-only")
            said = set(definition) - {"modelOnly", "result"}
            _require(not said, where, f"a model-only operation says only its result, not {sorted(said)}")
        hand_written = definition.get("handWritten", False)
        _require(isinstance(hand_written, bool) or hand_written == "body", where,
                 "\"handWritten\" is true or false, or \"body\" for the method and its body only")
        hand_written_body = hand_written == "body"
        hand_written = hand_written is True
        if hand_written_body:
            _require(service.protocol in EMITTED_PROTOCOLS + ("rest-json",), where,
                     f"the {service.protocol} protocol has no emitter for requests and results")
        elif hand_written:
            written = set(definition) & {"request", "result", "method", "target", "requestName", "responseChecksum"}
            _require(not written, where, f"a hand-written operation describes nothing else, not {sorted(written)}")
        else:
            _require(service.protocol in EMITTED_PROTOCOLS, where,
                     f"the {service.protocol} protocol has no emitter for operations yet; mark it \"handWritten\"")
        request = definition.get("request")
        request_less = request == "none"
        if request_less:
            _require(service.protocol == "rest-xml", where, "only a rest-xml operation takes no request")
            _require(not set(definition) & {"required", "fixedContext", "requestBase", "requestHandWritten",
                                            "checksumParameters", "asyncForms", "hostPrefix"},
                     where, "an operation without a request has no members to require, send or check")
            request = None
        if request is not None:
            request = _parse_members(request, where + ".request", service.enums, service.shapes, "request",
                                     service.protocol)
            _check_places(request, where + ".request")
            _check_mappers(request, service, where + ".request", "request")
            _mark_writable(service, request)
        no_result = definition.get("result") == "none"
        result = _parse_members([] if no_result else definition.get("result", []), where + ".result", service.enums,
                                service.shapes, "result", service.protocol, service.reading_mode)
        _check_places(result, where + ".result")
        _check_mappers(result, service, where + ".result", "result")
        _require(not any(m.token for m in result), where, "tokens belong to requests")
        checksum = _response_checksum(definition.get("responseChecksum"), request or [], service, where)
        route = _rest_json_route(definition, name, request, result, service, where)
        service.operations.append(Operation(
            name=name,
            request=request,
            result=result,
            method=definition.get("method", "POST"),
            target=definition.get("target", f"{service.target_prefix}.{name}"),
            request_name=definition.get("requestName", name),
            hand_written=hand_written,
            hand_written_body=hand_written_body,
            no_result=no_result,
            required=list(definition.get("required", [])),
            sub_resource=definition.get("subResource", ""),
            **_request_extras(definition, request or [], service, where),
            model_only=model_only,
            request_less=request_less,
            **route,
            **checksum,
        ))
        for suffix in ("Request", "Result"):
            _require(name + suffix not in service.shapes, where, f"{name + suffix} is also a shape")

    if service.protocol == "rest-xml":
        # A payload's shapes are written as well as read.
        for shape in service.shapes.values():
            if shape.writable:
                _check_mappers(shape.members, service, f"shapes.{shape.name}", "sent shape")

    errors = document.get("errors", [])
    _require(isinstance(errors, list), "errors", "a list of {\"name\": ..., \"retryable\": ...}")
    shared = _shared_errors(info, source_name, service)
    for entry in errors:
        if isinstance(entry, str):
            _require(entry in shared, "errors", f"{entry!r} is not an error of service.errorsFrom"
                     if "errorsFrom" in info else f"{entry!r} names an error of another service, but there is "
                     "no service.errorsFrom")
            entry = shared[entry]
        _require(isinstance(entry, dict) and isinstance(entry.get("name"), str) and entry["name"], "errors",
                 f"{entry!r} has no name")
        _require(set(entry) <= {"name", "retryable"}, "errors", f"{entry!r} has unknown fields")
        service.errors.append(ServiceError(entry["name"], bool(entry.get("retryable", False))))
    _require(len({e.name for e in service.errors}) == len(service.errors), "errors", "a name appears twice")
    return service


def _request_extras(definition, request, service, where):
    """The rest-xml request's fixed context parameters, base, hand-written methods and checksum
    parameters."""
    keys = ("fixedContext", "requestBase", "requestHandWritten", "checksumParameters", "checksumName", "asyncForms", "eventStream")
    if not any(k in definition for k in keys):
        return {}
    _require(service.protocol == "rest-xml", where, f"only rest-xml operations say {', '.join(keys)}")
    fixed = definition.get("fixedContext", {})
    _require(isinstance(fixed, dict) and all(IDENTIFIER.match(k) and isinstance(v, bool) for k, v in fixed.items()),
             where + ".fixedContext", "an object from parameter name to true or false")
    members = [m.context or m.place_name for m in request if m.place == "context" or m.context]
    _require(not set(fixed) & set(members), where + ".fixedContext", "a member gives the same parameter")
    base = definition.get("requestBase", "")
    _require(base == "" or base in REQUEST_BASES, where + ".requestBase", f"one of {', '.join(REQUEST_BASES)}")
    hand = definition.get("requestHandWritten", [])
    _require(isinstance(hand, list) and all(h in HAND_WRITTEN_REQUEST_METHODS for h in hand) and
             len(set(hand)) == len(hand), where + ".requestHandWritten",
             f"a list of distinct names among {', '.join(HAND_WRITTEN_REQUEST_METHODS)}")
    checksum = definition.get("checksumParameters", False)
    _require(checksum in (False, True, "upload-part"), where + ".checksumParameters", "true, false or \"upload-part\"")
    if checksum:
        _require(any(m.name == "Bucket" for m in request), where + ".checksumParameters", "the request has no Bucket")
    name = definition.get("checksumName", "")
    _require(isinstance(name, str), where + ".checksumName", "a text")
    if name:
        algorithm = next((m for m in request if m.name == "ChecksumAlgorithm"), None)
        _require(algorithm is not None and algorithm.kind.category == "enum", where + ".checksumName",
                 "the request has no enumeration member ChecksumAlgorithm")
        _require("GetChecksumAlgorithmName" not in hand, where + ".checksumName",
                 "GetChecksumAlgorithmName is also written by hand")
    forms = definition.get("asyncForms", False)
    _require(isinstance(forms, bool), where + ".asyncForms", "true or false")
    events = definition.get("eventStream", False)
    _require(isinstance(events, bool), where + ".eventStream", "true or false")
    if events:
        _require(definition.get("result") == "none", where + ".eventStream",
                 "an event-stream reply reaches the request's handler: the result is \"none\"")
        _require(not base and not checksum and not forms, where + ".eventStream",
                 "an event-stream operation has no other request base, checksum parameters or asynchronous forms")
    return {"fixed_context": dict(fixed), "request_base": base, "request_hand_written": list(hand),
            "checksum_parameters": {False: "", True: "put"}.get(checksum, checksum), "checksum_name": name,
            "async_forms": forms, "event_stream": events}


def _rest_xml_route(definition, request, where):
    """The fixed path of a rest-xml operation and its host prefix, built from its "host" member."""
    path = definition.get("path", "")
    _require(path == "" or isinstance(path, str) and re.fullmatch(r"(/[A-Za-z0-9._-]+)+", path), where + ".path",
             "a fixed path is \"/\"-separated names of letters, digits, \".\", \"_\" and \"-\"")
    hosts = [m.name for m in request or [] if m.place == "host"]
    _require(not path or not any(m.place == "path" for m in request or []), where + ".path",
             "an operation with a fixed path sends no key")
    prefix = definition.get("hostPrefix", "")
    match = re.fullmatch(r"\{([A-Za-z][A-Za-z0-9]*)\}\.", prefix) if isinstance(prefix, str) else None
    _require(prefix == "" or match, where + ".hostPrefix", "a host prefix is \"{Member}.\", the member's text and a \".\"")
    _require(hosts == ([match.group(1)] if match else []), where + ".hostPrefix",
             "the host prefix names the request's one \"host\" member" if match else
             f"a \"host\" member ({', '.join(hosts)}) needs a \"hostPrefix\"")
    return {"path": path, "host_prefix": match.group(1) if match else ""}


def _rest_json_route(definition, name, request, result, service, where):
    """The path and host prefix of a REST-JSON operation, checked against what its members need."""
    if service.protocol == "rest-xml":
        _require(not set(definition) & {"signer", "digitsOnly"}, where,
                 "only REST-JSON operations have a signer or digits-only members")
        return _rest_xml_route(definition, request, where)
    if not set(definition) & {"path", "hostPrefix", "signer", "digitsOnly"} and service.protocol != "rest-json":
        return {}
    _require(service.protocol == "rest-json", where,
             "only REST-JSON operations have a path, a host prefix, a signer or digits-only members")
    path = definition.get("path", "/" + name)
    _require(isinstance(path, str) and path.startswith("/") and not re.search(r"[\s?#]", path), where + ".path",
             "a path begins with \"/\" and holds no blank, \"?\" or \"#\"")
    prefix = definition.get("hostPrefix", "")
    _require(isinstance(prefix, str) and re.fullmatch(r"([a-z0-9-]+\.?)*", prefix), where + ".hostPrefix",
             "a host prefix is lower-case letters, digits, \"-\" and \".\"")
    _require(definition.get("method", "POST") in HTTP_METHODS, where,
             f"{definition.get('method')!r} is none of {', '.join(HTTP_METHODS)}")
    signer = definition.get("signer", "SignatureV4")
    _require(signer in SIGNERS, where + ".signer", f"one of {', '.join(SIGNERS)}")
    query = definition.get("subResource", "")
    _require(isinstance(query, str) and not re.search(r"[\s?#&]", query), where + ".subResource",
             "a fixed query text (\"name=value\" or \"name\") holds no blank, \"?\", \"#\" or \"&\"")
    digits = definition.get("digitsOnly", {})
    members = {m.name: m for m in request or []}
    _require(isinstance(digits, dict), where + ".digitsOnly", "an object from a request member to its length")
    for member, length in digits.items():
        _require(member in members and members[member].kind.category == "string", where + ".digitsOnly",
                 f"{member!r} is no text member of the request")
        _require(isinstance(length, int) and not isinstance(length, bool) and length > 0,
                 where + ".digitsOnly", f"the length of {member} is a positive number")
    if any(m.place == "body" for m in result):
        body_keys = [m.name for m in result if m.place == ""]
        _require(not body_keys, where + ".result",
                 f"a result that takes the body stream reads no JSON key ({', '.join(body_keys)})")
    return {"path": path, "host_prefix": prefix, "signer": signer, "digits_only": dict(digits)}


def _shared_errors(info, source_name, service):
    """The errors of the description that "errorsFrom" names, by name."""
    if "errorsFrom" not in info:
        return {}
    where = "service.errorsFrom"
    _require(isinstance(info["errorsFrom"], str) and info["errorsFrom"], where, "a non-empty text is required")
    path = os.path.join(os.path.dirname(source_name), info["errorsFrom"])
    other = _read_json(path, f"{where} ({path})")
    errors = other.get("errors") if isinstance(other, dict) else None
    _require(isinstance(errors, list) and all(isinstance(e, dict) and isinstance(e.get("name"), str) for e in errors),
             f"{where} ({path})", "its description has no list of named errors")
    service.other_inputs.append(path)
    return {e["name"]: e for e in errors}


def _without_repeated_keys(pairs):
    # Two branches that each add a section (or an entry) merge into one object holding the key
    # twice; JSON would silently keep the last one.
    keys = [key for key, _ in pairs]
    repeated = sorted({key for key in keys if keys.count(key) > 1})
    if repeated:
        raise DescriptionError(f"the key {repeated[0]!r} appears twice in one object")
    return dict(pairs)


def load(path):
    with open(path, encoding="utf-8") as stream:
        try:
            document = json.load(stream, object_pairs_hook=_without_repeated_keys)
        except json.JSONDecodeError as error:
            raise DescriptionError(f"{path}: not JSON: {error}") from None
        except DescriptionError as error:
            raise DescriptionError(f"{path}: {error}") from None
    return parse(document, path)
