/*
 * Holds the one definition of each shared global and the routines that set them in bulk. At
 * program start the strings are empty, DocumentGiven is 0 and each of the 11 comment lines is 60
 * blanks. BlankComments supplies those lines both here and in ResetSharedState, so a reset gives
 * the same value as a fresh start.
 */
#include "client/shell/state.h"

#include "client/shell/text.h"

namespace norvo {

std::string UserDir, QueueFilePath, LockFilePath, WorkFilePath, SettingsFilePath, PhoneBookPath;
std::int16_t DocumentGiven = 0;

std::string JobRecipName, JobRecipComp, JobRecipInfo, JobFax, JobNickname;
std::string JobOriginal, JobCopy, JobMail, JobRef, JobAfter;
std::string JobStatus, JobSubmit, JobProcess, JobComplete, JobCsi, JobConnect, JobNumPage,
    JobAttempt, JobInterval, JobCov, JobFor;

namespace {
std::array<std::string, 11> BlankComments() {
  std::array<std::string, 11> lines;
  lines.fill(std::string(kCommentWidth, ' '));
  return lines;
}
}  // namespace

std::array<std::string, 11> CommentLines = BlankComments();

void SetCommentLine(std::size_t k, const std::string& text) {
  // at() throws std::out_of_range for k above 10 and leaves the lines unchanged.
  CommentLines.at(k) = FixWidth(text, kCommentWidth);
}

std::string CallerMode;

void ResetSharedState() {
  // A string added to the shared state must join this list too, or its value carries over from one
  // test to the next.
  for (std::string* s : {&UserDir, &QueueFilePath, &LockFilePath, &WorkFilePath,
                         &SettingsFilePath, &PhoneBookPath, &JobRecipName, &JobRecipComp,
                         &JobRecipInfo, &JobFax, &JobNickname, &JobOriginal, &JobCopy, &JobMail,
                         &JobRef, &JobAfter, &JobStatus, &JobSubmit, &JobProcess, &JobComplete,
                         &JobCsi, &JobConnect, &JobNumPage, &JobAttempt, &JobInterval, &JobCov,
                         &JobFor, &CallerMode}) {
    s->clear();
  }
  DocumentGiven = 0;
  CommentLines = BlankComments();
}

}  // namespace norvo
