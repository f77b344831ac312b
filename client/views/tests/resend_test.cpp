// ReSend from the history details with the real Send form: what the new job is made of.
// test-libs: norvo_client
#include <gtest/gtest.h>

#include <string>

#include "client/queue/queue.h"
#include "client/settings/settings.h"
#include "client/views/tests/views_fixture.h"
#include "client/views/views.h"
#include "platform/forms/forms.h"

namespace norvo::viewstest {
namespace {

forms::ControlRef SendCtl(const char* name) { return forms::Ctl("SendForm", name); }

// A job that was a cover page only has no document and no copy: its resend is a cover page
// only again, not a send of the copy that never existed.
TEST_F(ViewsTest, ReSendOfACoverPageOnlyJobSendsACoverPageOnly) {
  SenderName = "Joe";
  CoverPage = 0;  // the user's default, which the resend of a cover page overrides
  WriteQueue({"HST:\\U\\FD5.TX"});
  WriteJob("FD5.TX", {{"#RECIP_NAME", "Dee"}, {"#FAX", "555"}, {"#COPY", "T:\\U\\FD5.CPY"},
                      {"#STATUS", "Sent"}});
  session.Keys("Enter M-r").Do([] {
    ASSERT_TRUE(forms::Form("SendForm").IsShown());
    EXPECT_EQ(SendCtl("DocumentText").Text(), "");
    EXPECT_EQ(SendCtl("IncludeCoverPageBox").Value(), 1);
    EXPECT_TRUE(SendCtl("CoverPageOnlyBox").Enabled());
    EXPECT_EQ(SendCtl("CoverPageOnlyBox").Value(), 1);
    SendCtl("SendNameText").SetText("Eve");
    SendCtl("SendnumberText").SetText("556");
  });
  session.Keys("M-o").Do([] { EXPECT_TRUE(forms::Form(kHistoryDetailsFormName).IsShown()); });
  session.Keys("M-o M-o");
  ASSERT_TRUE(session.Show(kHistoryFormName));
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{});

  const std::vector<std::string> lines = QueueLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], FixWidth("HST:\\U\\FD5.TX", 30));
  ASSERT_EQ(lines[1].rfind("QNT:\\U\\FD", 0), 0u) << lines[1];
  const std::string job = drive.ReadHostFile("U/" + TrimRight(lines[1]).substr(7)).value_or("");
  EXPECT_NE(job.find("#FAX 556\r\n"), std::string::npos) << job;
  EXPECT_NE(job.find("#CP Y\r\n"), std::string::npos) << job;
  EXPECT_EQ(job.find("#ORIGINAL"), std::string::npos) << job;
  EXPECT_EQ(drive.ListHost("U").find(".CPY"), std::string::npos) << drive.ListHost("U");
}

}  // namespace
}  // namespace norvo::viewstest
