// The queued faxes and history views: ToDoForm with ToDoDetailsForm, HISTORYFORM with
// HISTORYDETAILSFORM. The forms register themselves by name; open them with
// forms::Form("ToDoForm").Show() or forms::Form("HISTORYFORM").Show().
//
// Both list forms keep the job file path of row r in slot r of ListedJobNames (queue.h) and
// read the selected job into the shared job fields (state.h) before showing its details.
#pragma once

#include <cstdint>
#include <string>

namespace norvo {

// The names the four forms are registered under (letter case is ignored in lookups).
extern const char kToDoFormName[];            // "ToDoForm"
extern const char kToDoDetailsFormName[];     // "ToDoDetailsForm"
extern const char kHistoryFormName[];         // "HISTORYFORM"
extern const char kHistoryDetailsFormName[];  // "HISTORYDETAILSFORM"

// The withdraw of ToDoDetailsForm's Delete found the entry no longer waiting: the fax server
// took the job (sent, failed or deleted) after the list was filled.
inline constexpr const char* kNotWithdrawnMessage =
    "Not withdrawn - this fax has already been sent or has finished";

// Reads the job of the selected row of ToDoForm's QueueList into the job fields and shows
// ToDoDetailsForm modally. With no row selected the focus goes to ToDoForm's OK button and
// nothing is shown. A job file that cannot be opened is reported and the details show
// empty fields.
void ShowToDoDetails();

// The same for HISTORYFORM and HISTORYDETAILSFORM.
void ShowHistoryDetails();

// The shared first steps of both details requests: with no row selected in `listForm`'s
// QueueList, gives the focus to its OKButton and returns false. Otherwise empties the job
// fields and reads the selected row's job file into them (a file that cannot be opened is
// reported with ShowFileError and leaves the fields empty) and returns true.
bool ReadSelectedJob(const std::string& listForm);

// The job file path of the selected row of `formName`'s QueueList, trailing blanks removed;
// empty when no row is selected or the row has no slot.
std::string SelectedJobPath(const std::string& formName);

// Deletes a file that a job names (its job control file or its document copy). Those paths
// come from files that other stations and the fax server write, so only a file directly in
// the user's directory is deleted. Returns 0, the file error number of the failed deletion,
// or kOutsideUserDir when the path names a file elsewhere (nothing is deleted).
inline constexpr std::int16_t kOutsideUserDir = -1;
std::int16_t DeleteJobFile(const std::string& path);

// The document copy that belongs to a job: for a job file FDn.TX directly in the user's
// directory, UserDir + "FDn.CPY" with the same n; empty for any other job path. Deleting a
// job removes only these two files, never what the job file's "#COPY" line names, since
// that line is text another writer may have put there.
std::string OwnCopyPath(const std::string& jobPath);

// Why the job file of a history entry may not be deleted, as the end of the message
// "Could not delete " + path + " - " + reason; empty when it is the job's own file and may go
// together with its own copy (OwnCopyPath). Refused: a file outside the user's directory, a
// name that is not the client's own name for a job file, and a job file that a waiting ("Q")
// entry of the queue names as well (that fax still needs it and its copy). The queue is
// read in a visit of its own; when it cannot be read, nothing is deleted either.
std::string JobDeletionRefusal(const std::string& jobPath);

// True when both paths name the same file (full paths compared, letter case ignored).
bool SameFile(const std::string& a, const std::string& b);

// True when `path` names a file directly in the user's directory (the directory that
// UserDir + a file name resolves to). Letter case is ignored, "." and ".." are applied.
bool IsInUserDirectory(const std::string& path);

}  // namespace norvo
