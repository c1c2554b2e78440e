"""Turns a checked Service into the C++ files of its model.

Per enumeration: the enum and its name mapper. Per shape: a value class with has-been-set flags,
its reader (and its writer when a request sends it). Per operation: the result class with its
reader, and the request class (without members when the description gives none). Per client:
the request base with the protocol's headers, the error-name mapper and the shared member
helpers; client_emitter adds the client itself.
"""

import os
import re

import json_protocol as protocol
from description import Kind, Member, enum_identifier

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "templates")

# What the generated code takes from the SDK core.
FRAMEWORK = {
    "request_base_header": "sdk/core/veltro_web_service_request.h",
    "request_base": "Zyl::VeltroSerializableWebServiceRequest",
    "headers": "Zyl::Http::HeaderValueCollection",
    "result_header": "sdk/core/client/veltro_web_service_result.h",
    "result": "Zyl::VeltroWebServiceResult<Zyl::Utils::Json::JsonValue>",
    "payload": "GetPayload()",
    "result_headers": "GetHeaderValueCollection()",
}

CPP_TYPES = {
    "string": "std::string",
    "integer": "int32_t",
    "long": "int64_t",
    "boolean": "bool",
    "timestamp": "Zyl::Utils::DateTime",
    "map": "std::map<std::string, std::string>",
    "stream": "Zyl::Utils::Stream::ResponseStream",
    "document": "Zyl::Utils::Json::JsonValue",
}


def snake(name):
    """QueryResultsBrelkAccessGrantsConfiguration -> query_results_brelk_access_grants_configuration."""
    name = re.sub(r"(?<=[A-Z])(?=[A-Z][a-z])|(?<=[a-z0-9])(?=[A-Z])", "_", name)
    return name.lower()


def lower_camel(name):
    """ResourceNUV -> resourceNUV, DPUSizes -> dpuSizes, Name -> name."""
    match = re.match(r"[A-Z]+(?=[A-Z][a-z])|[A-Z]+", name)
    if not match:
        return name
    return match.group(0).lower() + name[match.end():]


def cpp_type(kind):
    if kind.category == "map" and kind.element is not None:
        return f"std::map<std::string, {cpp_type(kind.element)}>"
    if kind.category in CPP_TYPES:
        return CPP_TYPES[kind.category]
    if kind.category == "list":
        return f"std::vector<{cpp_type(kind.element)}>"
    return kind.name


def passed_by_value(kind):
    return kind.category in ("integer", "long", "boolean", "enum")


# A request without described members may take a free-form JSON document as its body.
FREE_FORM_DOCUMENT = "Zyl::Utils::Json::JsonValue"


def free_form_body(operation, service):
    return operation.request is None and service.free_form_requests


def free_form_declarations():
    return ["  // The body: a free-form JSON document, \"{\\n}\\n\" until one is set.",
            "  std::string SerializePayload() const override;",
            f"  const {FREE_FORM_DOCUMENT}& GetDocument() const {{ return m_document; }}",
            f"  void SetDocument({FREE_FORM_DOCUMENT} document) {{ m_document = std::move(document); }}"]


def free_form_field():
    return [f"  {FREE_FORM_DOCUMENT} m_document;"]


ANSWER_VALUES = {
    "shape": "kObject", "map": "kObject", "list": "kList", "string": "kText", "enum": "kText",
    "integer": "kNumber", "timestamp": "kNumber", "long": "kNumberOrText", "boolean": "kBoolean",
}


