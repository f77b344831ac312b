// norvoctl's verbs on the client's routines.
#include "tools/norvoctl/norvoctl.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/phonebook/phonebook.h"
#include "client/queue/formats.h"
#include "client/queue/queue.h"
#include "client/send/send.h"
#include "client/settings/settings.h"
#include "client/shell/startup.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "client/views/views.h"
#include "platform/dosfs/codepage.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/batch.h"
#include "platform/forms/forms.h"
#include "tools/norvoctl/bookfile.h"

namespace norvoctl {

namespace {

using norvo::SendChoices;

// ---- Texts for the help of each verb ---------------------------------------------------------

constexpr const char* kMainHelp =
    "Usage: norvoctl [--no-wait] VERB [OPTIONS] [ARGUMENTS]\n"
    "\n"
    "The Norvo fax service from scripts and the shell, on the client's files\n"
    "(NORVOUSR, NORVODRIVES, NORVOCP) and settings.\n"
    "\n"
    "Verbs:\n"
    "  send DOCUMENT        queue DOCUMENT for each recipient, print each job's path\n"
    "  list                 one row per job of the queue\n"
    "  show JOB             the job file's fields and status lines\n"
    "  withdraw JOB         withdraw a job still waiting to be sent\n"
    "  resend JOB           send a job of the history again\n"
    "  delete JOB           delete a job of the history with its own files\n"
    "  purge --yes          empty the history\n"
    "  phonebook export     write a phone book as CSV or vCard to standard output\n"
    "  phonebook import     read CSV or vCard into a phone book\n"
    "\n"
    "--no-wait (with any verb): fail at once instead of waiting while the fax server or\n"
    "another station holds the queue.\n"
    "\"norvoctl VERB --help\" describes a verb.\n"
    "\n"
    "Exit codes: 0 done; 1 usage; 2 refused by the protocol (lock conflict, queue full,\n"
    "sharing conflict after the retries); 3 a file error; 4 bad input (a refused field of a\n"
    "send, a rejected line of an import).\n";

// Shared by the help of send and resend, which take the same options through SendOptions. An
// option added there needs its line here.
constexpr const char* kSendOptionsHelp =
    "  --to NUMBER | --to \"NAME <NUMBER>\"   a recipient (repeatable)\n"
    "  --entry NAME          a phone book entry by its name or nickname (repeatable)\n"
    "  --book BOOK           the phone book of --entry (default: the settings' book)\n"
    "  --at hh:mm | ASAP     when to send (default ASAP)\n"
    "  --confirm none|always|failure|success   (default: the settings)\n"
    "  --ref TEXT            the reference\n"
    "  --fine | --standard   resolution (default: the settings)\n"
    "  --cover | --no-cover | --cover-only   cover page (default: the settings)\n"
    "  --comment TEXT        a cover page comment line of up to 60 characters (up to 7)\n"
    "  --no-wait             fail at once while the queue is held\n";

const std::map<std::string, std::string, std::less<>>& VerbHelp() {
  static const std::map<std::string, std::string, std::less<>> help = {
      {"send", std::string("Usage: norvoctl send DOCUMENT [OPTIONS]\n"
                           "Queues one job per recipient, as the Send form does, and prints each\n"
                           "job's path on its own line. Nothing is queued when a recipient or a\n"
                           "choice is refused. DOCUMENT may be left out with --cover-only.\n\n") +
                   kSendOptionsHelp},
      {"list", "Usage: norvoctl list [--queued | --history] [--format text|tsv|json]\n"
               "One row per job: job path, type and status letters, status text, recipient,\n"
               "company, fax number, submitted, send after and processed times.\n"
               "  --queued      only the jobs waiting to be sent\n"
               "  --history     only the jobs of the history\n"
               "  --format F    text (default), tsv (with a header row) or json\n"
               "  --no-wait     fail at once while the queue is held\n"},
      {"show", "Usage: norvoctl show JOB\n"
               "Prints the queue entry and every line of the job file (its fields and the\n"
               "status lines of the fax server). JOB is the job file's path, or its name\n"
               "(FD123.TX) in the user's directory.\n"},
      {"withdraw", "Usage: norvoctl withdraw JOB\n"
                   "Withdraws a job waiting in the queue (its entry is marked deleted for the\n"
                   "fax server), as the queued faxes form does. Exits 0 only when it was\n"
                   "withdrawn; 2 when the fax server took the job meanwhile.\n"},
      {"resend", std::string("Usage: norvoctl resend JOB [OPTIONS]\n"
                             "Sends the document copy of a history job again, to the job's own\n"
                             "recipient unless --to or --entry is given; a job that had no\n"
                             "document is sent as a cover page only. Prints the new jobs' paths.\n\n") +
                     kSendOptionsHelp},
      {"delete", "Usage: norvoctl delete JOB\n"
                 "Deletes a history job: its job file, the document copy of the same number in\n"
                 "the user's directory, and its history entry.\n"},
      {"purge", "Usage: norvoctl purge --yes\n"
                "Empties the history of the queue (job files stay). Runs only with --yes.\n"},
      {"phonebook", "Usage: norvoctl phonebook export [BOOK] [--format csv|vcard]\n"
                    "       norvoctl phonebook import FILE [BOOK] [--merge | --replace]\n"
                    "                                 [--format csv|vcard]\n"
                    "Export writes the book (default: the settings' book) to standard output\n"
                    "in UTF-8. Import reads FILE (\"-\" for standard input), converts it to the\n"
                    "book's code page and adds its entries (--merge, the default) or makes\n"
                    "them the whole book (--replace). An import is all or nothing: every\n"
                    "rejected line or card is counted (the first 100 are named) and the book\n"
                    "is left unchanged. A book holds at most 32767 entries in 8 MiB.\n"
                    "CSV: RFC 4180 with the header Nickname,Name,Company,Fax,Other Information.\n"
                    "vCard: 3.0 with FN, NICKNAME, ORG, TEL;TYPE=FAX and NOTE.\n"},
  };
  return help;
}

// ---- The run's context: output, messages and the exit code ------------------------------------

struct Context {
  // The streams belong to Run's caller. Results go to `out` and messages to `err`, so a script can
  // capture the output without the diagnostics.
  std::ostream& out;
  std::ostream& err;
  bool wait = true;
  int failure = kExitOk;  // the first failure a routine reported
  // Keeps the notice about a held queue to one per run, however often the wait form is shown.
  bool waitAnnounced = false;
  // Set by Run for as long as its session lives, and null before that, hence the test in NoWait.
  forms::BatchSession* batch = nullptr;

  // --no-wait: the waits still to come (there are none before the options are read) fail
  // at once.
  void NoWait() {
    wait = false;
    // The session was created with waiting allowed, so it has to be told as well as the flag
    // above.
    if (batch) batch->SetWait(false);
  }

