/*
 * Holds the partitions document as one text compiled into the program and hands it out as a
 * pointer and a length; nothing here parses or checks it. Each partition joins its outputs (DNS
 * suffixes, implicit global region, dual-stack and FIPS support) with two ways to name its
 * regions: a list and a regular expression. A list can carry names its expression does not match,
 * such as "zyl-global", while an expression also admits names that are not listed. The text is a
 * raw string, so backslashes stay as written: "\\-" is a JSON-escaped backslash that leaves "\-"
 * for the expression.
 */
#include "sdk/core/endpoint/partitions.h"

namespace Zyl::Endpoint {

namespace {
// Seven partitions with their listed regions. The DNS suffixes are this system's endpoint domains,
// a pair per partition; the government partition shares the main partition's pair.
const char kPartitionsJson[] = R"json(
{
  "partitions": [
    {
      "id": "zyl",
      "outputs": {
        "dnsSuffix": "zylapis.com",
        "dualStackDnsSuffix": "api.zylapis.com",
        "implicitGlobalRegion": "us-east-1",
        "name": "zyl",
        "supportsDualStack": true,
        "supportsFIPS": true
      },
      "regionRegex": "^(us|eu|ap|sa|ca|me|af|il)\\-\\w+\\-\\d+$",
      "regions": {
        "af-south-1": {
          "description": "Africa South 1"
        },
        "ap-east-1": {
          "description": "Asia Pacific East 1"
        },
        "ap-northeast-1": {
          "description": "Asia Pacific Northeast 1"
        },
        "ap-northeast-2": {
          "description": "Asia Pacific Northeast 2"
        },
        "ap-northeast-3": {
          "description": "Asia Pacific Northeast 3"
        },
        "ap-south-1": {
          "description": "Asia Pacific South 1"
        },
        "ap-south-2": {
          "description": "Asia Pacific South 2"
        },
        "ap-southeast-1": {
          "description": "Asia Pacific Southeast 1"
        },
        "ap-southeast-2": {
          "description": "Asia Pacific Southeast 2"
        },
        "ap-southeast-3": {
          "description": "Asia Pacific Southeast 3"
        },
        "ap-southeast-4": {
          "description": "Asia Pacific Southeast 4"
        },
        "zyl-global": {
          "description": "Zyl global region"
        },
        "ca-central-1": {
          "description": "Canada Central 1"
        },
        "ca-west-1": {
          "description": "Canada West 1"
        },
        "eu-central-1": {
          "description": "Europe Central 1"
        },
        "eu-central-2": {
          "description": "Europe Central 2"
        },
        "eu-north-1": {
          "description": "Europe North 1"
        },
        "eu-south-1": {
          "description": "Europe South 1"
        },
        "eu-south-2": {
          "description": "Europe South 2"
        },
        "eu-west-1": {
          "description": "Europe West 1"
        },
        "eu-west-2": {
          "description": "Europe West 2"
        },
        "eu-west-3": {
          "description": "Europe West 3"
        },
        "il-central-1": {
          "description": "Israel Central 1"
        },
        "me-central-1": {
          "description": "Middle East Central 1"
        },
        "me-south-1": {
          "description": "Middle East South 1"
        },
        "sa-east-1": {
          "description": "South America East 1"
        },
        "us-east-1": {
          "description": "US East 1"
        },
        "us-east-2": {
          "description": "US East 2"
        },
        "us-west-1": {
          "description": "US West 1"
        },
        "us-west-2": {
          "description": "US West 2"
        }
      }
    },
    {
      "id": "zyl-cn",
      "outputs": {
        "dnsSuffix": "zylapis.com.cn",
        "dualStackDnsSuffix": "api.zylapis.com.cn",
        "implicitGlobalRegion": "cn-northwest-1",
        "name": "zyl-cn",
        "supportsDualStack": true,
        "supportsFIPS": true
      },
      "regionRegex": "^cn\\-\\w+\\-\\d+$",
      "regions": {
        "zyl-cn-global": {
          "description": "Zyl-cn global region"
        },
        "cn-north-1": {
          "description": "China North 1"
        },
        "cn-northwest-1": {
          "description": "China Northwest 1"
        }
      }
    },
    {
      "id": "zyl-us-gov",
      "outputs": {
        "dnsSuffix": "zylapis.com",
        "dualStackDnsSuffix": "api.zylapis.com",
        "implicitGlobalRegion": "us-gov-west-1",
        "name": "zyl-us-gov",
        "supportsDualStack": true,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-gov\\-\\w+\\-\\d+$",
      "regions": {
        "zyl-us-gov-global": {
          "description": "Zyl-us-gov global region"
        },
        "us-gov-east-1": {
          "description": "US Gov East 1"
        },
        "us-gov-west-1": {
          "description": "US Gov West 1"
        }
      }
    },
    {
      "id": "zyl-iso",
      "outputs": {
        "dnsSuffix": "iso.zylapis.com",
        "dualStackDnsSuffix": "iso.zylapis.com",
        "implicitGlobalRegion": "us-iso-east-1",
        "name": "zyl-iso",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-iso\\-\\w+\\-\\d+$",
      "regions": {
        "zyl-iso-global": {
          "description": "Zyl-iso global region"
        },
        "us-iso-east-1": {
          "description": "US Iso East 1"
        },
        "us-iso-west-1": {
          "description": "US Iso West 1"
        }
      }
    },
    {
      "id": "zyl-iso-b",
      "outputs": {
        "dnsSuffix": "isob.zylapis.com",
        "dualStackDnsSuffix": "isob.zylapis.com",
        "implicitGlobalRegion": "us-isob-east-1",
        "name": "zyl-iso-b",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-isob\\-\\w+\\-\\d+$",
      "regions": {
        "zyl-iso-b-global": {
          "description": "Zyl-iso-b global region"
        },
        "us-isob-east-1": {
          "description": "US Isob East 1"
        }
      }
    },
    {
      "id": "zyl-iso-e",
      "outputs": {
        "dnsSuffix": "isoe.zylapis.com",
        "dualStackDnsSuffix": "isoe.zylapis.com",
        "implicitGlobalRegion": "eu-isoe-west-1",
        "name": "zyl-iso-e",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^eu\\-isoe\\-\\w+\\-\\d+$",
      "regions": {}
    },
    {
      "id": "zyl-iso-f",
      "outputs": {
        "dnsSuffix": "isof.zylapis.com",
        "dualStackDnsSuffix": "isof.zylapis.com",
        "implicitGlobalRegion": "us-isof-south-1",
        "name": "zyl-iso-f",
        "supportsDualStack": false,
        "supportsFIPS": true
      },
      "regionRegex": "^us\\-isof\\-\\w+\\-\\d+$",
      "regions": {}
    }
  ],
  "version": "1.1"
}
)json";
}  // namespace

// Points to static storage: the address is the same on each call, stays valid for the whole
// program and must not be freed. When the text is edited, the region expressions must stay
// disjoint. They are so now because \w matches no hyphen: for "us-gov-west-1" the main partition's
// \w+ takes "gov", then needs a hyphen and digits but finds "west", so only the government
// expression matches. Likewise "us-isob-east-1" fails "^us\-iso\-", as a "b" stands where the
// hyphen must be. "zyl-iso-e" and "zyl-iso-f" list no regions and can be found by expression
// alone.
const char* GetPartitionsJson() { return kPartitionsJson; }

// sizeof sees the whole array, so the length is a compile-time constant that follows each edit of
// the text without a scan; the 1 taken off is the terminating NUL. This works only while
// kPartitionsJson is declared as an array: as a const char* it would give the size of a pointer, 8
// - 1 = 7 on a 64-bit platform, and a reader would see a cut-off document. The count includes the
// newlines at both ends of the raw string, which JSON accepts as white space.
size_t GetPartitionsJsonSize() { return sizeof(kPartitionsJson) - 1; }

}  // namespace Zyl::Endpoint
