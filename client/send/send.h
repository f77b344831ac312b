// Sending a fax: the Send form, the multiple recipients form and the cover page comments
// form. Each form registers itself with the forms registry under its name; callers open
// them by name (forms::Form("SendForm").Show()). The handlers are declared here so that a
// test can raise an event directly where keys would only get in the way.
//
// How the three forms meet:
//   * SendForm is loaded for every opening and unloaded by its OK or Cancel.
//   * BroadcastForm and CommentForm are loaded the first time SendForm's Load touches them
//     and are only hidden by their OK buttons, so their contents outlive one opening;
//     SendForm's Load empties BroadcastForm's RecipientList and CommentForm's seven
//     Comment boxes.
//   * BroadcastForm's RecipientList is the list of jobs SendForm submits on OK.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace norvo {

inline constexpr std::string_view kSendFormName = "SendForm";
inline constexpr std::string_view kBroadcastFormName = "BroadcastForm";
inline constexpr std::string_view kCommentFormName = "CommentForm";

inline constexpr std::string_view kNothingFaxedMessage =
    "Nothing Faxed - No fax numbers specified";
inline constexpr std::string_view kInvalidTimeMessage = "Invalid Time - Specify as HH:MM";
inline constexpr std::string_view kDuplicateNameMessage = "Duplicate Name not Added to List";
// A recipient entry is five fields joined by "^", so a typed "^" would move the fields of
// every later job line (the fax number would come from the company field). Such a recipient
// is refused with this message and the user stays on the form.
inline constexpr std::string_view kCaretMessage =
    "Recipient details cannot contain ^ - Please remove it";
inline constexpr std::string_view kMultipleRecipientsText = "<Multiple Recipients>";

// The entry the send form builds from a typed recipient: "^ " + name + " ^ " + company +
// " ^ " + fax number + " ^ " + other information (its nickname is empty).
std::string BuildSendEntry(std::string_view name, std::string_view company,
                           std::string_view fax, std::string_view info);

// The confirmation code for the text of the confirmation box: "None" "NO", "Always" "YES",
// "On Failure" "FAILURE", "On Success" "SUCCESS", anything else empty.
std::string ConfirmationCode(std::string_view boxText);

// The when-to-send text checked as a time: the text up to its last minute digit followed by
// ":00" ("9:30" gives "9:30:00", "17:30:45" gives "17:30:00"), or "" when the box does not
// accept the text as a time. Hours run from 0 to 23 (one or two digits) with minutes 00 to
// 59; "24:00" is accepted as the end of the day. Refused: "24:01", "35:10", "1700", "7", "",
// "asap".
std::string NormalizeSendTime(std::string_view text);

// True when none of the typed fields of a recipient holds the field separator "^".
bool RecipientFieldsClean(std::string_view name, std::string_view company, std::string_view fax,
                          std::string_view info);

// --- One submission as data --------------------------------------------------------------
//
// The send form and norvoctl both hand their choices to these two routines, so a job is
// made the same way whichever program sends it.

// What one submission asks for: the send form's controls as values.
struct SendChoices {
  std::string document;                 // DocumentText
  std::vector<std::string> recipients;  // recipient entries in order (five "^" fields each)
  std::string when = "ASAP";            // WhenToSendCombo's text
  std::string confirmation = "None";    // ConfirmCombo's text
  std::string reference;                // ReferenceText; empty writes no reference
  bool coverPage = false;               // IncludeCoverPageBox
  bool coverPageOnly = false;           // CoverPageOnlyBox
  bool fine = false;                    // FineModeBox
  std::array<std::string, 7> comments{};  // Comment(0) to Comment(6); empty ones are skipped
};

enum class SendRefusal {
  kNone,
  kNoRecipient,    // the recipient list is empty
  kInvalidTime,    // the when-to-send text is neither "ASAP", empty nor a time
  kNothingToSend,  // Cover Page Only without a cover page: no document and no cover page
  kEmptyNumber,    // a recipient without a fax number
};

struct SendCheck {
  SendRefusal refusal = SendRefusal::kNone;
  std::string message;  // the text to show; names the recipient or what is missing
  int recipient = -1;   // kEmptyNumber: the index of the first such recipient
};

inline constexpr std::string_view kNothingToSendMessage =
    "Nothing Faxed - Cover Page Only is ticked but Include Cover Page is not: there is no "
    "document and no cover page to send";

// Checks a submission before any job is made; changes nothing (the job fields included).
SendCheck CheckSendChoices(const SendChoices& choices);

// The check of a submission against the files before any job is made, after CheckSendChoices
// has accepted it: the document can be opened (unless Cover Page Only), and the queue has
// room for a job per recipient (read in a visit of its own). Otherwise shows one message
// ("Could not access file " + document, the queue-full message "Too many files queued -
// Maximum is  60", or the queue's own message when it cannot be read) and returns false:
// the whole submission is refused and nothing is made.
bool PrecheckSendChoices(const SendChoices& choices);

// The job file paths of the jobs queued, in recipient order, and how many recipients failed
// (each failure has been shown by the submission routines).
struct SendResult {
  std::vector<std::string> queued;
  int failed = 0;
  bool queueFull = false;  // a job found the queue full; the later ones were not tried
};

// Submits one job per recipient through SubmitJob, filling the job fields as the send form's
// OK does. An "ASAP" or empty `when` is replaced by the current time "hh:mm" for the first
// recipient, so every later one is sent after that same minute of its own date; the caller
// shows `when` afterwards. Expects a submission that CheckSendChoices and
// PrecheckSendChoices accept. When a job finds the queue full after all (another station
// filled it meanwhile), the later recipients are not tried; after an interrupt
// (dosfs::StopRequested) neither are they.
SendResult SubmitSendChoices(SendChoices& choices);

namespace sendform {
void SendForm_Load();
void OKButton_Click();
void CancelButton_Click();
void CommentsButton_Click();
void MultipleButton_Click();
void EditButton_Click();
void SelectPhoneBookButton_Click();
void PhoneList_DblClick();
void DocumentText_GotFocus();
void DocumentText_KeyPress(int& key);
void SendNameText_KeyPress(int& key);
void SendnumberText_KeyPress(int& key);
void ConfirmCombo_Change();
void IncludeCoverPageBox_Click();
void WhenToSendCombo_LostFocus();
}  // namespace sendform

namespace broadcastform {
void BroadcastForm_Load();
void RecipientList_Click();
void RecipientList_DblClick();
void PhoneList_DblClick();
void DeleteButton_Click();
void EditButton_Click();
void NewButton_Click();
void AddButton_Click();
void Everyone_Click();
void OKButton_Click();
void SelectPhoneBookButton_Click();
}  // namespace broadcastform

namespace commentform {
void Comment_KeyPress(int index, int& key);
void Command1_Click();
}  // namespace commentform

}  // namespace norvo
