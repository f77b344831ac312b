// ToDoDetailsForm: one waiting job in full, with the withdraw.
#include <string>

#include "client/queue/queue.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "client/views/views.h"
#include "platform/forms/forms.h"

namespace norvo {

// Shows one waiting job from the shared job fields and lets the user withdraw it. ShowToDoDetails
// reads the selected row's job file into those fields before it shows the form, so the load
// handler just copies them into the labels. A withdraw takes the job path from the list form's
// selection, closes the details and refills the list behind them.
const char kToDoDetailsFormName[] = "ToDoDetailsForm";
namespace {

void ToDoDetailsForm_Load() {
  const struct {
    const char* label;
    // References to the shared strings, so the table copies no text; it lives only as long as the
    // load handler.
    const std::string& field;
  } values[] = {
      {"LabelFullname", JobRecipName}, {"LabelCompanyname", JobRecipComp},
      {"Labelfaxnumber", JobFax},      {"LabelReference", JobRef},
      {"LabelSubmitted", JobSubmit},   {"LabelWhenToSend", JobAfter},
      {"LabelOriginal", JobOriginal},  {"LabelCopy", JobCopy},
  };
  for (const auto& v : values) {
    // A plain "&" would mark an access key; LiteralCaption keeps "Smith & Sons" readable as it is.
    forms::Ctl(kToDoDetailsFormName, v.label).SetCaption(LiteralCaption(v.field));
  }
}

// Withdraws the job: its queue entry is marked deleted and left for the fax server; the
// job file and the document copy stay where they are. When the fax server has taken the job
// since the list was filled, the user is told that nothing was withdrawn (a file error or
// the lock conflict has its own message).
void DeleteButton_Click() {
  if (forms::MsgBox("This entry has not been faxed.  Are you sure?", forms::kMsgOkCancel,
                    kTitle) != forms::kOK) {
    return;
  }
  if (RemoveQueueEntry(SelectedJobPath(kToDoFormName), "Q") == kEntryNotFound) {
    forms::MsgBox(kNotWithdrawnMessage, forms::kMsgOk, kTitle);
  }
  forms::Form(kToDoDetailsFormName).Unload();
  if (FillToDoList() == 0) forms::Form(kToDoFormName).Unload();
}

void OKButton_Click() { forms::Form(kToDoDetailsFormName).Unload(); }

// Constructed at program start, which registers the form under its name. The blank value labels
// are filled on load, and OK stands before Delete in the tab order (0 and 1).
const forms::Registrar kToDoDetailsForm{{
    .name = kToDoDetailsFormName,
    .caption = "Norvo Status - Queued for Sending Details",
    .top = 6, .left = 6, .height = 16, .width = 70,
    .controls = {
        // kind          name                caption                   top left h   w  tab
        {forms::kLabel,  "LabelCompanyname", " ",                        2, 28, 1, 39, 3},
        {forms::kLabel,  "Labelfaxnumber",   " ",                        3, 28, 1, 39, 4},
        {forms::kLabel,  "LabelReference",   " ",                        4, 28, 1, 39, 5},
        {forms::kLabel,  "LabelSubmitted",   " ",                        5, 28, 1, 39, 6},
        {forms::kLabel,  "LabelFullname",    " ",                        1, 28, 1, 39, 2},
        {forms::kLabel,  "LabelWhenToSend",  " ",                        6, 28, 1, 39, 7},
        {forms::kLabel,  "LabelOriginal",    "",                         7, 28, 1, 39, 10},
        {forms::kLabel,  "LabelCopy",        "",                         8, 28, 1, 39, 11},
        {forms::kButton, "DeleteButton",     "&Delete",                 11, 54, 3, 11, 1},
        {forms::kLabel,  "Label2",           "Temporary Filename:",      8,  2, 1, 21, 9},
        {forms::kLabel,  "Label1",           "Original Document Name:",  7,  2, 1, 25, 8},
        {forms::kButton, "OKButton",         "&OK",                     11,  4, 3, 11, 0},
        {forms::kLabel,  "Label8",           "When to Send:",            6,  2, 1, 19, 17},
        {forms::kLabel,  "Label7",           "Submitted:",               5,  2, 1, 12, 16},
        {forms::kLabel,  "Label6",           "Reference:",               4,  2, 1, 21, 15},
        {forms::kLabel,  "Label5",           "Fax Number:",              3,  2, 1, 22, 14},
        {forms::kLabel,  "Label4",           "Recipient Company:",       2,  2, 1, 21, 13},
        {forms::kLabel,  "Label3",           "Recipient Name:",          1,  2, 1, 22, 12},
    },
    .handlers = {
        {kToDoDetailsFormName, forms::kOnLoad, ToDoDetailsForm_Load},
        {"DeleteButton", forms::kOnClick, DeleteButton_Click},
        {"OKButton",     forms::kOnClick, OKButton_Click},
    },
}};

}  // namespace
}  // namespace norvo
