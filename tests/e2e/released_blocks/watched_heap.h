#pragma once
// Global operator new and delete of this test program: while watching, every block released is
// searched for the watched texts before it goes back, and a block that holds one is recorded when
// the releasing call comes through the named library (the blocks other code frees, the local
// service's own copies among them, are not its fault).

#include <string>
#include <vector>

namespace quarlo::testing {

// Starts watching for `texts` in the blocks that `library` (a part of its file name) releases.
// Texts watched before stay watched (releasing threads may still be reading them), so a findings
// index counts every text of the process in order; the library is the same on every call.
void WatchReleasedBlocks(const std::vector<std::string>& texts, const std::string& library);

// The findings so far, taken: one entry each, the text's index and the releasing frames inside
// the library as "file+offset".
std::vector<std::string> TakeReleasedBlockFindings();

// Ends watching.
void StopWatchingReleasedBlocks();

}  // namespace quarlo::testing
