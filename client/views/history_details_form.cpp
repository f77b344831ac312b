// HISTORYDETAILSFORM: one finished job with the fax server's transmission report; delete it
// or send its document again.
#include <string>

#include "client/queue/queue.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "client/views/views.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

const char kHistoryDetailsFormName[] = "HISTORYDETAILSFORM";
namespace {

// The document and the copy of the job shown. Kept apart from JobOriginal and JobCopy, which
// a resend from this form overwrites with the new job's: deleting this job must not delete
// that one's copy.
std::string shownCopy, shownOriginal;

void HISTORYDETAILSFORM_Load() {
  const struct {
    const char* label;
    const std::string& field;
  } values[] = {
      {"LabelFullname", JobRecipName}, {"LabelCompanyname", JobRecipComp},
      {"LabelFaxNumber", JobFax},      {"LabelReference", JobRef},
      {"LabelSubmitted", JobSubmit},   {"LabelOriginal", JobOriginal},
      {"LabelCopy", JobCopy},          {"LabelStatus", JobStatus},
      {"LabelCSI", JobCsi},            {"LabelProcess", JobProcess},
      {"LabelConnect", JobConnect},    {"LabelNumpages", JobNumPage},
  };
  for (const auto& v : values) {
    forms::Ctl(kHistoryDetailsFormName, v.label).SetCaption(LiteralCaption(v.field));
  }
  shownCopy = JobCopy;
  shownOriginal = JobOriginal;
}

void ShowCannotDelete(const std::string& path, std::int16_t err) {
  forms::MsgBox("Could not delete " + path + " Error: " + NumberText(err), forms::kMsgOk, kTitle);
}
void ShowRefused(const std::string& path, const std::string& why) {
  forms::MsgBox("Could not delete " + path + " - " + why, forms::kMsgOk, kTitle);
}

// Deletes the job's own files without asking and removes the history entry: the job file
// the entry names and the copy with that job file's number, each only when it bears the
// client's own name for such a file in the user's directory (FDn.TX, FDn.CPY). Paths come
// from files other stations and the fax server write: anything else they name (the queue,
// the settings, a phone book, another job's copy) is refused with a message. Each deletion
// that fails is reported and the next step still runs. A copy that is not there is reported
// only for a job that had a document: a cover-page-only job never had one. A job file that
// a waiting entry names too is refused, and its copy kept: that fax is still to be sent.
void Delete1Button_Click() {
  const std::string path = SelectedJobPath(kHistoryFormName);
  const std::string ownCopy = OwnCopyPath(path);
  const std::string refusal = JobDeletionRefusal(path);
  if (!refusal.empty()) {
    ShowRefused(path, refusal);
  } else if (const std::int16_t err = DeleteJobFile(path); err != 0) {
    ShowCannotDelete(path, err);
  }
  const bool namesOwn = !ownCopy.empty() && SameFile(shownCopy, ownCopy);
  if (!Trim(shownCopy).empty() && !namesOwn) {
    ShowRefused(shownCopy, IsInUserDirectory(shownCopy) ? "it is not the copy of this fax"
                                                        : "it is not in the user's directory");
  }
  if (refusal.empty()) {
    const std::string copy = namesOwn ? shownCopy : ownCopy;
    const std::int16_t err = DeleteJobFile(copy);
    const bool neverMade = dosfs::IsNotFound(err) && Trim(shownOriginal).empty();
    if (err != 0 && !neverMade) ShowCannotDelete(copy, err);
  }
  RemoveQueueEntry(path, "H");
  forms::Form(kHistoryDetailsFormName).Unload();
  if (FillHistoryList() == 0) forms::Form(kHistoryFormName).Unload();
}

// The job's document copy becomes the document of a new send; this form stays open. A job
// without a document was a cover page only, and so is the new send. Only the job's own copy
// (FDn.CPY of its job file's number) is sent again: a copy line naming any other file is
// refused with a message.
void ReSendButton_Click() {
  if (Trim(shownOriginal).empty()) {
    JobOriginal.clear();
    const forms::FormRef send = forms::Form("SendForm");
    send.Load();
    forms::Ctl("SendForm", "IncludeCoverPageBox").SetValue(1);
    forms::Ctl("SendForm", "CoverPageOnlyBox").SetEnabled(true);
    forms::Ctl("SendForm", "CoverPageOnlyBox").SetValue(1);
    send.Show();
    return;
  }
  if (!SameFile(shownCopy, OwnCopyPath(SelectedJobPath(kHistoryFormName)))) {
    forms::MsgBox("Cannot send " + shownCopy + " again - it is not the copy of this fax",
                  forms::kMsgOk, kTitle);
    return;
  }
  JobOriginal = shownCopy;
  forms::Form("SendForm").Show();
}

void OK1Button_Click() { forms::Form(kHistoryDetailsFormName).Unload(); }

const forms::Registrar kHistoryDetailsForm{{
    .name = kHistoryDetailsFormName,
    .caption = "Norvo Status - History Detail",
    .top = 2, .left = 9, .height = 23, .width = 68,
    .controls = {
        // kind          name                caption                top left h   w  tab
        {forms::kLabel,  "Label3",           "Recipient Name:",       1,  1, 1, 17, 16},
        {forms::kLabel,  "Label4",           "Recipient Company:",    2,  1, 1, 17, 17},
        {forms::kLabel,  "Label5",           "Fax Number:",           3,  1, 1, 17, 18},
        {forms::kLabel,  "Label6",           "Reference:",            4,  1, 1, 12, 19},
        {forms::kLabel,  "Label8",           "Submitted:",            5,  1, 1, 12, 20},
        {forms::kLabel,  "Label9",           "Original Document:",    6,  1, 1, 19, 21},
        {forms::kLabel,  "Label1",           "Temporary Filename:",   7,  1, 1, 19, 22},
        {forms::kLabel,  "LabelFullname",    " ",                     1, 21, 1, 44, 3},
        {forms::kLabel,  "LabelCompanyname", " ",                     2, 21, 1, 44, 4},
        {forms::kLabel,  "LabelFaxNumber",   "",                      3, 21, 1, 44, 15},
        {forms::kLabel,  "LabelReference",   " ",                     4, 21, 1, 44, 5},
        {forms::kLabel,  "LabelSubmitted",   " ",                     5, 21, 1, 44, 6},
        {forms::kLabel,  "LabelOriginal",    "",                      6, 21, 1, 44, 13},
        {forms::kLabel,  "LabelCopy",        "",                      7, 21, 1, 44, 14},
        {forms::kLabel,  "Label7",           "Transmission Report",  10, 20, 1, 22, 12},
        {forms::kButton, "Delete1Button",    "&Delete",              18,  2, 3, 12, 1},
        {forms::kButton, "ReSendButton",     "&ReSend",              18, 27, 3, 12, 2},
        {forms::kButton, "OK1Button",        "&OK",                  18, 50, 3, 12, 0},
        {forms::kLabel,  "LabelStatus",      " ",                    12, 21, 1, 44, 7},
        {forms::kLabel,  "LabelCSI",         " ",                    13, 21, 1, 44, 8},
        {forms::kLabel,  "LabelProcess",     " ",                    14, 21, 1, 44, 9},
        {forms::kLabel,  "LabelConnect",     " ",                    15, 21, 1, 44, 10},
        {forms::kLabel,  "LabelNumpages",    " ",                    16, 21, 1, 44, 11},
        {forms::kLabel,  "Label13",          "Number of Pages:",     16,  2, 1, 16, 27},
        {forms::kLabel,  "Label12",          "Connect Time:",        15,  2, 1, 16, 26},
        {forms::kLabel,  "Label11",          "Processed At:",        14,  2, 1, 17, 25},
        {forms::kLabel,  "Label10",          "Recipient FAX ID:",    13,  2, 1, 18, 24},
        {forms::kLabel,  "Label2",           "Status:",              12,  2, 1, 12, 23},
    },
    .handlers = {
        {kHistoryDetailsFormName, forms::kOnLoad, HISTORYDETAILSFORM_Load},
        {"Delete1Button", forms::kOnClick, Delete1Button_Click},
        {"ReSendButton",  forms::kOnClick, ReSendButton_Click},
        {"OK1Button",     forms::kOnClick, OK1Button_Click},
    },
}};

}  // namespace
}  // namespace norvo