  void Note(int code) {
    // The first failure decides the exit code. When a lock conflict has noted kExitRefused, a
    // later kExitFile from a caller that only knows something failed does not replace it.
    if (failure == kExitOk) failure = code;
  }
  // A message of norvoctl's own (UTF-8).
  int Fail(int code, const std::string& utf8) {
    // Returns the code passed in, so a verb can write return ctx.Fail(...), and records it as well
    // for callers that end with Outcome.
    err << "norvoctl: " << utf8 << "\n";
    Note(code);
    return code;
  }
  // A message box of the client's routines (code page text).
  void Message(std::string_view cpText) {
    err << "norvoctl: " << dosfs::ToUtf8(cpText) << "\n";
    const std::string text(cpText);
    // A message box carries no error code, so its text decides. The lock conflict message and
    // texts beginning with "Too many files queued" mean refused, and other texts count as a file
    // error. Rewording those messages in the client changes the exit code here.
    if (text == norvo::kLockConflictMessage || text.rfind("Too many files queued", 0) == 0) {
      Note(kExitRefused);
    } else {
      Note(kExitFile);
    }
  }
};

// ---- Arguments ----------------------------------------------------------------------------

// A UTF-8 text in the code page; empty when the code page lacks one of its characters.
// Converted in pieces (cut between characters), so a text of any length costs its own size
// and one piece more.
std::optional<std::string> ToCodePage(std::string_view utf8) {
  constexpr std::size_t kPiece = 16 * 1024;
  std::string cp;
  std::size_t at = 0;
  if (utf8.size() > kPiece) cp.reserve(utf8.size());  // never more bytes than in UTF-8
  while (at < utf8.size()) {
    std::size_t end = std::min(utf8.size(), at + kPiece);
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    const std::string_view piece = utf8.substr(at, end - at);
    std::string converted = dosfs::FromUtf8(piece);
    if (dosfs::ToUtf8(converted) != piece) return std::nullopt;
    if (cp.empty() && end == utf8.size()) return converted;
    cp += converted;
    at = end;
  }
  return cp;
}

std::string CodePageName() { return "code page " + std::to_string(dosfs::CodePage()); }

// A path as the client takes it: a host path under a drive of NORVODRIVES, or a DOS path.
std::optional<std::string> PathArgument(Context& ctx, const std::string& arg) {
  // A leading slash marks a host path, which is mapped to a drive. Anything else is taken as a DOS
  // path and just converted to the code page. When the result is empty the failure has been
  // reported and noted, so callers return Outcome.
  if (!arg.empty() && arg.front() == '/') {
    const std::string dos = dosfs::DosPathOfHost(arg);
    if (dos.empty()) {
      ctx.Fail(kExitFile, "no drive of NORVODRIVES holds " + arg);
      return std::nullopt;
    }
    return dos;
  }
  std::optional<std::string> cp = ToCodePage(arg);
  if (!cp) ctx.Fail(kExitBadInput, arg + ": a character that " + CodePageName() + " lacks");
  return cp;
}

struct Options {
  // The arguments that are not options, in the order given.
  std::vector<std::string> positional;
  bool help = false;
  // The error has already been reported, so callers return kExitUsage without another message.
  // They test it before `help`.
  bool bad = false;
};

// getopt_long over `args` (verb included as argv[0]); `handle` gets each option.
template <class F>
Options ParseOptions(Context& ctx, const std::string& verb, const std::vector<std::string>& args,
                     const std::vector<option>& longOptions, F handle) {
  Options o;
  std::vector<std::string> storage;
  // getopt_long skips argv[0], so the scan begins with the first real argument.
  storage.push_back("norvoctl " + verb);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `storage`, which must not grow or change after this
  // point.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<option> opts = longOptions;
  // Each verb gets --help and --no-wait here, so their letters h and W must not be used by a
  // verb's own options.
  opts.push_back({"help", no_argument, nullptr, 'h'});
  opts.push_back({"no-wait", no_argument, nullptr, 'W'});
  // getopt_long finds the end of the table by this all-zero entry.
  opts.push_back({nullptr, 0, nullptr, 0});
  optind = 0;  // a fresh scan (glibc), so Run can be called again
  // Silences getopt's own messages; the branch for '?' reports through Context instead, which also
  // records the exit code.
  opterr = 0;
  int index = 0;
  for (;;) {
    // The short option string is empty, so a verb takes long options only and something like -q
    // comes back as '?'.
    const int c = getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "", opts.data(),
                              &index);
    if (c == -1) break;
    if (c == 'h') {
      o.help = true;
    } else if (c == 'W') {
      // Applied during the scan, before the verb has touched the queue, so it covers each wait the
      // verb could run into.
      ctx.NoWait();
    } else if (c == '?' || c == ':') {
      // After an error optind has normally moved past the offending argument. With "--to" as the
      // last word and no value, optind - 1 is the index of "--to" itself. The range test guards
      // the lookup.
      const std::string bad = optind > 0 && optind <= static_cast<int>(storage.size())
                                  ? storage[static_cast<std::size_t>(optind - 1)]
                                  : "?";
      ctx.Fail(kExitUsage, verb + ": unknown option or missing value: " + bad +
                               " (norvoctl " + verb + " --help)");
      o.bad = true;
      return o;
    } else if (!handle(c, optarg ? std::string(optarg) : std::string())) {
      o.bad = true;
      return o;
    }
  }
  // glibc's getopt_long moves non-options behind the options as it scans, so "JOB --ref X" works
  // as well as "--ref X JOB". They must be read from argv, which was reordered, and not from
  // `storage`, which was not.
  for (int i = optind; i < static_cast<int>(argv.size() - 1); ++i) {
    o.positional.emplace_back(argv[static_cast<std::size_t>(i)]);
  }
  return o;
}

int Usage(Context& ctx, const std::string& verb, const std::string& why) {
  return ctx.Fail(kExitUsage, verb + ": " + why + " (norvoctl " + verb + " --help)");
}

int Help(Context& ctx, const std::string& verb) {
  // The result of find is used unchecked, so `verb` has to be a key of VerbHelp. Export and import
  // both pass "phonebook" for this reason.
  ctx.out << VerbHelp().find(verb)->second;
  return kExitOk;
}

// The exit code of a run whose routines may have reported failures.
int Outcome(const Context& ctx) { return ctx.failure; }

// ---- The queue ------------------------------------------------------------------------------

struct Entry {
  norvo::QueueLine line;  // as parsed (the path as the queue spells it)
};

// The queue's entries (blank lines left out); false when it could not be read (reported).
bool ReadQueue(std::vector<Entry>& entries) {
  entries.clear();
  const std::int16_t open = norvo::OpenQueue("INPUT");
  if (dosfs::IsNotFound(open)) {
    norvo::CloseQueue();
    return true;
  }
  if (open == 9999) return false;  // reported; the lock is not ours to release
  if (open != 0) {
    norvo::ShowFileError(norvo::QueueFilePath, open);
    norvo::CloseQueue();
    return false;
  }
  std::string line;
  while (norvo::ChannelReadLine(norvo::kQueueChannel, line)) {
    if (norvo::IsBlankQueueLine(line) || norvo::IsOverlongQueueLine(line)) continue;
    const std::string trimmed = norvo::TrimLeft(line);
    if (trimmed.empty()) continue;
    entries.push_back({norvo::ParseQueueLine(trimmed)});
  }
  // A read that fails part-way is no end of the queue: the entries after it are unknown.
  const std::int16_t failed = norvo::ChannelReadError(norvo::kQueueChannel);
  norvo::CloseQueue();
  if (failed != 0) {
    norvo::ShowFileError(norvo::QueueFilePath, failed);
    return false;
  }
  return true;
}

bool SamePath(const std::string& a, const std::string& b) {
  std::string fa, fb;
  // Both paths are expanded first, so different spellings of the same file compare equal. If
  // either cannot be expanded, the trimmed texts are compared as they stand. Letter case is
  // ignored both ways, as DOS does.
  if (dosfs::FullPath(a, fa) != 0 || dosfs::FullPath(b, fb) != 0) {
    return dosfs::EqualNoCase(norvo::Trim(a), norvo::Trim(b));
  }
  return dosfs::EqualNoCase(fa, fb);
}

// The queue entry of a JOB argument. A bare name is a job file in the user's directory.
std::optional<Entry> FindJob(Context& ctx, const std::string& arg, std::string_view kinds) {
  // `kinds` lists the accepted entry types: "Q" for waiting jobs, "H" for the history, "QH" for
  // both. An empty result has been reported and noted.
  std::optional<std::string> path = PathArgument(ctx, arg);
  if (!path) return std::nullopt;
  // The name is joined on without a separator, so UserDir has to end with one.
  if (path->find_first_of("\\/:") == std::string::npos) *path = norvo::UserDir + *path;
  std::vector<Entry> entries;
  if (!ReadQueue(entries)) {
    // ReadQueue has reported the cause. This code counts only if that report noted none, so a lock
    // conflict still exits as refused.
    ctx.Note(kExitFile);
    return std::nullopt;
  }
  for (const Entry& e : entries) {
    if (!SamePath(e.line.jobPath, *path)) continue;
    // The job exists but in the wrong part of the queue. Naming that part tells the user more than
    // "no such job" would.
    if (kinds.find(e.line.type) == std::string_view::npos) {
      ctx.Fail(kExitBadInput, arg + (e.line.type == 'Q' ? ": the job is still queued, not in "
                                                          "the history"
                                                        : ": the job is in the history, not "
                                                          "queued"));
      return std::nullopt;
    }
    return e;
  }
  ctx.Fail(kExitBadInput, arg + ": no such job in the queue " +
                              dosfs::ToUtf8(norvo::QueueFilePath));
  return std::nullopt;
}

// Reads a job file into the job fields; false when it cannot be opened (reported).
bool ReadJob(const std::string& path) {
  // The job fields are shared variables of the client. They are emptied first, so a file that
  // fails to open, or lacks a line, does not leave the values of the job read before it.
  norvo::ClearJobFields();
  const std::int16_t open = norvo::OpenJobFile("INPUT", norvo::kJobChannel, path);
  if (open != 0) {
    norvo::ShowFileError(path, open);
    return false;
  }
  norvo::ReadJobFile(norvo::kJobChannel);
  norvo::CloseChannel(norvo::kJobChannel);
  return true;
}

std::string StatusText(char type, char status) {
  // The same letter means different things by type: Q with D is a withdrawal the server has yet to
  // act on, H with D is a job deleted before it was sent.
  if (type == 'Q') return status == 'D' ? "Pending Deletion" : "Waiting";
  if (status == 'F') return "Failed to Queue";
  if (status == 'D') return "Deleted before sent";
  // The remaining history entries take their text from the job file. JobStatus is shared, so the
  // file of this very job must have been read just before the call.
  return norvo::JobStatus;
}

// ---- list -----------------------------------------------------------------------------------

int List(Context& ctx, const std::vector<std::string>& args) {
  // Both types are listed by default. Each of --queued and --history overwrites the choice, so the
  // last one given wins.
  std::string kinds = "QH";
  std::string format = "text";
  const Options o = ParseOptions(ctx, "list", args,
                                 {{"queued", no_argument, nullptr, 'q'},
                                  {"history", no_argument, nullptr, 'H'},
                                  {"format", required_argument, nullptr, 'f'}},
                                 [&](int c, const std::string& v) {
                                   if (c == 'q') kinds = "Q";
                                   if (c == 'H') kinds = "H";
                                   if (c == 'f') format = v;
                                   return true;
                                 });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "list");
  if (!o.positional.empty()) return Usage(ctx, "list", "no arguments are taken");
  if (format != "text" && format != "tsv" && format != "json") {
    return Usage(ctx, "list", "--format is text, tsv or json");
  }

