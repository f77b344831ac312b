// The Send form and the comments form, driven headless by keys as a user would: what each
// submission leaves in the queue and the job files.
// test-libs: norvo_client
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/queue/formats.h"
#include "client/send/send.h"
#include "client/send/tests/send_fixture.h"
#include "client/settings/customize.h"
#include "client/settings/settings.h"

namespace norvo::sendtest {
namespace {

using ::testing::ElementsAre;

class SendFormTest : public SendFixture {};

// A recipient typed in, Enter walking document, name and number and stopping on OK (not
// pressing it); the whole job file as the fax server reads it. The name carries code-page
// letters, which reach the file unchanged.
TEST_F(SendFormTest, TypedRecipientGivesOneCompleteJob) {
  s.Type("T:\\DOC.TXT").Keys("Enter").Type("J\x81rgen M\x94ller").Keys("Enter");
  s.Type("555-0404").Keys("Enter");
  s.Do([] { EXPECT_TRUE(SendCtl("OKButton").HasFocus()); });
  s.Keys("M-e").Type("ref-1").Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));

  EXPECT_TRUE(s.MessageBoxes().empty());
  EXPECT_FALSE(forms::Form("SendForm").IsLoaded());
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  const Job& job = jobs[0];
  EXPECT_EQ(job.entry, "QNT:\\" + job.name);
  const std::string copy = "T:\\" + job.name.substr(0, job.name.size() - 3) + ".CPY";
  EXPECT_THAT(job.lines,
              ElementsAre("#RECIP_NAME J\x81rgen M\x94ller", "#RECIP_COMP ", "#RECIP_INFO ",
                          "#FAX 555-0404", "#ORIGINAL T:\\DOC.TXT", "#COPY " + copy, "#MAIL NO",
                          "#SENDER Joe Sender", "#ADDRESS1 1 Main St", "#ADDRESS2 ",
                          "#ADDRESS3 ", "#SUBMIT 22-Dec-2026 14:07", "#REF ref-1",
                          "#AFTER 22-Dec-2026 14:07", "#FINE N", "#CP N", "#OPSYS MS-DOS",
                          "\x1a"));
  EXPECT_EQ(job.copy, "Dear Sir,\r\n");
  EXPECT_EQ(CoverPageOnly, 0);
  // The queue file: one 30-character entry and the Ctrl-Z line.
  EXPECT_EQ(drive.ReadHostFile("norvoq.dat"), FixWidth(job.entry, 30) + "\r\n\x1a\r\n");
}

// A phone book pick fills name and number; overtyping them keeps the picked entry's company
// and other information. The settings' confirmation, resolution and cover page reach the job.
TEST_F(SendFormTest, PickedRecipientKeepsCompanyWhenOvertyped) {
  ConfirmMode = "On Success";
  FineResolution = 1;
  CoverPage = 1;
  s.Type("T:\\DOC.TXT").Keys("M-b Down Enter");  // ann is first; Down selects bob
  s.Do([] {
    EXPECT_EQ(SendCtl("SendNameText").Text(), "Bob Baker");
    EXPECT_EQ(SendCtl("SendnumberText").Text(), "555-0202");
    SendCtl("SendnumberText").SetText("555-9999");  // the user overtypes the number
  });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));

  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Value("#RECIP_NAME"), "Bob Baker");
  EXPECT_EQ(jobs[0].Value("#RECIP_COMP"), "Bits");
  EXPECT_EQ(jobs[0].Value("#FAX"), "555-9999");
  EXPECT_EQ(jobs[0].Value("#MAIL"), "SUCCESS");
  EXPECT_EQ(jobs[0].Value("#FINE"), "Y");
  EXPECT_EQ(jobs[0].Value("#CP"), "Y");
  EXPECT_EQ(FineResolution, 1);
}

