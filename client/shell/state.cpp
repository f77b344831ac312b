/*
 * Holds the strings and flags through which the forms hand each other jobs, paths and the purpose
 * of a call, and decides which files keep a rewrite journal. That decision compares the file's
 * directory with the one UserDir leads to, so UserDir must be set first. The comment lines start
 * blank-filled, and SetCommentLine keeps them at that width.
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
  // at() throws std::out_of_range for k above 10 instead of writing past the array.
  CommentLines.at(k) = FixWidth(text, kCommentWidth);
}

std::string CallerMode;

namespace {
// The directory part of a full DOS path, with its final "\" ("C:\FAX\" of "C:\FAX\A.TX").
bool DirectoryOf(const std::string& path, std::string& dir) {
  std::string full;
  if (dosfs::FullPath(path, full) != dosfs::kOk) return false;
  const auto cut = full.find_last_of('\\');
  if (cut == std::string::npos) return false;
  dir = UpperAscii(full.substr(0, cut + 1));
  return true;
}
}  // namespace

bool InUserDirectory(const std::string& path) {
  if (Trim(path).empty()) return false;
  std::string userDir, fileDir;
  // A file name is added before the directory is taken because UserDir may end in part of a name:
  // "F:\FAX\JOE" gives "F:\FAX\JOENORVOQ.DAT", whose directory is "F:\FAX\".
  if (!DirectoryOf(UserDir + "NORVOQ.DAT", userDir)) return false;
  if (!DirectoryOf(path, fileDir)) return false;
  return userDir == fileDir;
}

dosfs::Journal RewrittenFileJournal(const std::string& path) {
  return InUserDirectory(path) ? dosfs::Journal::Settle : dosfs::Journal::None;
}

void ResetSharedState() {
  // A new shared string must join this list too, or its value would carry over from one test to
  // the next.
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
