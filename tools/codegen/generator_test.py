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
from cpp_emitter import Emitter, emitter_for, enum_identifier, lower_camel, snake

HERE = os.path.dirname(os.path.abspath(__file__))
TINY = os.path.join(HERE, "testdata", "tiny.service.json")
TINY_XML = os.path.join(HERE, "testdata", "tinyxml.service.json")
TINY_QUERY = os.path.join(HERE, "testdata", "tinyquery.service.json")
TINY_REST = os.path.join(HERE, "testdata", "tinyrest.service.json")
EXPECTED = os.path.join(HERE, "testdata", "expected")


def tiny_document():
    with open(TINY, encoding="utf-8") as stream:
        return json.load(stream)


def tiny_xml_document():
    with open(TINY_XML, encoding="utf-8") as stream:
        return json.load(stream)


def assert_refused(test, document, source, message):
    with test.assertRaises(description.DescriptionError) as raised:
        description.parse(document, source)
    test.assertIn(message, str(raised.exception))


def expected_files(root):
    expected = {}
    for directory, _, names in os.walk(os.path.join(EXPECTED, root)):
        for name in names:
            path = os.path.join(directory, name)
            with open(path, encoding="utf-8") as stream:
                expected[os.path.relpath(path, EXPECTED).replace(os.sep, "/")] = stream.read()
    return expected


class TinyDescription(unittest.TestCase):
    def test_generates_exactly_the_expected_files(self):
        for source in (TINY, TINY_XML, TINY_QUERY, TINY_REST):
            with self.subTest(os.path.basename(source)):
                service = description.load(source)
                files = emitter_for(service).files()
                expected = expected_files(service.include_root)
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


class RestXmlDescription(unittest.TestCase):
    def test_members_get_their_places(self):
        service = description.load(TINY_XML)
        places = lambda members: [(m.name, m.place, m.place_name, m.container, m.date_format, m.context)
                                  for m in members]
        self.assertEqual(places(service.shapes["Box"].members)[5:9], [
            ("Owner", "element", "", "", "", ""), ("Tags", "wrapped", "Tag", "TagSet", "", ""),
            ("Labels", "flattened", "Label", "", "", ""), ("Shades", "flattened", "Shade", "", "", "")])
        get_file = next(op for op in service.operations if op.name == "GetFile")
        self.assertEqual(places(get_file.request)[:4], [
            ("Bucket", "context", "Bucket", "", "", ""), ("Key", "path", "", "", "", "Key"),
            ("Since", "header", "if-modified-since", "", "rfc822", ""),
            ("Until", "header", "x-until", "", "iso8601", "")])
        self.assertEqual([m.place for m in get_file.result][:1], ["body"])
        self.assertEqual((get_file.checksum_member, get_file.checksum_value), ("Mode", "ON"))
        self.assertEqual((service.enums["Mode"].read, service.enums["Mode"].written), (False, True))
        self.assertIsNone(service.endpoint_rules)

    def test_refuses_places_that_cannot_be(self):
        def request(d, *members):
            d["operations"]["GetFile"]["request"] += list(members)

        def result(d, *members):
            d["operations"]["GetFile"]["result"] += list(members)

        box = lambda d: d["shapes"]["Box"]["members"]
        cases = [
            (lambda d: request(d, "Tag string header:x-tag query:tag"),
             "operations.GetFile.request.Tag: a member has one place, not 2 (header:x-tag, query:tag)"),
            (lambda d: request(d, "Other string path"), "only one member can be the path, not Key, Other"),
            (lambda d: request(d, "Loose string"), "GetFile.request.Loose: a rest-xml request member says where it goes"),
            (lambda d: request(d, "Size integer context:Size"), "Size: a integer cannot live in the place context"),
            (lambda d: request(d, "Box Box header:x-box"), "Box: a Box cannot live in the place header"),
            (lambda d: request(d, "Sorted Sort header:x-sort"),
             "Sorted: a request needs the written mapper of Sort, which has none"),
            (lambda d: request(d, "Two string header:x-mode"), "two members in the header 'x-mode'"),
            (lambda d: request(d, "Upper string header:X-Upper"), "header names are lower case, not 'X-Upper'"),
            (lambda d: request(d, "When string header:x-when:iso8601"), "only a date has a format, not a string"),
            (lambda d: request(d, "When timestamp query:when:unix"), "a date is one of rfc822, iso8601"),
            (lambda d: request(d, "Mark string header"), "the place header names what it reads or writes"),
            (lambda d: request(d, "Tail string root"), "the place root is not one a request member can have"),
            (lambda d: request(d, "Count integer payload"), "Count: a integer cannot live in the place payload"),
            (lambda d: request(d, "Box Box payload", "Crate Crate payload"),
             "only one member can be the payload, not Box, Crate"),
            # Grantee's type is an attribute whose enumeration is only ever read.
            (lambda d: request(d, "Box Box payload"),
             "shapes.Grantee.Type: a sent shape needs the written mapper of Sort, which has none"),
            (lambda d: result(d, "Name string"), "the body member Body takes the whole reply; it cannot stand beside element"),
            (lambda d: result(d, "Map {string} header:x-map"), "a {string} cannot live in the place header"),
            (lambda d: result(d, "Flow stream"), "Flow: a stream cannot live in the place element"),
            (lambda d: result(d, "Odd string body"), "Odd: a string cannot live in the place body"),
            (lambda d: box(d).append("Items [string]"), "an XML list says how it is written"),
            (lambda d: box(d).append("Items [string] wrapped:Items"), "a wrapped list is \"wrapped:Container/Member\""),
            (lambda d: box(d).append("Size2 long header:x-size"), "the place header is not one a shape member can have"),
            (lambda d: box(d).append("Mode Mode"), "a shape needs the read mapper of Mode, which has none"),
            (lambda d: box(d).append("Size3 long sideways"), "unknown place or flag 'sideways'"),
            (lambda d: d["enums"].update(Clash=["a-b", "a_b"]), "'a_b' and 'a-b' give the same C++ name A_B"),
            (lambda d: d["enums"].update(Odd={"values": ["A"], "mappers": "both ways"}), "\"mappers\" is one of"),
            (lambda d: d["operations"]["GetFile"]["responseChecksum"].update(member="Part"),
             "'Part' is not an enumeration member of the request"),
            (lambda d: d["operations"]["GetFile"]["responseChecksum"].update(value="OFF"), "'OFF' is not a text of Mode"),
        ]
        for change, message in cases:
            with self.subTest(message):
                document = tiny_xml_document()
                change(document)
                assert_refused(self, document, TINY_XML, message)

    def test_json_members_have_no_places(self):
        document = tiny_document()
        document["operations"]["PutBox"]["request"].append("Trace string header:x-trace")
        assert_refused(self, document, TINY, "PutBox.request.Trace: a json-1.1 member has no place header (its "
                                             "members are keys of the JSON body)")


