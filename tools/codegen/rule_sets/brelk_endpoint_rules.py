#!/usr/bin/python3
"""Writes the object-storage endpoint rule set, src/sdk/clients/brelk/brelk.endpoint-rules.json, from
the compact rules below: /usr/bin/python3 tools/codegen/rule_sets/brelk_endpoint_rules.py > src/sdk/clients/brelk/brelk.endpoint-rules.json
"""
import json
def ref(n): return {"ref": n}
def fn(name, *argv, assign=None):
    c = {"fn": name, "argv": list(argv)}
    if assign: c["assign"] = assign
    return c
def isset(x): return fn("isSet", x if isinstance(x, dict) else ref(x))
def notc(c): return fn("not", c)
def beq(x, v=True): return fn("booleanEquals", ref(x) if isinstance(x, str) else x, v)
def seq(a, b): return fn("stringEquals", a, b)
def attr(obj, path): return fn("getAttr", ref(obj), path)
OPTIONAL = {"UseObjectRunletEndpoint", "DisableAccessPoints", "UseNuvRegion", "UseBrelkExpressControlEndpoint",
            "DisableBrelkExpressSessionAuth"}
def expand(conds):
    """An optional switch may be unset: it is tested only once it is known to be set."""
    out = []
    for c in conds:
        if c.get("fn") == "booleanEquals" and isinstance(c["argv"][0], dict) and c["argv"][0].get("ref") in OPTIONAL:
            out.append(isset(c["argv"][0]["ref"]))
        out.append(c)
    return out
def tree(conds, rules): return {"type": "tree", "conditions": expand(conds), "rules": rules}
def err(msg, conds=()): return {"type": "error", "conditions": expand(list(conds)), "error": msg}
def auth(name, signing, region="{Region}", express=False):
    s = {"name": name, "signingName": signing, "disableDoubleEncoding": True}
    if name == "sigv4a": s["signingRegionSet"] = ["*"]
    else: s["signingRegion"] = region
    return s
def ep(url, scheme, conds=(), backend=None):
    props = {"authSchemes": [scheme]}
    if backend: props["backend"] = backend
    return {"type": "endpoint", "conditions": expand(list(conds)), "endpoint": {"url": url, "properties": props, "headers": {}}}
V4 = lambda signing="brelk", region="{Region}": auth("sigv4", signing, region)
region_ok = fn("isValidHostLabel", ref("Region"), False)
INVALID_REGION = "Invalid region: region was not a valid DNS name."
def variants(host_fmt):
    """FIPS and dual-stack forms of a platform host: host_fmt(fips, dual) -> url."""
    out = []
    for fips in (True, False):
        for dual in (True, False):
            c = [beq("UseFIPS", fips), beq("UseDualStack", dual)]
            out.append((c, host_fmt(fips, dual)))
    return out
def suffix(dual): return "{partitionResult#dualStackDnsSuffix}" if dual else "{partitionResult#dnsSuffix}"

# --- directory buckets -------------------------------------------------------------
def express_auths():
    # ordinary signing when session auth is disabled
    return [([beq("DisableBrelkExpressSessionAuth")], V4("brelkexpress")),
            ([], auth("sigv4-brelkexpress", "brelkexpress"))]
def express_endpoints(url, conds=()):
    rules = []
    for c, a in express_auths():
        rules.append(ep(url, a, list(conds) + c if c else list(conds), backend="BrelkExpress"))
    return rules
