// ToDoForm: the faxes still waiting in the queue, one row per "Q" entry.
#include "client/queue/queue.h"
#include "client/views/views.h"
#include "platform/forms/forms.h"

namespace norvo {

const char kToDoFormName[] = "ToDoForm";

void ShowToDoDetails() {
  if (ReadSelectedJob(kToDoFormName)) forms::Form(kToDoDetailsFormName).Show();
}

namespace {

void ToDoForm_Load() {
  if (FillToDoList() == 0) {  // the server lock was not obtained (already reported)
    forms::Form(kToDoFormName).Unload();
    return;
  }
  UpdateToDoDetailsButton();
}

void QueueList_Click() { UpdateToDoDetailsButton(); }

void QueueList_DblClick() { ShowToDoDetails(); }

// Enter opens the details. The toolkit would also turn the Enter into a double-click after
// this handler; the key is swallowed so that the details open once.
void QueueList_KeyPress(int& key) {
  if (key == 13) {
    ShowToDoDetails();
    key = 0;
  }
}

void DetailsButton_Click() { ShowToDoDetails(); }

void OKButton_Click() { forms::Form(kToDoFormName).Unload(); }

const forms::Registrar kToDoForm{{
    .name = kToDoFormName,
    .caption = "Norvo Status - Queued For Sending",
    .top = 1, .left = 4, .height = 24, .width = 76,
    .controls = {
        // kind           name             caption            top left  h   w  tab
        {forms::kButton,  "DetailsButton", "&Details",         18,  3,  3, 11, 1, {.disabled = true}},
        {forms::kButton,  "OKButton",      "&OK",              18, 62,  3, 10, 2},
        // The headings stand over the columns of the rows (the list starts at column 1):
        // name 1-25, reference 28-35, number 37-49, date/time 53-69. "Reference" is one
        // longer than its column, so it ends where the column ends.
        {forms::kLabel,   "Label1",        "Recipient Name",    0,  1,  1, 25, 3},
        {forms::kLabel,   "Label3",        "Date/Time",         0, 53,  1, 17, 5},
        {forms::kListBox, "QueueList",     "",                  1,  1, 16, 73, 0},
        {forms::kLabel,   "Label2",        "Phone Number",      0, 37,  1, 13, 4},
        {forms::kLabel,   "Label4",        "Reference",         0, 27,  1,  9, 6},
    },
    .handlers = {
        {kToDoFormName, forms::kOnLoad, ToDoForm_Load},
        {"QueueList",     forms::kOnClick,    QueueList_Click},
        {"QueueList",     forms::kOnDblClick, QueueList_DblClick},
        {"QueueList",     forms::kOnKeyPress, QueueList_KeyPress},
        {"DetailsButton", forms::kOnClick,    DetailsButton_Click},
        {"OKButton",      forms::kOnClick,    OKButton_Click},
    },
}};

}  // namespace
}  // namespace norvo