class QueryDescription(unittest.TestCase):
    def document(self):
        with open(TINY_QUERY, encoding="utf-8") as stream:
            return json.load(stream)

    def test_requests_are_form_keys_and_results_end_with_their_metadata(self):
        service = description.load(TINY_QUERY)
        send = next(op for op in service.operations if op.name == "Send")
        self.assertEqual([(m.name, m.place, m.secret) for m in send.request][:2],
                         [("Name", "", False), ("Code", "", True)])
        files = emitter_for(service).files()
        self.assertIn("sdk/clients/tinyquery/model/response_metadata.h", files)
        self.assertIn("Zyl::Client::ZYLXMLClient", files["sdk/clients/tinyquery/tiny_query_client.h"])
        self.assertNotIn("Json", files["sdk/clients/tinyquery/tiny_query_client.cpp"])
        self.assertIn("XmlErrorMarshaller", files["sdk/clients/tinyquery/tiny_query_error_marshaller.h"])

    def test_constructors_offered_and_the_one_they_delegate_to(self):
        # The query protocol offers all three; another list keeps the provider's form private.
        def header_of(constructors):
            document = self.document()
            if constructors is not None:
                document["service"]["constructors"] = constructors
            files = emitter_for(description.parse(document, TINY_QUERY)).files()
            header = files["sdk/clients/tinyquery/tiny_query_client.h"]
            public, private = header.split(" private:", 1)
            return public, private, files["sdk/clients/tinyquery/tiny_query_client.cpp"]

        public, private, source = header_of(None)
        self.assertIn("explicit TinyQueryClient(const Zyl::Client::ClientConfiguration& clientConfiguration);",
                      public)
        self.assertIn("TinyQueryClient(std::make_shared<Zyl::Auth::DefaultZYLCredentialsProviderChain>(), ", source)
        self.assertIn("default_zyl_credentials_provider_chain.h", source)
        public, private, source = header_of(["configuration", "credentials"])
        self.assertNotIn("ZYLCredentialsProvider>& credentialsProvider", public)
        self.assertIn("ZYLCredentialsProvider>& credentialsProvider", private)
        self.assertIn("const Zyl::Auth::ZYLCredentials& credentials,", public)
        public, private, source = header_of(["provider"])
        self.assertNotIn("DefaultZYLCredentialsProviderChain", source)
        self.assertNotIn("SimpleZYLCredentialsProvider", source)
        for wrong in (["provider", "provider"], ["default"], "configuration"):
            with self.subTest(wrong):
                document = self.document()
                document["service"]["constructors"] = wrong
                assert_refused(self, document, TINY_QUERY, "service.constructors: a list of distinct constructors")

    def test_refuses_what_a_form_cannot_carry(self):
        def send(d, *members):
            d["operations"]["Send"]["request"] += list(members)

        cases = [
            (lambda d: d["operations"]["Probe"]["result"].append("Hidden string secret"),
             "Probe.result.Hidden: only a query request member or a text member of a REST-JSON request or result can be a secret"),
            (lambda d: d["shapes"].__setitem__("ResponseMetadata", {"members": ["Id string"]}),
             "shapes.ResponseMetadata: added to every result of a query service by the generator"),
            (lambda d: send(d, "Extra {string}"), "Extra: a form has no maps"),
            (lambda d: send(d, "Where string header:x-where"), "a query member has no place header"),
        ]
        for change, message in cases:
            with self.subTest(message):
                document = self.document()
                change(document)
                with self.assertRaises(description.DescriptionError) as raised:
                    emitter_for(description.parse(document, TINY_QUERY)).files()
                self.assertIn(message, str(raised.exception))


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