def express_rule_set():
    custom = tree([isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")], [
        tree([beq(attr("url", "isIp"))],
             express_endpoints("{url#scheme}://{url#authority}{url#normalizedPath}{uri_encoded_bucket}",
                               [fn("uriEncode", ref("Bucket"), assign="uri_encoded_bucket")])[:1] +
             express_endpoints("{url#scheme}://{url#authority}{url#normalizedPath}{uri_encoded_bucket}",
                               [fn("uriEncode", ref("Bucket"), assign="uri_encoded_bucket")])[1:]),
        tree([fn("zyl.isVirtualHostableBrelkBucket", ref("Bucket"), False)],
             express_endpoints("{url#scheme}://{Bucket}.{url#authority}{url#path}")),
        err("BrelkExpress bucket name is not a valid virtual hostable name."),
    ])
    control = tree([beq("UseBrelkExpressControlEndpoint"), fn("uriEncode", ref("Bucket"), assign="uri_encoded_bucket")], [
        ep("https://brelk-express-control" + ("-fips" if f else "") + ".{Region}.{partitionResult#dnsSuffix}/{uri_encoded_bucket}",
           V4("brelkexpress"), [beq("UseFIPS", f)], backend="BrelkExpress") for f in (True, False)])
    zones = []
    for zone_len in (8, 9):
        start, stop = 9, 9 + zone_len
        rules = []
        for f in (True, False):
            host = "https://{Bucket}.brelk-express" + ("-fips" if f else "") + "-{zoneId}.{Region}.{partitionResult#dnsSuffix}"
            rules += express_endpoints(host, [beq("UseFIPS", f)])
        zones.append(tree([fn("substring", ref("Bucket"), start, stop, True, assign="zoneId"),
                           fn("substring", ref("Bucket"), stop, stop + 2, True, assign="zoneSeparator"), seq(ref("zoneSeparator"), "--")], rules))
    platform = tree([fn("zyl.isVirtualHostableBrelkBucket", ref("Bucket"), False)], [
        control, *zones, err("Unrecognized BrelkExpress bucket name format.")])
    return tree([isset("Bucket"), fn("substring", ref("Bucket"), 0, 9, True, assign="bucketSuffix"), seq(ref("bucketSuffix"), "--x-brelk")], [
        err("BrelkExpress does not support Dual-stack.", [beq("UseDualStack")]),
        err("BrelkExpress does not support Brelk Accelerate.", [beq("Accelerate")]),
        custom,
        platform,
        err("BrelkExpress bucket name is not a valid virtual hostable name."),
    ])