def answer_form(operation, service):
    """The override of GetAnswerForm for the operation's request: what a successful answer holds
    by the operation's model (a JSON object for a result with body keys, with the keys marked
    "always"; the headers marked "always"; a body when the body stream is marked "always", one
    whose first line is a JSON object when its place says "body:object-first"); no
    lines when any answer is the operation's."""
    result = [] if operation.no_result else operation.result
    json_body = service.protocol in ("json-1.1", "rest-json") and any(m.place == "" for m in result)
    members = [m for m in result if m.always and m.place == ""]
    headers = [m.place_name for m in result if m.always and m.place == "header"]
    bodies = [m for m in result if m.always and m.place == "body"]
    body = "kJsonObject" if json_body else (
        ("kObjectFirst" if bodies[0].place_name == "object-first" else "kNotEmpty") if bodies else "kAny")
    if body == "kAny" and not headers:
        return [], []

    def value(member):
        if service.reading_mode == "accessor" or member.kind.category == "document":
            return "kAny"
        return ANSWER_VALUES[member.kind.category]

    entries = ", ".join(f'{{"{m.key}", Zyl::Client::AnswerValue::{value(m)}}}' for m in members)
    names = ", ".join(f'"{h}"' for h in headers)
    lines = [
        "  // What a successful answer holds; one that holds less failed.",
        "  const Zyl::Client::AnswerForm* GetAnswerForm() const override {",
        "    static const Zyl::Client::AnswerForm form{",
        f"        Zyl::Client::AnswerBody::{body}, {{{entries}}}, {{{names}}}}};",
        "    return &form;",
        "  }",
    ]
    return lines, ["sdk/core/client/answer_form.h"]


def _dependencies(members):
    """Names of the enumerations and shapes the members use, in first-use order."""
    names = []
    for member in members:
        kind = member.kind.element if member.kind.element else member.kind
        if kind.category in ("enum", "shape") and kind.name not in names:
            names.append(kind.name)
    return names


