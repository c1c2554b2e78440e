#!/usr/bin/python3
"""Known answers for the runtime signer, computed apart from the C++ code.

Writes a C++ header with the canonical requests, strings to sign, signatures, added headers and
parameters of each case, and the P-256 key derived from the fixed keys (the derivation and the
curve arithmetic written out with integers). Run:

    /usr/bin/python3 compute_runtime_vectors.py > runtime_signing_vectors.h
"""
import hashlib
import hmac
import struct
import sys
from urllib.parse import quote, unquote_to_bytes

# One fixed instant: 2024-01-05 07:08:09.045 UTC.
MILLIS = 1704438489045
DATE = "20240105T070809Z"
DAY = "20240105"

KEY_ID = "AKIDQUARLOEXAMPLE"
SECRET = "qRsT/uVwX+yZ0123456789abcdefGHIJKLMNopq"
TOKEN = "IQoJb3JpZ2luX2Vj/EXAMPLE+TOKEN=="
REGION = "us-west-2"
REGION_SET = "us-west-2,eu-west-1"
SERVICE = "quarlo"
HOST = "quarlo.us-west-2.zyl.test"
BODY = b'{"QueryString":"SELECT 1"}'

EMPTY_HASH = hashlib.sha256(b"").hexdigest()
UNSIGNED = "UNSIGNED-PAYLOAD"
SKIPPED = {"x-qorx-trace-id", "user-agent", "connection", "expect", "sec-websocket-key",
           "sec-websocket-protocol", "sec-websocket-version", "upgrade"}

# P-256.
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def point_add(p1, p2):
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    if p1[0] == p2[0] and (p1[1] + p2[1]) % P == 0:
        return None
    if p1 == p2:
        slope = (3 * p1[0] * p1[0] + A) * pow(2 * p1[1], -1, P) % P
    else:
        slope = (p2[1] - p1[1]) * pow(p2[0] - p1[0], -1, P) % P
    x = (slope * slope - p1[0] - p2[0]) % P
    return x, (slope * (p1[0] - x) - p1[1]) % P


def scalar_mult(k, point):
    result = None
    while k:
        if k & 1:
            result = point_add(result, point)
        point = point_add(point, point)
        k >>= 1
    return result


def derive_private_key(key_id, secret):
    # Counter-mode derivation over HMAC-SHA-256; the first candidate c <= n - 2 gives c + 1.
    key = b"ZYL4A" + secret.encode()
    for counter in range(1, 255):
        fixed = (b"\x00\x00\x00\x01" + b"ZYL4-ECDSA-P256-SHA256" + b"\x00" + key_id.encode() +
                 bytes([counter]) + b"\x00\x00\x01\x00")
        candidate = int.from_bytes(hmac.new(key, fixed, hashlib.sha256).digest(), "big")
        if candidate <= N - 2:
            return candidate + 1
    raise ValueError("no candidate")


def encode_path(text):
    return quote(text, safe="/")


def encode_param(text):
    return quote(text, safe="")


def normalize_path(path):
    kept = []
    for segment in path.split("/"):
        if segment in ("", "."):
            continue
        if segment == "..":
            if kept:
                kept.pop()
            continue
        kept.append(segment)
    text = "/" + "/".join(kept)
    if kept and path.endswith("/"):
        text += "/"
    return text


def trim_value(value):
    return " ".join(value.split())


def canonical_headers(headers):
    """headers: (name, value, position) in selection order. Returns (block, signed list)."""
    ordered = sorted(headers, key=lambda h: (h[0].lower(), h[2]))
    lines = []
    names = []
    for name, value, _ in ordered:
        if names and names[-1] == name.lower():
            lines[-1] += "," + trim_value(value)
        else:
            names.append(name.lower())
            lines.append(name.lower() + ":" + trim_value(value))
    block = "".join(line + "\n" for line in lines)
    return block, ";".join(names)


def canonical_query(query, added):
    entries = []
    for piece in query.split("&") if query else []:
        if not piece:
            continue
        name, _, value = piece.partition("=")
        entries.append((unquote_to_bytes(name).decode(), unquote_to_bytes(value).decode()))
    entries += added
    encoded = sorted((encode_param(n).encode(), encode_param(v).encode()) for n, v in entries)
    return "&".join(n.decode() + "=" + v.decode() for n, v in encoded) + "\n"


