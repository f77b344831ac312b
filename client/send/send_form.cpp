// SendForm: one document sent as a fax to one recipient or to the recipients listed on the
// multiple recipients form, with when to send, confirmation, reference, cover page and
// resolution choices and up to seven cover page comment lines. OK hands one job per
// recipient to SubmitJob.
#include <string>
#include <string_view>
#include <vector>

#include "client/phonebook/phonebook.h"
#include "client/queue/queue.h"
#include "client/send/send.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

namespace {

constexpr int kEnter = 13;
constexpr int kCommentBoxes = 7;  // Comment elements 0 to 6 give comment lines 1 to 7

forms::ControlRef Send(std::string_view control) { return forms::Ctl(kSendFormName, control); }
forms::ControlRef Recipients() { return forms::Ctl(kBroadcastFormName, "RecipientList"); }
forms::ControlRef CommentBox(int k) { return forms::Ctl(kCommentFormName, "Comment", k); }

// The send form treats a name that begins with "<" ("<Multiple Recipients>") as a marker
// that the recipient list holds the recipients, never as a recipient itself.
bool IsMarkerName(std::string_view name) { return !name.empty() && name.front() == '<'; }

// Whether the typed recipient can become an entry: false, after the message, when one of its
// fields holds the field separator "^".
bool TypedRecipientIsClean() {
  if (RecipientFieldsClean(Send("SendNameText").Text(), JobRecipComp,
                           Send("SendnumberText").Text(), JobRecipInfo)) {
    return true;
  }
  forms::MsgBox(kCaretMessage, forms::kMsgWarning, kTitle);
  return false;
}

std::string TypedEntry() {
  return BuildSendEntry(Send("SendNameText").Text(), JobRecipComp, Send("SendnumberText").Text(),
                        JobRecipInfo);
}

void AppendTypedRecipient() { Recipients().AddItem(TypedEntry()); }

// The form's choices for one submission; the recipients are those listed.
SendChoices ChoicesOfForm() {
  SendChoices c;
  c.document = Send("DocumentText").Text();
  const forms::ControlRef recipients = Recipients();
  const int count = recipients.ListCount();
  for (int i = 0; i < count; ++i) c.recipients.push_back(recipients.List(i));
  c.when = Send("WhenToSendCombo").Text();
  c.confirmation = Send("ConfirmCombo").Text();
  c.reference = Send("ReferenceText").Text();
  c.coverPage = Send("IncludeCoverPageBox").Value() != 0;
  c.coverPageOnly = Send("CoverPageOnlyBox").Value() == 1;
  c.fine = Send("FineModeBox").Value() != 0;
  for (int k = 0; k < kCommentBoxes; ++k) {
    c.comments[static_cast<std::size_t>(k)] = CommentBox(k).Text();
  }
  return c;
}

}  // namespace

std::string BuildSendEntry(std::string_view name, std::string_view company,
                           std::string_view fax, std::string_view info) {
  std::string entry = "^ ";
  entry.append(name).append(" ^ ").append(company).append(" ^ ").append(fax).append(" ^ ");
  entry.append(info);
  return entry;
}

std::string ConfirmationCode(std::string_view boxText) {
  if (boxText == "None") return "NO";
  if (boxText == "Always") return "YES";
  if (boxText == "On Failure") return "FAILURE";
  if (boxText == "On Success") return "SUCCESS";
  return {};
}

