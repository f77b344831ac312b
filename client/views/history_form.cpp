// HISTORYFORM: the faxes the fax server has finished with, one row per "H" entry, and the
// purge of the whole history.
#include "client/queue/queue.h"
#include "client/views/views.h"
#include "platform/forms/forms.h"

namespace norvo {

const char kHistoryFormName[] = "HISTORYFORM";

void ShowHistoryDetails() {
  if (ReadSelectedJob(kHistoryFormName)) forms::Form(kHistoryDetailsFormName).Show();
}

namespace {

void HISTORYFORM_Load() {
  if (FillHistoryList() == 0) {  // the server lock was not obtained (already reported)
    forms::Form(kHistoryFormName).Unload();
    return;
  }
  UpdateHistoryDetailsButton();
}

void QueueList_Click() { UpdateHistoryDetailsButton(); }

void QueueList_DblClick() { ShowHistoryDetails(); }

// Enter opens the details; swallowed so that the toolkit's own Enter-as-double-click does
// not open them a second time.
void QueueList_KeyPress(int& key) {
  if (key == 13) {
    ShowHistoryDetails();
    key = 0;
  }
}

void DetailsButton_Click() { ShowHistoryDetails(); }

// Empties the history in the queue file; the job files and document copies stay on disk.
// The form stays open whatever the refill finds.
void PurgeButton_Click() {
  if (forms::MsgBox("Purge All History Information - Are you Sure",
                    forms::kMsgQuestionCancel, kTitle) == forms::kOK) {
    PurgeHistory();
    FillHistoryList();
  }
  UpdateHistoryDetailsButton();
}

void OKButton_Click() { forms::Form(kHistoryFormName).Unload(); }

const forms::Registrar kHistoryForm{{
    .name = kHistoryFormName,
    .caption = "Norvo Status - History of Success & Failure",
    .top = 2, .left = 1, .height = 23, .width = 79,
    .controls = {
        // kind           name             caption           top left  h   w  tab
        {forms::kButton,  "DetailsButton", "&Details",        17,  1,  3, 11, 1},
        {forms::kButton,  "PurgeButton",   "&Purge History",  17, 28,  3, 17, 2},
        {forms::kButton,  "OKButton",      "&OK",             17, 65,  3, 10, 3},
        // The headings stand over the columns of the rows (the list starts at column 0):
        // name 1-20, reference 22-29, number 31-42, status 45-54, date/time 56-75.
        // "Reference" is one longer than its column, so it ends where the column ends.
        {forms::kLabel,   "Label1",        "Recipient Name",   0,  0,  1, 20, 4},
        {forms::kLabel,   "Label4",        "Reference",        0, 20,  1,  9, 7},
        {forms::kLabel,   "Label2",        "Phone Number",     0, 30,  1, 12, 5},
        {forms::kLabel,   "Label3",        "Date/Time",        0, 55,  1, 20, 6},
        {forms::kListBox, "QueueList",     "",                 1,  0, 15, 76, 0},
        {forms::kLabel,   "Label5",        "Status",           0, 44,  1, 10, 8},
    },
    .handlers = {
        {kHistoryFormName, forms::kOnLoad, HISTORYFORM_Load},
        {"QueueList",     forms::kOnClick,    QueueList_Click},
        {"QueueList",     forms::kOnDblClick, QueueList_DblClick},
        {"QueueList",     forms::kOnKeyPress, QueueList_KeyPress},
        {"DetailsButton", forms::kOnClick,    DetailsButton_Click},
        {"PurgeButton",   forms::kOnClick,    PurgeButton_Click},
        {"OKButton",      forms::kOnClick,    OKButton_Click},
    },
}};

}  // namespace
}  // namespace norvo
