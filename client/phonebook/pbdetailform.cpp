// PBDetailForm, "Recipient Details": edits one set of recipient fields for whoever opened it,
// told apart by CallerMode when the form is loaded:
//   "ADD"          a new entry of PhoneBookForm's list, saved to the phone book
//   "EDIT"         the selected entry of PhoneBookForm's list, saved (or deleted)
//   "SEND"         the single recipient of the send form (its name and number boxes)
//   "BROADCAST"    the selected row of BroadcastForm's recipient list
//   "BROADCASTNEW" a new row of BroadcastForm's recipient list

#include <string>

#include "client/phonebook/phonebook.h"
#include "client/send/send.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/forms/forms.h"

namespace norvo {
namespace {

forms::ControlRef Box(const char* name) { return forms::Ctl("PBDetailForm", name); }

// The selected row of a list, "" when none is selected.
std::string SelectedRow(const char* form, const char* list) {
  forms::ControlRef l = forms::Ctl(form, list);
  return l.List(l.ListIndex());
}

void ShowSplitFields(const std::string& record) {
  SplitPhoneRecord(record);
  Box("FaxNumberText").SetText(JobFax);
  Box("FullnameText").SetText(JobRecipName);
  Box("CompanynameText").SetText(JobRecipComp);
  Box("OtherText").SetText(JobRecipInfo);
  Box("NicknameText").SetText(JobNickname);
}

void HideNickname() {
  Box("NicknameLabel").SetVisible(0);
  Box("NicknameText").SetVisible(0);
}

void PBDetailForm_Load() {
  if (CallerMode == "ADD") {
    Box("DeleteButton").SetEnabled(0);
    ShowSplitFields("");
  } else if (CallerMode == "EDIT") {
    Box("DeleteButton").SetEnabled(-1);
    ShowSplitFields(SelectedRow("PhoneBookForm", "PHONELIST"));
  } else if (CallerMode == "SEND") {
    Box("DeleteButton").SetEnabled(0);
    HideNickname();
    Box("FaxNumberText").SetText(forms::Ctl("SendForm", "SENDNUMBERTEXT").Text());
    Box("FullnameText").SetText(forms::Ctl("SendForm", "SENDNAMETEXT").Text());
    Box("CompanynameText").SetText(JobRecipComp);
    Box("OtherText").SetText(JobRecipInfo);
  } else if (CallerMode == "BROADCAST") {
    Box("DeleteButton").SetEnabled(0);
    HideNickname();
    ShowSplitFields(SelectedRow("BroadcastForm", "RECIPIENTLIST"));
  } else if (CallerMode == "BROADCASTNEW") {
    Box("DeleteButton").SetVisible(0);
    HideNickname();
    ShowSplitFields("");
  }
  forms::Form("PBDetailForm").Refresh();
}

// Enter walks the fields nickname, name, company, other info, fax number and ends on OK
// without pressing it.
void EnterMovesTo(int& key, const char* next) {
  if (key == 13) {
    key = 0;
    Box(next).SetFocus();
  }
}
void NicknameText_KeyPress(int& key) { EnterMovesTo(key, "FullnameText"); }
void FullnameText_KeyPress(int& key) { EnterMovesTo(key, "CompanynameText"); }
void CompanynameText_KeyPress(int& key) { EnterMovesTo(key, "OtherText"); }
void OtherText_KeyPress(int& key) { EnterMovesTo(key, "FaxNumberText"); }
void FaxNumberText_KeyPress(int& key) { EnterMovesTo(key, "OKButton"); }

// Replaces the selected row of a list; nothing when no row is selected.
void ReplaceSelectedRow(const char* form, const char* list, const std::string& record) {
  forms::ControlRef l = forms::Ctl(form, list);
  if (l.ListIndex() >= 0) l.SetList(l.ListIndex(), record);
}

// Replaces the selected row of PhoneBookForm's sorted list by a row in the place its new text
// sorts to, so the book is saved in order (a row rewritten in place keeps its old place).
void ReplaceSelectedPhoneRow(const std::string& record) {
  forms::ControlRef l = forms::Ctl("PhoneBookForm", "PHONELIST");
  const int i = l.ListIndex();
  if (i < 0) return;
  l.RemoveItem(i);
  l.AddItem(record);
}

// A record joins its fields with "^", so a "^" in any field would shift the fields after it
// (a name "Smith^Jones" would send the fax to "Jones"). Such fields are refused with the send
// form's message, the focus goes to the first of them, and nothing is stored.
bool FieldsHoldCaret() {
  for (const char* box :
       {"NicknameText", "FullnameText", "CompanynameText", "OtherText", "FaxNumberText"}) {
    if (Box(box).Text().find('^') != std::string::npos) {
      forms::MsgBox(kCaretMessage, forms::kMsgWarning, "Norvo");
      if (Box(box).Visible()) Box(box).SetFocus();
      return true;
    }
  }
  return false;
}

void OKButton_Click() {
  if (FieldsHoldCaret()) return;  // the form stays open for the user to mend the field
  if (CallerMode == "SEND") {
    forms::Ctl("SendForm", "SENDNUMBERTEXT").SetText(Box("FaxNumberText").Text());
    forms::Ctl("SendForm", "SENDNAMETEXT").SetText(Box("FullnameText").Text());
    JobRecipComp = Trim(Box("CompanynameText").Text());
    JobRecipInfo = Trim(Box("OtherText").Text());
  } else {
    JobFax = Trim(Box("FaxNumberText").Text());
    JobRecipName = Trim(Box("FullnameText").Text());
    JobRecipComp = Trim(Box("CompanynameText").Text());
    JobRecipInfo = Trim(Box("OtherText").Text());
    JobNickname = Trim(Box("NicknameText").Text());
    const std::string record = JobNickname + " ^ " + JobRecipName + " ^ " + JobRecipComp +
                               " ^ " + JobFax + " ^ " + JobRecipInfo;
    if (CallerMode == "BROADCASTNEW") {
      forms::Ctl("BroadcastForm", "RECIPIENTLIST").AddItem(record);
    } else if (CallerMode == "BROADCAST") {
      ReplaceSelectedRow("BroadcastForm", "RECIPIENTLIST", record);
    } else if (CallerMode == "ADD") {
      forms::Ctl("PhoneBookForm", "PHONELIST").AddItem(record);
      SavePhoneBook();
    } else {
      ReplaceSelectedPhoneRow(record);
      SavePhoneBook();
    }
  }
  forms::Form("PBDetailForm").Unload();
}

// Only enabled in "EDIT": the entry is emptied and the book saved, which leaves empty rows out.
void DeleteButton_Click() {
  ReplaceSelectedRow("PhoneBookForm", "PHONELIST", "");
  SavePhoneBook();
  forms::Form("PBDetailForm").Unload();
}

void CancelButton_Click() { forms::Form("PBDetailForm").Unload(); }

const forms::Registrar kPBDetailForm{{
    .name = "PBDetailForm",
    .caption = "Norvo Recipient Details",
    .top = 4, .left = 6, .height = 17, .width = 62,
    .controls = {
        // kind           name               caption or text   top left  h   w  tab
        {forms::kTextBox, "FullnameText",    "",                 3, 15,  1, 43,  1},
        {forms::kTextBox, "NicknameText",    "",                 1, 15,  1, 43,  0},
        {forms::kTextBox, "CompanynameText", "",                 5, 15,  1, 43,  2},
        {forms::kTextBox, "OtherText",       "",                 7, 15,  1, 43,  3},
        {forms::kTextBox, "FaxNumberText",   "",                 9, 15,  1, 43,  4},
        {forms::kButton,  "CancelButton",    "&Cancel",         11, 49,  3,  9,  7},
        {forms::kButton,  "DeleteButton",    "&Delete",         11, 25,  3,  9,  6,
         {.disabled = true}},
        {forms::kButton,  "OKButton",        "&OK",             11,  1,  3,  9,  5},
        {forms::kLabel,   "Label1",          "Other Info:",      7,  1,  1, 14, 12},
        {forms::kLabel,   "Label2",          "Name:",            3,  1,  1, 10,  9},
        {forms::kLabel,   "NicknameLabel",   "Nickname:",        1,  1,  1, 10,  8},
        {forms::kLabel,   "Label3",          "Company Name:",    5,  1,  1, 14, 10},
        {forms::kLabel,   "Label5",          "Fax Number:",      9,  1,  1, 14, 11},
    },
    .handlers = {
        {"PBDetailForm",    forms::kOnLoad,     PBDetailForm_Load},
        {"NicknameText",    forms::kOnKeyPress, NicknameText_KeyPress},
        {"FullnameText",    forms::kOnKeyPress, FullnameText_KeyPress},
        {"CompanynameText", forms::kOnKeyPress, CompanynameText_KeyPress},
        {"OtherText",       forms::kOnKeyPress, OtherText_KeyPress},
        {"FaxNumberText",   forms::kOnKeyPress, FaxNumberText_KeyPress},
        {"OKButton",        forms::kOnClick,    OKButton_Click},
        {"DeleteButton",    forms::kOnClick,    DeleteButton_Click},
        {"CancelButton",    forms::kOnClick,    CancelButton_Click},
    },
}};

}  // namespace

extern const char kPBDetailFormAnchor;
const char kPBDetailFormAnchor = 0;

}  // namespace norvo