class RestXmlClientOutput(unittest.TestCase):
    def client_document(self):
        document = tiny_xml_document()
        document["service"]["endpointRules"] = "tiny.endpoint-rules.json"
        document["operations"]["GetFile"]["required"] = ["Bucket", "Key"]
        return document

    def test_bodies_send_the_key_as_written_with_the_bucket_for_the_signers(self):
        files = emitter_for(description.parse(self.client_document(), TINY_XML)).files()
        root = "sdk/clients/tiny-xml/tiny_xml_client"
        header, source = files[root + ".h"], files[root + ".cpp"]
        self.assertIn("public Zyl::Client::ZYLXMLClient", header)
        self.assertIn("std::shared_ptr<Endpoint::TinyXmlEndpointProviderBase>&& endpointProvider", header)
        self.assertIn("endpoint.AccessURI().AddPathSegmentsAsWritten(request.GetKey());", source)
        self.assertIn("outgoing.SetServiceSpecificParameters(TinyXmlBucketNameParameters(request.GetBucket()));",
                      source)
        # The body stream's result takes the unparsed sender; the required members in their order.
        self.assertIn("MakeRequestWithUnparsedResponse(outgoing, endpoint, Zyl::Http::HttpMethod::HTTP_GET", source)
        self.assertLess(source.index('if (!request.BucketHasBeenSet()) return "Bucket";'),
                        source.index('if (!request.KeyHasBeenSet()) return "Key";'))
        # Texts that reach a header or the query are checked for line breaks; dates cannot hold one.
        self.assertIn('Zyl::Http::HoldsLineBreakOrNul(request.GetVersion())) return "Version";', source)
        self.assertIn("for (const auto& [key, value] : request.GetMeta())", source)
        self.assertNotIn("request.GetSince()", source)
        self.assertIn("ExtractRegion", files["sdk/clients/tiny-xml/tiny_xml_error_marshaller.h"])

    def test_a_required_member_must_exist(self):
        document = self.client_document()
        document["operations"]["GetFile"]["required"] = ["Nothing"]
        with self.assertRaises(description.DescriptionError) as raised:
            emitter_for(description.parse(document, TINY_XML)).files()
        self.assertIn("Nothing is no request member", str(raised.exception))


    def test_a_model_only_operation_has_its_result_and_outcome_but_no_request_or_method(self):
        document = self.client_document()
        document["operations"]["ListTags"] = {"modelOnly": True, "result": ["Tags [Tag] wrapped:TagSet/Tag"]}
        files = emitter_for(description.parse(document, TINY_XML)).files()
        self.assertIn("sdk/clients/tiny-xml/model/list_tags_result.h", files)
        self.assertNotIn("sdk/clients/tiny-xml/model/list_tags_request.h", files)
        model = files["sdk/clients/tiny-xml/tiny_xml_service_client_model.h"]
        self.assertIn("using ListTagsOutcome =", model)
        self.assertNotIn("class ListTagsRequest;", model)
        self.assertNotIn("ListTags", files["sdk/clients/tiny-xml/tiny_xml_client.h"])
        self.assertNotIn("ListTags", files["sdk/clients/tiny-xml/tiny_xml_requests.h"])
        document["operations"]["ListTags"]["method"] = "GET"
        assert_refused(self, document, TINY_XML, "a model-only operation says only its result, not ['method']")

    def test_a_requestless_operation_checks_its_provider_in_its_body_and_resolves_without_parameters(self):
        document = self.client_document()
        document["operations"]["ListAll"] = {"method": "GET", "request": "none", "result": ["Count integer"]}
        files = emitter_for(description.parse(document, TINY_XML)).files()
        self.assertNotIn("sdk/clients/tiny-xml/model/list_all_request.h", files)
        self.assertNotIn("class ListAllRequest;", files["sdk/clients/tiny-xml/tiny_xml_service_client_model.h"])
        header = files["sdk/clients/tiny-xml/tiny_xml_client.h"]
        source = files["sdk/clients/tiny-xml/tiny_xml_client.cpp"]
        self.assertIn("virtual Model::ListAllOutcome ListAll() const;", header)
        self.assertIn("Model::ListAllOutcome InvokeListAll(kelvor::components::tracing::Meter& meter) const;", header)
        body = source[source.index("TinyXmlClient::InvokeListAll("):]
        self.assertLess(body.index("if (!m_endpointProvider)"), body.index("ResolveTimedEndpointWithParameters("))
        self.assertIn('*m_endpointProvider, {}, "ListAll"', body)
        self.assertIn('MakeRequest(resolved.GetResult(), "ListAll", Zyl::Http::HttpMethod::HTTP_GET', body)
        self.assertIn("RunRequestlessOperation<Model::ListAllOutcome>", source)
        for key, value in [("required", ["Bucket"]), ("asyncForms", True), ("hostPrefix", "{Route}.")]:
            with self.subTest(key):
                refused = self.client_document()
                refused["operations"]["ListAll"] = {"request": "none", key: value}
                assert_refused(self, refused, TINY_XML, "an operation without a request has no members")

    def test_a_host_prefix_comes_from_its_member_and_a_fixed_path_follows(self):
        document = self.client_document()
        document["operations"]["Respond"] = {
            "method": "POST", "hostPrefix": "{Route}.", "path": "/Respond", "result": "none",
            "request": ["Route string host", "Token string header:x-token"], "required": ["Route", "Token"]}
        source = emitter_for(description.parse(document, TINY_XML)).files()["sdk/clients/tiny-xml/tiny_xml_client.cpp"]
        body = source[source.index("TinyXmlClient::InvokeRespond("):]
        self.assertIn('const std::string hostPrefix = request.GetRoute() + ".";', body)
        self.assertIn('endpoint, hostPrefix.c_str(), "/Respond", GetServiceName()', body)
        # No bucket: the caller's request is sent, with no parameters for the signers.
        self.assertIn("MakeRequest(request, endpoint, Zyl::Http::HttpMethod::HTTP_POST", body)
        self.assertNotIn("SetServiceSpecificParameters", body[:body.index("return outcome;")])
        for change, message in [
            (lambda op: op.update(hostPrefix="{Token}."), "names the request's one \"host\" member"),
            (lambda op: op.update(hostPrefix="route."), "a host prefix is \"{Member}.\""),
            (lambda op: op.pop("hostPrefix"), "a \"host\" member (Route) needs a \"hostPrefix\""),
            (lambda op: op.update(path="/a b"), "a fixed path is"),
            (lambda op: op["request"].append("Key string path"), "an operation with a fixed path sends no key"),
        ]:
            with self.subTest(message):
                refused = self.client_document()
                refused["operations"]["Respond"] = json.loads(json.dumps(document["operations"]["Respond"]))
                change(refused["operations"]["Respond"])
                assert_refused(self, refused, TINY_XML, message)

    def test_an_operation_without_a_result_answers_no_result_whatever_came_back(self):
        document = self.client_document()
        document["operations"]["DeleteBox"] = {"method": "DELETE", "subResource": "box", "result": "none",
                                               "request": ["Bucket string context:Bucket"], "required": ["Bucket"]}
        files = emitter_for(description.parse(document, TINY_XML)).files()
        self.assertNotIn("sdk/clients/tiny-xml/model/delete_box_result.h", files)
        model = files["sdk/clients/tiny-xml/tiny_xml_service_client_model.h"]
        self.assertIn("using DeleteBoxOutcome = Zyl::Utils::Outcome<Zyl::NoResult,", model)
        source = files["sdk/clients/tiny-xml/tiny_xml_client.cpp"]
        body = source[source.index("::InvokeDeleteBox("):]
        body = body[:body.index("\n}\n")]
        self.assertIn('SetQueryString("?box")', body)
        self.assertIn("HTTP_DELETE", body)
        self.assertIn("outcome{Zyl::NoResult()}", body)

    def test_an_event_stream_reply_is_decoded_into_the_handler_of_the_copy_that_is_sent(self):
        document = self.client_document()
        document["operations"]["WatchBox"] = {"method": "POST", "subResource": "watch", "result": "none",
                                              "eventStream": True, "request": ["Bucket string context:Bucket"]}
        files = emitter_for(description.parse(document, TINY_XML)).files()
        request = files["sdk/clients/tiny-xml/model/watch_box_request.h"]
        self.assertIn("void SetEventStreamHandler(std::shared_ptr<Zyl::Utils::Event::EventStreamHandler> handler)", request)
        self.assertIn("bool HasEventStreamResponse() const override { return true; }", request)
        source = files["sdk/clients/tiny-xml/tiny_xml_client.cpp"]
        body = source[source.index("::InvokeWatchBox("):]
        body = body[:body.index("\n}\n")]
        factory = body.index("outgoing.SetResponseStreamFactory(outgoing.GetEventStream().MakeResponseStreamFactory());")
        self.assertLess(body.index("Model::WatchBoxRequest outgoing(request);"), factory)
        self.assertLess(factory, body.index("MakeRequestWithEventStream(outgoing, endpoint, Zyl::Http::HttpMethod::HTTP_POST"))
        self.assertLess(body.index("if (!sent.IsSuccess())"), body.index("IsBetweenMessages()"))
        document["operations"]["WatchBox"]["result"] = ["Count integer"]
        assert_refused(self, document, TINY_XML, "the result is \"none\"")

    def test_checksum_rows_name_their_algorithm_and_hand_the_folder_their_form(self):
        document = self.client_document()
        document["operations"]["PutNote"] = {
            "method": "PUT", "result": "none", "checksumParameters": "upload-part", "checksumName": "md5",
            "request": ["Bucket string context:Bucket", "ChecksumAlgorithm Mode header:x-sdk-checksum",
                        "Note string payload"]}
        files = emitter_for(description.parse(document, TINY_XML)).files()
        request = files["sdk/clients/tiny-xml/model/put_note_request.cpp"]
        self.assertIn('if (m_checksumAlgorithm == Mode::NOT_SET) return "md5";', request)
        self.assertIn("return ModeMapper::GetNameForMode(m_checksumAlgorithm);", request)
        # A text payload is the body as given.
        self.assertIn("PutNoteRequest::SerializePayload() const { return m_note; }", request)
        source = files["sdk/clients/tiny-xml/tiny_xml_client.cpp"]
        self.assertIn('#include "sdk/clients/tiny-xml/tiny_xml_checksum_parameters.h"', source)
        self.assertIn("return MakeTinyXmlChecksumParameters(endpoint, request, TinyXmlChecksumForm::kUploadPart);",
                      source)
        self.assertIn("outgoing.SetServiceSpecificParameters(MakeChecksumParameters(endpoint, request));", source)

        put_note = document["operations"]["PutNote"]
        put_note["requestHandWritten"] = ["GetChecksumAlgorithmName"]
        assert_refused(self, document, TINY_XML, "GetChecksumAlgorithmName is also written by hand")
        del put_note["requestHandWritten"]
        put_note["request"] = ["Bucket string context:Bucket"]
        assert_refused(self, document, TINY_XML, "the request has no enumeration member ChecksumAlgorithm")


