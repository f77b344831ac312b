// The shared fax queue: the server lock, the queue file, the job control files, submission
// of a job, and the two job lists (queued faxes and history).
//
// Files in the user's directory (paths in client/shell/state.h):
//   norvoq.dat  queue file: one 30-character line per entry, type letter ("Q" waiting,
//               "H" history), status letter, job file path; a Ctrl-Z line after the entries
//               (not after a purge of history). See formats.h for the pure line formats.
//   locked.lck  lock file: first byte "D" = free, 0 / empty / missing = no holder, any other
//               letter = the fax server is working on the queue.
//   norvoq.wrk  work file: its first four bytes are set to "work" after every visit.
//   FDn.TX      job control file, FDn.CPY document copy (n below 50000).
//
// Channels. Files are opened on numbered channels, as the client's routines name them: a
// channel is a small integer (1 to 15) naming a slot in a process-wide table of open files.
// The queue routines use kQueueChannel for the queue file and the lists use kJobChannel
// (2) for job files. A channel opened for "INPUT" reads text lines (CR LF or LF, ending at
// the first Ctrl-Z); one opened for "OUTPUT" collects lines for a new file that replaces the
// old one atomically when the channel is closed (the old file stays whole until then, and
// stays whole if the new one cannot be written). Opening a channel that is already open
// closes the old file first (an unfinished output is discarded).
//
// Visits and exclusion. Every change of the queue is two visits: read (lock check, read,
// close with the work-file signal and lock release), then rewrite. A change made by another
// station between the two visits is never lost: the rewrite visit takes the stations'
// exclusion of the file services layer (held from OpenQueue("OUTPUT") to CloseQueue),
// reads the queue again under it and redoes the change on what it finds before writing.
// The re-read opens the old queue exclusively and keeps it open until the new queue has
// replaced it, so a peer that follows only the queue's file sharing (lock byte and an
// ordinary open, knowing nothing of the exclusion) is refused with a sharing error during
// the whole rewrite, as by an open for writing. "work" is written into the work file only
// once the new queue is in place. The fax server simulator takes the same exclusion for its
// own rewrites. While holding the exclusion no routine waits for the lock byte, so a server
// that holds the lock while it waits for the exclusion cannot deadlock with a client.
//
// Messages use the OK button and the title "Norvo" unless stated; waits between retries go
// through the wait box (ShowWaitBox, 10 seconds on the toolkit clock). A wait for the
// stations' exclusion (another station's rewrite, up to a minute) shows the wait box too,
// closing it as soon as the exclusion is taken.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/queue/formats.h"