namespace sendform {

void SendForm_Load() {
  Send("DocumentText").SetText(JobOriginal);
  const forms::ControlRef recipients = Recipients();
  while (recipients.ListCount() > 0) recipients.RemoveItem(0);
  Send("SendnumberText").SetText("");
  Send("SendNameText").SetText("");
  Send("ReferenceText").SetText("");
  ClearRecipientFields();

  const forms::ControlRef when = Send("WhenToSendCombo");
  for (const char* item : {"ASAP", "17:00:00", "23:00:00"}) when.AddItem(item);
  const forms::ControlRef confirm = Send("ConfirmCombo");
  const char* const confirmItems[] = {"None", "Always", "On Failure", "On Success"};
  for (const char* item : confirmItems) confirm.AddItem(item);
  for (int i = 0; i < 4; ++i) {
    if (ConfirmMode == confirmItems[i]) confirm.SetListIndex(i);
  }

  for (int k = 0; k < kCommentBoxes; ++k) CommentBox(k).SetText("");

  Send("IncludeCoverPageBox").SetValue(CoverPage);
  Send("FineModeBox").SetValue(FineResolution);
  if (Send("IncludeCoverPageBox").Value() == 0) Send("CoverPageOnlyBox").SetEnabled(0);

  CallerMode = "SEND";
  FillPhoneLists();
}

// A document named on the command line opens the form with the focus on the recipient's
// name, once.
void DocumentText_GotFocus() {
  if (DocumentGiven != 0) {
    DocumentGiven = 0;
    Send("SendNameText").SetFocus();
  }
}

void DocumentText_KeyPress(int& key) {
  if (key == kEnter) {
    key = 0;
    Send("SendNameText").SetFocus();
  }
}

void SendNameText_KeyPress(int& key) {
  if (key == kEnter) {
    key = 0;
    Send("SendnumberText").SetFocus();
  }
}

// Enter moves to OK; it does not press it.
void SendnumberText_KeyPress(int& key) {
  if (key == kEnter) {
    key = 0;
    Send("OKButton").SetFocus();
  }
}

// Picking a phone book entry. The company, other information and nickname stay in the job
// fields and travel with a single-recipient send. Enter in the list arrives here as well:
// the toolkit turns an Enter that the list's KeyPress passes on into a double-click. With
// no entry selected nothing is changed, so a name and number typed already stay.
void PhoneList_DblClick() {
  const forms::ControlRef list = Send("PhoneList");
  if (list.ListIndex() < 0) return;
  SplitPhoneRecord(list.List(list.ListIndex()));
  Send("SendnumberText").SetText(JobFax);
  Send("SendNameText").SetText(JobRecipName);
}

// Only the four list values can stand in the confirmation box: typing is undone at once.
void ConfirmCombo_Change() {
  const forms::ControlRef confirm = Send("ConfirmCombo");
  if (confirm.ListCount() == 0) return;  // still being filled by the Load
  int index = confirm.ListIndex();
  if (index == -1) index = 0;
  confirm.SetText(confirm.List(index));
}

void IncludeCoverPageBox_Click() {
  Send("CoverPageOnlyBox").SetEnabled(Send("IncludeCoverPageBox").Value() != 0);
}

void WhenToSendCombo_LostFocus() {
  const forms::ControlRef when = Send("WhenToSendCombo");
  const std::string text = when.Text();
  if (text == "ASAP") return;
  const std::string time = NormalizeSendTime(text);
  if (time.empty()) {
    forms::MsgBox(kInvalidTimeMessage, forms::kMsgOk, kTitle);
    when.SetText("ASAP");
    return;
  }
  when.SetText(time);
}

void MultipleButton_Click() {
  const std::string name = Send("SendNameText").Text();
  if (!IsMarkerName(name) && !name.empty()) {
    if (!TypedRecipientIsClean()) return;
    AppendTypedRecipient();
  }
  forms::Form(kBroadcastFormName).Show();

  const forms::ControlRef recipients = Recipients();
  const int n = recipients.ListCount();
  if (n > 1) {
    Send("SendNameText").SetText(kMultipleRecipientsText);
    Send("SendnumberText").SetText("");
  } else if (n == 1) {
    SplitPhoneRecord(recipients.List(0));
    Send("SendNameText").SetText(JobRecipName);
    Send("SendnumberText").SetText(JobFax);
    recipients.RemoveItem(0);
  }
}

// Every recipient and choice, the document and the queue's room are checked before any job
// is made: a refused submission leaves the form open, with everything typed, for the user to
// mend.
void OKButton_Click() {
  const std::string name = Send("SendNameText").Text();
  const bool typedRecipient = !IsMarkerName(name) && !Send("SendnumberText").Text().empty();
  if (typedRecipient && !TypedRecipientIsClean()) return;  // the user stays on the form

  SendChoices choices = ChoicesOfForm();
  if (typedRecipient) choices.recipients.push_back(TypedEntry());
  const SendCheck check = CheckSendChoices(choices);
  if (check.refusal == SendRefusal::kInvalidTime) {
    forms::MsgBox(kInvalidTimeMessage, forms::kMsgOk, kTitle);
    Send("WhenToSendCombo").SetText("ASAP");
    return;
  }
  if (check.refusal != SendRefusal::kNone && check.refusal != SendRefusal::kNoRecipient) {
    forms::MsgBox(check.message, forms::kMsgWarning, kTitle);
    return;
  }

  const forms::FormRef form = forms::Form(kSendFormName);
  Send("OKButton").SetVisible(0);
  Send("CancelButton").SetVisible(0);
  Send("SendWaitLabel").SetVisible(-1);
  form.Refresh();  // the wait label is on screen before the first (possibly long) copy

  if (check.refusal == SendRefusal::kNoRecipient) {
    forms::MsgBox(kNothingFaxedMessage, forms::kMsgWarning, kTitle);
    form.Unload();
    return;
  }
  // The document and the queue's room for every job, before the first job: a refusal is
  // said once, and the form stays as it was for the user to mend or cancel.
  if (!PrecheckSendChoices(choices)) {
    Send("SendWaitLabel").SetVisible(0);
    Send("OKButton").SetVisible(-1);
    Send("CancelButton").SetVisible(-1);
    Send("OKButton").SetFocus();
    return;
  }
  if (typedRecipient) AppendTypedRecipient();
  SubmitSendChoices(choices);  // reports its own failures
  Send("WhenToSendCombo").SetText(choices.when);
  form.Unload();
}

void CancelButton_Click() { forms::Form(kSendFormName).Unload(); }

void CommentsButton_Click() { forms::Form(kCommentFormName).Show(); }

void EditButton_Click() {
  CallerMode = "SEND";
  forms::Form("PBDetailForm").Show();
}

void SelectPhoneBookButton_Click() {
  CallerMode = "SELECTPHONEBOOK";
  forms::Form("SelectPhoneBookForm").Show();
  CallerMode = "SEND";
  FillPhoneLists();
}

}  // namespace sendform

