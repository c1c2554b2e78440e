#!/usr/bin/python3
"""Tests of the client generator: a tiny description against its expected C++, the checks of a
description, the names the C++ gets, and the writing of the output tree."""

import contextlib
import copy
import io
import json
import os
import tempfile
import unittest

import description
import generate_client
from cpp_emitter import Emitter, enum_identifier, lower_camel, snake

HERE = os.path.dirname(os.path.abspath(__file__))
TINY = os.path.join(HERE, "testdata", "tiny.service.json")
EXPECTED = os.path.join(HERE, "testdata", "expected")


def tiny_document():
    with open(TINY, encoding="utf-8") as stream:
        return json.load(stream)


class TinyDescription(unittest.TestCase):
    def test_generates_exactly_the_expected_files(self):
        files = Emitter(description.load(TINY)).files()
        expected = {}
        for directory, _, names in os.walk(EXPECTED):
            for name in names:
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as stream:
                    expected[os.path.relpath(path, EXPECTED).replace(os.sep, "/")] = stream.read()
        self.assertEqual(sorted(files), sorted(expected))
        for relative, text in files.items():
            # testdata/regenerate_expected.sh rewrites the expected files after a deliberate change.
            self.assertEqual(text, expected[relative], relative)

    def test_model_of_the_description(self):
        service = description.load(TINY)
        box = service.shapes["Box"]
        self.assertEqual([(m.name, m.key, m.kind.describe()) for m in box.members],
                         [("Label", "label", "string"), ("Size", "Size", "long"),
                          ("Shade", "Shade", "Color"), ("Cells", "Cells", "[Cell]"),
                          ("Tags", "Tags", "{string}"), ("Seen", "Seen", "timestamp")])
        # Shapes that a request sends get writers; the others do not.
        self.assertTrue(box.writable)
        self.assertTrue(service.shapes["Cell"].writable)
        self.assertTrue(service.shapes["Cell"].camel_fallback)
        put = service.operations[1]
        self.assertEqual((put.method, put.target, put.request_name), ("POST", "VeltroTiny.PutBox", "PutBox"))
        self.assertEqual([m.name for m in put.request if m.token], ["Token"])
        self.assertIsNone(service.operations[0].request)
        self.assertEqual(service.class_prefix, "Tiny")


class ClientOutput(unittest.TestCase):
    def test_rule_set_is_compacted_in_its_own_key_order(self):
        with open(os.path.join(HERE, "testdata", "tiny.endpoint-rules.json"), encoding="utf-8") as stream:
            compact = json.dumps(json.load(stream), separators=(",", ":"))
        self.assertTrue(compact.startswith('{"version":"1.0","parameters":{"Region":{"builtIn"'))
        files = Emitter(description.load(TINY)).files()
        self.assertIn(f'R"rules({compact})rules"', files["sdk/clients/tiny/tiny_endpoint_rules.cpp"])
        self.assertIn(f"RulesBlobStrLen = {len(compact)};", files["sdk/clients/tiny/tiny_endpoint_rules.h"])

    def test_rules_that_cannot_be_used_are_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            for content, message in [(None, "cannot be read"), ("{", "not JSON"),
                                     ('{"version": "1.0"}', "a rule set is an object with")]:
                with self.subTest(message):
                    rules = os.path.join(folder, "rules.json")
                    if content is not None:
                        with open(rules, "w", encoding="utf-8") as stream:
                            stream.write(content)
                    document = tiny_document()
                    document["service"]["endpointRules"] = rules
                    with self.assertRaises(description.DescriptionError) as raised:
                        description.parse(document, TINY)
                    self.assertIn(message, str(raised.exception))

    def test_every_operation_takes_a_request(self):
        files = Emitter(description.load(TINY)).files()
        self.assertIn("sdk/clients/tiny/model/ping_request.h", files)
        self.assertIn("using PingOutcome = Zyl::Utils::Outcome<PingResult, Zyl::Tiny::TinyError>;",
                      files["sdk/clients/tiny/tiny_service_client_model.h"])