  std::vector<Entry> entries;
  // A failed read must not exit with 0, so kExitFile stands in when no message has noted a code.
  if (!ReadQueue(entries)) return Outcome(ctx) ? Outcome(ctx) : kExitFile;
  static const std::array<const char*, 10> kColumns = {
      "job",       "type",  "status", "status_text", "recipient",
      "company",   "fax",   "submitted", "after",    "processed"};
  std::vector<std::array<std::string, 10>> rows;
  bool missing = false;
  for (const Entry& e : entries) {
    if (kinds.find(e.line.type) == std::string::npos) continue;
    norvo::ClearJobFields();
    // The job file supplies the recipient and the times; the queue line has just the path, type
    // and status used here.
    const std::int16_t open = norvo::OpenJobFile("INPUT", norvo::kJobChannel, e.line.jobPath);
    if (open != 0) {
      missing = true;
      // A job file that is simply gone is expected and passes silently, while other errors are
      // shown. Either way the entry gets no row.
      if (!dosfs::IsNotFound(open)) norvo::ShowFileError(e.line.jobPath, open);
      continue;
    }
    norvo::ReadJobFile(norvo::kJobChannel);
    norvo::CloseChannel(norvo::kJobChannel);
    // A history job that failed to queue or was deleted before sending shows that text in the
    // processed column in place of JobProcess.
    const std::string processed = e.line.type == 'H' && (e.line.status == 'F' || e.line.status == 'D')
                                      ? StatusText('H', e.line.status)
                                      : norvo::JobProcess;
    // The values are copied now because the next turn of the loop clears the shared job fields.
    // The order must match kColumns and kTitles.
    rows.push_back({e.line.jobPath, std::string(1, e.line.type), std::string(1, e.line.status),
                    StatusText(e.line.type, e.line.status), norvo::JobRecipName,
                    norvo::JobRecipComp, norvo::JobFax, norvo::JobSubmit, norvo::JobAfter,
                    processed});
  }
  // As the lists do: entries whose job file has gone are dropped from the queue.
  if (missing) norvo::PurgeMissingJobs();

  if (format == "json") {
    // The ordered variant keeps the keys in kColumns order; the plain json type would sort them by
    // name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& row : rows) {
      nlohmann::ordered_json item;
      for (std::size_t i = 0; i < kColumns.size(); ++i) item[kColumns[i]] = dosfs::ToUtf8(row[i]);
      list.push_back(std::move(item));
    }
    ctx.out << list.dump(2) << "\n";
  } else if (format == "tsv") {
    for (std::size_t i = 0; i < kColumns.size(); ++i) ctx.out << (i ? "\t" : "") << kColumns[i];
    ctx.out << "\n";
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        std::string cell = dosfs::ToUtf8(row[i]);
        // A tab inside a value would start an extra column, so it becomes a blank and each row
        // keeps its ten cells.
        std::replace(cell.begin(), cell.end(), '\t', ' ');
        ctx.out << (i ? "\t" : "") << cell;
      }
      ctx.out << "\n";
    }
  } else {
    // Columns as wide as their widest cell (code page bytes are one character each).
    std::array<std::size_t, 10> width{};
    static const std::array<const char*, 10> kTitles = {
        "JOB", "T", "S", "STATUS", "RECIPIENT", "COMPANY", "FAX", "SUBMITTED", "AFTER",
        "PROCESSED"};
    // The titles set the smallest widths, so an empty queue still prints an aligned heading.
    for (std::size_t i = 0; i < width.size(); ++i) width[i] = std::strlen(kTitles[i]);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    auto put = [&](const auto& cells) {
      std::string line;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        std::string cell = cells[i];
        // Each cell but the last is padded to its column's width plus a gap of two. If "Pending
        // Deletion" is the widest status, at 16 characters, that column takes 18.
        if (i + 1 < cells.size()) cell = norvo::FixWidth(cell, width[i] + 2);
        line += cell;
      }
      // Conversion to UTF-8 comes after the padding. An accented letter is one byte in the code
      // page but two or more in UTF-8, so padding converted text would shift the columns.
      ctx.out << dosfs::ToUtf8(norvo::TrimRight(line)) << "\n";
    };
    std::array<std::string, 10> titles;
    for (std::size_t i = 0; i < titles.size(); ++i) titles[i] = kTitles[i];
    put(titles);
    for (const auto& row : rows) put(row);
  }
  return Outcome(ctx);
}

// ---- show -----------------------------------------------------------------------------------

