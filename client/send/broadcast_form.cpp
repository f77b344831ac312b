// BroadcastForm: the recipient list of one submission of the send form. Entries are copied
// from the current phone book one at a time or all at once, typed in, edited or deleted
// through the recipient details form. The form is never unloaded by its own buttons, only
// hidden, so RecipientList lives between openings; the send form empties it at its load.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "client/phonebook/phonebook.h"
#include "client/queue/queue.h"
#include "client/send/send.h"
#include "client/shell/state.h"
#include "platform/forms/forms.h"

namespace norvo {

namespace broadcastform {

namespace {

forms::ControlRef Broadcast(std::string_view control) {
  return forms::Ctl(kBroadcastFormName, control);
}

void FocusOK() { Broadcast("OKButton").SetFocus(); }

}  // namespace

void BroadcastForm_Load() { UpdateRecipientButtons(); }

void RecipientList_Click() { UpdateRecipientButtons(); }

// Adds the selected phone book entry unless exactly that text is listed already. Also run
// by Add Selected Name and by Enter in the phone list (which the toolkit turns into a
// double-click after the list's KeyPress has passed the key on).
void PhoneList_DblClick() {
  const forms::ControlRef phones = Broadcast("PhoneList");
  const int index = phones.ListIndex();
  const std::string entry = index < 0 ? std::string() : phones.List(index);
  if (entry.empty()) {
    FocusOK();
    return;
  }
  const forms::ControlRef recipients = Broadcast("RecipientList");
  const int count = recipients.ListCount();
  for (int i = 0; i < count; ++i) {
    if (recipients.List(i) == entry) {
      forms::MsgBox(kDuplicateNameMessage, forms::kMsgOk, kTitle);
      UpdateRecipientButtons();
      return;
    }
  }
  recipients.AddItem(entry);
  UpdateRecipientButtons();
}

void AddButton_Click() { PhoneList_DblClick(); }

// Every phone book entry not listed yet, in phone book order, without a message for the
// ones skipped. Empty entries count like any other text.
void Everyone_Click() {
  const forms::ControlRef phones = Broadcast("PhoneList");
  const forms::ControlRef recipients = Broadcast("RecipientList");
  std::unordered_set<std::string> listed;
  const int count = recipients.ListCount();
  for (int i = 0; i < count; ++i) listed.insert(recipients.List(i));
  std::vector<std::string> added;
  const int phoneCount = phones.ListCount();
  for (int i = 0; i < phoneCount; ++i) {
    std::string entry = phones.List(i);
    if (listed.insert(entry).second) added.push_back(std::move(entry));
  }
  if (!added.empty()) recipients.AddItems(added);
  UpdateRecipientButtons();
}

void DeleteButton_Click() {
  const forms::ControlRef recipients = Broadcast("RecipientList");
  const int index = recipients.ListIndex();
  if (index >= 0 && index < recipients.ListCount()) recipients.RemoveItem(index);
  UpdateRecipientButtons();
}

// Edits the selected recipient in the recipient details form. Also run by the Edit button
// and by Enter in the recipient list.
void RecipientList_DblClick() {
  UpdateRecipientButtons();
  const forms::ControlRef recipients = Broadcast("RecipientList");
  const int index = recipients.ListIndex();
  if (index < 0 || recipients.List(index).empty()) {
    FocusOK();
    return;
  }
  CallerMode = "BROADCAST";
  forms::Form("PBDetailForm").Show();
}

void EditButton_Click() { RecipientList_DblClick(); }

void NewButton_Click() {
  CallerMode = "BROADCASTNEW";
  forms::Form("PBDetailForm").Show();
}

// Another phone book for both phone lists; the recipients listed stay.
void SelectPhoneBookButton_Click() {
  CallerMode = "SELECTPHONEBOOK";
  forms::Form("SelectPhoneBookForm").Show();
  CallerMode = "SEND";
  FillPhoneLists();
}

void OKButton_Click() { forms::Form(kBroadcastFormName).Hide(); }

}  // namespace broadcastform

namespace {

using namespace broadcastform;

// clang-format off
const forms::Registrar kBroadcastForm{{
    .name = std::string(kBroadcastFormName), .caption = "Norvo Send A Fax - Multiple Recipients",
    .top = 1, .left = 8, .height = 24, .width = 66,
    .controls = {
        // kind              name                     caption               top left  h   w  tab
        {forms::kLabel,   "LRLabel",               "&List of Recipients",   0,  2, 1, 27,  0},
        {forms::kListBox, "RecipientList",         "",                      1,  2, 8, 47,  1},
        {forms::kLabel,   "PBLabel",               "Phone &Book",          10,  2, 1, 19,  2},
        {forms::kListBox, "PhoneList",             "",                     11,  2, 8, 40,  3},
        {forms::kButton,  "SelectPhoneBookButton", "Select &Phone Book",   20,  7, 2, 22,  4},
        {forms::kButton,  "DeleteButton",          "&Delete",               1, 50, 2, 10,  5},
        {forms::kButton,  "EditButton",            "&Edit",                 4, 50, 2, 10,  6},
        {forms::kButton,  "NewButton",             "&Add",                  7, 50, 2, 10,  7},
        {forms::kButton,  "AddButton",             "Add Selected &Name",   11, 44, 2, 19,  8},
        {forms::kButton,  "Everyone",              "Add Ever&y Name",      14, 44, 2, 19,  9},
        {forms::kButton,  "OKButton",              "&OK",                  19, 51, 3, 10, 10},
    },
    .handlers = {
        {std::string(kBroadcastFormName), forms::kOnLoad, BroadcastForm_Load},
        {"RecipientList",         forms::kOnClick,    RecipientList_Click},
        {"RecipientList",         forms::kOnDblClick, RecipientList_DblClick},
        {"PhoneList",             forms::kOnDblClick, PhoneList_DblClick},
        {"DeleteButton",          forms::kOnClick,    DeleteButton_Click},
        {"EditButton",            forms::kOnClick,    EditButton_Click},
        {"NewButton",             forms::kOnClick,    NewButton_Click},
        {"AddButton",             forms::kOnClick,    AddButton_Click},
        {"Everyone",              forms::kOnClick,    Everyone_Click},
        {"OKButton",              forms::kOnClick,    OKButton_Click},
        {"SelectPhoneBookButton", forms::kOnClick,    SelectPhoneBookButton_Click},
        // Enter in the lists needs no KeyPress handler: the toolkit passes it on as DblClick.
    },
    // The recipient list must outlive the form's showing: it is only hidden, by OK, and Esc
    // does what OK does (unloading it would lose the list).
    .escapeCloses = false,
    .escapeButton = "OKButton",
}};
// clang-format on

}  // namespace

}  // namespace norvo
