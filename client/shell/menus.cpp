// The main menu SrMain and the status menu Statusform. Each button opens one working form
// modally; the menu is usable again when that form closes.
#include "client/shell/menus.h"
#include "client/shell/state.h"
#include "platform/forms/forms.h"

namespace norvo {

const char kMainMenuName[] = "SrMain";
const char kStatusMenuName[] = "Statusform";

namespace {

// --- SrMain ---------------------------------------------------------------------------
namespace srmain {

// The send form and both views may leave a document path in JobOriginal (a details view
// reads it from a job file, a resend sets it); it must not reach the next send form.
void ShowThenForgetDocument(const char* form) {
  forms::Form(form).Show();
  JobOriginal.clear();
}

void SendButton_Click() { ShowThenForgetDocument("SendForm"); }
void ToDoButton_Click() { ShowThenForgetDocument("ToDoForm"); }
void PhonebookButton_Click() { forms::Form("PhoneBookForm").Show(); }
void HistoryButton_Click() { ShowThenForgetDocument("HISTORYFORM"); }
void CustomizeButton_Click() { forms::Form("CustomizeForm").Show(); }
// Ends the program at once; nothing is asked and nothing is saved.
void ExitButton_Click() { forms::EndProgram(); }

const forms::Registrar kSrMain{{
    .name = kMainMenuName,
    .caption = "Norvo Velk for MS-DOS V2.1-3",
    .top = 3, .left = 6, .height = 15, .width = 67,
    .controls = {
        // kind          name               caption                            top left h   w  tab
        {forms::kButton, "SendButton",      "&Send A Fax",                       1,  2, 3, 21, 0},
        {forms::kButton, "ToDoButton",      "Faxes &Queued for Sending",         1, 27, 3, 36, 1},
        {forms::kButton, "PhonebookButton", "&Phone Book",                       5,  2, 3, 21, 2},
        {forms::kButton, "HistoryButton",   "&History of Success and Failure",   5, 27, 3, 36, 3},
        {forms::kButton, "CustomizeButton", "&Customize",                        9,  2, 3, 21, 4},
        {forms::kButton, "ExitButton",      "E&xit",                             9, 54, 3,  9, 5},
    },
    .handlers = {
        {"SendButton",      forms::kOnClick, SendButton_Click},
        {"ToDoButton",      forms::kOnClick, ToDoButton_Click},
        {"PhonebookButton", forms::kOnClick, PhonebookButton_Click},
        {"HistoryButton",   forms::kOnClick, HistoryButton_Click},
        {"CustomizeButton", forms::kOnClick, CustomizeButton_Click},
        {"ExitButton",      forms::kOnClick, ExitButton_Click},
    },
}};

}  // namespace srmain

// --- Statusform -----------------------------------------------------------------------
namespace statusform {

void QueueButton_Click() { forms::Form("ToDoForm").Show(); }
void HistoryButton_Click() { forms::Form("HISTORYFORM").Show(); }
void OKButton_Click() { forms::Form(kStatusMenuName).Unload(); }

const forms::Registrar kStatusform{{
    .name = kStatusMenuName,
    .caption = "Norvo Status",
    .top = 3, .left = 16, .height = 16, .width = 51,
    .controls = {
        // kind          name             caption                              top left h   w  tab
        {forms::kButton, "QueueButton",   "Faxes &Queued For Sending",           1,  4, 3, 43, 0},
        {forms::kButton, "HistoryButton", "&History of Success And Failures",    5,  4, 3, 43, 1},
        {forms::kButton, "OKButton",      "&OK",                                10, 37, 3, 10, 2},
    },
    .handlers = {
        {"QueueButton",   forms::kOnClick, QueueButton_Click},
        {"HistoryButton", forms::kOnClick, HistoryButton_Click},
        {"OKButton",      forms::kOnClick, OKButton_Click},
    },
}};

}  // namespace statusform
}  // namespace
}  // namespace norvo