namespace {

using namespace sendform;

// clang-format off
const forms::Registrar kSendForm{{
    .name = std::string(kSendFormName), .caption = "Norvo Send A Fax",
    .top = 1, .left = 6, .height = 24, .width = 71,
    .controls = {
        // kind               name                     caption or initial text              top left  h   w  tab
        {forms::kLabel,    "DocNameLabel",          "&Document Name:",                     0,  1, 1, 22,  0},
        {forms::kTextBox,  "DocumentText",          "",                                    1,  2, 1, 40,  1},
        {forms::kLabel,    "NameLabel",             "&Recipient's Name:",                  3,  1, 1, 22,  2},
        {forms::kTextBox,  "SendNameText",          " ",                                   4,  2, 1, 40,  3},
        {forms::kLabel,    "FaxLabel",              "Fax &Number:",                        6,  1, 1, 32,  4},
        {forms::kTextBox,  "SendnumberText",        " ",                                   7,  2, 1, 39,  5},
        {forms::kLabel,    "Label4",                "&When to send:",                     10, 37, 1, 14,  6},
        {forms::kComboBox, "WhenToSendCombo",       "ASAP",                               10, 52, 1, 16,  7},
        {forms::kLabel,    "Label6",                "Confirm&ation:",                     11, 37, 1, 14,  8},
        {forms::kComboBox, "ConfirmCombo",          "None",                               11, 52, 1, 16,  9},
        {forms::kLabel,    "Label5",                "Referenc&e:",                        12, 37, 1, 12, 10},
        {forms::kTextBox,  "ReferenceText",         " ",                                  12, 52, 1, 16, 11},
        {forms::kCheckBox, "IncludeCoverPageBox",   "&Include Cover Page",                14, 42, 1, 24, 12},
        {forms::kCheckBox, "CoverPageOnlyBox",      "Cover Page Onl&y",                   15, 42, 1, 19, 13},
        {forms::kCheckBox, "FineModeBox",           "&Fine Mode",                         16, 42, 1, 16, 14},
        {forms::kButton,   "OKButton",              "&OK",                                19, 40, 3, 11, 15},
        {forms::kButton,   "CancelButton",          "&Cancel",                            19, 56, 3, 11, 16},
        {forms::kButton,   "EditButton",            "Edi&t Recipient Details",             1, 44, 2, 24, 17},
        {forms::kButton,   "MultipleButton",        "&Multiple Recipients",                4, 44, 2, 24, 18},
        {forms::kButton,   "CommentsButton",        "Comment&s",                           7, 44, 2, 24, 19},
        {forms::kLabel,    "PhoneBookLabel",        "Phone &Book:",                        9,  1, 1, 19, 20},
        {forms::kListBox,  "PhoneList",             "",                                   10,  2, 9, 33, 21, {.sorted = true}},
        {forms::kButton,   "SelectPhoneBookButton", "Select &Phone Book",                 20,  6, 2, 21, 22},
        {forms::kLabel,    "SendWaitLabel",         "Fax Being Queued ... Please Wait",   20, 37, 1, 32, 23, {.hidden = true}},
    },
    .handlers = {
        {std::string(kSendFormName), forms::kOnLoad,   SendForm_Load},
        {"OKButton",              forms::kOnClick,     OKButton_Click},
        {"CancelButton",          forms::kOnClick,     CancelButton_Click},
        {"CommentsButton",        forms::kOnClick,     CommentsButton_Click},
        {"MultipleButton",        forms::kOnClick,     MultipleButton_Click},
        {"EditButton",            forms::kOnClick,     EditButton_Click},
        {"SelectPhoneBookButton", forms::kOnClick,     SelectPhoneBookButton_Click},
        {"PhoneList",             forms::kOnDblClick,  PhoneList_DblClick},
        {"DocumentText",          forms::kOnGotFocus,  DocumentText_GotFocus},
        {"DocumentText",          forms::kOnKeyPress,  DocumentText_KeyPress},
        {"SendNameText",          forms::kOnKeyPress,  SendNameText_KeyPress},
        {"SendnumberText",        forms::kOnKeyPress,  SendnumberText_KeyPress},
        {"ConfirmCombo",          forms::kOnChange,    ConfirmCombo_Change},
        {"IncludeCoverPageBox",   forms::kOnClick,     IncludeCoverPageBox_Click},
        {"WhenToSendCombo",       forms::kOnLostFocus, WhenToSendCombo_LostFocus},
    },
}};
// clang-format on

}  // namespace

}  // namespace norvo