// Three recipients with "ASAP": the first job is sent after the current date and time; the
// box then shows that "hh:mm", which every later job takes with the date of its own
// submission. The fax server holds the lock during the first submission, and the day
// changes while the client waits for it.
TEST_F(SendFormTest, ThreeRecipientsShareTheFirstRecipientsTime) {
  // Another station rewrites the queue while the first job is queued (the check of the
  // queue's room, a reading only, does not wait for it); the clock passes into the next day
  // meanwhile.
  dosfs::StationLock other;
  ASSERT_EQ(other.TryAcquire(ExclusionPathFor(QueueFilePath)), 0);
  s.OnShow("Plswait", [&other] {
    dosfs::SetFixedTime({2026, 12, 23, 9, 15, 0});
    other.Release();
  });
  s.Type("T:\\DOC.TXT").Keys("Enter").Type("Carl Clay").Keys("Enter").Type("555-0404");
  s.Keys("M-m");              // the multiple recipients form, Carl listed first
  s.Keys("M-n");              // Add Selected Name: zed, row 0 of the phone book
  s.Keys("M-b Down Enter");   // Enter in the phone list adds ann (once)
  s.Keys("M-o");
  s.Do([] {
    EXPECT_EQ(SendCtl("SendNameText").Text(), "<Multiple Recipients>");
    EXPECT_EQ(SendCtl("SendnumberText").Text(), "");
  });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));

  EXPECT_TRUE(s.MessageBoxes().empty()) << ::testing::PrintToString(Messages());
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].Value("#RECIP_NAME"), "Carl Clay");
  EXPECT_EQ(jobs[1].Value("#RECIP_NAME"), "Zed Zorn");
  EXPECT_EQ(jobs[2].Value("#RECIP_NAME"), "Ann Archer");
  EXPECT_EQ(jobs[1].Value("#RECIP_INFO"), "night");
  EXPECT_EQ(jobs[0].Value("#AFTER"), "22-Dec-2026 14:07");
  EXPECT_EQ(jobs[1].Value("#AFTER"), "23-Dec-2026 14:07");
  EXPECT_EQ(jobs[2].Value("#AFTER"), "23-Dec-2026 14:07");
  EXPECT_EQ(jobs[1].Value("#SUBMIT"), "23-Dec-2026 09:15");
  for (const Job& job : jobs) EXPECT_EQ(job.copy, "Dear Sir,\r\n") << job.name;
}

// Cover Page Only, then Include Cover Page cleared: Cover Page Only is disabled but stays
// ticked, so there would be neither a document nor a cover page. OK refuses the whole
// submission with a message saying so and the form stays open with everything typed;
// ticking Include Cover Page again sends a cover page only.
TEST_F(SendFormTest, NothingToSendIsRefusedAndTheFormStaysOpen) {
  CoverPage = 1;
  s.Do([] { EXPECT_TRUE(SendCtl("CoverPageOnlyBox").Enabled()); });
  s.Keys("M-r").Type("Carl Clay").Keys("Enter").Type("555-0404");
  s.Keys("M-y M-i");
  s.Do([] {
    EXPECT_FALSE(SendCtl("CoverPageOnlyBox").Enabled());
    EXPECT_EQ(SendCtl("CoverPageOnlyBox").Value(), 1);
  });
  s.Keys("M-o");
  s.Do([&] {
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text, std::string(kNothingToSendMessage));
    EXPECT_EQ(s.MessageBoxes()[0].style, 48);
    EXPECT_TRUE(forms::Form("SendForm").IsShown());
    EXPECT_TRUE(SendCtl("OKButton").Visible());
    EXPECT_FALSE(SendCtl("SendWaitLabel").Visible());
    EXPECT_EQ(SendCtl("SendNameText").Text(), "Carl Clay");
    EXPECT_EQ(Recipients().ListCount(), 0);  // the typed recipient was not listed
    EXPECT_TRUE(Jobs().empty());
  });
  s.Keys("M-i M-o");
  ASSERT_TRUE(s.Show("SendForm"));

  EXPECT_EQ(s.MessageBoxes().size(), 1u) << ::testing::PrintToString(Messages());
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Value("#ORIGINAL"), "<none>");
  EXPECT_NE(jobs[0].Value("#COPY"), "<none>");
  EXPECT_FALSE(jobs[0].copy.has_value());
  EXPECT_EQ(jobs[0].Value("#CP"), "Y");
  EXPECT_EQ(CoverPageOnly, 1);
}