class HandWrittenOperations(unittest.TestCase):
    def rest_document(self):
        document = tiny_document()
        document["service"]["protocol"] = "rest-json"
        del document["service"]["targetPrefix"]
        document["operations"] = {"Stream": {"handWritten": True}, "Aaa": {"handWritten": True}}
        return document

    def test_only_the_declarations_are_generated(self):
        files = Emitter(description.parse(self.rest_document(), TINY)).files()
        self.assertNotIn("sdk/clients/tiny/model/stream_request.h", files)
        self.assertNotIn("sdk/clients/tiny/model/stream_result.h", files)
        header = files["sdk/clients/tiny/tiny_client.h"]
        self.assertIn("virtual Model::StreamOutcome Stream(const Model::StreamRequest& request) const;", header)
        self.assertIn("Model::StreamOutcome InvokeStream(const Model::StreamRequest& request, ", header)
        self.assertNotIn("TinyClient::Stream(", files["sdk/clients/tiny/tiny_client.cpp"])
        # Their classes are found where the generated ones would be.
        self.assertIn('#include "sdk/clients/tiny/model/stream_result.h"',
                      files["sdk/clients/tiny/tiny_service_client_model.h"])
        self.assertIn('#include "sdk/clients/tiny/model/stream_request.h"', files["sdk/clients/tiny/tiny_requests.h"])
        self.assertIn('headers.emplace("content-type", "application/x-qor-json-1.1");',
                      files["sdk/clients/tiny/tiny_request.cpp"])

    def test_a_hand_written_body_gets_its_request_and_result_from_the_description(self):
        document = self.rest_document()
        document["operations"]["Stream"] = {"handWritten": "body", "method": "GET",
                                            "request": ["Id string query:Id", "Size integer query:Size"],
                                            "result": ["Payload stream body", "Count long header:x-count"]}
        files = emitter_for(description.parse(document, TINY)).files()
        request = files["sdk/clients/tiny/model/stream_request.cpp"]
        self.assertIn('if (m_idHasBeenSet) uri.AddQueryStringParameter("Id", RestMembers::TextValue(m_id));', request)
        result = files["sdk/clients/tiny/model/stream_result.cpp"]
        self.assertIn("m_payload = result.TakeOwnershipOfPayload();", result)
        self.assertIn('RestMembers::ReadHeader(headers, "x-count", m_count, RestMembers::HeaderLong);', result)
        self.assertIn("sdk/clients/tiny/model/rest_members.h", files)
        # The method and its body stay the folder's.
        self.assertIn("Model::StreamOutcome InvokeStream(", files["sdk/clients/tiny/tiny_client.h"])
        self.assertNotIn("TinyClient::Stream(", files["sdk/clients/tiny/tiny_client.cpp"])
        document["operations"]["Stream"]["result"].append("Plain string")
        with self.assertRaises(description.DescriptionError) as raised:
            emitter_for(description.parse(document, TINY)).files()
        self.assertIn("a result that takes the body stream reads no JSON key (Plain)", str(raised.exception))

    def test_errors_named_from_another_description(self):
        with tempfile.TemporaryDirectory() as folder:
            other = os.path.join(folder, "other.service.json")
            with open(other, "w", encoding="utf-8") as stream:
                json.dump({"errors": [{"name": "SlowDown", "retryable": True}, {"name": "Gone"}]}, stream)
            document = self.rest_document()
            document["service"]["errorsFrom"] = other
            document["errors"] = ["Gone", "SlowDown", {"name": "Own"}]
            service = description.parse(document, TINY)
            self.assertEqual([(e.name, e.retryable) for e in service.errors],
                             [("Gone", False), ("SlowDown", True), ("Own", False)])
            self.assertEqual(service.other_inputs, [other])
            document["errors"] = ["Missing"]
            assert_refused(self, document, TINY, "'Missing' is not an error of service.errorsFrom")
            del document["service"]["errorsFrom"]
            assert_refused(self, document, TINY, "but there is no service.errorsFrom")

    def test_what_a_hand_written_operation_may_not_say(self):
        for change, message in [
            (lambda d: d["operations"].update(Put={"method": "PUSH"}), "'PUSH' is none of GET, POST"),
            (lambda d: d["operations"]["Stream"].update(method="GET"), "describes nothing else, not ['method']"),
            (lambda d: d["operations"]["Stream"].update(handWritten="yes"), "\"handWritten\" is true or false"),
        ]:
            with self.subTest(message):
                document = self.rest_document()
                change(document)
                with self.assertRaises(description.DescriptionError) as raised:
                    description.parse(document, TINY)
                self.assertIn(message, str(raised.exception))


