#!/usr/bin/python3
"""Known answers for the request signers, computed apart from the C++ code.

Writes a C++ header with the canonical request, string to sign, signature and the
resulting header or query text of each case. Run:

    /usr/bin/python3 compute_vectors.py > signing_vectors.h
"""
import hashlib
import hmac
import re
import struct
import sys
from urllib.parse import quote

# One fixed instant: 2024-01-05 07:08:09.045 UTC.
MILLIS = 1704438489045
DATE = "20240105T070809Z"
SCOPE_DATE = "20240105"

KEY_ID = "AKIDQUARLOEXAMPLE"
SECRET = "qRsT/uVwX+yZ0123456789abcdefGHIJKLMNopq"
TOKEN = "IQoJb3JpZ2luX2Vj/EXAMPLE+TOKEN=="
REGION = "us-west-2"
SERVICE = "quarlo"
HOST = "quarlo.us-west-2.zyl.test"

EMPTY_HASH = hashlib.sha256(b"").hexdigest()
ALGORITHM = "ZYL4-HMAC-SHA256"


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def hmac_bytes(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def signing_key(secret, scope_date, region, service):
    k_date = hmac_bytes(("ZYL4" + secret).encode(), scope_date)
    k_region = hmac_bytes(k_date, region)
    k_service = hmac_bytes(k_region, service)
    return hmac_bytes(k_service, "zyl4_request")


def url_encode(text):
    # Letters, digits and -._~ stay; every other byte is %XX.
    return quote(text, safe="-_.~")


def path_line(path, escape_twice):
    segments = [s for s in path.split("/") if s]
    trailing = path.endswith("/")
    if escape_twice:
        # First the wire form (sub-delimiters kept), then the URL encoding over it.
        segments = [url_encode(quote(s, safe="-_.~$&,:=@")) for s in segments]
    else:
        segments = [url_encode(s) for s in segments]
    line = "".join("/" + s for s in segments)
    if not segments or trailing:
        line += "/"
    return line


def canonical_query(pairs):
    # Raw pairs sorted by key, then value, byte by byte.
    ordered = sorted(pairs, key=lambda kv: (kv[0].encode(), kv[1].encode()))
    return "&".join(k + "=" + v for k, v in ordered)


def query_line(query):
    if not query:
        return ""
    if "=" in query:
        return canonical_query([tuple(p.split("=", 1)) for p in query.split("&")])
    return query + "="


def canonical_headers(headers):
    unsigned = {"user-agent", "x-qorx-trace-id"}
    signed = sorted((k, v) for k, v in headers.items() if k not in unsigned)
    # Runs of blanks become one blank (tabs stay).
    text = "".join(k + ":" + re.sub(" {2,}", " ", v) + "\n" for k, v in signed)
    return text, ";".join(k for k, _ in signed)


def scope(service):
    return SCOPE_DATE + "/" + REGION + "/" + service + "/zyl4_request"


def sign(string_to_sign, service):
    return hmac.new(signing_key(SECRET, SCOPE_DATE, REGION, service), string_to_sign.encode(),
                    hashlib.sha256).digest()


def header_case(method, path, query, headers, payload_hash, token=None):
    headers = dict(headers)
    headers["host"] = HOST
    if token:
        headers["x-qor-security-token"] = token
    headers["x-qor-content-sha256"] = payload_hash
    headers["x-qor-date"] = DATE
    text, signed = canonical_headers(headers)
    canonical = "\n".join([method, path_line(path, True), query_line(query), text, signed,
                           payload_hash])
    string_to_sign = "\n".join([ALGORITHM, DATE, scope(SERVICE), sha256_hex(canonical.encode())])
    signature = sign(string_to_sign, SERVICE).hex()
    authorization = (ALGORITHM + " Credential=" + KEY_ID + "/" + scope(SERVICE) +
                     ", SignedHeaders=" + signed + ", Signature=" + signature)
    return {"canonical": canonical, "string_to_sign": string_to_sign, "signature": signature,
            "authorization": authorization, "payload_hash": payload_hash}


def presign_case(path, query, service, expires):
    added = [("X-Qor-Expires", str(expires)), ("X-Qor-Security-Token", url_encode(TOKEN)),
             ("X-Qor-Date", DATE), ("X-Qor-SignedHeaders", "host"),
             ("X-Qor-Algorithm", ALGORITHM),
             ("X-Qor-Credential", url_encode(KEY_ID + "/" + scope(service)))]
    pairs = [tuple(p.split("=", 1)) for p in query.split("&")] + added
    sorted_query = canonical_query(pairs)
    payload = "UNSIGNED-PAYLOAD" if service in ("brelk", "brelk-object-runlet") else EMPTY_HASH
    canonical = "\n".join(["GET", path_line(path, True), sorted_query, "host:" + HOST + "\n",
                           "host", payload])
    string_to_sign = "\n".join([ALGORITHM, DATE, scope(service), sha256_hex(canonical.encode())])
    signature = sign(string_to_sign, service).hex()
    return {"canonical": canonical, "string_to_sign": string_to_sign, "signature": signature,
            "query": "?" + sorted_query + "&X-Qor-Signature=" + signature}


def event_case(prior_signature, millis, payload):
    assert 0 <= millis - MILLIS < 1000 - MILLIS % 1000, "event times stay in the signing second"
    header_block = bytes([5]) + b":date" + bytes([8]) + struct.pack(">q", millis)
    string_to_sign = ("ZYL4-HMAC-SHA256-PAYLOAD\n" + DATE + "\n" + scope(SERVICE) + "\n" +
                      prior_signature + "\n" + sha256_hex(header_block) + "\n" +
                      (sha256_hex(payload) if payload else ""))
    return {"string_to_sign": string_to_sign, "signature": sign(string_to_sign, SERVICE).hex(),
            "header_block": header_block.hex()}


def main():
    body = b'{"QueryString":"SELECT 1"}'
    cases = {}
    cases["HeaderForm"] = header_case(
        "POST", "/v1/a b/", "b=2&a=1&c=x%2Fy",
        {"content-type": "application/x-qor-json-1.1",
         "x-qor-target": "Quarlo.StartQueryExecution",
         "x-spaced": "x   y",
         "user-agent": "quarlo-test/1.0",
         "x-qorx-trace-id": "Root=1-trace"},
        sha256_hex(body))
    cases["SessionToken"] = header_case("GET", "/", "acl", {}, "UNSIGNED-PAYLOAD", token=TOKEN)
    cases["Presign"] = presign_case("/results/q 1.csv", "x-id=GetObject", SERVICE, 900)
    cases["PresignBrelk"] = presign_case("/results/q 1.csv", "x-id=GetObject", "brelk", 900)

    opening = header_case("POST", "/stream", "", {"content-type": "application/vnd.qor.eventstream"},
                          "STREAMING-ZYL4-HMAC-SHA256-EVENTS")
    cases["EventOpening"] = opening
    first = event_case(opening["signature"], MILLIS, b"hello events")
    cases["EventFirst"] = first
    cases["EventSecond"] = event_case(first["signature"], MILLIS + 500, b"")

    out = sys.stdout
    out.write("#pragma once\n")
    out.write("// Generated by compute_vectors.py (see README.md); do not edit by hand.\n\n")
    out.write("namespace Zyl::testing::SigningVectors {\n\n")
    constants = {"kKeyId": KEY_ID, "kSecret": SECRET, "kToken": TOKEN, "kRegion": REGION,
                 "kService": SERVICE, "kHost": HOST, "kDate": DATE,
                 "kBody": body.decode()}
    for name, value in constants.items():
        out.write('inline constexpr char %s[] = R"v(%s)v";\n' % (name, value))
    out.write("inline constexpr long long kMillis = %dLL;\n\n" % MILLIS)
    for case, fields in cases.items():
        out.write("namespace %s {\n" % case)
        for field, value in fields.items():
            name = "k" + "".join(p.capitalize() for p in field.split("_"))
            out.write('inline constexpr char %s[] = R"v(%s)v";\n' % (name, value))
        out.write("}  // namespace %s\n\n" % case)
    out.write("}  // namespace Zyl::testing::SigningVectors\n")


if __name__ == "__main__":
    main()
