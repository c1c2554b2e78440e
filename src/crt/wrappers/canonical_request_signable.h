#pragma once
// A signable whose only content is a finished canonical request, so a signature can be computed
// over a canonical request built elsewhere: it answers the "canonical-request" property, has no
// property lists and no payload.

#include <zyl/common/byte_buf.h>

struct zyl_allocator;
struct zyl_signable;

namespace Zyl {
namespace Crt {
namespace Auth {

// A copy of the text is kept; destroy the signable with zyl_signable_destroy.
zyl_signable* NewCanonicalRequestSignable(zyl_allocator* allocator,
                                          zyl_byte_cursor canonicalRequest);

}  // namespace Auth
}  // namespace Crt
}  // namespace Zyl