namespace norvo {

// --- Shared state ---------------------------------------------------------------------

// The queue held in memory: entries 1 to 60 are QueueEntries[0] to QueueEntries[59]; the
// first QueueEntryCount are filled (each an entry as read, blanks stripped at both ends,
// or empty for a removed one).
extern std::array<std::string, kQueueCapacity> QueueEntries;
extern std::int16_t QueueEntryCount;

// The job file paths of the rows of the list filled last: slot r (from 0) is row r, each a
// 30-character text (a longer path is kept whole); ListedJobCount slots are in use (the
// number of rows).
extern std::array<std::string, kMaxListedJobs> ListedJobNames;
extern std::int16_t ListedJobCount;

// --- Messages ---------------------------------------------------------------------------

inline constexpr std::string_view kTitle = "Norvo";
inline constexpr std::string_view kLockConflictMessage =
    "Velk Server lock conflict - Try again later";

// --- Channels -------------------------------------------------------------------------

inline constexpr int kQueueChannel = 1;
inline constexpr int kJobChannel = 2;
inline constexpr int kMaxChannel = 15;

// True when the channel has a file open.
bool ChannelIsOpen(int channel);
// Reads the next line of an input channel into `line`; false at the end of the file (or
// its Ctrl-Z), on a read error, or when the channel is not open for input.
bool ChannelReadLine(int channel, std::string& line);
// Whether the lines of an input channel ended by a failed read: its error number, else 0.
std::int16_t ChannelReadError(int channel);
// Appends a line to an output channel; 0 or the file error number.
std::int16_t ChannelWriteLine(int channel, std::string_view line);
// Closes the channel. For an output channel this puts the new file in place; returns 0 or
// the error number that kept it from being written (the old file is then unchanged). When
// other stations keep the old file open through ten tries (wait box between them), the
// conflict message is shown and 9999 returned; so it is when the file's rewrite journal is
// in the way (the message names the journal). Closing a channel that is not open does
// nothing and returns 0.
std::int16_t CloseChannel(int channel);

// --- Queue file and server lock -------------------------------------------------------

// Takes the server lock: returns 1 when the queue may be used, 0 when the fax server kept
// it for ten checks (after nine waits of 10 seconds; the conflict message has been shown).
// A lock file that is missing, empty or holds 0 is marked "D" and taken. A lock file that
// another station has open for a moment is re-opened, 20 ms apart on the toolkit clock, up
// to 50 times in a row; after that the routine ends as after the 10th busy check. A lock
// file that cannot be opened or marked for another reason (disk full, no such directory)
// is reported as "Failed to open file " + path + " Error: " + number and 0 returned; so is
// a first byte that still cannot be read after it was marked 50 times in a row.
std::int16_t AcquireServerLock();

// Deletes the lock file; any error is ignored.
void ReleaseServerLock();

// Opens the queue on kQueueChannel after taking the server lock. `mode` "INPUT" reads the
// queue from its start; "OUTPUT" starts a new queue file that replaces the old one when
// CloseQueue is called (the old one stays until then). Returns 0 (open), 9999 (lock not
// obtained, or the queue stayed in use by another station for ten tries, or a rewrite
// journal beside the queue could not be settled: the message has been shown, for the
// journal "Failed to open file " + its path + " Error: " + number), 2 or 53 (no queue
// file, "INPUT" only), or another file error number (also when the queue cannot be read to
// its end for the rewrite of "OUTPUT"). When the result is not 0 the lock file stays
// (holding "D") until the next CloseQueue.
std::int16_t OpenQueue(std::string_view mode);

// Ends a visit: closes the queue channel (putting a new queue file in place), then sets the
// first four bytes of the work file to "work" (created when missing, failures ignored; not
// when a new queue could not be put in place), and releases the lock. Returns 0, or 9999
// (the new queue could not replace the old one while other stations read it, or a journal
// was in the way of the rewrite in place; the message has been shown), or the error number
// that kept a new queue file from being written (the old queue is then unchanged; the caller
// tells the user). A rewrite in place whose journal is committed is done (0), even when the
// file itself could not be written then: the next visit completes it.
std::int16_t CloseQueue();

// Opens a job control file on `channel`: "INPUT" for reading, "OUTPUT" for a new file that
// replaces any old one when the channel is closed. No server lock. Only a job file in the
// user's directory (named FDn.TX) has its rewrite journal settled; any other path a queue
// entry names is opened without a look at its journal name. Sharing conflicts are
// retried (ten tries, wait box between them; after the 10th the conflict message is shown
// and the conflict's number 32 or 70 returned). Returns 0 or the file error number.
std::int16_t OpenJobFile(std::string_view mode, int channel, const std::string& path);

// Appends `entry` (for example "QN" + job file path) to the queue. Returns true when the
// entry is in the queue file afterwards; every failure has been shown to the user, and after
// every failure no version of the queue file holds the entry.
// An entry longer than 30 characters is refused with a message; nothing is changed.
// Entries beyond the 60th of an over-full queue are kept as they are.
bool QueueAddEntry(const std::string& entry);

// How many more entries the queue can take now (0 to 60; waiting jobs and history count
// alike, blank lines do not), read in a visit of its own; -1 when the queue could not be read
// ("Failed to open queue file - Error " + number, or the lock message, has been shown).
int QueueRoom();

// -1 for the sharing conflicts 32 and 70, else 0.
std::int16_t IsSharingError(std::int16_t code);

// "Too many files queued - Maximum is  60"
void ShowQueueFull();
// "Failed to open file " + path + " Error: " + code (one leading blank when not negative)
void ShowFileError(const std::string& path, std::int16_t code);

// --- Submission -----------------------------------------------------------------------

// Makes the job of the current job fields: checks the document, picks a free job number,
// copies the document to FDn.CPY (unless CoverPageOnly), writes FDn.TX, and queues
// "QN" + FDn.TX. Sets JobCopy. Every failure is shown to the user; returns true when the
// job was queued. Nothing is made when the job file path cannot fit a queue entry (a
// UserDir longer than 18 characters) or no free job number is found (1000 random numbers,
// then every number once). A free number is claimed by creating its job file empty in one
// step, so two stations never take the same number.
// A job that does not reach the queue leaves nothing behind: whatever step fails (the copy,
// the job file, a full or locked queue, a queue that cannot be written), its job file and its
// copy are removed, as no queue entry names them. An interrupt (dosfs::StopGuard) while the
// job is made ends it at the next step (the copy between two chunks, the waits for the queue
// within a second), without a message, and removes what was made, the copy's temporary file
// included; the signal then takes its course. `queueFull` (when given) tells whether the
// queue was full.
bool SubmitJob(bool* queueFull = nullptr);

// Empties every job field except JobNickname (the comment lines stay).
void ClearJobFields();
// Empties JobFax, JobRecipName, JobRecipComp, JobRecipInfo, JobNickname, JobAfter and
// blanks comment lines 1 to 10.
void ClearRecipientFields();

// --- Reading jobs and the lists -------------------------------------------------------

// Reads the job file open for input on `channel` into the job fields (ClearJobFields
// first; a "#COMMENT" line sets comment line 1). Does not close the channel.
void ReadJobFile(int channel);

// Refill QueueList of ToDoForm (waiting jobs, 80-character rows) or HISTORYFORM (history,
// 75-character rows) and ListedJobNames; select row 0 when there are rows; update the
// details button; when a job file was not there, drop the entries whose job file has gone
// (PurgeMissingJobs, without opening the job files just read again). Return -1, or 0 when
// the server lock was not obtained.
std::int16_t FillToDoList();
std::int16_t FillHistoryList();

// kind "Q": the waiting entry of `jobPath` becomes "QD" + path (deleted); any other kind:
// entries of that type letter and path are removed (left as blank lines). Returns 0 when
// that is done; kEntryNotFound when the queue (as read again for the rewrite) holds no such
// entry, for "Q" because the fax server has already taken the job (sent, failed or deleted)
// or its entry has gone, and the queue is then left as it is (no message: the caller tells);
// 9999 when the server lock was not obtained, or another file error number (the message has
// been shown).
inline constexpr std::int16_t kEntryNotFound = -1;
std::int16_t RemoveQueueEntry(const std::string& jobPath, const std::string& kind);

// Blanks every history entry; no Ctrl-Z line follows the entries. Job files stay.
void PurgeHistory();

// Drops every entry (and blank line) among the first 60 lines whose job file is not there
// (JobFileIsGone); an entry whose job file is in use by another station, or cannot be read
// for a device or network error, is kept. Each job file is opened once.
void PurgeMissingJobs();

// True for the errors that say a job file is not there: file not found (2, 53), path not
// found (3, and 76 of the file services), bad file name (123, and 64 of the file services).
bool JobFileIsGone(std::int16_t code);

// DetailsButton of ToDoForm / HISTORYFORM enabled exactly when a row of its QueueList is
// selected.
void UpdateToDoDetailsButton();
void UpdateHistoryDetailsButton();

}  // namespace norvo
