// Shared set-up of the phone book tests: a temporary drive, a headless forms session, and
// stand-ins for the send forms (SendForm, BroadcastForm) with the controls the phone book
// routines reach by name.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "client/phonebook/phonebook.h"
#include "client/shell/state.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"

namespace pbtest {

inline forms::FormDef SendFormFixture() {
  return {
      .name = "SendForm",
      .caption = "Send fixture",
      .top = 1, .left = 0, .height = 20, .width = 60,
      .controls = {
          {forms::kTextBox, "SendNameText", "", 1, 1, 1, 30, 0},
          {forms::kTextBox, "SendnumberText", "", 3, 1, 1, 30, 1},
          {forms::kListBox, "PhoneList", "", 5, 1, 9, 33, 2, {.sorted = true}},
      },
      .handlers = {},
  };
}

// Counts its loads, so a test sees whether FillPhoneLists loaded it.
inline int broadcastLoads = 0;

inline forms::FormDef BroadcastFormFixture() {
  return {
      .name = "BroadcastForm",
      .caption = "Broadcast fixture",
      .top = 1, .left = 0, .height = 22, .width = 70,
      .controls = {
          {forms::kListBox, "RecipientList", "", 1, 2, 8, 47, 1},
          {forms::kListBox, "PhoneList", "", 11, 2, 8, 40, 3},
          {forms::kButton, "DeleteButton", "&Delete", 1, 50, 2, 10, 5},
          {forms::kButton, "EditButton", "&Edit", 4, 50, 2, 10, 6},
      },
      .handlers = {
          {"BroadcastForm", forms::kOnLoad, [] { ++broadcastLoads; norvo::UpdateRecipientButtons(); }},
          {"RecipientList", forms::kOnClick, [] { norvo::UpdateRecipientButtons(); }},
      },
  };
}

// The rows of a list, first to last.
inline std::vector<std::string> Rows(const char* form, const char* list) {
  forms::ControlRef l = forms::Ctl(form, list);
  std::vector<std::string> rows;
  for (int i = 0; i < l.ListCount(); ++i) rows.push_back(l.List(i));
  return rows;
}

// For the life of the object the process acts as an ordinary user (nobody) instead of root,
// so that file modes count as they do for the client's users; for an ordinary user it does
// nothing. The drive's folder is opened to everyone first.
class WithoutRootRights {
 public:
  explicit WithoutRootRights(const dosfs::testing::TempDrive& drive) {
    if (geteuid() != 0) return;
    EXPECT_EQ(chmod(drive.Root().c_str(), 0777), 0);
    if (setegid(65534) != 0) {
      ADD_FAILURE() << "cannot act as group nogroup";
      return;
    }
    dropped_ = seteuid(65534) == 0;
    if (!dropped_) {
      ADD_FAILURE() << "cannot act as user nobody";
      EXPECT_EQ(setegid(0), 0);
    }
  }
  ~WithoutRootRights() {
    if (dropped_) {
      EXPECT_EQ(seteuid(0), 0);
      EXPECT_EQ(setegid(0), 0);
    }
  }
  WithoutRootRights(const WithoutRootRights&) = delete;
  WithoutRootRights& operator=(const WithoutRootRights&) = delete;

 private:
  bool dropped_ = false;
};

// Every test: a fresh drive T: holding the phone book T:\KEYBOOK.PBK (not created), a headless
// session, the send form stand-ins, and the shared state reset.
class PhoneBookTest : public ::testing::Test {
 protected:
  PhoneBookTest() {
    norvo::ResetSharedState();
    norvo::UserDir = drive.Dos();
    norvo::PhoneBookPath = drive.Dos("KEYBOOK.PBK");
    broadcastLoads = 0;
  }
  ~PhoneBookTest() override { norvo::ResetSharedState(); }

  void WriteBook(const std::string& bytes) const { drive.WriteHostFile("KEYBOOK.PBK", bytes); }
  std::string BookBytes() const { return drive.ReadHostFile("KEYBOOK.PBK").value_or("<missing>"); }

  dosfs::testing::TempDrive drive;
  forms::testing::Session session;
  forms::testing::ScopedForm sendForm{SendFormFixture()};
  forms::testing::ScopedForm broadcastForm{BroadcastFormFixture()};
};

}  // namespace pbtest