int Show(Context& ctx, const std::vector<std::string>& args) {
  const Options o = ParseOptions(ctx, "show", args, {}, [](int, const std::string&) { return true; });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "show");
  if (o.positional.size() != 1) return Usage(ctx, "show", "give one JOB");
  const std::optional<Entry> job = FindJob(ctx, o.positional[0], "QH");
  if (!job) return Outcome(ctx);
  if (!ReadJob(job->line.jobPath)) return Outcome(ctx);  // the fields, for the status text
  // ReadJob has read the file into fields and closed it, so it is opened a second time to get at
  // the raw lines.
  const std::int16_t open = norvo::OpenJobFile("INPUT", norvo::kJobChannel, job->line.jobPath);
  if (open != 0) {
    norvo::ShowFileError(job->line.jobPath, open);
    return Outcome(ctx);
  }
  // The lines are gathered and the channel closed before anything is printed, so slow output does
  // not keep the job file open.
  std::vector<std::string> lines;
  std::string line;
  while (norvo::ChannelReadLine(norvo::kJobChannel, line)) lines.push_back(line);
  norvo::CloseChannel(norvo::kJobChannel);
  ctx.out << "Job: " << dosfs::ToUtf8(job->line.jobPath) << "\n";
  ctx.out << "Queue: " << job->line.type << job->line.status << " "
          << StatusText(job->line.type, job->line.status) << "\n";
  for (const std::string& l : lines) ctx.out << dosfs::ToUtf8(l) << "\n";
  return Outcome(ctx);
}

// ---- withdraw, delete, purge ----------------------------------------------------------------

int Withdraw(Context& ctx, const std::vector<std::string>& args) {
  const Options o =
      ParseOptions(ctx, "withdraw", args, {}, [](int, const std::string&) { return true; });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "withdraw");
  if (o.positional.size() != 1) return Usage(ctx, "withdraw", "give one JOB");
  const std::optional<Entry> job = FindJob(ctx, o.positional[0], "Q");
  if (!job) return Outcome(ctx);
  const std::int16_t result = norvo::RemoveQueueEntry(job->line.jobPath, "Q");
  if (result == norvo::kEntryNotFound) {
    // The fax server took the job between the look-up and the rewrite.
    return ctx.Fail(kExitRefused, o.positional[0] + ": " + norvo::kNotWithdrawnMessage);
  }
  // Every other failure has been reported (and noted) by its message; nothing was withdrawn.
  if (result != 0) ctx.Note(result == 9999 ? kExitRefused : kExitFile);
  return Outcome(ctx);
}

void DeleteOrReport(Context& ctx, const std::string& path) {
  const std::int16_t err = norvo::DeleteJobFile(path);
  if (err == 0) return;
  // This code is the client's own and not a DOS error, so it gets a sentence instead of a number.
  if (err == norvo::kOutsideUserDir) {
    ctx.Message("Could not delete " + path + " - it is not in the user's directory");
  } else {
    ctx.Message("Could not delete " + path + " Error: " + norvo::NumberText(err));
  }
}

int Delete(Context& ctx, const std::vector<std::string>& args) {
  const Options o =
      ParseOptions(ctx, "delete", args, {}, [](int, const std::string&) { return true; });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "delete");
  if (o.positional.size() != 1) return Usage(ctx, "delete", "give one JOB");
  const std::optional<Entry> job = FindJob(ctx, o.positional[0], "H");
  if (!job) return Outcome(ctx);
  // Stays in code page form, since the client's file routines and Context::Message both take it
  // that way.
  const std::string path = job->line.jobPath;
  // As the history form deletes: only the job's own files, and never those of a fax that
  // still waits in the queue.
  const std::string refusal = norvo::JobDeletionRefusal(path);
  // A refusal keeps both files and makes the run exit with a failure code, yet the history entry
  // is still removed below.
  if (!refusal.empty()) {
    ctx.Message("Could not delete " + path + " - " + refusal);
  } else {
    DeleteOrReport(ctx, path);
    // The job's own copy: FDn.CPY of the same number. A job that never had one (a cover
    // page only) has nothing more to delete.
    const std::string copy = norvo::OwnCopyPath(path);
    // Only a copy that is known to be absent is passed over. If it exists but cannot be opened,
    // the deletion is tried all the same so that the error gets reported.
    if (!dosfs::IsNotFound(dosfs::TestOpen(copy))) DeleteOrReport(ctx, copy);
  }
  // Comes last and does not depend on the deletions: a file that could not be deleted is reported,
  // but the job leaves the history anyway.
  norvo::RemoveQueueEntry(path, "H");
  return Outcome(ctx);
}

int Purge(Context& ctx, const std::vector<std::string>& args) {
  bool yes = false;
  const Options o = ParseOptions(ctx, "purge", args, {{"yes", no_argument, nullptr, 'y'}},
                                 [&](int c, const std::string&) {
                                   if (c == 'y') yes = true;
                                   return true;
                                 });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "purge");
  if (!o.positional.empty()) return Usage(ctx, "purge", "no arguments are taken");
  // Checked before the queue is touched, so a forgotten --yes changes nothing and exits as a usage
  // error.
  if (!yes) return Usage(ctx, "purge", "the history is emptied only with --yes");
  norvo::PurgeHistory();
  return Outcome(ctx);
}

// ---- Phone books ----------------------------------------------------------------------------

// Fills the phone book form's list from `book`, as the form lists it (sorted): true when the
// whole book was read, or when it does not exist and need not; false when it cannot be read
// whole (reported).
bool LoadBook(Context& ctx, const std::string& book, bool mustExist) {
  norvo::PhoneBookPath = book;
  norvo::CallerMode = "PHONE";
  const int before = ctx.failure;
  const forms::FormRef form = forms::Form("PhoneBookForm");
  if (form.IsLoaded()) {
    norvo::FillPhoneLists();
  } else {
    form.Load();  // its Load fills the list
  }
  if (ctx.failure != before) return false;  // a message said why (a read error, too big)
  const int err = norvo::PhoneListError();
  if (err == 0 || (dosfs::IsNotFound(err) && !mustExist)) return true;
  ctx.Fail(kExitFile, "cannot open the phone book " + dosfs::ToUtf8(book) + " (error " +
                          std::to_string(err) + ")");
  return false;
}

// The records of the book LoadBook read, as the list holds them (empty ones among them):
// valid until the list changes.
const forms::TextRows& BookRows() { return forms::Ctl("PhoneBookForm", "PhoneList").Items(); }

// The five fields of a record as SplitPhoneRecord cuts and trims them, as views of it.
std::array<std::string_view, kFieldCount> FieldsOf(std::string_view record) {
  std::array<std::string_view, kFieldCount> f{};
  auto trim = [](std::string_view v) {
    while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
    while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
    return v;
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const std::size_t caret = record.find('^', start);
    if (caret == std::string_view::npos) {
      f[i] = trim(record.substr(start));
      break;
    }
    f[i] = trim(record.substr(start, caret - start));
    start = caret + 1;
  }
  return f;
}

// The longest record or line an import reads: the UTF-8 of the largest book, three bytes to a
// character at most, and room for the rest of a record.
constexpr std::size_t kLongestInput =
    3 * static_cast<std::size_t>(norvo::kMaxPhoneBookBytes) + 64 * 1024;

// Blocks of output and pieces of a field turned into UTF-8 at a time.
constexpr std::size_t kOutputBlock = 64 * 1024;
constexpr std::size_t kConvertPiece = 16 * 1024;

