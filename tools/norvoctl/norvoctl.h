// norvoctl: the fax service from scripts and the shell. One verb per run (send, list, show,
// withdraw, resend, delete, purge, phonebook export / import), on the client's own routines
// of the queue, the job files, the phone books and the send submission, with the client's
// files and environment (NORVOUSR, NORVODRIVES, NORVOCP) and settings. docs/norvoctl.1
// describes the verbs and options.
//
// The toolkit runs with the batch back end (platform/forms/batch.h): the routines' message
// boxes become lines on standard error, and their waits in the wait box take their time on
// the clock (or are skipped with --no-wait, so the retries end at once).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace norvoctl {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;     // unknown verb or option, a missing argument
inline constexpr int kExitRefused = 2;   // lock conflict, queue full, sharing conflict
inline constexpr int kExitFile = 3;      // a file that cannot be read, written or deleted
inline constexpr int kExitBadInput = 4;  // a refused field of a send, a rejected import line

// Runs one command line (without the program name): output to `out`, messages to `err`.
// Returns the exit code. Reads the environment through the file services, so a test may
// set a fake one. `clockSpeed`: the toolkit's clock runs this many times faster than real
// time (a test's, whose ten-second waits then pass sooner); 1 for a user's run.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        int clockSpeed = 1);

}  // namespace norvoctl