// A cleared Include Cover Page in the settings leaves Cover Page Only disabled at load;
// ticking Include Cover Page enables it again.
TEST_F(SendFormTest, CoverPageOnlyFollowsIncludeCoverPage) {
  CoverPage = 0;
  s.Do([] { EXPECT_FALSE(SendCtl("CoverPageOnlyBox").Enabled()); });
  s.Keys("M-i");
  s.Do([] {
    EXPECT_EQ(SendCtl("IncludeCoverPageBox").Value(), 1);
    EXPECT_TRUE(SendCtl("CoverPageOnlyBox").Enabled());
    EXPECT_EQ(SendCtl("CoverPageOnlyBox").Value(), 0);
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_TRUE(Jobs().empty());
}

// The when-to-send box checked as the user leaves it.
TEST_F(SendFormTest, WhenToSendTimesAreCheckedOnLeaving) {
  struct Case {
    const char* typed;
    const char* after;
    bool rejected;
  };
  const Case cases[] = {
      {"9:30", "9:30:00", false},      {"17:00:00", "17:00:00", false},
      {"24:00", "24:00:00", false},    {"0:00", "0:00:00", false},
      {"23:59", "23:59:00", false},    {"09:15", "09:15:00", false},
      {"17:30:45", "17:30:00", false}, {"9:05pm", "9:05:00", false},
      {"35:10", "ASAP", true},         {"24:01", "ASAP", true},
      {"24:30", "ASAP", true},         {"99:00", "ASAP", true},
      {"ASAP", "ASAP", false},         {"25:00", "ASAP", true},
      {"1700", "ASAP", true},          {"7", "ASAP", true},
      {"", "ASAP", true},              {"asap", "ASAP", true},
      {"12:60", "ASAP", true},         {"2:5", "ASAP", true},
  };
  for (const Case& c : cases) {
    s.Keys("M-w");
    s.Do([&] {
      s.ClearMessageBoxes();
      SendCtl("WhenToSendCombo").SetText(c.typed);
    });
    s.Keys("Tab");
    s.Do([&] {
      EXPECT_EQ(SendCtl("WhenToSendCombo").Text(), c.after) << c.typed;
      if (c.rejected) {
        ASSERT_EQ(s.MessageBoxes().size(), 1u) << c.typed;
        EXPECT_EQ(s.MessageBoxes()[0].text, "Invalid Time - Specify as HH:MM");
        EXPECT_EQ(s.MessageBoxes()[0].style, 0);
        EXPECT_EQ(s.MessageBoxes()[0].title, "Norvo");
      } else {
        EXPECT_TRUE(s.MessageBoxes().empty()) << c.typed;
      }
    });
  }
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
}

// A time typed in the box travels as today's date followed by the box text.
TEST_F(SendFormTest, TypedTimeGivesTodayAtThatTime) {
  s.Type("T:\\DOC.TXT").Keys("M-r").Type("Carl Clay").Keys("Enter").Type("555-0404");
  s.Keys("M-w").Do([] { SendCtl("WhenToSendCombo").SetText("18:45"); });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Value("#AFTER"), "22-Dec-2026 18:45:00");
}

// The confirmation box shows the setting's item at load ("None" when it matches none, case
// counting) and cannot hold typed text.
TEST_F(SendFormTest, ConfirmationShowsTheSettingAndRefusesTypedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"Always", "Always"}, {"On Failure", "On Failure"}, {"On Success", "On Success"},
      {"None", "None"},     {"on failure", "None"},       {"Never", "None"}};
  for (const auto& c : cases) {
    const char* mode = c.first;
    const char* shown = c.second;
    ConfirmMode = mode;
    s.Keys("M-a").Type("zz");
    s.Do([&] { EXPECT_EQ(SendCtl("ConfirmCombo").Text(), shown) << mode; });
    s.Keys("M-c");
    ASSERT_TRUE(s.Show("SendForm"));
  }
}