Contact ContactOf(const std::string& record) {
  // The client splits a record into its shared job fields, so each call overwrites the recipient
  // that ReadJob left there. Copy what is needed from a job before calling this.
  norvo::SplitPhoneRecord(record);
  // The order has to follow the Field enum, since callers index the result with kName, kFax and
  // the rest.
  return {norvo::JobNickname, norvo::JobRecipName, norvo::JobRecipComp, norvo::JobFax,
          norvo::JobRecipInfo};
}

// The format of a file by its name, else by its first text: "csv", "vcard", or empty while
// `text` is blank so far (more of the file decides).
std::string FormatOf(const std::string& file, std::string_view text, bool whole) {
  std::string lower = file;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.size() > 4 && (lower.ends_with(".vcf") || lower.ends_with(".vcard"))) return "vcard";
  if (lower.ends_with(".csv")) return "csv";
  const std::size_t start = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (start == std::string_view::npos) return whole ? "csv" : "";
  if (text.size() - start < 11 && !whole) return "";
  std::string head(text.substr(start, 11));
  for (char& ch : head) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return head == "BEGIN:VCARD" ? "vcard" : "csv";
}

// Reads a file through the file services ("-": standard input) a block at a time, handing
// each block to `feed`, which returns false to stop; false when it cannot be read (reported).
bool ReadPieces(Context& ctx, const std::string& arg,
                const std::function<bool(std::string_view)>& feed) {
  std::vector<char> buf(64 * 1024);
  if (arg == "-") {
    while (std::cin.read(buf.data(), static_cast<std::streamsize>(buf.size())) ||
           std::cin.gcount() > 0) {
      if (!feed(std::string_view(buf.data(), static_cast<std::size_t>(std::cin.gcount())))) break;
    }
    return true;
  }
  const std::optional<std::string> path = PathArgument(ctx, arg);
  if (!path) return false;
  dosfs::File f;
  int err = f.OpenBinary(*path, dosfs::Access::Read);
  if (err == 0) {
    for (;;) {
      std::size_t got = 0;
      err = f.Read(buf.data(), buf.size(), got);
      if (err != 0 || got == 0 || !feed(std::string_view(buf.data(), got))) break;
    }
    f.Close();
  }
  if (err != 0) {
    ctx.Fail(kExitFile, "cannot read " + arg + " (error " + std::to_string(err) + ")");
    return false;
  }
  return true;
}

int Export(Context& ctx, const std::vector<std::string>& args) {
  std::string format = "csv";
  const Options o = ParseOptions(ctx, "phonebook", args,
                                 {{"format", required_argument, nullptr, 'f'}},
                                 [&](int c, const std::string& v) {
                                   if (c == 'f') format = v;
                                   return true;
                                 });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "phonebook");
  if (o.positional.size() > 1) return Usage(ctx, "phonebook", "export takes at most one BOOK");
  if (format != "csv" && format != "vcard") {
    return Usage(ctx, "phonebook", "--format is csv or vcard");
  }
  std::string book = norvo::PhoneBookPath;
  if (!o.positional.empty()) {
    const std::optional<std::string> p = PathArgument(ctx, o.positional[0]);
    if (!p) return Outcome(ctx);
    book = *p;
  }
  if (!LoadBook(ctx, book, true)) return Outcome(ctx);
  // A field at a time, each in pieces turned into UTF-8, written out in blocks: the export
  // holds no more than a block of text beside the book, however long a record is.
  std::string block;
  auto flush = [&] {
    if (block.size() < kOutputBlock) return;
    ctx.out << block;
    block.clear();
  };
  auto pieces = [&](std::string_view cp, const auto& put) {
    for (std::size_t at = 0; at < cp.size(); at += kConvertPiece) {
      put(dosfs::ToUtf8(cp.substr(at, kConvertPiece)));
      flush();
    }
  };
  if (format == "csv") PutCsvHeader(block);
  for (std::string_view record : BookRows()) {
    if (record.empty()) continue;
    const std::array<std::string_view, kFieldCount> f = FieldsOf(record);
    if (format == "csv") {
      for (int i = 0; i < kFieldCount; ++i) {
        const std::string_view field = f[static_cast<std::size_t>(i)];
        const bool quoted = NeedsCsvQuotes(field);
        if (i > 0) block += ',';
        if (quoted) block += '"';
        pieces(field, [&](const std::string& u) { PutCsvPiece(block, u, quoted); });
        if (quoted) block += '"';
      }
      block += "\r\n";
    } else {
      FoldedLine line{block};
      auto property = [&](const char* name, std::string_view value, bool escaped,
                          const char* tail = "") {
        line.Put(name);
        pieces(value, [&](const std::string& u) {
          if (escaped) {
            line.PutEscaped(u);
          } else {
            line.Put(u);
          }
        });
        line.Put(tail);
        line.End();
      };
      line.Put("BEGIN:VCARD");
      line.End();
      line.Put("VERSION:3.0");
      line.End();
      property("N:", f[kName], true, ";;;;");
      property("FN:", f[kName], true);
      if (!f[kNickname].empty()) property("NICKNAME:", f[kNickname], true);
      if (!f[kCompany].empty()) property("ORG:", f[kCompany], true);
      property("TEL;TYPE=FAX:", f[kFax], false);
      if (!f[kInfo].empty()) property("NOTE:", f[kInfo], true);
      line.Put("END:VCARD");
      line.End();
    }
    flush();
  }
  ctx.out << block;
  ctx.out.flush();
  if (!ctx.out) return ctx.Fail(kExitFile, "cannot write the output");
  return Outcome(ctx);
}

