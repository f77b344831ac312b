// One submission of a fax as data: checked as a whole before any job is made, then one job
// per recipient through SubmitJob. The send form and norvoctl share it.
#include <string>
#include <string_view>

#include "client/phonebook/phonebook.h"
#include "client/queue/formats.h"
#include "client/queue/queue.h"
#include "client/send/send.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The recipient fields as SplitPhoneRecord gives them, without touching the job fields.
struct Recipient {
  std::string name, fax;
};
Recipient RecipientOf(const std::string& entry) {
  const std::string saved[] = {JobNickname, JobRecipName, JobRecipComp, JobFax, JobRecipInfo};
  SplitPhoneRecord(entry);
  Recipient r{JobRecipName, JobFax};
  JobNickname = saved[0];
  JobRecipName = saved[1];
  JobRecipComp = saved[2];
  JobFax = saved[3];
  JobRecipInfo = saved[4];
  return r;
}

JobTime JobTimeOf(const dosfs::DateTime& now) {
  return JobTime{now.year, now.month, now.day, now.hour, now.minute};
}

// JobAfter from the when-to-send text. "ASAP" or empty means now: the text then becomes
// the current time "hh:mm", so every later recipient of the same submission is sent after
// that same minute of today.
std::string SendAfterText(std::string& when) {
  const std::string stamp = FormatJobTime(JobTimeOf(dosfs::Now()));  // "dd-mmm-yyyy hh:mm"
  const std::size_t blank = stamp.find(' ');
  if (when == "ASAP" || when.empty()) {
    when = stamp.substr(blank + 1);  // "hh:mm"
    return stamp;
  }
  return stamp.substr(0, blank + 1) + when;  // "dd-mmm-yyyy " + the text unchanged
}

bool AcceptedWhen(const std::string& when) {
  return when == "ASAP" || when.empty() || !NormalizeSendTime(when).empty();
}

}  // namespace

std::string NormalizeSendTime(std::string_view t) {
  auto at = [&](std::size_t n) { return n <= t.size() ? t[n - 1] : '\0'; };  // 1-based
  if (!IsDigit(at(1))) return {};
  std::size_t colon = 2;
  int hour = at(1) - '0';
  if (at(2) != ':') {
    if (!IsDigit(at(2))) return {};
    hour = hour * 10 + (at(2) - '0');
    if (at(3) != ':') return {};
    colon = 3;
  }
  if (at(colon + 1) < '0' || at(colon + 1) > '5') return {};
  if (!IsDigit(at(colon + 2))) return {};
  const int minute = (at(colon + 1) - '0') * 10 + (at(colon + 2) - '0');
  // 24:00 is the end of the day, which a server can keep; any later time is not a time.
  if (hour > 24 || (hour == 24 && minute != 0)) return {};
  return std::string(t.substr(0, colon + 2)) + ":00";
}

bool RecipientFieldsClean(std::string_view name, std::string_view company, std::string_view fax,
                          std::string_view info) {
  for (std::string_view f : {name, company, fax, info}) {
    if (f.find('^') != std::string_view::npos) return false;
  }
  return true;
}

SendCheck CheckSendChoices(const SendChoices& c) {
  SendCheck check;
  if (c.recipients.empty()) {
    check.refusal = SendRefusal::kNoRecipient;
    check.message = std::string(kNothingFaxedMessage);
    return check;
  }
  if (!AcceptedWhen(c.when)) {
    check.refusal = SendRefusal::kInvalidTime;
    check.message = std::string(kInvalidTimeMessage);
    return check;
  }
  if (c.coverPageOnly && !c.coverPage) {
    check.refusal = SendRefusal::kNothingToSend;
    check.message = std::string(kNothingToSendMessage);
    return check;
  }
  for (std::size_t i = 0; i < c.recipients.size(); ++i) {
    const Recipient r = RecipientOf(c.recipients[i]);
    if (!r.fax.empty()) continue;
    check.refusal = SendRefusal::kEmptyNumber;
    check.recipient = static_cast<int>(i);
    const std::string who =
        r.name.empty() ? "recipient " + std::to_string(i + 1) + " (no name)" : r.name;
    check.message = "Nothing Faxed - No fax number for " + who;
    return check;
  }
  return check;
}

bool PrecheckSendChoices(const SendChoices& c) {
  if (!c.coverPageOnly && dosfs::TestOpen(c.document) != 0) {
    forms::MsgBox("Could not access file " + c.document, forms::kMsgOk, kTitle);
    return false;
  }
  const int room = QueueRoom();  // -1: the queue's own message has been shown
  if (room < 0) return false;
  if (static_cast<std::size_t>(room) < c.recipients.size()) {
    ShowQueueFull();
    return false;
  }
  return true;
}

SendResult SubmitSendChoices(SendChoices& c) {
  SendResult result;
  for (const std::string& entry : c.recipients) {
    // A queue that filled up meanwhile refuses the rest too: it is said once. An interrupt
    // ends the submission after the job it came in.
    if (result.queueFull || dosfs::StopRequested()) {
      ++result.failed;
      continue;
    }
    ClearJobFields();
    SplitPhoneRecord(entry);
    JobOriginal = c.document;
    if (c.coverPageOnly) {
      JobOriginal.clear();
      CoverPageOnly = 1;
    } else {
      CoverPageOnly = 0;
    }
    JobMail = ConfirmationCode(c.confirmation);
    if (!c.reference.empty()) JobRef = c.reference;
    JobAfter = SendAfterText(c.when);
    FineResolution = c.fine ? 1 : 0;
    CoverPage = c.coverPage ? 1 : 0;
    for (std::size_t k = 0; k < c.comments.size(); ++k) {
      if (!c.comments[k].empty()) SetCommentLine(k + 1, c.comments[k]);
    }
    // SubmitJob reports its own failures; the next recipient is still tried.
    if (SubmitJob(&result.queueFull)) {
      // JobCopy is UserDir + "FDn.CPY"; the job file is the same name with ".TX".
      result.queued.push_back(JobCopy.substr(0, JobCopy.size() - 3) + "TX");
    } else {
      ++result.failed;
    }
  }
  return result;
}

}  // namespace norvo