class DescriptionChecks(unittest.TestCase):
    def assert_refused(self, change, message):
        document = tiny_document()
        change(document)
        with self.assertRaises(description.DescriptionError) as raised:
            description.parse(document, TINY)
        self.assertIn(message, str(raised.exception))

    def test_refuses_what_cannot_be_generated(self):
        shapes = lambda d: d["shapes"]
        cases = [
            (lambda d: shapes(d)["Box"]["members"].append("Weight float"), "shapes.Box.Weight: unknown type 'float'"),
            (lambda d: shapes(d)["Box"]["members"].append("Size long"), "member Size appears twice"),
            (lambda d: shapes(d)["Box"]["members"].append("Grid [[Cell]]"), "lists of lists"),
            (lambda d: shapes(d)["Box"]["members"].append("Bad"), "is not \"Name type\""),
            (lambda d: shapes(d)["Cell"]["members"].append("Box Box"), "shapes contain each other: Cell -> Box -> Cell"),
            (lambda d: shapes(d)["Cell"].update(keys="camel"), "\"keys\" is one of"),
            (lambda d: d["operations"]["PutBox"]["request"].append("Id integer token"), "only a text member can be a token"),
            (lambda d: d["operations"]["PutBox"]["result"].append("RequestId string"), "RequestId is added"),
            (lambda d: d["service"].update(protocol="rest-xml"), "'rest-xml' has no emitter yet"),
            (lambda d: d["service"].pop("apiVersion"), "service.apiVersion"),
            (lambda d: d["service"].pop("signingName"), "service.signingName"),
            (lambda d: d["enums"].update(Mood=["NOT_SET"]), "NOT_SET is the value 0"),
            (lambda d: d["enums"].update(Mood=["A", "A"]), "a text appears twice"),
            (lambda d: shapes(d).update(Color={"members": []}), "also an enumeration"),
            (lambda d: shapes(d).update(PutBoxRequest={"members": []}), "PutBoxRequest is also a shape"),
            (lambda d: d["errors"].append({"name": "BusyException"}), "a name appears twice"),
            (lambda d: d.update(extra={}), "unknown sections ['extra']"),
        ]
        for change, message in cases:
            with self.subTest(message):
                self.assert_refused(change, message)

    def test_lists_of_numbers_cannot_be_written(self):
        document = tiny_document()
        document["operations"]["PutBox"]["request"].append("Sizes [integer]")
        emitter = Emitter(description.parse(document, TINY))
        with self.assertRaises(description.DescriptionError) as raised:
            emitter.files()
        self.assertIn("lists of integer cannot be written", str(raised.exception))


class Names(unittest.TestCase):
    def test_cpp_names(self):
        for name, file_name, field in [
            ("QueryResultsBrelkAccessGrantsConfiguration", "query_results_brelk_access_grants_configuration",
             "queryResultsBrelkAccessGrantsConfiguration"),
            ("ListApplicationDPUSizesResult", "list_application_dpu_sizes_result", "listApplicationDPUSizesResult"),
            ("ResourceNUV", "resource_nuv", "resourceNUV"),
            ("DPUSizes", "dpu_sizes", "dpuSizes"),
            ("Name", "name", "name"),
        ]:
            self.assertEqual(snake(name), file_name)
            self.assertEqual(lower_camel(name), field)
        self.assertEqual(enum_identifier("DARK-BLUE"), "DARK_BLUE")
        self.assertEqual(enum_identifier("1x"), "_1X")


class OutputTree(unittest.TestCase):
    def test_writes_lists_and_prunes(self):
        with tempfile.TemporaryDirectory() as out:
            self.assertEqual(generate_client.main(["--out", out, TINY]), 0)
            header = os.path.join(out, "sdk/clients/tiny/model/box.h")
            stale = os.path.join(out, "sdk/clients/tiny/model/gone.h")
            with open(stale, "w", encoding="utf-8") as stream:
                stream.write("// a class the description no longer has\n")
            os.utime(header, (1, 1))
            self.assertEqual(generate_client.main(["--out", out, TINY]), 0)
            # Unchanged files keep their time, so nothing that includes them is rebuilt.
            self.assertEqual(os.stat(header).st_mtime, 1)
            self.assertFalse(os.path.exists(stale))
            written = sorted(os.path.relpath(os.path.join(d, n), out).replace(os.sep, "/")
                             for d, _, names in os.walk(out) for n in names)
            self.assertEqual(written, sorted(Emitter(description.load(TINY)).files()))

    def test_a_bad_description_fails_with_its_reason(self):
        with tempfile.TemporaryDirectory() as folder:
            broken = os.path.join(folder, "broken.service.json")
            document = copy.deepcopy(tiny_document())
            document["shapes"]["Box"]["members"].append("Weight float")
            document["service"]["endpointRules"] = os.path.join(HERE, "testdata", "tiny.endpoint-rules.json")
            with open(broken, "w", encoding="utf-8") as stream:
                json.dump(document, stream)
            errors = io.StringIO()
            with contextlib.redirect_stderr(errors):
                self.assertEqual(generate_client.main(["--list", broken]), 1)
            self.assertIn("shapes.Box.Weight: unknown type 'float'", errors.getvalue())


if __name__ == "__main__":
    unittest.main()