int Import(Context& ctx, const std::vector<std::string>& args) {
  std::string format;
  bool replace = false;
  const Options o = ParseOptions(ctx, "phonebook", args,
                                 {{"format", required_argument, nullptr, 'f'},
                                  {"merge", no_argument, nullptr, 'm'},
                                  {"replace", no_argument, nullptr, 'r'}},
                                 [&](int c, const std::string& v) {
                                   if (c == 'f') format = v;
                                   if (c == 'm') replace = false;
                                   if (c == 'r') replace = true;
                                   return true;
                                 });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "phonebook");
  if (o.positional.empty() || o.positional.size() > 2) {
    return Usage(ctx, "phonebook", "import takes FILE and at most one BOOK");
  }
  if (!format.empty() && format != "csv" && format != "vcard") {
    return Usage(ctx, "phonebook", "--format is csv or vcard");
  }
  std::string book = norvo::PhoneBookPath;
  if (o.positional.size() == 2) {
    const std::optional<std::string> p = PathArgument(ctx, o.positional[1]);
    if (!p) return Outcome(ctx);
    book = *p;
  }

  // Every rejected line or card is counted; the first ones are listed.
  constexpr std::size_t kListedRejections = 100;
  std::vector<Rejection> rejected;
  std::size_t rejectedCount = 0;
  auto reject = [&](Rejection&& r) {
    ++rejectedCount;
    if (rejected.size() < kListedRejections) rejected.push_back(std::move(r));
  };
  static const std::array<const char*, kFieldCount> kNames = {"Nickname", "Name", "Company",
                                                               "Fax", "Other Information"};
  // The entries as phone records, held as the lists hold rows. More than a phone book holds
  // ends the reading.
  forms::TextRows records;
  std::uint64_t recordBytes = 0;
  bool tooMany = false;
  std::string record;  // built here, then kept in `records`
  // Room for the most a book holds, taken at once: only what is written into it is ever
  // touched, and the rows never move to a buffer of twice their size.
  records.Reserve(0, static_cast<std::size_t>(norvo::kMaxPhoneBookBytes));
  auto take = [&](ReadContact&& rc) {
    Contact cp;
    std::string why;
    for (int f = 0; f < kFieldCount && why.empty(); ++f) {
      std::string& v = rc.fields[static_cast<std::size_t>(f)];
      const char* field = kNames[static_cast<std::size_t>(f)];
      if (v.find_first_of("\r\n") != std::string::npos) {
        why = std::string("a line break in ") + field;
      } else if (v.find('^') != std::string::npos) {
        why = std::string("\"^\" in ") + field;
      } else if (std::optional<std::string> c = ToCodePage(v)) {
        std::string().swap(v);  // each field is held once at a time
        std::string& t = cp[static_cast<std::size_t>(f)];
        t = std::move(*c);
        const std::size_t first = t.find_first_not_of(' ');
        if (first == std::string::npos) {
          t.clear();
        } else {
          t.erase(t.find_last_not_of(' ') + 1);
          t.erase(0, first);
        }
      } else {
        why = std::string("a character that ") + CodePageName() + " lacks in " + field;
      }
    }
    if (why.empty() && cp[kFax].empty()) why = "a missing number";
    if (!why.empty()) {
      reject({rc.number, rc.line, why});
      return true;
    }
    record.clear();
    for (int f = 0; f < kFieldCount; ++f) {
      if (f > 0) record += " ^ ";
      record += cp[static_cast<std::size_t>(f)];
      std::string().swap(cp[static_cast<std::size_t>(f)]);
    }
    if (records.size() >= norvo::kMaxPhoneRecords ||
        recordBytes + record.size() + 2 > static_cast<std::uint64_t>(norvo::kMaxPhoneBookBytes)) {
      tooMany = true;
      return false;
    }
    records.push_back(record);
    recordBytes += record.size() + 2;
    if (record.capacity() > 64 * 1024) std::string().swap(record);
    return true;
  };
  // The file is read a block at a time; its format, when no option names it, is known by
  // its name or by the first text in it.
  std::unique_ptr<ContactReader> reader;
  std::string head;  // the blank start of a file whose format is not known yet
  auto begin = [&](std::string_view text, bool whole) {
    if (format.empty()) format = FormatOf(o.positional[0], text, whole);
    if (format.empty()) return false;
    reader = format == "csv" ? CsvReader(take, reject, kLongestInput)
                             : VcardReader(take, reject, kLongestInput);
    return true;
  };
  const bool read = ReadPieces(ctx, o.positional[0], [&](std::string_view piece) {
    if (reader) return reader->Feed(piece);
    head.append(piece);
    if (!begin(head, head.size() >= (1u << 20))) return true;
    const bool more = reader->Feed(head);
    std::string().swap(head);
    return more;
  });
  if (!read) return Outcome(ctx);
  if (!reader) {
    begin(head, true);
    reader->Feed(head);
  }
  reader->Finish();
  reader.reset();
  if (rejectedCount > 0) {
    std::stable_sort(rejected.begin(), rejected.end(),
                     [](const Rejection& a, const Rejection& b) { return a.line < b.line; });
    for (const Rejection& r : rejected) {
      std::string where = format == "csv" ? "line " + std::to_string(r.number)
                          : r.number == 0
                              ? "line " + std::to_string(r.line)
                              : "card " + std::to_string(r.number) + " (line " +
                                    std::to_string(r.line) + ")";
      ctx.err << "norvoctl: " << o.positional[0] << ": " << where << ": " << r.reason << "\n";
    }
    if (rejectedCount > rejected.size()) {
      ctx.err << "norvoctl: " << o.positional[0] << ": and " << rejectedCount - rejected.size()
              << " more\n";
    }
    return ctx.Fail(kExitBadInput, std::to_string(rejectedCount) +
                                       " rejected; the phone book " + dosfs::ToUtf8(book) +
                                       " is unchanged");
  }
  if (tooMany) {
    return ctx.Fail(kExitBadInput,
                    o.positional[0] + ": more entries than a phone book holds (" +
                        std::to_string(norvo::kMaxPhoneRecords) + " entries, " +
                        std::to_string(norvo::kMaxPhoneBookBytes >> 20) +
                        " MiB); the phone book " + dosfs::ToUtf8(book) + " is unchanged");
  }

  // The book as the phone book form lists it; the save applies to it, as the form's saves
  // do, only what this import changes, to the book as it finds it then.
  if (!LoadBook(ctx, book, false)) return Outcome(ctx);
  const forms::ControlRef list = forms::Ctl("PhoneBookForm", "PhoneList");
  const std::size_t entries = records.size();
  if (replace) {
    list.Clear();
    list.AddItems(std::move(records));
  } else {
    // What the book lacks (an entry twice in the file is added once).
    forms::TextRows fresh;
    fresh.Reserve(records.size(), records.TextBytes());
    std::size_t count = 0;
    std::uint64_t size = 0;
    {
      std::vector<std::string_view> have;
      have.reserve(BookRows().size());
      for (std::string_view r : BookRows()) {
        if (r.empty()) continue;
        have.push_back(r);
        ++count;
        size += r.size() + 2;
      }
      std::sort(have.begin(), have.end());
      std::unordered_set<std::string_view> added;
      for (std::string_view r : records) {
        if (std::binary_search(have.begin(), have.end(), r) || !added.insert(r).second) continue;
        fresh.push_back(r);
        ++count;
        size += r.size() + 2;
      }
    }
    records.clear();
    if (count > norvo::kMaxPhoneRecords ||
        size > static_cast<std::uint64_t>(norvo::kMaxPhoneBookBytes)) {
      return ctx.Fail(kExitBadInput, "the phone book " + dosfs::ToUtf8(book) + " would hold " +
                                         std::to_string(count) + " entries of " +
                                         std::to_string(size) + " bytes, more than a book holds (" +
                                         std::to_string(norvo::kMaxPhoneRecords) + " entries, " +
                                         std::to_string(norvo::kMaxPhoneBookBytes >> 20) +
                                         " MiB); it is unchanged");
    }
    list.AddItems(std::move(fresh));
  }
  records.clear();
  const int before = ctx.failure;
  if (!norvo::SavePhoneBook()) {
    ctx.Note(kExitFile);
    return Outcome(ctx);
  }
  // The book is written: a failure of the list's reading after it (said on standard error)
  // does not undo that.
  const bool reread = norvo::PhoneListError() == 0 && ctx.failure == before;
  ctx.failure = before;
  ctx.err << "norvoctl: " << entries << (entries == 1 ? " entry" : " entries") << " read; "
          << dosfs::ToUtf8(book);
  if (reread) {
    std::size_t holds = 0;
    for (std::string_view r : BookRows()) holds += r.empty() ? 0 : 1;
    ctx.err << " holds " << holds << "\n";
  } else {
    ctx.err << " saved\n";
  }
  return Outcome(ctx);
}

int Phonebook(Context& ctx, const std::vector<std::string>& args) {
  if (args.empty()) return Usage(ctx, "phonebook", "give export or import");
  // The action has not been split off yet and the options are parsed by Export or Import, so help
  // asked for in its place is handled here.
  if (args[0] == "--help" || args[0] == "-h") return Help(ctx, "phonebook");
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (args[0] == "export") return Export(ctx, rest);
  if (args[0] == "import") return Import(ctx, rest);
  return Usage(ctx, "phonebook", "unknown action " + args[0]);
}

// ---- send and resend ------------------------------------------------------------------------

struct SendArgs {
  std::vector<std::pair<char, std::string>> recipients;  // 't' --to, 'e' --entry, in order
  std::string book;
  // Empty means the option was not given, in which case Submit keeps the default.
  std::optional<std::string> at, confirm, ref;
  std::optional<bool> fine;
  std::optional<int> cover;  // 0 none, 1 cover, 2 cover only
  std::vector<std::string> comments;
};

