#!/usr/bin/python3
"""Starts quarlo-local as a program and drives it with requests signed here, by a signer written
independently of the service's own (Python's hmac and hashlib), sent with curl: the signed query
sequence, the result file in ranges, the streaming pages, a refused signature, a scripted fault,
and a clean stop on SIGTERM."""

import datetime
import hashlib
import hmac
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

ACCESS_KEY = "QPYTHONTESTKEY"
SECRET = "python-test-secret"
TOKEN = "python-session-token"
CONTROL = "python-control-token"
REGION = "us-east-1"


def quote(text):
    return urllib.parse.quote(text, safe="-_.~")


def sign(method, path, query, headers, body, service, secret=SECRET):
    now = datetime.datetime.now(datetime.timezone.utc)
    stamp = now.strftime("%Y%m%dT%H%M%SZ")
    date = stamp[:8]
    payload = "UNSIGNED-PAYLOAD" if service == "brelk" else hashlib.sha256(body).hexdigest()
    headers = dict(headers)
    headers["X-Qor-Date"] = stamp
    headers["x-qor-content-sha256"] = payload
    headers["X-Qor-Security-Token"] = TOKEN
    canonical_headers = sorted((name.lower(), " ".join(value.split())) for name, value in headers.items())
    signed = ";".join(name for name, _ in canonical_headers)
    pairs = [pair.partition("=") for pair in query.split("&") if pair]
    canonical_query = "&".join(sorted(quote(urllib.parse.unquote(k)) + "=" + quote(urllib.parse.unquote(v))
                                      for k, _, v in pairs))
    if service == "brelk":
        canonical_path = path
    else:
        canonical_path = "/" + "/".join(quote(segment) for segment in path.split("/") if segment)
    canonical = "\n".join([method, canonical_path, canonical_query,
                           "".join(f"{name}:{value}\n" for name, value in canonical_headers),
                           signed, payload])
    scope = f"{date}/{REGION}/{service}/zyl4_request"
    to_sign = "\n".join(["ZYL4-HMAC-SHA256", stamp, scope, hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("ZYL4" + secret).encode()
    for part in (date, REGION, service, "zyl4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    headers["Authorization"] = (f"ZYL4-HMAC-SHA256 Credential={ACCESS_KEY}/{scope}, "
                                f"SignedHeaders={signed}, Signature={signature}")
    return headers


class Service:
    def __init__(self, program):
        env = dict(os.environ, PY_LOCAL_SECRET=SECRET, PY_LOCAL_TOKEN=TOKEN)
        self.process = subprocess.Popen(
            [program, "--access-key-id", ACCESS_KEY, "--secret-key-env", "PY_LOCAL_SECRET",
             "--session-token-env", "PY_LOCAL_TOKEN", "--control-token", CONTROL],
            stdout=subprocess.PIPE, text=True, env=env)
        first = self.process.stdout.readline()
        assert first.startswith("quarlo-local listening on http://127.0.0.1:"), first
        self.host = first.strip().rsplit("/", 1)[1]
        self.lines = [first]
        while not self.lines[-1].startswith("driver settings:"):
            self.lines.append(self.process.stdout.readline())
        printed = "".join(self.lines)
        assert SECRET not in printed and TOKEN not in printed, "a secret given by the caller was printed"

    def send(self, method, path, query="", headers=None, body=b"", service="quarlo", sign_with=SECRET,
             signed=True):
        headers = dict(headers or {})
        headers["Host"] = self.host
        if signed:
            headers = sign(method, path, query, headers, body, service, sign_with)
        url = f"http://{self.host}{path}" + (f"?{query}" if query else "")
        with tempfile.TemporaryDirectory() as folder:
            head_file, body_file = os.path.join(folder, "head"), os.path.join(folder, "body")
            command = ["curl", "-s", "-S", "--max-time", "20", "-D", head_file, "-o", body_file,
                       "-w", "%{http_code}"]
            command += ["--head"] if method == "HEAD" else ["-X", method]
            for name, value in headers.items():
                command += ["-H", f"{name}: {value}"]
            if body:
                command += ["--data-binary", "@-"]
            result = subprocess.run(command + [url], input=body, capture_output=True, check=True)
            with open(head_file, "rb") as f:
                head = f.read().decode()
            body_bytes = b""
            if os.path.exists(body_file):
                with open(body_file, "rb") as f:
                    body_bytes = f.read()
        response_headers = {}
        for line in head.split("\r\n")[1:]:
            name, _, value = line.partition(":")
            if name:
                response_headers[name.strip().lower()] = value.strip()
        return int(result.stdout), response_headers, body_bytes

    def call(self, operation, payload, **options):
        status, headers, body = self.send(
            "POST", "/", headers={"Content-Type": "application/x-qor-json-1.1",
                                  "X-Qor-Target": "VeltroQuarlo." + operation},
            body=json.dumps(payload).encode(), **options)
        return status, json.loads(body)

    def control(self, method, route, payload=None):
        status, _, body = self.send(method, "/__quarlo_local/" + route,
                                    headers={"x-quarlo-local-admin": CONTROL, "Content-Type": "application/json"},
                                    body=json.dumps(payload).encode() if payload is not None else b"",
                                    signed=False)
        return status, json.loads(body)


def main():
    service = Service(sys.argv[1])
    try:
        status, started = service.call("StartQueryExecution", {
            "QueryString": "SELECT n, name FROM numbers WHERE n <= 3 ORDER BY n",
            "ClientRequestToken": "00000000-0000-4000-8000-00000000abcd",
            "QueryExecutionContext": {"Database": "default"},
            "WorkGroup": "primary"})
        assert status == 200, started
        query_id = started["QueryExecutionId"]

        for _ in range(200):
            status, execution = service.call("GetQueryExecution", {"QueryExecutionId": query_id})
            assert status == 200, execution
            state = execution["QueryExecution"]["Status"]["State"]
            if state not in ("QUEUED", "RUNNING"):
                break
            time.sleep(0.05)
        assert state == "SUCCEEDED", execution

        status, page = service.call("GetQueryResults", {"QueryExecutionId": query_id, "MaxResults": 2})
        assert status == 200, page
        rows = [[cell.get("VarCharValue") for cell in row["Data"]] for row in page["ResultSet"]["Rows"]]
        assert rows == [["n", "name"], ["1", "number 1"]], rows
        status, page = service.call("GetQueryResults", {"QueryExecutionId": query_id,
                                                        "NextToken": page["NextToken"]})
        rows = [[cell.get("VarCharValue") for cell in row["Data"]] for row in page["ResultSet"]["Rows"]]
        assert rows == [["2", "number 2"], ["3", "number 3"]] and "NextToken" not in page, page

        location = execution["QueryExecution"]["ResultConfiguration"]["OutputLocation"]
        object_path = location[len("brelk:/"):]
        status, headers, _ = service.send("HEAD", object_path, service="brelk")
        assert status == 200, headers
        status, _, whole = service.send("GET", object_path, service="brelk")
        assert status == 200 and whole.startswith(b'"n","name"\n"1","number 1"\n'), whole
        assert int(headers["content-length"]) == len(whole)
        status, headers, part = service.send("GET", object_path, headers={"Range": "bytes=4-15"},
                                             service="brelk")
        assert status == 206 and part == whole[4:16], (status, part)
        assert headers["content-range"] == f"bytes 4-15/{len(whole)}", headers

        status, headers, body = service.send("GET", "/", f"QueryExecutionId={query_id}&MaxResults=2")
        lines = body.decode().splitlines()
        assert status == 200 and len(lines) == 4, body
        assert json.loads(lines[0])["ColumnInfo"][1]["Name"] == "name"
        assert json.loads(lines[2]) == {"data": [{"varCharValue": "1"}, {"varCharValue": "number 1"}]}
        token = lines[3]
        status, _, body = service.send("GET", "/", f"QueryExecutionId={query_id}&NextToken={quote(token)}")
        lines = body.decode().splitlines()
        assert status == 200 and len(lines) == 3, body

        status, refused = service.call("ListWorkGroups", {}, sign_with="a-wrong-secret")
        assert status == 403 and refused["__type"] == "InvalidSignatureException", refused
        status, _, refused_object = service.send("GET", object_path, service="brelk", sign_with="wrong")
        assert status == 403 and b"<Code>SignatureDoesNotMatch</Code>" in refused_object, refused_object

        status, added = service.control("POST", "faults", {"Operation": "GetQueryResults",
                                                           "Kind": "throttle", "Times": 1})
        assert status == 200, added
        status, throttled = service.call("GetQueryResults", {"QueryExecutionId": query_id})
        assert status == 400 and throttled["__type"] == "TooManyRequestsException", throttled
        status, _ = service.call("GetQueryResults", {"QueryExecutionId": query_id})
        assert status == 200
        status, faults = service.control("GET", "faults")
        assert faults["Faults"][0]["Fired"] == 1, faults
        status, log = service.control("GET", "requests")
        assert all(TOKEN not in json.dumps(entry) for entry in log["Requests"]), "token logged"
    finally:
        service.process.send_signal(signal.SIGTERM)
        rest, _ = service.process.communicate(timeout=30)
    assert service.process.returncode == 0, service.process.returncode
    assert "quarlo-local stopped" in rest, rest
    print("1 passed, 0 failed")


if __name__ == "__main__":
    main()
