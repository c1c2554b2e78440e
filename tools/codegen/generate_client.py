#!/usr/bin/python3
"""Generates the C++ model of a service client from its description.

    generate_client.py --list DESCRIPTION         prints the files it would write, one per line
    generate_client.py --inputs DESCRIPTION       prints the files it reads (the description and
                                                  its endpoint rule set), one per line
    generate_client.py --out DIR DESCRIPTION      writes them below DIR

Files whose content is unchanged are not rewritten, so a description edit rebuilds only what it
changed.
"""

import argparse
import os
import sys

import description
from cpp_emitter import emitter_for


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as stream:
            if stream.read() == text:
                return False
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as stream:
        stream.write(text)
    os.replace(temporary, path)
    return True


def remove_stale(out, root, files):
    """Deletes what an earlier description generated below the client's folder and this one does
    not, so that no include finds a class that is gone."""
    for directory, _, names in os.walk(os.path.join(out, root)):
        for name in names:
            path = os.path.join(directory, name)
            if os.path.relpath(path, out).replace(os.sep, "/") not in files:
                os.remove(path)


def main(argv):
    parser = argparse.ArgumentParser(description="Generates a service client's C++ model.")
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--list", action="store_true", help="print the relative paths of the files")
    action.add_argument("--inputs", action="store_true", help="print the paths of the files read")
    action.add_argument("--out", metavar="DIR", help="write the files below DIR")
    parser.add_argument("description", help="the service description (JSON)")
    arguments = parser.parse_args(argv)
    try:
        service = description.load(arguments.description)
        files = emitter_for(service).files()
    except description.DescriptionError as error:
        print(f"generate_client: {error}", file=sys.stderr)
        return 1
    if arguments.inputs:
        read = [arguments.description] + ([service.endpoint_rules_path] if service.endpoint_rules_path else [])
        read += service.other_inputs
        print("\n".join(os.path.abspath(p) for p in read))
        return 0
    if arguments.list:
        print("\n".join(sorted(files)))
        return 0
    for relative, text in sorted(files.items()):
        write_if_changed(os.path.join(arguments.out, relative), text)
    remove_stale(arguments.out, service.include_root, files)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