TEST(SendFormRules, ConfirmationCodes) {
  EXPECT_EQ(ConfirmationCode("None"), "NO");
  EXPECT_EQ(ConfirmationCode("Always"), "YES");
  EXPECT_EQ(ConfirmationCode("On Failure"), "FAILURE");
  EXPECT_EQ(ConfirmationCode("On Success"), "SUCCESS");
  EXPECT_EQ(ConfirmationCode("always"), "");
  EXPECT_EQ(ConfirmationCode(""), "");
}

// What a single typed recipient needs: a fax number. A name alone gives "Nothing Faxed" and
// the form closes; a number alone is sent with an empty name.
TEST_F(SendFormTest, SingleRecipientNeedsAFaxNumber) {
  s.Type("T:\\DOC.TXT").Keys("Enter").Type("Carl Clay").Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  ASSERT_EQ(s.MessageBoxes().size(), 1u);
  EXPECT_EQ(s.MessageBoxes()[0].text, "Nothing Faxed - No fax numbers specified");
  EXPECT_EQ(s.MessageBoxes()[0].style, 48);
  EXPECT_EQ(s.MessageBoxes()[0].title, "Norvo");
  EXPECT_FALSE(forms::Form("SendForm").IsLoaded());
  EXPECT_TRUE(Jobs().empty());

  s.ClearMessageBoxes();
  s.Type("T:\\DOC.TXT").Keys("M-n").Type("555-0404").Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_TRUE(s.MessageBoxes().empty());
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Value("#RECIP_NAME"), "");
  EXPECT_EQ(jobs[0].Value("#FAX"), "555-0404");
}

// Documents that cannot be sent stop each recipient's submission with the message and
// queue nothing; an empty document and one of several megabytes are copied byte for byte.
TEST_F(SendFormTest, DocumentsAreCheckedAndCopiedForEveryRecipient) {
  drive.MakeHostDir("FOLDER");
  drive.WriteHostFile("EMPTY.TXT", "");
  std::string big(5 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) % 251);
  drive.WriteHostFile("BIG.DOC", big);
  struct Case {
    const char* document;
    bool queued;
    std::string copy;
  };
  const Case cases[] = {{"T:\\MISSING.TXT", false, ""},
                        {"T:\\FOLDER", false, ""},
                        {"", false, ""},
                        {"T:\\EMPTY.TXT", true, ""},
                        {"T:\\BIG.DOC", true, big}};
  for (const Case& c : cases) {
    drive.WriteHostFile("norvoq.dat", "");
    s.ClearMessageBoxes();
    JobOriginal.clear();  // as the main menu does after each send form
    s.Type(c.document).Keys("Enter").Type("Carl Clay").Keys("Enter").Type("555-0404");
    s.Keys("M-m M-n M-o M-o");  // Carl and zed
    if (!c.queued) {
      // One message for the whole submission, before any job; the form stays open with
      // everything typed.
      s.Do([&] {
        EXPECT_THAT(Messages(), ElementsAre(std::string("Could not access file ") + c.document));
        EXPECT_TRUE(forms::Form("SendForm").IsShown());
        EXPECT_TRUE(SendCtl("OKButton").Visible());
        EXPECT_FALSE(SendCtl("SendWaitLabel").Visible());
        EXPECT_EQ(SendCtl("DocumentText").Text(), c.document);
        EXPECT_EQ(Recipients().ListCount(), 2);
      });
      s.Keys("M-c");
    }
    ASSERT_TRUE(s.Show("SendForm"));
    const std::vector<Job> jobs = Jobs();
    if (c.queued) {
      EXPECT_TRUE(s.MessageBoxes().empty()) << c.document;
      ASSERT_EQ(jobs.size(), 2u) << c.document;
      for (const Job& job : jobs) EXPECT_TRUE(job.copy == c.copy) << c.document;
    } else {
      EXPECT_TRUE(jobs.empty()) << c.document;
      // Nothing is left behind: no job file, no copy.
      EXPECT_EQ(drive.ListHost().find("FD"), std::string::npos) << drive.ListHost();
      EXPECT_EQ(Messages().size(), 1u) << c.document;
    }
  }
}