class RestJsonOperations(unittest.TestCase):
    def document(self):
        with open(TINY_REST, encoding="utf-8") as stream:
            return json.load(stream)

    def test_each_operation_gets_its_path_prefix_and_reading(self):
        service = description.load(TINY_REST)
        routes = [(op.name, op.path, op.host_prefix) for op in service.operations]
        self.assertEqual(routes, [("Put", "/Put", ""), ("Ask", "/Ask", "ask-"), ("Fetch", "/fetch/it", "data-"),
                                  ("Forget", "/Forget", ""), ("Look", "/look/up", ""), ("Trade", "/token", "")])
        client = emitter_for(service).files()["sdk/clients/tinyrest/tiny_rest_client.cpp"]
        # Methods in the description's order, not by name.
        self.assertLess(client.index("TinyRestClient::Put("), client.index("TinyRestClient::Ask("))
        self.assertIn('InvokeOperation<Model::AskOutcome, Model::AskResult>("Ask", request, meter, "/Ask", "ask-");',
                      client)
        self.assertIn('InvokeOperation<Model::FetchOutcome, Model::FetchResult, true>("Fetch", request, meter, '
                      '"/fetch/it", "data-");', client)

    def test_methods_signers_fixed_queries_and_checks_before_sending(self):
        service = description.load(TINY_REST)
        client = emitter_for(service).files()["sdk/clients/tinyrest/tiny_rest_client.cpp"]
        self.assertIn('InvokeOperation<Model::LookOutcome, Model::LookResult>(\n      "Look", request, meter, '
                      '"/look/up", nullptr, Zyl::Http::HttpMethod::HTTP_GET, "NullSigner");', client)
        self.assertIn('InvokeOperation<Model::TradeOutcome, Zyl::NoResult>(\n      "Trade", request, meter, '
                      '"/token", nullptr, Zyl::Http::HttpMethod::HTTP_POST, "SignatureV4", "?iam=t");', client)
        # The required members in the described order, then the digits, before anything resolves.
        helper = client[client.index("const char* LookMissingField"):]
        self.assertLess(helper.index('"Token"'), helper.index('"Id"'))
        self.assertIn("LookMissingField(request));", client)
        body = client[client.index("TinyRestClient::InvokeLook("):]
        self.assertLess(body.index("IsDigitsOnly(request.GetId(), 4)"), body.index("InvokeOperation<"))
        self.assertNotIn("PutMissingField", client)

    def test_refuses_what_the_route_of_an_operation_cannot_be(self):
        look = lambda d: d["operations"]["Look"]
        for change, message in [
            (lambda d: look(d).update(signer="Basic"), "operations.Look.signer: one of SignatureV4, NullSigner"),
            (lambda d: look(d).update(subResource="?a=b"), "a fixed query text"),
            (lambda d: look(d).update(subResource="a=b&c=d"), "a fixed query text"),
            (lambda d: look(d).update(digitsOnly={"Nope": 3}), "'Nope' is no text member of the request"),
            (lambda d: look(d).update(digitsOnly={"Id": 0}), "the length of Id is a positive number"),
            (lambda d: look(d).update(digitsOnly={"Id": True}), "the length of Id is a positive number"),
            (lambda d: look(d).update(required=["Id", "Ghost"]), "operations.Look.required: Ghost is no request"),
        ]:
            with self.subTest(message):
                document = self.document()
                change(document)
                service = None
                with self.assertRaises(description.DescriptionError) as raised:
                    service = description.parse(document, TINY_REST)
                    emitter_for(service).files()
                self.assertIn(message, str(raised.exception))

    def test_secret_members_are_wiped_and_an_answer_that_holds_one_is_read_as_a_secret(self):
        document = self.document()
        document["operations"]["Look"]["request"].append("Key string secret")
        document["operations"]["Look"]["result"] = ["Next string", "Granted string secret"]
        files = emitter_for(description.parse(document, TINY_REST)).files()
        request = files["sdk/clients/tinyrest/model/look_request.h"]
        self.assertIn("~LookRequest() override { quarlo::platform::WipeText(m_key); }", request)
        self.assertIn("LookRequest() { SetResponseStreamFactory(Zyl::Utils::Stream::MakeWipedResponseStream); }",
                      request)
        self.assertIn('#include "sdk/core/utils/stream/wiped_response_stream.h"', request)
        result = files["sdk/clients/tinyrest/model/look_result.h"]
        self.assertIn("~LookResult() { quarlo::platform::WipeText(m_granted); }", result)
        self.assertIn("LookResult(LookResult&&) = default;", result)
        # Without a secret in its answer, a request keeps the default stream and constructor.
        self.assertIn("TradeRequest() = default;", files["sdk/clients/tinyrest/model/trade_request.h"])
        for role, member in (("request", "Keys [string] secret"), ("result", "Count long secret")):
            with self.subTest(member):
                refused = self.document()
                refused["operations"]["Look"][role] = refused["operations"]["Look"].get(role, []) + [member]
                if role == "result":
                    refused["operations"]["Look"]["result"] = ["Next string", member]
                assert_refused(self, refused, TINY_REST, "can be a secret")

    def test_a_typed_reading_keeps_the_landed_readers(self):
        document = self.document()
        document["service"]["readingMode"] = "typed"
        document["operations"]["Ask"]["result"] = ["Mood Mood"]
        files = emitter_for(description.parse(document, TINY_REST)).files()
        self.assertNotIn("sdk/clients/tinyrest/model/json_accessor_members.h", files)
        self.assertIn("JsonMembers::ReadLong(jsonValue, key, m_size)", files["sdk/clients/tinyrest/model/spot.cpp"])

    def test_free_form_bodies_and_results_that_read_nothing(self):
        document = tiny_document()
        document["service"].update(freeFormRequests=True, clientName="Tiny Admin")
        document["operations"]["Ping"]["result"] = "none"
        files = emitter_for(description.parse(document, TINY)).files()
        self.assertNotIn("sdk/clients/tiny/model/ping_result.h", files)
        model = files["sdk/clients/tiny/tiny_service_client_model.h"]
        self.assertIn("using PingOutcome = Zyl::Utils::Outcome<Zyl::NoResult, Zyl::Tiny::TinyError>;", model)
        self.assertIn('#include "sdk/core/client/no_result.h"', model)
        self.assertIn("void SetDocument(Zyl::Utils::Json::JsonValue document)", files["sdk/clients/tiny/model/ping_request.h"])
        self.assertIn("return m_document.View().WriteReadable();", files["sdk/clients/tiny/model/ping_request.cpp"])
        # A request with members keeps them.
        self.assertNotIn("SetDocument", files["sdk/clients/tiny/model/put_box_request.h"])
        self.assertIn('SetServiceClientName("Tiny Admin");', files["sdk/clients/tiny/tiny_client.cpp"])
        document["service"]["clientName"] = 'Tiny "Admin"'
        assert_refused(self, document, TINY, "service.clientName")

    def test_maps_of_shapes_and_documents_are_read_and_never_sent(self):
        document = self.document()
        document["shapes"]["Spot"]["members"] += ["Places {Anywhere}", "Policy document", "RequestId string"]
        files = emitter_for(description.parse(document, TINY_REST)).files()
        header = files["sdk/clients/tinyrest/model/spot.h"]
        self.assertIn("std::map<std::string, Anywhere> m_places{};", header)
        self.assertIn("Zyl::Utils::Json::JsonValue m_policy{};", header)
        self.assertIn('#include "sdk/core/utils/json/json_value.h"', header)
        reader = files["sdk/clients/tinyrest/model/spot.cpp"]
        self.assertIn("JsonAccessors::ReadShapeMembers(jsonValue.GetObject(key), m_places);\n"
                      "    m_placesHasBeenSet = true;", reader)
        self.assertIn("m_policy = jsonValue.GetObject(key);", reader)
        # A shape without members is taken by its key alone.
        self.assertIn('"Everywhere"; jsonValue.ValueExists(key)) {\n    m_everywhereHasBeenSet = true;', reader)
        for change, message in [
            (lambda d: d["operations"]["Put"]["request"].append("Policy document"), "is read by the accessor"),
            (lambda d: d["operations"]["Put"]["request"].append("Places {Anywhere}"), "is read by the accessor"),
            (lambda d: d["service"].update(readingMode="typed") or d["operations"]["Ask"].update(
                result=["Places {Anywhere}"]), "is read by the accessor"),
            (lambda d: d["operations"]["Ask"]["result"].append("Places {Nowhere}"), "a map holds texts or a shape"),
        ]:
            with self.subTest(message):
                changed = self.document()
                change(changed)
                assert_refused(self, changed, TINY_REST, message)
        # A shape that a request sends cannot hold what is only read.
        document["operations"]["Put"]["request"].append("Where Spot")
        with self.assertRaises(description.DescriptionError) as raised:
            emitter_for(description.parse(document, TINY_REST)).files()
        self.assertIn("is only read, never written", str(raised.exception))

    def test_refuses_what_a_rest_json_operation_cannot_be(self):
        for change, message in [
            (lambda d: d["operations"]["Ask"].update(hostPrefix="Ask_"), "a host prefix is lower-case letters"),
            (lambda d: d["operations"]["Ask"].update(path="Ask"), "a path begins with \"/\""),
            (lambda d: d["operations"]["Ask"].update(path="/a?b=c"), "holds no blank, \"?\" or \"#\""),
            (lambda d: d["operations"]["Fetch"]["result"].append("Size long"), "reads no JSON key (Size)"),
            (lambda d: d["service"].update(readingMode="typed"), "\"as-text\" marks a timestamp"),
            (lambda d: d["service"].update(readingMode="loose"), "service.readingMode: one of typed, accessor"),
            (lambda d: d["service"].update(methodOrder="random"), "service.methodOrder: one of byte, described"),
        ]:
            with self.subTest(message):
                document = self.document()
                change(document)
                assert_refused(self, document, TINY_REST, message)
        document = tiny_xml_document()
        document["operations"]["GetThing"] = dict(document["operations"].get("GetThing", {}), signer="NullSigner")
        assert_refused(self, document, TINY_XML, "only REST-JSON operations have a signer or digits-only members")


