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

bool IsInUserDirectory(const std::string& path) { return InUserDirectory(path); }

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
  // A job file keeps a rewrite journal, which goes first; a copy has none.
  const std::string name = TrimRight(path);
  const std::size_t cut = name.find_last_of("\\/:");
  const bool jobFile = IsJobFileName(cut == std::string::npos ? name : name.substr(cut + 1));
  return static_cast<std::int16_t>(
      dosfs::DeleteFile(path, jobFile ? dosfs::Journal::Settle : dosfs::Journal::None));
}

}  // namespace norvo