// Room first: a queue with room for two jobs and five recipients refuses the whole submission
// with one queue-full message, before any job is made, and the form stays open with the
// recipients listed. Once there is room, OK sends to all five.
TEST_F(SendFormTest, AQueueWithoutRoomForEveryRecipientRefusesTheWholeSubmissionOnce) {
  drive.WriteHostFile("KEYBOOK.PBK", std::string(kZed) + "\r\n" + kAnn + "\r\n" + kBob +
                                         "\r\nxen ^ Xen Xu ^ X ^ 555-0404 ^ \r\n"
                                         "yan ^ Yan Yi ^ Y ^ 555-0505 ^ \r\n");
  auto history = [this](int entries) {
    std::string queue;
    for (int i = 0; i < entries; ++i) {
      queue += FixWidth("HST:\\FD" + std::to_string(100 + i) + ".TX", 30) + "\r\n";
    }
    drive.WriteHostFile("norvoq.dat", queue + "\x1a\r\n");
  };
  history(58);
  const std::string before = drive.ReadHostFile("norvoq.dat").value_or("");
  s.Type("T:\\DOC.TXT").Keys("M-m M-y M-o");  // Add Every Name: five recipients
  s.Keys("M-o");
  s.Do([&] {
    EXPECT_THAT(Messages(), ElementsAre("Too many files queued - Maximum is  60"));
    EXPECT_TRUE(forms::Form("SendForm").IsShown());
    EXPECT_TRUE(SendCtl("OKButton").Visible());
    EXPECT_TRUE(SendCtl("CancelButton").Visible());
    EXPECT_FALSE(SendCtl("SendWaitLabel").Visible());
    EXPECT_EQ(Recipients().ListCount(), 5);
    EXPECT_EQ(drive.ReadHostFile("norvoq.dat"), before);
    EXPECT_EQ(drive.ListHost().find("FD"), std::string::npos) << drive.ListHost();
  });
  s.Do([&] { history(55); });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_EQ(Messages().size(), 1u) << ::testing::PrintToString(Messages());
  EXPECT_EQ(Jobs().size(), 60u);
}

// A recipient whose details hold the field separator is refused with a message before
// anything is made, and the form stays usable; once corrected it is sent.
TEST_F(SendFormTest, CaretInRecipientDetailsIsRefused) {
  s.Type("T:\\DOC.TXT").Keys("Enter").Type("Carl ^ Clay").Keys("Enter").Type("555-0404");
  s.Keys("M-o");
  s.Do([&] {
    EXPECT_THAT(Messages(), ElementsAre(std::string(kCaretMessage)));
    EXPECT_TRUE(SendCtl("OKButton").Visible());
    EXPECT_EQ(Recipients().ListCount(), 0);
  });
  s.Keys("M-m");  // refused as well: the multiple recipients form does not open
  s.Do([&] {
    EXPECT_EQ(Messages().size(), 2u);
    EXPECT_FALSE(forms::Form("BroadcastForm").IsShown());
    SendCtl("SendNameText").SetText("Carl Clay");
  });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_EQ(Messages().size(), 2u);
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Value("#RECIP_NAME"), "Carl Clay");
  EXPECT_EQ(jobs[0].Value("#FAX"), "555-0404");
}

