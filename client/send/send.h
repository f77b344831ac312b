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

#include <string>
#include <string_view>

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
// accept the text as a time ("25:00", "1700", "7", "", "asap").
std::string NormalizeSendTime(std::string_view text);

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
