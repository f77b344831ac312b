// The multiple recipients form, opened from the send form as a user would, with the real
// recipient details and phone book selection forms.
// test-libs: norvo_client
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/send/send.h"
#include "client/send/tests/send_fixture.h"

namespace norvo::sendtest {
namespace {

using ::testing::ElementsAre;

class BroadcastFormTest : public SendFixture {
 protected:
  static std::vector<std::string> Listed() {
    std::vector<std::string> rows;
    for (int i = 0; i < Recipients().ListCount(); ++i) rows.push_back(Recipients().List(i));
    return rows;
  }
  static forms::ControlRef Bc(const char* name) { return forms::Ctl("BroadcastForm", name); }
};

// The same phone book entry twice gives the duplicate message; Add Every Name then adds the
// entries not yet listed, in phone book order, silently. The recipient typed on the send
// form and the same person from the phone book are different texts, so both stay.
TEST_F(BroadcastFormTest, DuplicatesAreRefusedAndEveryNameAddsTheRest) {
  s.Keys("M-r").Type("Zed Zorn").Keys("Enter").Type("555-0303");
  s.Keys("M-m M-n M-n");
  s.Do([&] {
    ASSERT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_EQ(s.MessageBoxes()[0].text, "Duplicate Name not Added to List");
    EXPECT_EQ(s.MessageBoxes()[0].style, 0);
    EXPECT_EQ(s.MessageBoxes()[0].title, "Norvo");
  });
  s.Keys("M-y");
  s.Do([&] {
    EXPECT_EQ(s.MessageBoxes().size(), 1u);
    EXPECT_THAT(Listed(), ElementsAre("^ Zed Zorn ^  ^ 555-0303 ^ ", kZed, kAnn, kBob));
  });
  s.Keys("M-o M-c");
  ASSERT_TRUE(s.Show("SendForm"));
}

// With nothing selected, Add Selected Name and Edit only move the focus to OK; Delete does
// nothing.
TEST_F(BroadcastFormTest, NothingSelectedOnlyMovesTheFocus) {
  bool detailsShown = false;
  s.OnShow("PBDetailForm", [&] { detailsShown = true; });
  s.Keys("M-m");
  s.Do([] { Bc("PhoneList").SetListIndex(-1); });
  s.Keys("M-n");
  s.Do([] {
    EXPECT_TRUE(Bc("OKButton").HasFocus());
    EXPECT_EQ(Recipients().ListCount(), 0);
  });
  // Delete and Edit may still look enabled from an earlier opening; pressing them with
  // nothing selected does nothing (Delete) or only moves the focus (Edit).
  s.Keys("M-y");
  auto enableBoth = [] {
    Recipients().SetListIndex(-1);
    Bc("EditButton").SetEnabled(-1);
    Bc("DeleteButton").SetEnabled(-1);
    Bc("PhoneList").SetFocus();
  };
  s.Do(enableBoth).Keys("M-d");
  s.Do([] {
    EXPECT_EQ(Recipients().ListCount(), 3);
    EXPECT_FALSE(Bc("DeleteButton").Enabled());
  });
  s.Do(enableBoth).Keys("M-e");
  s.Do([] { EXPECT_TRUE(Bc("OKButton").HasFocus()); });
  s.Keys("M-o M-c");
  ASSERT_TRUE(s.Show("SendForm"));
  EXPECT_FALSE(detailsShown);
  EXPECT_TRUE(s.MessageBoxes().empty());
}

// Delete removes the selected recipient; Delete and Edit follow the selection.
TEST_F(BroadcastFormTest, DeleteRemovesTheSelectedRecipient) {
  s.Keys("M-m M-y");
  s.Do([] {
    EXPECT_EQ(Recipients().ListCount(), 3);
    Recipients().SetListIndex(1);  // the user clicks ann
    EXPECT_TRUE(Bc("DeleteButton").Enabled());
    EXPECT_TRUE(Bc("EditButton").Enabled());
  });
  s.Keys("M-d");
  s.Do([&] {
    EXPECT_THAT(Listed(), ElementsAre(kZed, kBob));
    const bool selected = Recipients().ListIndex() >= 0;
    EXPECT_EQ(Bc("DeleteButton").Enabled(), selected);
    EXPECT_EQ(Bc("EditButton").Enabled(), selected);
  });
  s.Keys("M-o M-c");
  ASSERT_TRUE(s.Show("SendForm"));
}

// Edit and New go through the recipient details form; Cancel there changes nothing; the
// jobs are those of the edited list.
TEST_F(BroadcastFormTest, EditAndNewThroughRecipientDetails) {
  s.Type("T:\\DOC.TXT").Keys("M-m M-n");
  s.Do([] { Recipients().SetListIndex(0); });
  s.OnShow("PBDetailForm", [] {
    EXPECT_EQ(CallerMode, "BROADCAST");
    EXPECT_EQ(forms::Ctl("PBDetailForm", "FullnameText").Text(), "Zed Zorn");
  });
  s.Keys("M-e");
  s.Do([] { forms::Ctl("PBDetailForm", "FullnameText").SetText("Zed Z. Zorn"); });
  s.Keys("M-o");  // OK of the details form
  s.Keys("M-a");  // New
  s.Do([] {
    EXPECT_EQ(CallerMode, "BROADCASTNEW");
    forms::Ctl("PBDetailForm", "FullnameText").SetText("Eve Ellis");
    forms::Ctl("PBDetailForm", "FaxNumberText").SetText("555-0505");
  });
  s.Keys("M-o");
  s.Keys("M-a");
  s.Do([] { forms::Ctl("PBDetailForm", "FullnameText").SetText("Not Added"); });
  s.Keys("M-c");  // Cancel of the details form
  s.Do([&] {
    EXPECT_THAT(Listed(), ElementsAre("zed ^ Zed Z. Zorn ^ Zinc ^ 555-0303 ^ night",
                                      " ^ Eve Ellis ^  ^ 555-0505 ^ "));
  });
  s.Keys("M-o M-o");
  ASSERT_TRUE(s.Show("SendForm"));

  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].Value("#RECIP_NAME"), "Zed Z. Zorn");
  EXPECT_EQ(jobs[0].Value("#RECIP_COMP"), "Zinc");
  EXPECT_EQ(jobs[1].Value("#RECIP_NAME"), "Eve Ellis");
  EXPECT_EQ(jobs[1].Value("#FAX"), "555-0505");
}

