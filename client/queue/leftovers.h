// What stations killed half-way through a submission leave in the user's directory: hidden
// temporary files of the atomic replace (a document copy's ".FDn.CPY.~XXXXXX" among them),
// and empty job files that reserved a number (with the copy made for them). Live stations
// hold locks on theirs, so only abandoned ones go. (A submission that fails or is
// interrupted removes its own files itself; this sweep takes what a kill left.)
#pragma once

#include <string>
#include <string_view>

namespace norvo {

// True for a job file name as the client makes it: "FD" + n + ".TX", n from 0 to 49999 in
// decimal without leading zeros, in any case. `number` (when given) receives n.
bool IsJobFileName(std::string_view name, std::string* number = nullptr);

// Removes, in `UserDir`, the temporaries and reserved job files (and their copies) that no
// station holds and that are older than the file services' abandonment age. Returns how many
// files went.
int SweepAbandonedJobs();

}  // namespace norvo
