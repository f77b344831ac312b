// The files the client shares with the fax server, as pure functions: queue lines, job
// control file lines, dates, and the rows of the two job lists. Nothing here touches a file;
// the queue routines (queue.h), the fax server simulator and the fuzz targets build on these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo {

inline constexpr std::size_t kQueueEntryWidth = 30;  // every queue line the client writes
inline constexpr int kQueueCapacity = 60;            // entries the client's table holds
inline constexpr int kMaxListedJobs = 60;            // rows a job list holds
inline constexpr char kCtrlZ = 26;                   // end-of-file mark of queue and job files
inline constexpr std::string_view kCtrlZLine{"\x1a", 1};
inline constexpr std::size_t kToDoRowWidth = 80;
inline constexpr std::size_t kHistoryRowWidth = 75;
inline constexpr int kJobNumberLimit = 50000;  // job numbers are 0 .. 49999

// --- Queue lines ----------------------------------------------------------------------

// One queue line split into its parts: type letter ("Q" waiting, "H" history), status
// letter ("N" new, "D" deleted, "F" failed to queue, others the fax server's) and the job
// file path (from the third character on, trailing blanks removed), all taken after the
// line's leading blanks (as a rewrite writes the entry back). A line shorter than two
// characters has blanks for the missing letters.
struct QueueLine {
  char type = ' ';
  char status = ' ';
  std::string jobPath;
};
QueueLine ParseQueueLine(std::string_view line);

// The line as the client writes it: leading blanks removed, blank-filled to 30 characters.
// The caller makes sure the entry fits (see EntryFits); a longer one is cut here.
std::string FormatQueueLine(std::string_view entry);

// True when the entry, leading blanks removed, fits a queue line without being cut.
bool EntryFits(std::string_view entry);

// A queue line that holds nothing but blanks (left by a removal).
bool IsBlankQueueLine(std::string_view line);

// The longest queue line that can be an entry. A longer line (another writer's, megabytes
// perhaps) names no job file, since no path is that long: it is no entry, no routine reads
// anything in it, and every rewrite keeps it, whole, where it stood.
inline constexpr std::size_t kMaxEntryLine = 65535;
constexpr bool IsOverlongQueueLine(std::string_view line) { return line.size() > kMaxEntryLine; }

// The companion file of a queue file on which the stations' exclusion is held while one of
// them rewrites the queue ("norvoq.dat" -> "norvoq.lck"); it is never renamed, written or
// deleted. The fax server simulator takes the same exclusion.
std::string ExclusionPathFor(std::string_view queuePath);

// --- Dates ----------------------------------------------------------------------------

struct JobTime {
  int year = 0, month = 1, day = 1, hour = 0, minute = 0;
  friend auto operator<=>(const JobTime&, const JobTime&) = default;
};

// "dd-mmm-yyyy hh:mm" with the English month abbreviation, e.g. "07-Mar-1996 14:05".
std::string FormatJobTime(const JobTime& t);

// The reverse of FormatJobTime; blanks around the text are allowed, month case ignored.
// Empty when the text is not such a date.
std::optional<JobTime> ParseJobTime(std::string_view text);

// Minutes since 1-Jan-1900 00:00 (for comparing and adding intervals).
long JobTimeMinutes(const JobTime& t);
JobTime JobTimeFromMinutes(long minutes);

// --- Job control file -----------------------------------------------------------------

// What a submission writes into a job control file.
struct JobRequest {
  std::string recipName, recipComp, recipInfo, fax;
  std::string original, copy, mail;
  std::string senderName, address1, address2, address3;
  std::string submit;  // the submission time, already formatted
  std::string ref, after;
  bool fine = false;
  bool coverPage = false;
  std::int16_t retryInterval = 0;          // minutes between tries, 0 = no line
  std::int16_t errorRetry = 0;             // retries, 0 = no line
  std::array<std::string, 11> comments{};  // lines 1 to 7 are written when not blank
};

// The lines of the job control file in their order, the Ctrl-Z line last.
std::vector<std::string> BuildJobFileLines(const JobRequest& request);

// The job fields read back from a job control file.
struct JobFields {
  std::string recipName, recipComp, recipInfo, fax, original, copy, mail, ref, after;
  std::string status, submit, process, complete, csi, connect, numPage, attempt, interval, cov,
      forText;
  std::optional<std::string> comment;  // the value of the last "#COMMENT" line, if any
};

// Applies one job file line to the fields: the value is the text from the first blank on,
// at most 100 characters, blanks stripped at both ends; a line without a blank is skipped.
// Each key beginning that the line starts with (case matters) receives the value.
void ApplyJobFileLine(std::string_view line, JobFields& fields);

// Splits file bytes into lines the way the text reader does (CR LF or LF, stops at the
// first Ctrl-Z) and applies every line.
JobFields ParseJobFileText(std::string_view bytes);

// --- List rows ------------------------------------------------------------------------

// A row of the queued faxes list (80 characters); `status` is the entry's status letter.
// The time shows as ListedTime gives it.
std::string BuildToDoRow(const JobFields& job, char status);

// A send-after or submission time as the queued list's 17-character column shows it: a time
// of day with seconds ("22-Dec-2026 9:30:00", as the send form writes a typed time) loses
// them; what still does not fit is cut after its last whole field, never inside one.
std::string ListedTime(std::string_view when);

// A row of the history list (75 characters). `process` is replaced first by "Failed to
// Queue" for status "F" and by "Deleted before sent" for status "D", as the list shows it.
std::string BuildHistoryRow(JobFields& job, char status);

// The text put into `text` at columns first..last (counted from 1), cut to fit.
void PutColumn(std::string& row, std::size_t first, std::size_t last, std::string_view text);

}  // namespace norvo