const std::vector<option>& SendOptions() {
  // The letters are not short options for the user; they are the codes that TakeSendOption
  // switches on, and both lists must agree.
  static const std::vector<option> opts = {
      {"to", required_argument, nullptr, 't'},     {"entry", required_argument, nullptr, 'e'},
      {"book", required_argument, nullptr, 'b'},   {"at", required_argument, nullptr, 'a'},
      {"confirm", required_argument, nullptr, 'c'}, {"ref", required_argument, nullptr, 'r'},
      {"fine", no_argument, nullptr, 'F'},         {"standard", no_argument, nullptr, 'S'},
      {"cover", no_argument, nullptr, 'C'},        {"no-cover", no_argument, nullptr, 'N'},
      {"cover-only", no_argument, nullptr, 'O'},   {"comment", required_argument, nullptr, 'm'},
  };
  return opts;
}

bool TakeSendOption(SendArgs& s, int c, const std::string& v) {
  switch (c) {
    // Recipients of both kinds go into one list, so jobs are queued in the order given on the
    // command line. Comments also add up, while for the other options the last one given wins.
    case 't': s.recipients.emplace_back('t', v); break;
    case 'e': s.recipients.emplace_back('e', v); break;
    case 'b': s.book = v; break;
    case 'a': s.at = v; break;
    case 'c': s.confirm = v; break;
    case 'r': s.ref = v; break;
    case 'F': s.fine = true; break;
    case 'S': s.fine = false; break;
    case 'C': s.cover = 1; break;
    case 'N': s.cover = 0; break;
    case 'O': s.cover = 2; break;
    case 'm': s.comments.push_back(v); break;
    default: break;
  }
  return true;
}

// A text argument in the code page, or a bad-input failure naming the option.
std::optional<std::string> TextArgument(Context& ctx, const char* option, const std::string& v) {
  std::optional<std::string> cp = ToCodePage(v);
  if (!cp) ctx.Fail(kExitBadInput, std::string(option) + " " + v + ": a character that " +
                                       CodePageName() + " lacks");
  return cp;
}

// The phone book entry of --entry NAME: the one record whose full name, else nickname, is
// NAME (letter case ignored).
std::optional<std::string> FindEntry(Context& ctx, const forms::TextRows& records,
                                     const std::string& cpName, const std::string& shown) {
  for (const Field field : {kName, kNickname}) {
    std::vector<std::string> found;
    for (std::string_view r : records) {
      if (r.empty()) continue;
      const Contact c = ContactOf(std::string(r));
      if (dosfs::EqualNoCase(c[field], norvo::Trim(cpName))) found.emplace_back(r);
    }
    if (found.size() == 1) return found[0];
    if (found.size() > 1) {
      ctx.Fail(kExitBadInput, "--entry " + shown + ": " + std::to_string(found.size()) +
                                  " entries of the phone book have that name");
      return std::nullopt;
    }
  }
  ctx.Fail(kExitBadInput, "--entry " + shown + ": no such entry in the phone book");
  return std::nullopt;
}

// Builds the choices of a send (document already set) from the options and submits them.
int Submit(Context& ctx, const std::string& verb, SendChoices& choices, const SendArgs& s) {
  // Defaults as the Send form's Load takes them from the settings.
  choices.confirmation = "None";
  for (const char* item : {"None", "Always", "On Failure", "On Success"}) {
    if (norvo::ConfirmMode == item) choices.confirmation = item;
  }
  choices.fine = norvo::FineResolution == 1;
  if (!choices.coverPageOnly) choices.coverPage = norvo::CoverPage != 0;

  if (s.confirm) {
    static const std::map<std::string, std::string, std::less<>> kConfirm = {
        {"none", "None"}, {"always", "Always"}, {"failure", "On Failure"},
        {"success", "On Success"}};
    const auto it = kConfirm.find(*s.confirm);
    if (it == kConfirm.end()) return Usage(ctx, verb, "--confirm is none, always, failure or success");
    choices.confirmation = it->second;
  }
  if (s.fine) choices.fine = *s.fine;
  if (s.cover) {
    choices.coverPage = *s.cover != 0;
    choices.coverPageOnly = *s.cover == 2;
  }
  if (s.comments.size() > choices.comments.size()) {
    return Usage(ctx, verb, "at most 7 --comment lines");
  }
  for (std::size_t k = 0; k < s.comments.size(); ++k) {
    const std::optional<std::string> t = TextArgument(ctx, "--comment", s.comments[k]);
    if (!t) return Outcome(ctx);
    // The cover page keeps 60 characters of a comment line; the Comments form refuses a
    // 61st as it is typed, so a longer line here is refused rather than cut.
    if (t->size() > 60) {
      return ctx.Fail(kExitBadInput, "--comment " + s.comments[k] +
                                         ": a comment line holds at most 60 characters");
    }
    choices.comments[k] = *t;
  }
  if (s.ref) {
    const std::optional<std::string> t = TextArgument(ctx, "--ref", *s.ref);
    if (!t) return Outcome(ctx);
    choices.reference = *t;
  }
  if (s.at) {
    // As the when-to-send box checks a typed time when the user leaves it.
    std::string at = *s.at;
    if (at == "ASAP" || at == "asap") {
      choices.when = "ASAP";
    } else {
      choices.when = norvo::NormalizeSendTime(at);
      if (choices.when.empty()) {
        return ctx.Fail(kExitBadInput, "--at " + at + ": " + std::string(norvo::kInvalidTimeMessage));
      }
    }
  }

  bool bookLoaded = false;
  for (const auto& [kind, value] : s.recipients) {
    if (kind == 't') {
      std::string name, number = value;
      const std::size_t lt = value.rfind('<');
      if (!value.empty() && value.back() == '>' && lt != std::string::npos) {
        name = value.substr(0, lt);
        number = value.substr(lt + 1, value.size() - lt - 2);
      }
      const std::optional<std::string> cpName = TextArgument(ctx, "--to", norvo::Trim(name));
      const std::optional<std::string> cpNumber = TextArgument(ctx, "--to", norvo::Trim(number));
      if (!cpName || !cpNumber) return Outcome(ctx);
      if (!norvo::RecipientFieldsClean(*cpName, "", *cpNumber, "")) {
        return ctx.Fail(kExitBadInput, "--to " + value + ": " + std::string(norvo::kCaretMessage));
      }
      choices.recipients.push_back(norvo::BuildSendEntry(*cpName, "", *cpNumber, ""));
    } else {
      if (!bookLoaded) {
        std::string book = norvo::PhoneBookPath;
        if (!s.book.empty()) {
          const std::optional<std::string> p = PathArgument(ctx, s.book);
          if (!p) return Outcome(ctx);
          book = *p;
        }
        if (!LoadBook(ctx, book, true)) return Outcome(ctx);
        bookLoaded = true;
      }
      const std::optional<std::string> cpName = TextArgument(ctx, "--entry", value);
      if (!cpName) return Outcome(ctx);
      const std::optional<std::string> record = FindEntry(ctx, BookRows(), *cpName, value);
      if (!record) return Outcome(ctx);
      choices.recipients.push_back(*record);
    }
  }
  if (choices.recipients.empty()) return Usage(ctx, verb, "give at least one --to or --entry");

  const norvo::SendCheck check = norvo::CheckSendChoices(choices);
  if (check.refusal != norvo::SendRefusal::kNone) {
    return ctx.Fail(kExitBadInput, dosfs::ToUtf8(check.message));
  }
  // A document that cannot be opened, or a queue that cannot take every job, refuses the
  // whole send before any job is made (its message says which).
  if (!norvo::PrecheckSendChoices(choices)) return Outcome(ctx) ? Outcome(ctx) : kExitFile;

  // An interrupt during the jobs ends them after the one it came in (that job's files are
  // removed unless it was queued); the jobs queued are printed before the signal takes its
  // course.
  const dosfs::StopGuard stop;
  const norvo::SendResult result = norvo::SubmitSendChoices(choices);
  for (const std::string& path : result.queued) ctx.out << dosfs::ToUtf8(path) << "\n";
  ctx.out.flush();
  if (result.failed > 0 && ctx.failure == kExitOk) ctx.Note(kExitFile);
  return Outcome(ctx);
}

