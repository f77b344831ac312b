// Process-wide state of the client. The forms write these directly before calling a shared
// routine or opening another form; each item lives for the whole run.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// Puts every item above back to its value before start-up (for tests).
void ResetSharedState();

}  // namespace norvo