// A document named on the command line: the form opens with it filled in and the focus on
// the recipient's name, once; going back to the document field later stays there.
TEST_F(SendFormTest, DocumentFromCommandLineFocusesNameOnce) {
  JobOriginal = "T:\\DOC.TXT";
  DocumentGiven = -1;
  s.OnShow("SendForm", [] {
    EXPECT_EQ(SendCtl("DocumentText").Text(), "T:\\DOC.TXT");
    EXPECT_TRUE(SendCtl("SendNameText").HasFocus());
    EXPECT_EQ(DocumentGiven, 0);
  });
  s.Keys("BTab");
  s.Do([] { EXPECT_TRUE(SendCtl("DocumentText").HasFocus()); });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
}

// Returning from the multiple recipients form: one entry goes back into the name and number
// boxes (with its company) and leaves the list; two or more show "<Multiple Recipients>". A
// typed name without a number is listed there, but OK refuses the whole submission naming
// that recipient, queues nothing for anyone and leaves the form open.
TEST_F(SendFormTest, MultipleRecipientsReturnRules) {
  s.Type("T:\\DOC.TXT").Keys("M-m M-n M-o");  // only zed
  s.Do([] {
    EXPECT_EQ(SendCtl("SendNameText").Text(), "Zed Zorn");
    EXPECT_EQ(SendCtl("SendnumberText").Text(), "555-0303");
    EXPECT_EQ(Recipients().ListCount(), 0);
    SendCtl("SendNameText").SetText("Dan Dole");
    SendCtl("SendnumberText").SetText("");
  });
  s.Keys("M-m");  // Dan, no number, is listed
  s.Do([] { EXPECT_EQ(Recipients().List(0), "^ Dan Dole ^ Zinc ^  ^ night"); });
  s.Keys("M-b Down Down M-n M-o");  // and bob
  s.Do([] { EXPECT_EQ(SendCtl("SendNameText").Text(), "<Multiple Recipients>"); });
  s.Keys("M-o");
  s.Do([&] {
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text, "Nothing Faxed - No fax number for Dan Dole");
    EXPECT_TRUE(forms::Form("SendForm").IsShown());
    EXPECT_EQ(Recipients().ListCount(), 2);
    EXPECT_TRUE(Jobs().empty());
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_TRUE(Jobs().empty());
}

// Add Every Name takes phone book entries without a fax number (an empty line too): OK
// names the first of them and nothing is queued; once it is deleted from the list the rest
// are sent.
TEST_F(SendFormTest, EveryNameWithAnEntryWithoutNumberIsRefused) {
  drive.WriteHostFile("KEYBOOK.PBK", std::string(kAnn) + "\r\nnonum ^ Nora Null ^ Nix ^  ^ \r\n" +
                                         kBob + "\r\n\r\n");
  s.Type("T:\\DOC.TXT").Keys("M-m M-y M-o M-o");
  s.Do([&] {
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text, "Nothing Faxed - No fax number for Nora Null");
    EXPECT_TRUE(forms::Form("SendForm").IsShown());
    EXPECT_TRUE(Jobs().empty());
  });
  s.Keys("M-m");
  s.Do([] { Recipients().SetListIndex(1); });
  s.Keys("M-d M-o M-o");
  s.Do([&] {
    ASSERT_EQ(s.MessageBoxes().size(), 2u);
    EXPECT_EQ(s.MessageBoxes()[1].text, "Nothing Faxed - No fax number for recipient 3 (no name)");
    EXPECT_TRUE(Jobs().empty());
  });
  s.Keys("M-m");
  s.Do([] { Recipients().SetListIndex(2); });
  s.Keys("M-d M-o M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 2u) << ::testing::PrintToString(Messages());
  EXPECT_EQ(jobs[0].Value("#RECIP_NAME"), "Ann Archer");
  EXPECT_EQ(jobs[1].Value("#RECIP_NAME"), "Bob Baker");
}

// A time the box never checked (its LostFocus did not run) is still refused at OK with the
// invalid time message; the box becomes "ASAP" and the form stays open.
TEST_F(SendFormTest, UncheckedImpossibleTimeIsRefusedAtOK) {
  s.Type("T:\\DOC.TXT").Keys("M-r").Type("Carl Clay").Keys("Enter").Type("555-0404");
  s.Do([&] {
    SendCtl("WhenToSendCombo").SetText("35:10");
    sendform::OKButton_Click();
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text, "Invalid Time - Specify as HH:MM");
    EXPECT_EQ(SendCtl("WhenToSendCombo").Text(), "ASAP");
    EXPECT_TRUE(forms::Form("SendForm").IsShown());
    EXPECT_TRUE(Jobs().empty());
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
}

// The comments form: Enter moves down a line and stays in the last; its text survives a
// second opening; the job carries each non-empty line, all of its 60 characters.
TEST_F(SendFormTest, CommentsReachEveryJob) {
  const std::string longLine(60, 'x');
  s.Type("T:\\DOC.TXT").Keys("M-r").Type("Carl Clay").Keys("Enter").Type("555-0404");
  s.Keys("M-s").Type("first line").Keys("Enter").Type(longLine);
  s.Keys("Enter Enter Enter Enter Enter").Type("last").Keys("Enter");
  s.Do([] { EXPECT_TRUE(forms::Ctl("CommentForm", "Comment", 6).HasFocus()); });
  s.Keys("M-o M-s");
  s.Do([&] {
    EXPECT_EQ(forms::Ctl("CommentForm", "Comment", 0).Text(), "first line");
    EXPECT_EQ(forms::Ctl("CommentForm", "Comment", 1).Text(), longLine);
    EXPECT_EQ(forms::Ctl("CommentForm", "Comment", 6).Text(), "last");
  });
  s.Keys("M-o M-m M-n M-o M-o");  // Carl and zed
  ASSERT_TRUE(s.Show("SendForm"));

  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  for (const Job& job : jobs) {
    std::vector<std::string> comments;
    for (const std::string& l : job.lines) {
      if (l.rfind("#COMMENT", 0) == 0) comments.push_back(l);
    }
    EXPECT_THAT(comments, ElementsAre("#COMMENT2 first line", "#COMMENT3 " + longLine,
                                      "#COMMENT8 last"))
        << job.name;
  }
}

// The forms that stay loaded keep their contents between openings of one send form (Esc
// does not close them: only their OK does), and each new send form starts with an empty
// recipient list and empty comments.
TEST_F(SendFormTest, EachOpeningStartsWithNoRecipientsAndNoComments) {
  // Esc on the comments and multiple recipients forms does what their OK does: they are
  // hidden, not unloaded, and keep their contents.
  s.Keys("M-s").Type("a comment").Keys("Escape");
  s.Do([] {
    EXPECT_FALSE(forms::Form("CommentForm").IsShown());
    EXPECT_TRUE(forms::Form("SendForm").IsShown());
  });
  s.Keys("M-m M-y Escape");  // every phone book entry
  s.Do([] { EXPECT_FALSE(forms::Form("BroadcastForm").IsShown()); });
  s.Do([] {
    EXPECT_EQ(Recipients().ListCount(), 3);
    EXPECT_EQ(SendCtl("SendNameText").Text(), "<Multiple Recipients>");
    EXPECT_EQ(forms::Ctl("CommentForm", "Comment", 0).Text(), "a comment");
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_TRUE(forms::Form("BroadcastForm").IsLoaded());
  EXPECT_EQ(Recipients().ListCount(), 3);

  s.OnShow("SendForm", [] {
    EXPECT_EQ(Recipients().ListCount(), 0);
    EXPECT_EQ(forms::Ctl("CommentForm", "Comment", 0).Text(), "");
    EXPECT_EQ(SendCtl("WhenToSendCombo").Text(), "ASAP");
    EXPECT_EQ(SendCtl("SendNameText").Text(), "");
    EXPECT_EQ(SendCtl("PhoneList").List(0), kAnn);  // sorted
    EXPECT_EQ(forms::Ctl("BroadcastForm", "PhoneList").List(0), kZed);  // file order
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_TRUE(Jobs().empty());
}

// Every text box whose text a file keeps only up to a length takes no more than that while
// typing: the character past the limit (a blank too) is refused with a beep, and what the
// box holds is kept whole by OK.
struct LimitCase {
  const char* box;
  const char* form;                                    // the form the test shows
  std::function<void(forms::testing::Session&)> reach;  // from the first focus to the box
  std::function<forms::ControlRef()> ctl;
  std::size_t limit;
  const char* ok;                                      // keys that end the form with OK
  std::function<std::string(const std::vector<Job>&)> kept;  // the text the program kept
};

class TextLimitTest : public SendFixture, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(TextLimitTest, RefusesTheCharacterPastTheLimitAndOKKeepsTheText) {
  const LimitCase& c = GetParam();
  const std::string text = std::string(c.limit - 6, 'k') + "ends.";  // limit - 1 characters
  std::string inBox;
  c.reach(s);
  s.Type(text).Type("!").Do([&] { EXPECT_EQ(s.Beeps(), 0); });  // "!" is the last one held
  s.Type("x").Type(" ").Keys("Home").Type("y").Do([&] {
    EXPECT_EQ(s.Beeps(), 3);  // the character after the limit, a blank, one put in front
    inBox = c.ctl().Text();
  });
  s.Keys(c.ok);
  ASSERT_TRUE(s.Show(c.form));
  EXPECT_EQ(inBox, text + "!");
  EXPECT_EQ(c.kept(Jobs()), text + "!");  // nothing cut away
}

// A job to Carl with the comments form open on line `line` (from 1).
std::function<void(forms::testing::Session&)> ToCommentLine(int line) {
  return [line](forms::testing::Session& s) {
    s.Type("T:\\DOC.TXT").Keys("M-r").Type("Carl").Keys("Enter").Type("555").Keys("M-s");
    for (int i = 1; i < line; ++i) s.Keys("Enter");
  };
}

std::function<std::string(const std::vector<Job>&)> QueuedComment(const char* key) {
  return [key](const std::vector<Job>& jobs) {
    return jobs.size() == 1 ? jobs[0].Value(key) : std::to_string(jobs.size()) + " jobs";
  };
}

// The setting as the next start reads it from the saved file.
std::function<std::string(const std::vector<Job>&)> Reloaded(std::string& setting) {
  return [&setting](const std::vector<Job>&) {
    setting = "<not loaded>";
    LoadSettings();
    return setting;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, TextLimitTest,
    ::testing::Values(
        LimitCase{"comment line 1", "SendForm", ToCommentLine(1),
                  [] { return forms::Ctl("CommentForm", "Comment", 0); }, 60, "M-o M-o",
                  QueuedComment("#COMMENT2")},
        LimitCase{"comment line 7", "SendForm", ToCommentLine(7),
                  [] { return forms::Ctl("CommentForm", "Comment", 6); }, 60, "M-o M-o",
                  QueuedComment("#COMMENT8")},
        LimitCase{"your name", kCustomizeFormName,
                  [](forms::testing::Session&) { SenderName.clear(); },
                  [] { return forms::Ctl(kCustomizeFormName, "SenderNameText"); }, 100, "M-o",
                  Reloaded(SenderName)},
        LimitCase{"phone book path", kCustomizeFormName,
                  [](forms::testing::Session& s) {
                    DefaultPhoneBook.clear();
                    s.Keys("BTab");
                  },
                  [] { return forms::Ctl(kCustomizeFormName, "PhoneBookText"); }, 100, "M-o",
                  Reloaded(DefaultPhoneBook)}),
    [](const ::testing::TestParamInfo<LimitCase>& p) {
      std::string name = p.param.box;
      for (char& ch : name) ch = ch == ' ' ? '_' : ch;
      return name;
    });

}  // namespace
}  // namespace norvo::sendtest