int Send(Context& ctx, const std::vector<std::string>& args) {
  SendArgs s;
  const Options o = ParseOptions(ctx, "send", args, SendOptions(),
                                 [&](int c, const std::string& v) { return TakeSendOption(s, c, v); });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "send");
  // A missing DOCUMENT is accepted with a cover page only. If --cover or --no-cover follows
  // --cover-only, the later option wins and a document is required again.
  const bool coverOnly = s.cover && *s.cover == 2;
  if (o.positional.size() > 1 || (o.positional.empty() && !coverOnly)) {
    return Usage(ctx, "send", "give one DOCUMENT");
  }
  SendChoices choices;
  if (!o.positional.empty()) {
    const std::optional<std::string> doc = PathArgument(ctx, o.positional[0]);
    if (!doc) return Outcome(ctx);
    choices.document = *doc;
  }
  return Submit(ctx, "send", choices, s);
}

int Resend(Context& ctx, const std::vector<std::string>& args) {
  SendArgs s;
  const Options o = ParseOptions(ctx, "resend", args, SendOptions(),
                                 [&](int c, const std::string& v) { return TakeSendOption(s, c, v); });
  if (o.bad) return kExitUsage;
  if (o.help) return Help(ctx, "resend");
  if (o.positional.size() != 1) return Usage(ctx, "resend", "give one JOB");
  // Only a history job can be sent again; for one still waiting, FindJob reports that it is
  // queued.
  const std::optional<Entry> job = FindJob(ctx, o.positional[0], "H");
  if (!job) return Outcome(ctx);
  if (!ReadJob(job->line.jobPath)) return Outcome(ctx);
  SendChoices choices;
  // As the history details form: the job's document copy is the document; a job that had
  // no document goes again as a cover page only.
  choices.document = norvo::JobCopy;
  if (norvo::JobOriginal.empty()) {
    choices.document.clear();
    choices.coverPage = true;
    choices.coverPageOnly = true;
    // Without a document, --cover and --no-cover both ask for something impossible and are
    // refused. --cover-only, or no cover option, goes through.
    if (s.cover && *s.cover != 2) {
      return ctx.Fail(kExitBadInput, o.positional[0] + ": the job had no document, so it can "
                                                        "only be sent as a cover page");
    }
  }
  // The job's own recipient is used only when the command line names none; any --to or --entry
  // replaces it and does not add to it.
  if (s.recipients.empty()) {
    choices.recipients.push_back(norvo::BuildSendEntry(norvo::JobRecipName, norvo::JobRecipComp,
                                                       norvo::JobFax, norvo::JobRecipInfo));
  }
  return Submit(ctx, "resend", choices, s);
}

int Dispatch(Context& ctx, const std::vector<std::string>& args) {
  // The options before the verb; the scan stops at the verb ("+"), whose own options follow.
  std::vector<std::string> storage{"norvoctl"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // As in ParseOptions, argv points into `storage`, which must not change from here on.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  const option opts[] = {{"help", no_argument, nullptr, 'h'},
                         {"version", no_argument, nullptr, 'V'},
                         {"no-wait", no_argument, nullptr, 'W'},
                         {nullptr, 0, nullptr, 0}};
  // Starts a fresh scan. ParseOptions resets it again for the verb's own arguments.
  optind = 0;
  opterr = 0;
  for (;;) {
    // Besides the long options the scan accepts -h. The "+" keeps glibc from looking past the
    // verb, so in "list --history" the option is left for List.
    const int c =
        getopt_long(static_cast<int>(argv.size() - 1), argv.data(), "+h", opts, nullptr);
    if (c == -1) break;
    if (c == 'h') {
      ctx.out << kMainHelp;
      return kExitOk;
    }
    if (c == 'V') {
      ctx.out << "norvoctl 2.1.3\n";
      return kExitOk;
    }
    if (c == 'W') {
      ctx.NoWait();
      continue;
    }
    ctx.Fail(kExitUsage, "unknown option " + storage[static_cast<std::size_t>(optind - 1)] +
                             " (norvoctl --help)");
    return kExitUsage;
  }
  // argv has the program name in front, so an index there is one more than in `args`. For
  // "--no-wait list" the scan ends with optind at 2, and args[1] is "list".
  const std::size_t i = static_cast<std::size_t>(optind - 1);  // the verb's place in args
  if (i >= args.size()) {
    // Help that was asked for goes to `out` with exit code 0; here a verb is missing, so the same
    // text goes to `err` as a usage error.
    ctx.err << kMainHelp;
    return kExitUsage;
  }
  const std::string verb = args[i];
  // The verb itself is left out, since ParseOptions puts its own argv[0] in front of what remains.
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
  if (verb == "send") return Send(ctx, rest);
  if (verb == "list") return List(ctx, rest);
  if (verb == "show") return Show(ctx, rest);
  if (verb == "withdraw") return Withdraw(ctx, rest);
  if (verb == "resend") return Resend(ctx, rest);
  if (verb == "delete") return Delete(ctx, rest);
  if (verb == "purge") return Purge(ctx, rest);
  if (verb == "phonebook") return Phonebook(ctx, rest);
  ctx.Fail(kExitUsage, "unknown verb " + verb + " (norvoctl --help)");
  return kExitUsage;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
        int clockSpeed) {
  // Declared outside the block because the callbacks refer to it and it must outlive the session.
  Context ctx{out, err};
  int code = kExitOk;
  // Becomes true only when the program body runs to its end, which tells a normal exit code from a
  // run that was broken off.
  bool finished = false;
  {
    // Stands in for the user at the client's forms for as long as the block lasts: message boxes
    // become lines on `err` and are answered with OK.
    forms::BatchSession batch(
        {.wait = ctx.wait,
         .speed = clockSpeed,
         .onMessage =
             [&ctx](std::string_view text, int, std::string_view) {
               ctx.Message(text);
               return forms::kOK;
             },
         .onShow =
             [&ctx](std::string_view form) {
               // The flag is read when the form is shown, not when the session is made, so a
               // --no-wait found while parsing options suppresses the notice. It is flushed at
               // once because the wait that follows may be long.
               if (ctx.wait && !ctx.waitAnnounced && dosfs::EqualNoCase(form, "Plswait")) {
                 ctx.waitAnnounced = true;
                 ctx.err << "norvoctl: the queue is held by the fax server or another station;"
                            " waiting as the client does (--no-wait fails at once)\n";
                 ctx.err.flush();
               }
             }});
    // Lets NoWait reach the session. The pointer is valid only inside this block, so the context
    // must not change the waiting after it.
    ctx.batch = &batch;
    forms::RunProgram([&] {
      // The client keeps its state in shared variables, so they are reset for each run and one
      // call of Run does not see what an earlier one left.
      norvo::ResetSharedState();
      dosfs::Randomize();
      // Has to come before Dispatch, because the verbs take the user's directory, the queue's path
      // and the default phone book from the state it fills.
      norvo::LoadUserEnvironment();
      code = Dispatch(ctx, args);
      finished = true;
    });
  }
  // The program body ended without reaching its last line, so `code` was never set by a verb and
  // would wrongly report success.
  if (!finished) {
    err << "norvoctl: a form asked for input that a command line cannot give\n";
    return kExitFile;
  }
  return code;
}

}  // namespace norvoctl