// Another phone book, chosen here or on the send form, refills both phone lists and keeps
// the recipients already listed.
TEST_F(BroadcastFormTest, SelectingAPhoneBookKeepsTheRecipients) {
  drive.WriteHostFile("OTHER.PBK", "kim ^ Kim Kang ^ Kilo ^ 555-0606 ^ \r\n");
  s.Keys("M-m M-n M-p");
  s.Do([] { forms::Ctl("SelectPhoneBookForm", "PhoneBookText").SetText("T:\\OTHER.PBK"); });
  s.Keys("M-o");
  s.Do([&] {
    EXPECT_EQ(PhoneBookPath, "T:\\OTHER.PBK");
    EXPECT_EQ(CallerMode, "SEND");
    EXPECT_THAT(Listed(), ElementsAre(kZed));
    EXPECT_EQ(Bc("PhoneList").ListCount(), 1);
    EXPECT_EQ(Bc("PhoneList").List(0), "kim ^ Kim Kang ^ Kilo ^ 555-0606 ^ ");
    EXPECT_EQ(SendCtl("PhoneList").ListCount(), 1);
  });
  s.Keys("M-o");  // back on the send form, whose own button does the same
  s.Keys("M-p");
  s.Do([] { forms::Ctl("SelectPhoneBookForm", "PhoneBookText").SetText("T:\\KEYBOOK.PBK"); });
  s.Keys("M-o");
  s.Do([] {
    EXPECT_EQ(SendCtl("PhoneList").ListCount(), 3);
    EXPECT_EQ(Bc("PhoneList").ListCount(), 3);
    EXPECT_EQ(SendCtl("SendNameText").Text(), "Zed Zorn");  // the one recipient came back
  });
  s.Keys("M-c");
  ASSERT_TRUE(s.Show("SendForm"));
}

// The send form's Edit Recipient Details: name and number come back as typed, company and
// other information trimmed, and travel with the job.
TEST_F(BroadcastFormTest, SendFormEditsItsRecipientInTheDetailsForm) {
  s.Type("T:\\DOC.TXT").Keys("Enter").Type("Carl Clay").Keys("Enter").Type("555-0404");
  s.OnShow("PBDetailForm", [] {
    EXPECT_EQ(CallerMode, "SEND");
    EXPECT_EQ(forms::Ctl("PBDetailForm", "FullnameText").Text(), "Carl Clay");
    EXPECT_EQ(forms::Ctl("PBDetailForm", "FaxNumberText").Text(), "555-0404");
  });
  s.Keys("M-t");
  s.Do([] {
    forms::Ctl("PBDetailForm", "CompanynameText").SetText("  Clay Inc  ");
    forms::Ctl("PBDetailForm", "FaxNumberText").SetText("555-7777 ");
  });
  s.Keys("M-o");
  s.Do([] {
    EXPECT_EQ(SendCtl("SendnumberText").Text(), "555-7777 ");
    EXPECT_EQ(JobRecipComp, "Clay Inc");
  });
  s.Keys("M-o");
  ASSERT_TRUE(s.Show("SendForm"));
  const std::vector<Job> jobs = Jobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].Value("#RECIP_COMP"), "Clay Inc");
  EXPECT_EQ(jobs[0].Value("#FAX"), "555-7777");
}

}  // namespace
}  // namespace norvo::sendtest
