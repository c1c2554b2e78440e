#!/usr/bin/python3
"""Fails on any include that runs against the layer direction.

The layers, lowest first: platform <- crt <- sdk/core <- sdk/clients <- driver. A file may include
its own layer and the layers below it, never one above. Inside the driver the query path runs one
way too: the statement (odbc_handles) uses the fetchers, the fetchers use the service calls, and
everything may use the type table, so no fetcher or service file includes odbc_handles, no service
file includes a fetcher and the type table includes none of them. Along that path no two source
files (a header with its .cpp) include each other, directly or round a longer cycle.

  include_layers.py [SOURCE_ROOT]   checks the tree (default: the project's src/)
  include_layers.py --self-test     shows that the check passes a clean tree and fails on each
                                    kind of planted upward include
"""
import os
import re
import sys
import tempfile

LAYERS = ["platform", "crt", "sdk/core", "sdk/clients", "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)

# Inside the driver: (folders of the including file, folders it must not include).
FETCHERS = ("driver/result_set_fetcher", "driver/metadata_fetcher")
SERVICE = ("driver/service",)
TYPES = ("driver/types",)
# Where include cycles between files (a header and its .cpp counted as one) are refused.
ACYCLIC = FETCHERS + SERVICE + TYPES + ("driver/query", "driver/conversion")
DRIVER_RULES = [
    (FETCHERS + SERVICE + TYPES, ("driver/odbc_handles",)),
    (SERVICE + TYPES, FETCHERS),
    (TYPES, SERVICE),
]


def layer_of(path):
    """The layer index of a path below the source root (or of an include's text); None if none."""
    for index in range(len(LAYERS) - 1, -1, -1):
        if path == LAYERS[index] or path.startswith(LAYERS[index] + "/"):
            return index
    return None


def included_path(bracket, text):
    # The runtime libraries' public headers are included as <zyl/...>.
    if bracket == "<":
        return "crt/" + text if text.startswith("zyl/") else None
    return text


def in_folders(path, folders):
    return any(path == f or path.startswith(f + "/") for f in folders)


def cycles(edges):
    """The groups of more than one file that include each other round a cycle (Tarjan)."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for target in sorted(edges.get(node, ())):
            if target not in index:
                visit(target)
                low[node] = min(low[node], low[target])
            elif target in on_stack:
                low[node] = min(low[node], index[target])
        if low[node] == index[node]:
            group = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.append(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def violations(root):
    found = []
    edges = {}
    for directory, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp", ".inl")):
                continue
            full = os.path.join(directory, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as source:
                text = source.read()
            for match in INCLUDE.finditer(text):
                target = included_path(match.group(1), match.group(2))
                if target is None:
                    continue
                line = text.count("\n", 0, match.start()) + 1
                where = "%s:%d: %s" % (rel, line, match.group(2))
                layer = layer_of(target)
                if layer is not None and layer > own:
                    found.append("%s (%s includes %s)" % (where, LAYERS[own], LAYERS[layer]))
                    continue
                for sources, forbidden in DRIVER_RULES:
                    if in_folders(rel, sources) and in_folders(target, forbidden):
                        found.append("%s (against the driver's query path)" % where)
                module, target_module = os.path.splitext(rel)[0], os.path.splitext(target)[0]
                if in_folders(rel, ACYCLIC) and in_folders(target, ACYCLIC) and module != target_module:
                    edges.setdefault(module, set()).add(target_module)
    for group in cycles(edges):
        found.append("%s: include cycle between %s" % (group[0], ", ".join(group)))
    return found


def self_test():
    clean = {
        "platform/utf16.h": "#include <string>\n",
        "crt/zyl-c-common/source/a.cpp": '#include <zyl/common/a.h>\n#include "platform/utf16.h"\n',
        "sdk/core/b.cpp": '#include "crt/wrappers/x.h"\n#include <zyl/common/a.h>\n',
        "sdk/clients/q/c.cpp": '#include "sdk/core/b.h"\n',
        "driver/odbc_handles/s.cpp": '#include "driver/result_set_fetcher/f.h"\n'
                                     '#include "sdk/clients/q/c.h"\n',
        "driver/result_set_fetcher/f.cpp": '#include "driver/service/d.h"\n#include "driver/types/t.h"\n',
        "driver/service/d.cpp": '#include "driver/types/t.h"\n#include "driver/query/q.h"\n'
                                '#include "driver/service/e.h"\n',
        "driver/types/t.cpp": '#include "driver/types/t.h"\n',
    }
    planted = [
        ("platform/bad.h", '#include "crt/wrappers/x.h"\n'),
        ("crt/bad.cpp", '#include "sdk/core/b.h"\n'),
        ("sdk/core/bad.cpp", '#include "sdk/clients/q/c.h"\n'),
        ("sdk/clients/q/bad.cpp", '  #  include "driver/driver.h"\n'),
        ("platform/bad2.cpp", "#include <zyl/common/a.h>\n"),
        ("driver/result_set_fetcher/bad.cpp", '#include "driver/odbc_handles/statement_handle.h"\n'),
        ("driver/metadata_fetcher/bad.cpp", '#include "driver/odbc_handles/descriptor_handle.h"\n'),
        ("driver/service/bad.cpp", '#include "driver/odbc_handles/connection_handle.h"\n'),
        ("driver/service/bad2.cpp", '#include "driver/result_set_fetcher/f.h"\n'),
        ("driver/types/bad.cpp", '#include "driver/service/d.h"\n'),
        # d.cpp includes e.h; an e.cpp that includes d.h closes the cycle.
        ("driver/service/e.cpp", '#include "driver/service/d.h"\n'),
    ]

    def write(root, files):
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)

    failures = []
    with tempfile.TemporaryDirectory() as root:
        write(root, clean)
        if violations(root):
            failures.append("the clean tree fails: %s" % violations(root))
        for rel, text in planted:
            write(root, {rel: text})
            found = violations(root)
            if len(found) != 1 or os.path.splitext(rel)[0] not in found[0]:
                failures.append("planted %s gives %s" % (rel, found))
            os.remove(os.path.join(root, rel))
    for failure in failures:
        print("self-test:", failure)
    if not failures:
        print("self-test: a clean tree passes and each of %d planted includes fails" % len(planted))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    found = violations(os.path.abspath(root))
    for violation in found:
        print(violation)
    print("%d include(s) against the layer direction" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