class Emitter:
    """The JSON 1.1 model; rest_xml_protocol.RestXmlEmitter is the REST-XML one."""

    # The shared member helpers of the model, and their namespace.
    members_header_name = "json_members.h"
    members_namespace = "JsonMembers"

    def __init__(self, service):
        self.service = service
        self.source = os.path.basename(service.source_name)
        self.namespace = f"Zyl::{service.namespace}"
        self.model_namespace = f"{self.namespace}::Model"
        self.root = service.include_root

    # Paths and headers.

    def model_path(self, class_name, extension):
        return f"{self.root}/model/{snake(class_name)}.{extension}"

    def client_path(self, stem, extension):
        return f"{self.root}/{snake(self.service.class_prefix)}_{stem}.{extension}"

    def banner(self, what):
        return f"// Generated from {self.source}; do not edit.\n// {what}\n"

    def std_includes(self, members, extra=()):
        headers = set(extra) | {"string"}
        for member in members:
            kinds = [member.kind] + ([member.kind.element] if member.kind.element else [])
            for kind in kinds:
                if kind.category in ("integer", "long", "enum"):
                    headers.add("cstdint")
                if kind.category == "list":
                    headers.add("vector")
                if kind.category == "map":
                    headers.add("map")
            if not passed_by_value(member.kind):
                headers.add("utility")
        return [f"#include <{h}>" for h in sorted(headers)]

    def model_includes(self, members, extra=()):
        headers = set(extra)
        for name in _dependencies(members):
            headers.add(self.model_path(name, "h"))
        if any(m.kind.category == "timestamp" for m in members):
            headers.add("sdk/core/utils/date_time.h")
        if any(m.kind.category == "document" for m in members):
            headers.add("sdk/core/utils/json/json_value.h")
        return [f'#include "{h}"' for h in sorted(headers)]

    # Pieces of classes.

    def accessors(self, members, with_flags):
        lines = []
        for member in members:
            type_name = cpp_type(member.kind)
            field = "m_" + lower_camel(member.name)
            flag = f"\n    {field}HasBeenSet = true;" if with_flags else ""
            if passed_by_value(member.kind):
                lines.append(f"  {type_name} Get{member.name}() const {{ return {field}; }}")
            else:
                lines.append(f"  const {type_name}& Get{member.name}() const {{ return {field}; }}")
            if with_flags:
                lines.append(f"  bool {member.name}HasBeenSet() const {{ return {field}HasBeenSet; }}")
            if passed_by_value(member.kind):
                lines.append(f"  void Set{member.name}({type_name} value) {{\n    {field} = value;{flag}\n  }}")
            else:
                lines.append(f"  void Set{member.name}(const {type_name}& value) {{\n    {field} = value;{flag}\n  }}")
                lines.append(f"  void Set{member.name}({type_name}&& value) {{\n"
                             f"    {field} = std::move(value);{flag}\n  }}")
            lines.append("")
        return lines

    def fields(self, members, with_flags):
        lines = []
        for member in members:
            field = "m_" + lower_camel(member.name)
            lines.append(f"  {cpp_type(member.kind)} {field}{{}};")
            if with_flags:
                lines.append(f"  bool {field}HasBeenSet = false;")
        return lines

    def reader_body(self, members, camel_fallback, with_flags):
        if self.service.reading_mode == "accessor":
            import json_accessor_reading  # the other reading mode, in a file of its own
            return json_accessor_reading.reader_body(members, with_flags, self.service.shapes)
        lines = []
        for member in members:
            field = "m_" + lower_camel(member.name)
            lines.append(f"  if (const char* key = {protocol.present_key(member, camel_fallback)}) {{")
            call = protocol.read_call(member, field)
            if with_flags:
                lines.append(f"    if ({call}) {field}HasBeenSet = true;")
            else:
                lines.append(f"    {call};")
            lines.append("  }")
        return lines

    def queued_reader_body(self, members, shape, nested):
        """The typed reader's statements, with each list of the shape itself sized and queued."""
        lines = []
        for member in members:
            if member not in nested:
                lines += self.reader_body([member], shape.camel_fallback, with_flags=True)
                continue
            field = "m_" + lower_camel(member.name)
            lines += [
                f"  if (const char* key = {protocol.present_key(member, shape.camel_fallback)}) {{",
                "    const Zyl::Utils::Json::JsonView list = jsonValue.GetObject(key);",
                "    if (list.IsListType()) {",
                "      const Zyl::Utils::Array<Zyl::Utils::Json::JsonView> items = list.AsArray();",
                f"      {field}.assign(items.GetLength(), {shape.name}());",
                "      // Queued last first, so the loop takes them in array order.",
                f"      for (size_t i = items.GetLength(); i-- > 0;) pending.emplace_back(&{field}[i], items[i]);",
                f"      {field}HasBeenSet = true;",
                "    }",
                "  }",
            ]
        return lines

    def json_members_include(self):
        """The header of the member readers that the model's JSON classes include."""
        if self.service.reading_mode == "accessor":
            return f'#include "{self.root}/model/json_accessor_members.h"'
        return f'#include "{self.root}/model/json_members.h"'

    def writer_body(self, members):
        lines = ["  JsonMembers::JsonValue payload;"]
        for member in members:
            field = "m_" + lower_camel(member.name)
            lines.append(f"  if ({field}HasBeenSet) {protocol.write_statement(member, field)}")
        return lines

    # Files.

    def files(self):
        out = {}
        out[f"{self.root}/model/{self.members_header_name}"] = self.members_header()
        if self.service.reading_mode == "accessor":
            with open(self.template_path("json_accessor_members.h"), encoding="utf-8") as stream:
                out[f"{self.root}/model/json_accessor_members.h"] = self.fill_template(stream.read())
        for enum in self.service.enums.values():
            out[self.model_path(enum.name, "h")], out[self.model_path(enum.name, "cpp")] = self.enumeration(enum)
        for shape in self.service.shapes.values():
            out[self.model_path(shape.name, "h")], out[self.model_path(shape.name, "cpp")] = self.shape(shape)
        out[self.client_path("request", "h")], out[self.client_path("request", "cpp")] = self.request_base()
        for operation in self.service.operations:
            if operation.hand_written:
                continue  # its request and result lie beside the description, under the same paths
            result = operation.name + "Result"
            if not operation.no_result:
                out[self.model_path(result, "h")], out[self.model_path(result, "cpp")] = self.result(operation)
            if operation.model_only or operation.request_less:
                continue
            request = operation.name + "Request"
            out[self.model_path(request, "h")], out[self.model_path(request, "cpp")] = self.request(operation)
        out[self.client_path("errors", "h")], out[self.client_path("errors", "cpp")] = self.errors()
        out.update(self.client_files())
        return out

    def client_files(self):
        from client_emitter import ClientEmitter  # it builds on the names defined here
        return ClientEmitter(self).files()

    def template_path(self, name):
        return os.path.join(TEMPLATES, name)

    def fill_template(self, text):
        return (text.replace("@SOURCE@", self.source).replace("@NAMESPACE@", self.service.namespace)
                .replace("@ROOT@", self.root))

    def members_header(self):
        with open(self.template_path(self.members_header_name), encoding="utf-8") as stream:
            return self.fill_template(stream.read())

    def enumeration(self, enum):
        name = enum.name
        mapper = f"{name}Mapper"
        values = ",\n".join(f"  {enum_identifier(v)}" for v in ["NOT_SET"] + enum.values)
        declarations = []
        if enum.read:
            declarations.append(f"{name} Get{name}ForName(const std::string& name);")
        if enum.written:
            declarations += ["// NOT_SET gives the empty text.", f"std::string GetNameFor{name}({name} enumValue);"]
        declarations = "\n".join(declarations)
        header = f"""#pragma once
{self.banner(f"The values of {name}; a text the model does not know keeps its own value.")}
#include <cstdint>
#include <string>

namespace {self.model_namespace} {{

enum class {name} : int32_t {{
{values}
}};

namespace {mapper} {{
{declarations}
}}  // namespace {mapper}

}}  // namespace {self.model_namespace}
"""
        helpers = self.members_namespace
        definitions = []
        if enum.read:
            hashes = "\n".join(
                f'const int {enum_identifier(v)}_HASH = Zyl::Utils::HashingUtils::HashString("{v}");'
                for v in enum.values)
            # The hash finds the candidate; the text confirms it, so a colliding text is not mistaken for it.
            matches = "\n".join(
                f'  if (hashCode == {enum_identifier(v)}_HASH && name == "{v}") return {name}::{enum_identifier(v)};'
                for v in enum.values)
            definitions.append(f"""namespace {{
{hashes}
}}  // namespace

{name} Get{name}ForName(const std::string& name) {{
  const int hashCode = Zyl::Utils::HashingUtils::HashString(name.c_str());
{matches}
  return static_cast<{name}>({helpers}::OverflowValue(hashCode, name, {len(enum.values)}));
}}
""")
        if enum.written:
            names = "\n".join(
                f'    case {name}::{enum_identifier(v)}:\n      return "{v}";' for v in enum.values)
            definitions.append(f"""std::string GetNameFor{name}({name} enumValue) {{
  switch (enumValue) {{
    case {name}::NOT_SET:
      return {{}};
{names}
    default:
      return {helpers}::OverflowName(static_cast<int32_t>(enumValue));
  }}
}}
""")
        hashing = '\n#include "sdk/core/utils/hashing_utils.h"' if enum.read else ""
        source = f"""{self.banner(f"Name mapping of {name}.")}
#include "{self.model_path(name, "h")}"

#include "{self.root}/model/{self.members_header_name}"{hashing}

namespace {self.model_namespace}::{mapper} {{
{chr(10).join(definitions)}
}}  // namespace {self.model_namespace}::{mapper}
"""
        return header, source

    def shape(self, shape):
        name = shape.name
        members = shape.members
        json_headers = ["sdk/core/utils/json/json_view.h"]
        if shape.writable:
            json_headers.append("sdk/core/utils/json/json_value.h")
        writer_decl = "\n  Zyl::Utils::Json::JsonValue Jsonize() const;\n" if shape.writable else ""
        nested = _self_lists(shape)
        pending = f"std::vector<std::pair<{name}*, Zyl::Utils::Json::JsonView>>"
        tail = []
        if nested:
            tail = ["  // Reads the members but the lists of this shape, whose elements it sizes and queues in",
                    "  // `pending` for the reading loop of operator=.",
                    f"  void ReadMembers(Zyl::Utils::Json::JsonView jsonValue, {pending}& pending);", ""]
        keys = " (PascalCase keys, else their lowerCamelCase twins)" if shape.camel_fallback else ""
        header = "\n".join([
            "#pragma once",
            self.banner(f"The shape {name}{keys}."),
            *self.std_includes(members),
            "",
            *[line for line in self.model_includes(members, json_headers)
              if line != f'#include "{self.model_path(name, "h")}"'],  # a list of itself
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"class {name} {{",
            " public:",
            f"  {name}() = default;",
            f"  explicit {name}(Zyl::Utils::Json::JsonView jsonValue);",
            f"  // Takes the members whose keys hold a value of their type; the others keep theirs.",
            f"  {name}& operator=(Zyl::Utils::Json::JsonView jsonValue);{writer_decl}",
            "",
            *self.accessors(members, with_flags=True),
            " private:",
            *tail,
            *self.fields(members, with_flags=True),
            "};",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        parameter = "jsonValue" if members else "/* jsonValue */"
        if nested:
            reader = [
                f"{name}& {name}::operator=(Zyl::Utils::Json::JsonView jsonValue) {{",
                "  // The lists of this shape nest as deep as the parser allows: they are read by this loop,",
                "  // depth first and in array order, never by recursion, so the stack stays flat.",
                f"  {pending} pending{{{{this, jsonValue}}}};",
                "  while (!pending.empty()) {",
                "    const auto [shape, view] = pending.back();",
                "    pending.pop_back();",
                "    shape->ReadMembers(view, pending);",
                "  }",
                "  return *this;",
                "}",
                "",
                f"void {name}::ReadMembers(Zyl::Utils::Json::JsonView jsonValue, {pending}& pending) {{",
                *self.queued_reader_body(members, shape, nested),
                "}",
                "",
            ]
        else:
            reader = [
                f"{name}& {name}::operator=(Zyl::Utils::Json::JsonView {parameter}) {{",
                *self.reader_body(members, shape.camel_fallback, with_flags=True),
                "  return *this;",
                "}",
                "",
            ]
        parts = [
            self.banner(f"Reader{' and writer' if shape.writable else ''} of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            self.json_members_include(),
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"{name}::{name}(Zyl::Utils::Json::JsonView jsonValue) {{ *this = jsonValue; }}",
            "",
            *reader,
        ]
        if shape.writable:
            parts += [
                f"Zyl::Utils::Json::JsonValue {name}::Jsonize() const {{",
                *self.writer_body(members),
                "  return payload;",
                "}",
                "",
            ]
        parts += [f"}}  // namespace {self.model_namespace}", ""]
        return header, "\n".join(parts)

    def result(self, operation):
        name = operation.name + "Result"
        members = operation.result
        all_members = members + [_request_id()]
        header = "\n".join([
            "#pragma once",
            self.banner(f"The result of {operation.name}."),
            *self.std_includes(all_members),
            "",
            *self.model_includes(members, [FRAMEWORK["result_header"], "sdk/core/utils/json/json_value.h"]),
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"class {name} {{",
            " public:",
            f"  {name}() = default;",
            f"  {name}(const {FRAMEWORK['result']}& result);  // NOLINT: the operation's outcome converts",
            ("  // Present keys replace their members and lists grow; absent ones keep theirs."
             if self.service.reading_mode == "accessor" else
             f"  // Starts from a fresh object: nothing of an earlier answer survives."),
            f"  {name}& operator=(const {FRAMEWORK['result']}& result);",
            "",
            *self.accessors(all_members, with_flags=False),
            " private:",
            *self.fields(all_members, with_flags=False),
            "};",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        # The accessor reading keeps what an earlier answer left; the typed one starts afresh.
        body = [] if self.service.reading_mode == "accessor" else [f"  *this = {name}();"]
        if members:
            body.append(f"  const Zyl::Utils::Json::JsonView jsonValue = result.{FRAMEWORK['payload']}.View();")
            body += self.reader_body(members, camel_fallback=False, with_flags=False)
        body.append(f'  JsonMembers::ReadHeader(result.{FRAMEWORK["result_headers"]}, '
                    f'"{self.service.request_id_header}", m_requestId);')
        source = "\n".join([
            self.banner(f"Reader of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            self.json_members_include(),
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"{name}::{name}(const {FRAMEWORK['result']}& result) {{ *this = result; }}",
            "",
            f"{name}& {name}::operator=(const {FRAMEWORK['result']}& result) {{",
            *body,
            "  return *this;",
            "}",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        return header, source

    def request_base(self):
        base = f"{self.service.class_prefix}Request"
        headers = FRAMEWORK["headers"]
        header = f"""#pragma once
{self.banner(f"The base of every request of {self.service.namespace}: the headers of its protocol.")}
#include "{FRAMEWORK['request_base_header']}"

namespace {self.namespace} {{

class {base} : public {FRAMEWORK['request_base']} {{
 public:
  // The request's own headers, then "content-type" and "x-qor-api-version" unless already there.
  {headers} GetHeaders() const override;

 protected:
  virtual {headers} GetRequestSpecificHeaders() const {{ return {{}}; }}
}};

}}  // namespace {self.namespace}
"""
        source = f"""{self.banner(f"Headers of the requests of {self.service.namespace}.")}
#include "{self.client_path("request", "h")}"

namespace {self.namespace} {{

{headers} {base}::GetHeaders() const {{
  {headers} headers = GetRequestSpecificHeaders();
  // emplace never replaces a header the request set itself.
  headers.emplace("content-type", "{self.service.content_type}");
  headers.emplace("x-qor-api-version", "{self.service.api_version}");
  return headers;
}}

}}  // namespace {self.namespace}
"""
        return header, source

    def request(self, operation):
        # An operation described without a request still takes one: a request without members.
        name = operation.name + "Request"
        members = operation.request or []
        base = f"{self.service.class_prefix}Request"
        headers = FRAMEWORK["headers"]
        tokens = [m for m in members if m.token]
        constructor = f"  {name}();" if tokens else f"  {name}() = default;"
        free_form = free_form_body(operation, self.service)
        payload = free_form_declarations() if free_form else [
            "  // The members that were set, in declaration order; \"{\\n}\\n\" when none is.",
            "  std::string SerializePayload() const override;"]
        form, form_includes = answer_form(operation, self.service)
        header = "\n".join([
            "#pragma once",
            self.banner(f"The request of {operation.name}."),
            *self.std_includes(members, ["utility"] if free_form else []),
            "",
            *self.model_includes(members, [self.client_path("request", "h")]
                                 + (["sdk/core/utils/json/json_value.h"] if free_form else [])
                                 + form_includes),
            "",
            f"namespace {self.model_namespace} {{",
            "",
            f"class {name} : public {base} {{",
            " public:",
            constructor,
            "",
            f'  const char* GetServiceRequestName() const override {{ return "{operation.request_name}"; }}',
            *payload,
            *form,
            "",
            *self.accessors(members, with_flags=True),
            " protected:",
            f"  {headers} GetRequestSpecificHeaders() const override;",
            "",
            " private:",
            *self.fields(members, with_flags=True),
            *(free_form_field() if free_form else []),
            "};",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ])
        parts = [
            self.banner(f"Body and headers of {name}."),
            f'#include "{self.model_path(name, "h")}"',
            "",
            f'#include "{self.root}/model/json_members.h"',
        ]
        if tokens:
            parts.append('#include "sdk/core/platform/uuid.h"')
        parts += ["", f"namespace {self.model_namespace} {{", ""]
        if tokens:
            parts.append(f"{name}::{name}() {{")
            parts.append("  // Every request object carries its own idempotency token, drawn from the secure source.")
            for member in tokens:
                parts.append(f"  Set{member.name}(Zyl::Utils::UUID::RandomUUID().ToString());")
            parts += ["}", ""]
        parts += [
            f"std::string {name}::SerializePayload() const {{",
            *(["  return m_document.View().WriteReadable();"] if free_form else
              [*self.writer_body(members), "  return payload.View().WriteReadable();"]),
            "}",
            "",
            f"{headers} {name}::GetRequestSpecificHeaders() const {{",
            f"  {headers} headers;",
            f'  headers.emplace("X-Qor-Target", "{operation.target}");',
            "  return headers;",
            "}",
            "",
            f"}}  // namespace {self.model_namespace}",
            "",
        ]
        return header, "\n".join(parts)

    def errors(self):
        prefix = self.service.class_prefix
        enum = f"{prefix}Errors"
        mapper = f"{prefix}ErrorMapper"
        core_error = "Zyl::Client::ZYLError<Zyl::Client::CoreErrors>"

        def identifier(error_name):
            return enum_identifier(snake(re.sub(r"Exception$", "", error_name)))

        values = ",\n".join(f"  {identifier(e.name)} = {129 + i}" for i, e in enumerate(self.service.errors))
        header = f"""#pragma once
{self.banner(f"The error kinds of {self.service.namespace}, numbered after the SDK's core kinds.")}
#include <cstdint>

#include "sdk/core/client/core_errors.h"
#include "sdk/core/client/zyl_error.h"

namespace {self.namespace} {{

// Below 129 an error's type is one of Zyl::Client::CoreErrors, with the same number.
enum class {enum} : int32_t {{
{values}
}};

using {prefix}Error = Zyl::Client::ZYLError<{enum}>;

namespace {mapper} {{
// The service's kind for an exception name, with empty name and message; a name the service does
// not model gives UNKNOWN, on which the caller asks the core table.
{core_error} GetErrorForName(const char* errorName);
}}  // namespace {mapper}

}}  // namespace {self.namespace}
"""
        hashes = "\n".join(
            f'const int {identifier(e.name)}_HASH = Zyl::Utils::HashingUtils::HashString("{e.name}");'
            for e in self.service.errors)
        matches = "\n".join(
            f'  if (hashCode == {identifier(e.name)}_HASH && std::strcmp(errorName, "{e.name}") == 0) {{\n'
            f"    return ServiceError({enum}::{identifier(e.name)}, {'true' if e.retryable else 'false'});\n"
            f"  }}"
            for e in self.service.errors)
        # A service without errors of its own hashes nothing.
        hashing = "  const int hashCode = Zyl::Utils::HashingUtils::HashString(errorName);\n" if self.service.errors else ""
        service_error = "" if not self.service.errors else f"""{core_error} ServiceError({enum} type, bool retryable) {{
  return {core_error}(static_cast<Zyl::Client::CoreErrors>(type), retryable);
}}
"""
        source = f"""{self.banner(f"Exception names of {self.service.namespace}.")}
#include "{self.client_path("errors", "h")}"

#include <cstring>

#include "sdk/core/utils/hashing_utils.h"

namespace {self.namespace}::{mapper} {{
namespace {{
{hashes}

{service_error}}}  // namespace

{core_error} GetErrorForName(const char* errorName) {{
  if (errorName == nullptr) return {core_error}(Zyl::Client::CoreErrors::UNKNOWN, false);
{hashing}{matches}
  return {core_error}(Zyl::Client::CoreErrors::UNKNOWN, false);
}}

}}  // namespace {self.namespace}::{mapper}
"""
        return header, source


def _self_lists(shape):
    """The members that are lists of the shape itself."""
    return [m for m in shape.members
            if m.kind.category == "list" and m.kind.element.category == "shape" and m.kind.element.name == shape.name]


def _request_id():
    # Every result ends with the service's id of the call, taken from a response header.
    return Member("RequestId", "", Kind("string"))


def emitter_for(service):
    """The model emitter of the service's protocol."""
    if service.protocol == "rest-xml":
        from rest_xml_protocol import RestXmlEmitter  # it builds on the Emitter defined here
        return RestXmlEmitter(service)
    if service.protocol == "query":
        from query_protocol import QueryEmitter
        return QueryEmitter(service)
    if service.protocol == "rest-json":
        from rest_json_protocol import RestJsonEmitter
        return RestJsonEmitter(service)
    return Emitter(service)