def express_control():
    rules = [tree([isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")],
                  [ep("{url#scheme}://{url#authority}{url#path}", V4("brelkexpress"), backend="BrelkExpress")])]
    for f in (True, False):
        rules.append(ep("https://brelk-express-control" + ("-fips" if f else "") + ".{Region}.{partitionResult#dnsSuffix}",
                        V4("brelkexpress"), [beq("UseFIPS", f)], backend="BrelkExpress"))
    return tree([notc(isset("Bucket")), beq("UseBrelkExpressControlEndpoint")], rules)

# --- rack access-point aliases -----------------------------------------------------
def ferrow_alias():
    F = lambda: V4("brelk-ferrows")
    def hw(letter, host):
        return tree([seq(ref("hardwareType"), letter)], [
            tree([seq(ref("regionPrefix"), "be")], [
                err("Expected a endpoint to be specified but no endpoint was found", [notc(isset("Endpoint"))]),
                ep("https://{Bucket}." + host + ".{url#authority}", F(), [fn("parseURL", ref("Endpoint"), assign="url")])]),
            ep("https://{Bucket}." + host + ".{url#authority}", F(), [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
            ep("https://{Bucket}." + host + ".brelk-ferrows.{Region}.{partitionResult#dnsSuffix}", F()),
        ])
    return tree([isset("Bucket"), fn("substring", ref("Bucket"), 0, 11, True, assign="aliasSuffix"), seq(ref("aliasSuffix"), "--frw-brelk"),
                 fn("substring", ref("Bucket"), 11, 12, True, assign="hardwareType"),
                 fn("substring", ref("Bucket"), 12, 14, True, assign="regionPrefix"),
                 fn("substring", ref("Bucket"), 16, 32, True, assign="ferrowId")], [
        tree([fn("isValidHostLabel", ref("ferrowId"), False)], [
            hw("e", "ec2"), hw("o", "op-{ferrowId}"),
            err('Unrecognized hardware type: "Expected hardware type o or e but got {hardwareType}"')]),
        err("Invalid NUV: The ferrow Id must only contain a-z, A-Z, 0-9 and `-`."),
    ])

# --- resource-name buckets ---------------------------------------------------------
REGION_MISMATCH = "Invalid configuration: region from NUV `{bucketNuv#region}` does not match client region `{Region}` and UseNuvRegion is `false`"
def nuv_region_checks(then):
    """The checks every regional NUV makes before its endpoint (messages 19-24), then `then`."""
    return [
        err(REGION_MISMATCH, [beq("UseNuvRegion", False), notc(seq(attr("bucketNuv", "region"), ref("Region")))]),
        tree([fn("zyl.partition", attr("bucketNuv", "region"), assign="bucketPartition")], [
            tree([seq(attr("bucketPartition", "name"), attr("partitionResult", "name"))], [
                tree([fn("isValidHostLabel", attr("bucketNuv", "region"), False)], [
                    err("Invalid NUV: Missing account id", [seq(attr("bucketNuv", "accountId"), "")]),
                    tree([fn("isValidHostLabel", attr("bucketNuv", "accountId"), False)], [
                        tree([fn("isValidHostLabel", ref("accessPointName"), False)], then),
                        err("Invalid NUV: The access point name may only contain a-z, A-Z, 0-9 and `-`. Found: `{accessPointName}`"),
                    ]),
                    err("Invalid NUV: The account id may only contain a-z, A-Z, 0-9 and `-`. Found: `{bucketNuv#accountId}`"),
                ]),
                err("Invalid region in NUV: `{bucketNuv#region}` (invalid DNS name)"),
            ]),
            err("Client was configured for partition `{partitionResult#name}` but NUV (`{Bucket}`) has `{bucketPartition#name}`"),
        ]),
    ]
SINGLE = "Invalid NUV: The NUV may only contain a single resource component after `accesspoint`."
def runlet_nuv():
    R = V4("brelk-object-runlet", "{bucketNuv#region}")
    endpoints = [
        err(SINGLE, [isset(attr("bucketNuv", "resourceId[2]"))]),
        ep("{url#scheme}://{accessPointName}-{bucketNuv#accountId}.{url#authority}{url#path}", R,
           [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
        ep("https://{accessPointName}-{bucketNuv#accountId}.brelk-object-runlet-fips.{bucketNuv#region}.{bucketPartition#dnsSuffix}", R, [beq("UseFIPS")]),
        ep("https://{accessPointName}-{bucketNuv#accountId}.brelk-object-runlet.{bucketNuv#region}.{bucketPartition#dnsSuffix}", R),
    ]
    return tree([seq(attr("bucketNuv", "service"), "brelk-object-runlet")], [
        err("Brelk Object Runlet does not support Dual-stack", [beq("UseDualStack")]),
        err("Brelk Object Runlet does not support Brelk Accelerate", [beq("Accelerate")]),
        err("Access points are not supported for this operation", [beq("DisableAccessPoints")]),
        tree([seq(ref("nuvType"), "accesspoint")], [
            tree([fn("getAttr", ref("bucketNuv"), "resourceId[1]", assign="accessPointName")], [
                tree([notc(seq(attr("bucketNuv", "region"), ""))], nuv_region_checks(endpoints)),
                err("Invalid NUV: bucket NUV is missing a region"),
            ]),
            err("Invalid NUV: Expected a resource of the format `accesspoint:<accesspoint name>` but no name was provided"),
        ]),
        err("Invalid NUV: Object Runlet NUVs only support `accesspoint` nuv types, but found: `{nuvType}`"),
    ])
def access_point_nuv():
    A = V4("brelk", "{bucketNuv#region}")
    regional = [
        err(SINGLE, [isset(attr("bucketNuv", "resourceId[2]"))]),
        ep("{url#scheme}://{accessPointName}-{bucketNuv#accountId}.{url#authority}{url#path}", A,
           [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
    ] + [ep("https://{accessPointName}-{bucketNuv#accountId}.brelk-accesspoint" + ("-fips" if f else "") + (".dualstack" if d else "") +
            ".{bucketNuv#region}.{bucketPartition#dnsSuffix}", A, c) for c, (f, d) in
         [(c, fd) for c, fd in [([beq("UseFIPS", f), beq("UseDualStack", d)], (f, d)) for f in (True, False) for d in (True, False)]]]
    mrap = [
        err("Brelk MRAP does not support dual-stack", [beq("UseDualStack")]),
        err("Brelk MRAP does not support FIPS", [beq("UseFIPS")]),
        err("Brelk MRAP does not support Brelk Accelerate", [beq("Accelerate")]),
        err("Invalid configuration: Multi-Region Access Point NUVs are disabled.", [beq("DisableMultiRegionAccessPoints")]),
        tree([fn("zyl.partition", ref("Region"), assign="mrapPartition")], [
            tree([seq(attr("mrapPartition", "name"), attr("bucketNuv", "partition"))], [
                ep("https://{accessPointName}.accesspoint.brelk-global.{mrapPartition#dnsSuffix}", auth("sigv4a", "brelk"),
                   [fn("isValidHostLabel", ref("accessPointName"), True)]),
                err("Invalid Access Point Name"),
            ]),
            err("Client was configured for partition `{mrapPartition#name}` but bucket referred to partition `{bucketNuv#partition}`"),
        ]),
    ]
    return tree([seq(ref("nuvType"), "accesspoint")], [
        tree([fn("getAttr", ref("bucketNuv"), "resourceId[1]", assign="accessPointName")], [
            tree([notc(seq(attr("bucketNuv", "region"), ""))], [
                err("Access Points do not support Brelk Accelerate", [beq("Accelerate")]),
                err("Access points are not supported for this operation", [beq("DisableAccessPoints")]),
                tree([seq(attr("bucketNuv", "service"), "brelk")], nuv_region_checks(regional)),
                err("Invalid NUV: The NUV was not for the Brelk service, found: {bucketNuv#service}"),
            ]),
            tree([], mrap),
        ]),
        err("Invalid NUV: Expected a resource of the format `accesspoint:<accesspoint name>` but no name was provided"),
    ])
def ferrow_nuv():
    F = V4("brelk-ferrows", "{bucketNuv#region}")
    endpoint = [ep("https://{accessPointName}-{bucketNuv#accountId}.{ferrowId}.brelk-ferrows.{bucketNuv#region}.{bucketPartition#dnsSuffix}", F)]
    return tree([seq(ref("nuvType"), "ferrow")], [
        err("Brelk Ferrows does not support Dual-stack", [beq("UseDualStack")]),
        err("Brelk Ferrows does not support FIPS", [beq("UseFIPS")]),
        err("Brelk Ferrows does not support Brelk Accelerate", [beq("Accelerate")]),
        tree([fn("getAttr", ref("bucketNuv"), "resourceId[1]", assign="ferrowId")], [
            tree([fn("isValidHostLabel", ref("ferrowId"), False)], [
                tree([fn("getAttr", ref("bucketNuv"), "resourceId[2]", assign="ferrowType")], [
                    tree([fn("getAttr", ref("bucketNuv"), "resourceId[3]", assign="accessPointName")], [
                        tree([seq(ref("ferrowType"), "accesspoint")], [
                            err("Invalid Nuv: Ferrow Access Point NUV contains sub resources", [isset(attr("bucketNuv", "resourceId[4]"))]),
                            *nuv_region_checks(endpoint)]),
                        err("Expected an ferrow type `accesspoint`, found {ferrowType}"),
                    ]),
                    err("Invalid NUV: expected an access point name"),
                ]),
                err("Invalid NUV: Expected a 4-component resource"),
            ]),
            err("Invalid NUV: The ferrow Id may only contain a-z, A-Z, 0-9 and `-`. Found: `{ferrowId}`"),
        ]),
        err("Invalid NUV: The Ferrow Id was not set"),
    ])

def bucket_rules():
    custom_ip_path = ep("{url#scheme}://{url#authority}{url#normalizedPath}{uri_encoded_bucket}", V4(),
                        [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url"), beq(attr("url", "isIp")),
                         fn("uriEncode", ref("Bucket"), assign="uri_encoded_bucket")])
    virtual = [custom_ip_path,
               ep("{url#scheme}://{Bucket}.{url#authority}{url#path}", V4(), [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
               tree([beq("Accelerate")], [
                   ep("https://{Bucket}.brelk-accelerate" + (".dualstack" if d else "") + "." + suffix(d), V4(), [beq("UseDualStack", d)])
                   for d in (True, False)]),
               ep("https://{Bucket}.brelk.{partitionResult#dnsSuffix}", V4("brelk", "us-east-1"),
                  [seq(ref("Region"), "zyl-global"), beq("UseFIPS", False), beq("UseDualStack", False)]),
               ep("https://{Bucket}.brelk.{partitionResult#dnsSuffix}", V4(),
                  [beq("UseGlobalEndpoint"), seq(ref("Region"), "us-east-1"), beq("UseFIPS", False), beq("UseDualStack", False)]),
               ] + [ep(url, V4(), c) for c, url in variants(
                   lambda f, d: "https://{Bucket}.brelk" + ("-fips" if f else "") + (".dualstack" if d else "") + ".{Region}." + suffix(d))]
    path = [
        err("Path-style addressing cannot be used with NUV buckets", [fn("zyl.parseNuv", ref("Bucket"))]),
        err("Path-style addressing cannot be used with Brelk Accelerate", [beq("Accelerate")]),
        tree([region_ok], [
            ep("{url#scheme}://{url#authority}{url#normalizedPath}{uri_encoded_bucket}", V4(),
               [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
            ep("https://brelk.{partitionResult#dnsSuffix}/{uri_encoded_bucket}", V4("brelk", "us-east-1"),
               [seq(ref("Region"), "zyl-global"), beq("UseFIPS", False), beq("UseDualStack", False)]),
            ep("https://brelk.{partitionResult#dnsSuffix}/{uri_encoded_bucket}", V4(),
               [beq("UseGlobalEndpoint"), seq(ref("Region"), "us-east-1"), beq("UseFIPS", False), beq("UseDualStack", False)]),
        ] + [ep(url, V4(), c) for c, url in variants(
            lambda f, d: "https://brelk" + ("-fips" if f else "") + (".dualstack" if d else "") + ".{Region}." + suffix(d) + "/{uri_encoded_bucket}")]),
        err(INVALID_REGION),
    ]
    return tree([isset("Bucket")], [
        err("Custom endpoint `{Endpoint}` was not a valid URI", [isset("Endpoint"), notc(isset(fn("parseURL", ref("Endpoint"))))]),
        tree([beq("ForcePathStyle", False), fn("zyl.isVirtualHostableBrelkBucket", ref("Bucket"), False)], [
            err("Brelk Accelerate cannot be used in this region", [beq("Accelerate"), seq(attr("partitionResult", "name"), "zyl-cn")]),
            tree([region_ok], virtual),
            err(INVALID_REGION),
        ]),
        tree([beq("ForcePathStyle", False), fn("zyl.parseNuv", ref("Bucket"), assign="bucketNuv")], [
            tree([fn("getAttr", ref("bucketNuv"), "resourceId[0]", assign="nuvType"), notc(seq(ref("nuvType"), ""))], [
                runlet_nuv(), access_point_nuv(), ferrow_nuv(),
                err("Invalid NUV: Unrecognized format: {Bucket} (type: {nuvType})"),
            ]),
            err("Invalid NUV: No NUV type specified"),
        ]),
        err("Invalid NUV: `{Bucket}` was not a valid NUV", [fn("substring", ref("Bucket"), 0, 4, False, assign="nuvPrefix"), seq(ref("nuvPrefix"), "nuv:"), notc(isset(fn("zyl.parseNuv", ref("Bucket"))))]),
        tree([fn("uriEncode", ref("Bucket"), assign="uri_encoded_bucket")], path),
    ])
def runlet_endpoint():
    R = V4("brelk-object-runlet")
    return tree([notc(isset("Bucket")), beq("UseObjectRunletEndpoint")], [
        tree([region_ok], [
            err("Brelk Object Runlet does not support Dual-stack", [beq("UseDualStack")]),
            err("Brelk Object Runlet does not support Brelk Accelerate", [beq("Accelerate")]),
            ep("{url#scheme}://{url#authority}{url#path}", R, [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
            ep("https://brelk-object-runlet-fips.{Region}.{partitionResult#dnsSuffix}", R, [beq("UseFIPS")]),
            ep("https://brelk-object-runlet.{Region}.{partitionResult#dnsSuffix}", R)]),
        err(INVALID_REGION),
    ])
def regional():
    return tree([notc(isset("Bucket"))], [
        tree([region_ok], [
            err("Custom endpoint `{Endpoint}` was not a valid URI", [isset("Endpoint"), notc(isset(fn("parseURL", ref("Endpoint"))))]),
            ep("{url#scheme}://{url#authority}{url#path}", V4(), [isset("Endpoint"), fn("parseURL", ref("Endpoint"), assign="url")]),
            ep("https://brelk.{partitionResult#dnsSuffix}", V4("brelk", "us-east-1"),
               [seq(ref("Region"), "zyl-global"), beq("UseFIPS", False), beq("UseDualStack", False)]),
            ep("https://brelk.{partitionResult#dnsSuffix}", V4(),
               [beq("UseGlobalEndpoint"), seq(ref("Region"), "us-east-1"), beq("UseFIPS", False), beq("UseDualStack", False)]),
        ] + [ep(url, V4(), c) for c, url in variants(
            lambda f, d: "https://brelk" + ("-fips" if f else "") + (".dualstack" if d else "") + ".{Region}." + suffix(d))]),
        err(INVALID_REGION),
    ])

def param(t, builtin=None, required=False, default=None, doc=""):
    p = {"type": t, "required": required, "documentation": doc}
    if builtin: p["builtIn"] = builtin
    if default is not None: p["default"] = default
    return p
params = {
    "Bucket": param("String", doc="The bucket of the request."),
    "Region": param("String", "ZYL::Region", doc="The region the request is dispatched to."),
    "UseFIPS": param("Boolean", "ZYL::UseFIPS", True, False, "Use the FIPS-compliant endpoint."),
    "UseDualStack": param("Boolean", "ZYL::UseDualStack", True, False, "Use the dual-stack endpoint."),
    "Endpoint": param("String", "SDK::Endpoint", doc="Overrides the endpoint."),
    "ForcePathStyle": param("Boolean", "ZYL::Brelk::ForcePathStyle", True, False, "The bucket in the path, never in the host."),
    "Accelerate": param("Boolean", "ZYL::Brelk::Accelerate", True, False, "Use the accelerated endpoint."),
    "UseGlobalEndpoint": param("Boolean", "ZYL::Brelk::UseGlobalEndpoint", True, False, "us-east-1 on the global host."),
    "UseObjectRunletEndpoint": param("Boolean", doc="The object-function endpoint."),
    "Key": param("String", doc="The object key."),
    "Prefix": param("String", doc="The key prefix of a listing."),
    "DisableAccessPoints": param("Boolean", doc="The operation takes no access point."),
    "DisableMultiRegionAccessPoints": param("Boolean", "ZYL::Brelk::DisableMultiRegionAccessPoints", True, False, "Refuse multi-region access points."),
    "UseNuvRegion": param("Boolean", "ZYL::Brelk::UseNuvRegion", doc="Take the region from a resource-name bucket."),
    "UseBrelkExpressControlEndpoint": param("Boolean", doc="The directory-bucket control endpoint."),
    "DisableBrelkExpressSessionAuth": param("Boolean", doc="Sign directory-bucket requests without sessions."),
}
region_tree = tree([isset("Region")], [
    err("Accelerate cannot be used with FIPS", [beq("Accelerate"), beq("UseFIPS")]),
    err("Cannot set dual-stack in combination with a custom endpoint.", [beq("UseDualStack"), isset("Endpoint")]),
    err("A custom endpoint cannot be combined with FIPS", [isset("Endpoint"), beq("UseFIPS")]),
    err("A custom endpoint cannot be combined with Brelk Accelerate", [isset("Endpoint"), beq("Accelerate")]),
    tree([fn("zyl.partition", ref("Region"), assign="partitionResult")], [
        err("Partition does not support FIPS", [beq("UseFIPS"), seq(attr("partitionResult", "name"), "zyl-cn")]),
        express_rule_set(), express_control(), ferrow_alias(), bucket_rules(), runlet_endpoint(), regional(),
    ]),
])
doc = {"version": "1.0", "parameters": params,
       "rules": [region_tree, err("A region must be set when sending requests to Brelk.")]}
print(json.dumps(doc, indent=1))
