// What the two views share: reading the selected row's job, and deleting the files a job
// names, confined to the user's directory.
#include <string>

#include "client/queue/leftovers.h"
#include "client/queue/queue.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "client/views/views.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {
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

std::string SelectedJobPath(const std::string& formName) {
  const int row = forms::Ctl(formName, "QueueList").ListIndex();
  if (row < 0 || row >= ListedJobCount || row >= kMaxListedJobs) return {};
  return TrimRight(ListedJobNames[static_cast<std::size_t>(row)]);
}

bool ReadSelectedJob(const std::string& listForm) {
  if (forms::Ctl(listForm, "QueueList").ListIndex() == -1) {
    forms::Ctl(listForm, "OKButton").SetFocus();
    return false;
  }
  const std::string path = SelectedJobPath(listForm);
  ClearJobFields();
  const std::int16_t result = OpenJobFile("INPUT", kJobChannel, path);
  if (result != 0) {
    ShowFileError(path, result);
  } else {
    ReadJobFile(kJobChannel);
    CloseChannel(kJobChannel);
  }
  return true;
}

bool IsInUserDirectory(const std::string& path) {
  if (Trim(path).empty()) return false;
  std::string userDir, fileDir;
  // UserDir is a prefix, not necessarily a directory: "F:\FAX\JOE" names files
  // "F:\FAX\JOEnorvoq.dat", so the user's directory is where such a name lands.
  if (!DirectoryOf(UserDir + "NORVOQ.DAT", userDir)) return false;
  if (!DirectoryOf(path, fileDir)) return false;
  return userDir == fileDir;
}

std::string OwnCopyPath(const std::string& jobPath) {
  if (!IsInUserDirectory(jobPath)) return {};
  const std::string path = TrimRight(jobPath);
  const std::size_t cut = path.find_last_of("\\/:");
  std::string number;
  if (!IsJobFileName(cut == std::string::npos ? path : path.substr(cut + 1), &number)) return {};
  return UserDir + "FD" + number + ".CPY";
}

bool SameFile(const std::string& a, const std::string& b) {
  std::string fa, fb;
  if (Trim(a).empty() || Trim(b).empty()) return false;
  if (dosfs::FullPath(a, fa) != dosfs::kOk || dosfs::FullPath(b, fb) != dosfs::kOk) return false;
  return UpperAscii(fa) == UpperAscii(fb);
}

std::string JobDeletionRefusal(const std::string& jobPath) {
  if (!IsInUserDirectory(jobPath)) return "it is not in the user's directory";
  if (OwnCopyPath(jobPath).empty()) return "it is not a fax job file";
  const std::int16_t open = OpenQueue("INPUT");
  if (dosfs::IsNotFound(open)) {
    CloseQueue();
    return {};  // no queue: nothing waits
  }
  if (open != 0) {
    // The lock conflict has been shown (9999); any other error says no more than this.
    if (open != 9999) CloseQueue();
    return "the queue could not be read";
  }
  bool waiting = false;
  std::string line;
  while (!waiting && ChannelReadLine(kQueueChannel, line)) {
    if (IsOverlongQueueLine(line)) continue;  // no entry
    const QueueLine q = ParseQueueLine(line);
    waiting = q.type == 'Q' && SameFile(q.jobPath, jobPath);
  }
  CloseQueue();
  return waiting ? "it is the job file of a waiting fax" : "";
}

std::int16_t DeleteJobFile(const std::string& path) {
  // An empty path (a job whose file could not be read) goes to the file services, which
  // report it like any other name that cannot be deleted.
  if (!path.empty()) {
    std::string full;
    const int err = dosfs::FullPath(path, full);
    if (err != dosfs::kOk) return static_cast<std::int16_t>(err);
    if (!IsInUserDirectory(path)) return kOutsideUserDir;
  }
  return static_cast<std::int16_t>(dosfs::DeleteFile(path));
}

}  // namespace norvo