class DescriptionChecks(unittest.TestCase):
    def assert_refused(self, change, message):
        document = tiny_document()
        change(document)
        assert_refused(self, document, TINY, message)

    def test_a_shape_may_hold_a_list_of_itself(self):
        document = tiny_document()
        document["shapes"]["Cell"]["members"].append("Cells [Cell]")
        files = emitter_for(description.parse(document, TINY)).files()
        header = files["sdk/clients/tiny/model/cell.h"]
        self.assertIn("std::vector<Cell> m_cells{};", header)
        self.assertNotIn('#include "sdk/clients/tiny/model/cell.h"', header)
        # Read by a loop over queued elements, never by recursion.
        reader = files["sdk/clients/tiny/model/cell.cpp"]
        self.assertIn("shape->ReadMembers(view, pending);", reader)
        self.assertIn("pending.emplace_back(&m_cells[i], items[i]);", reader)
        self.assertNotIn("ShapeElement<Cell>", reader)
        document = json.loads(open(TINY_REST, encoding="utf-8").read())
        document["shapes"]["Spot"]["members"].append("Spots [Spot]")
        assert_refused(self, document, TINY_REST, "a shape holds a list of itself only in the typed JSON reading")

    def test_refuses_what_cannot_be_generated(self):
        shapes = lambda d: d["shapes"]
        cases = [
            (lambda d: shapes(d)["Box"]["members"].append("Weight float"), "shapes.Box.Weight: unknown type 'float'"),
            (lambda d: shapes(d)["Box"]["members"].append("Size long"), "member Size appears twice"),
            (lambda d: shapes(d)["Box"]["members"].append("Grid [[Cell]]"), "lists of lists"),
            (lambda d: shapes(d)["Box"]["members"].append("Bad"), "is not \"Name type\""),
            (lambda d: shapes(d)["Cell"]["members"].append("Box Box"), "shapes contain each other: Cell -> Box -> Cell"),
            (lambda d: shapes(d)["Cell"]["members"].append("Again Cell"), "shapes contain each other: Cell -> Cell"),
            # Lists break the value chain only for the shape itself.
            (lambda d: shapes(d)["Cell"]["members"].append("Boxes [Box]"),
             "shapes contain each other: Cell -> Box -> Cell"),
            (lambda d: shapes(d)["Cell"].update(keys="camel"), "\"keys\" is one of"),
            (lambda d: d["operations"]["PutBox"]["request"].append("Id integer token"), "only a text member can be a token"),
            (lambda d: d["operations"]["PutBox"]["request"].append("Id string always"),
             "\"always\" marks a result member"),
            (lambda d: d["operations"]["PutBox"]["result"].append("RequestId string"), "RequestId is added"),
            (lambda d: d["service"].update(protocol="rest-yaml"), "'rest-yaml' has no emitter yet"),
            (lambda d: d["service"].pop("apiVersion"), "service.apiVersion"),
            (lambda d: d["service"].pop("targetPrefix"), "service.targetPrefix"),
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

    def test_a_section_written_twice_is_refused(self):
        with tempfile.TemporaryDirectory() as folder:
            merged = os.path.join(folder, "merged.service.json")
            with open(TINY_XML, encoding="utf-8") as stream:
                text = stream.read()
            # What a merge of two branches that each added the section would leave.
            with open(merged, "w", encoding="utf-8") as stream:
                stream.write(text.replace('"shapes": {', '"shapes": {},\n  "shapes": {', 1))
            with self.assertRaises(description.DescriptionError) as raised:
                description.load(merged)
            self.assertIn("the key 'shapes' appears twice", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