def hmac_signature(string_to_sign):
    key = hmac.new(("ZYL4" + SECRET).encode(), DAY.encode(), hashlib.sha256).digest()
    for part in (REGION, SERVICE, "zyl4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    return hmac.new(key, string_to_sign.encode(), hashlib.sha256).hexdigest()


def request_case(form, method, uri, headers, body=None, signed_body=None, content_header=False,
                 token=None, omit_token=False, expiration=0, asymmetric=False):
    path, _, query = uri.partition("?")
    region = REGION_SET if asymmetric else REGION
    scope = DAY + "/" + ("" if asymmetric else REGION + "/") + SERVICE + "/zyl4_request"
    algorithm = "ZYL4-ECDSA-P256-SHA256" if asymmetric else "ZYL4-HMAC-SHA256"
    payload_hash = signed_body if signed_body else sha256_hex(body or b"")
    selected = [(n, v, i) for i, (n, v) in enumerate(headers) if n.lower() not in SKIPPED]
    added_headers = []
    if form == "headers":
        if token:
            added_headers.append(("X-Qor-Security-Token", token, not omit_token))
        added_headers.append(("X-Qor-Date", DATE, True))
        if asymmetric:
            added_headers.append(("X-Qor-Region-Set", region, True))
        if content_header:
            added_headers.append(("x-qor-content-sha256", payload_hash, True))
        for name, value, signed in added_headers:
            if signed:
                selected.append((name, value, len(selected)))
    block, signed_list = canonical_headers(selected)
    added_params = []
    if form == "query":
        added_params = [("X-Qor-Algorithm", algorithm),
                        ("X-Qor-Credential", KEY_ID + "/" + scope),
                        ("X-Qor-Date", DATE),
                        ("X-Qor-SignedHeaders", signed_list)]
        if expiration:
            added_params.append(("X-Qor-Expires", str(expiration)))
        if token:
            added_params.append(("X-Qor-Security-Token", token))
        if asymmetric:
            added_params.append(("X-Qor-Region-Set", region))
    canonical_path = encode_path(normalize_path(path))
    canonical = (method + "\n" + canonical_path + "\n" + canonical_query(query, added_params) +
                 block + "\n" + signed_list + "\n" + payload_hash)
    string_to_sign = algorithm + "\n" + DATE + "\n" + scope + "\n" + sha256_hex(canonical.encode())
    case = {"canonical_request": canonical, "string_to_sign": string_to_sign,
            "signed_headers": signed_list}
    result_headers = [(n, v) for n, v, _ in added_headers]
    if not asymmetric:
        signature = hmac_signature(string_to_sign)
        case["signature"] = signature
        if form == "headers":
            result_headers.append(("Authorization", algorithm + " Credential=" + KEY_ID + "/" +
                                   scope + ", SignedHeaders=" + signed_list + ", Signature=" +
                                   signature))
        else:
            case["signed_path"] = (uri + ("&" if query else "?") +
                                   "&".join(encode_param(n) + "=" + encode_param(v)
                                            for n, v in added_params) +
                                   "&X-Qor-Signature=" + signature)
    if form == "query":
        case["added_params"] = "&".join(encode_param(n) + "=" + encode_param(v)
                                        for n, v in added_params)
    case["added_headers"] = "\n".join(n + ": " + v for n, v in result_headers)
    return case


def stream_item(kind, previous, payload=b"", headers=(), asymmetric=False):
    previous = previous.strip("*")
    scope = DAY + "/" + ("" if asymmetric else REGION + "/") + SERVICE + "/zyl4_request"
    prefix = "ZYL4-ECDSA-P256-SHA256" if asymmetric else "ZYL4-HMAC-SHA256"
    if kind == "chunk":
        lines = previous + "\n" + EMPTY_HASH + "\n" + sha256_hex(payload)
        algorithm = prefix + "-PAYLOAD"
    elif kind == "event":
        date_header = bytes([5]) + b":date" + bytes([8]) + struct.pack(">Q", MILLIS)
        lines = previous + "\n" + sha256_hex(date_header) + "\n" + sha256_hex(payload)
        algorithm = prefix + "-PAYLOAD"
    else:
        block, _ = canonical_headers([(n, v, i) for i, (n, v) in enumerate(headers)
                                      if n.lower() not in SKIPPED])
        lines = previous + "\n" + sha256_hex(block.encode())
        algorithm = prefix + "-TRAILER"
    string_to_sign = algorithm + "\n" + DATE + "\n" + scope + "\n" + lines
    case = {"string_to_sign": string_to_sign}
    if not asymmetric:
        case["signature"] = hmac_signature(string_to_sign)
    return case


def given_canonical_request(canonical, form):
    lines = canonical.split("\n")
    signed_list = lines[-2] if len(lines) >= 2 else ""
    scope = DAY + "/" + REGION + "/" + SERVICE + "/zyl4_request"
    string_to_sign = ("ZYL4-HMAC-SHA256\n" + DATE + "\n" + scope + "\n" +
                      sha256_hex(canonical.encode()))
    signature = hmac_signature(string_to_sign)
    value = signature
    if form == "headers":
        value = ("ZYL4-HMAC-SHA256 Credential=" + KEY_ID + "/" + scope + ", SignedHeaders=" +
                 signed_list + ", Signature=" + signature)
    return {"string_to_sign": string_to_sign, "signature": signature, "value": value}


def main():
    cases = {}
    request_headers = [("Host", HOST), ("Content-Type", "application/x-qor-json-1.1"),
                       ("X-A", "1"), ("User-Agent", "quarlo-test/1.0"),
                       ("X-Spaced", "  x   y  "), ("x-a", "2"), ("Connection", "keep-alive")]
    cases["HeaderForm"] = request_case(
        "headers", "POST", "/v1/a%20b/./x/../q?b=2&a=1&a=0&c", request_headers, body=BODY,
        content_header=True)
    cases["HeaderFormToken"] = request_case(
        "headers", "GET", "/", [("Host", HOST)], signed_body=UNSIGNED, content_header=True,
        token=TOKEN)
    cases["HeaderFormOmitToken"] = request_case(
        "headers", "GET", "/", [("Host", HOST)], signed_body=UNSIGNED, content_header=True,
        token=TOKEN, omit_token=True)
    cases["QueryForm"] = request_case(
        "query", "GET", "/results/q%201.csv?x-id=GetObject", [("Host", HOST)],
        signed_body=UNSIGNED, token=TOKEN, expiration=900)
    cases["QueryFormNoExpiration"] = request_case(
        "query", "GET", "/results/q%201.csv", [("Host", HOST)], signed_body=UNSIGNED)

    seed = cases["HeaderForm"]["signature"]
    first = stream_item("chunk", seed, b"hello chunk")
    cases["ChunkFirst"] = first
    cases["ChunkLast"] = stream_item("chunk", first["signature"])
    cases["Event"] = stream_item("event", seed, b"hello events")
    trailers = [("x-qor-checksum-crc32", "  AAAAAA==  "), ("X-Trailer-B", "b   c")]
    cases["Trailer"] = stream_item("trailer", first["signature"], headers=trailers)
    cases["GivenHeaders"] = given_canonical_request(cases["HeaderForm"]["canonical_request"],
                                                    "headers")
    cases["GivenQuery"] = given_canonical_request(cases["HeaderForm"]["canonical_request"], "query")
    cases["GivenOneLine"] = given_canonical_request("GET", "headers")

    private_key = derive_private_key(KEY_ID, SECRET)
    public = scalar_mult(private_key, G)
    other_private_key = derive_private_key(KEY_ID + "2", SECRET)
    cases["Asymmetric"] = request_case(
        "headers", "POST", "/v1/a%20b/./x/../q?b=2&a=1&a=0&c", request_headers, body=BODY,
        content_header=True, token=TOKEN, asymmetric=True)
    cases["AsymmetricQuery"] = request_case(
        "query", "GET", "/results/q%201.csv?x-id=GetObject", [("Host", HOST)],
        signed_body=UNSIGNED, token=TOKEN, expiration=900, asymmetric=True)
    cases["AsymmetricChunk"] = stream_item("chunk", "f" * 140 + "****", b"hello chunk",
                                           asymmetric=True)

    out = sys.stdout
    out.write("#pragma once\n")
    out.write("// Generated by compute_runtime_vectors.py; do not edit by hand.\n\n")
    out.write("namespace crt_test::RuntimeSigningVectors {\n\n")
    constants = {"kKeyId": KEY_ID, "kSecret": SECRET, "kToken": TOKEN, "kRegion": REGION,
                 "kRegionSet": REGION_SET, "kService": SERVICE, "kHost": HOST, "kDate": DATE,
                 "kBody": BODY.decode(), "kSeedSignature": seed,
                 "kPrivateKey": "%064x" % private_key, "kPublicX": "%064x" % public[0],
                 "kPublicY": "%064x" % public[1],
                 "kOtherKeyIdPrivateKey": "%064x" % other_private_key}
    for name, value in constants.items():
        out.write('inline constexpr char %s[] = R"v(%s)v";\n' % (name, value))
    out.write("inline constexpr unsigned long long kMillis = %dULL;\n\n" % MILLIS)
    for case, fields in cases.items():
        out.write("namespace %s {\n" % case)
        for field, value in fields.items():
            name = "k" + "".join(p.capitalize() for p in field.split("_"))
            out.write('inline constexpr char %s[] = R"v(%s)v";\n' % (name, value))
        out.write("}  // namespace %s\n\n" % case)
    out.write("}  // namespace crt_test::RuntimeSigningVectors\n")


if __name__ == "__main__":
    main()
