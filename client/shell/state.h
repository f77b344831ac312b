// Process-wide state of the client. The forms write these directly before calling a shared
// routine or opening another form; each item lives for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/dosfs/dosfs.h"

namespace norvo {

// --- Set at start-up ------------------------------------------------------------------
extern std::string UserDir;           // NORVOUSR, unchanged (a prefix: must end in "\")
extern std::string QueueFilePath;     // UserDir + "norvoq.dat"
extern std::string LockFilePath;      // UserDir + "locked.lck"
extern std::string WorkFilePath;      // UserDir + "norvoq.wrk"
extern std::string SettingsFilePath;  // UserDir + "norvo.ini"
extern std::string PhoneBookPath;     // current phone book (DefaultPhoneBook at start)
extern std::int16_t DocumentGiven;    // -1 when the command line named a document

// --- Job fields: the job being submitted, or the job last read from a job file; they
// double as the current recipient. ---------------------------------------------------
extern std::string JobRecipName, JobRecipComp, JobRecipInfo, JobFax, JobNickname;
extern std::string JobOriginal, JobCopy, JobMail, JobRef, JobAfter;
extern std::string JobStatus, JobSubmit, JobProcess, JobComplete, JobCsi, JobConnect,
    JobNumPage, JobAttempt, JobInterval, JobCov, JobFor;

// Cover page comment lines 0 to 10, each kept exactly kCommentWidth characters wide
// (blank-filled); lines 1 to 7 carry the comments of a job.
inline constexpr std::size_t kCommentWidth = 60;
extern std::array<std::string, 11> CommentLines;
void SetCommentLine(std::size_t k, const std::string& text);  // cut or blank-filled to 60

// --- Who opened a shared form: "SEND", "BROADCAST", "BROADCASTNEW", "ADD", "EDIT", "PHONE",
// "SELECTPHONEBOOK", "CREATEPHONEBOOK". ------------------------------------------------
extern std::string CallerMode;

// True when `path` names a file directly in the user's directory: the directory where
// UserDir's own files land (UserDir is a prefix, so "F:\FAX\JOE" puts "F:\FAX\JOEnorvoq.dat"
// in "F:\FAX\"), compared as full paths without regard to case.
bool InUserDirectory(const std::string& path);

// How the file services treat the rewrite journal of a file that the client rewrites whole
// (the queue, a job file, the settings, a phone book): such a file keeps a journal, settled
// at every visit, only in the user's directory; anywhere else it has none, and no journal is
// ever read, written or deleted on its account.
dosfs::Journal RewrittenFileJournal(const std::string& path);

// Puts every item above back to its value before start-up (for tests).
void ResetSharedState();

}  // namespace norvo
