// Shared set-up of the send forms' headless tests: a temporary drive T: as the user's
// directory with a small phone book, a fixed clock, known settings, and readers for what a
// submission leaves behind (queue lines, job files, document copies).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/send/send.h"
#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/forms.h"
#include "platform/forms/testing.h"
#include "tests/support/crlf.h"

namespace norvo::sendtest {

// In file order; the sorted phone list of the send form shows ann, bob, zed.
inline constexpr const char* kZed = "zed ^ Zed Zorn ^ Zinc ^ 555-0303 ^ night";
inline constexpr const char* kAnn = "ann ^ Ann Archer ^ Acme ^ 555-0101 ^ day";
inline constexpr const char* kBob = "bob ^ Bob Baker ^ Bits ^ 555-0202 ^ ";

using norvo_test::CrlfLines;

// One queued job as found on the drive.
struct Job {
  std::string entry;               // the queue line, trailing blanks removed
  std::string name;                // "FD123.TX"
  std::vector<std::string> lines;  // the job file's lines
  std::optional<std::string> copy; // the document copy's bytes, when there is one

  // The value of the line "#KEY value", or "<none>" when the file has no such line.
  std::string Value(const std::string& key) const {
    for (const std::string& l : lines) {
      if (l.rfind(key + " ", 0) == 0) return l.substr(key.size() + 1);
    }
    return "<none>";
  }
};

class SendFixture : public ::testing::Test {
 protected:
  dosfs::testing::TempDrive drive{'T'};
  forms::testing::Session s;

  void SetUp() override {
    ResetSharedState();
    UserDir = drive.Dos();  // "T:\"
    QueueFilePath = UserDir + "norvoq.dat";
    LockFilePath = UserDir + "locked.lck";
    WorkFilePath = UserDir + "norvoq.wrk";
    SettingsFilePath = UserDir + "norvo.ini";
    PhoneBookPath = UserDir + "KEYBOOK.PBK";
    SenderName = "Joe Sender";
    SenderAddress1 = FixWidth("1 Main St", 100);
    SenderAddress2 = FixWidth("", 100);
    SenderAddress3 = FixWidth("", 100);
    ErrorRetry = 0;
    RetryInterval = 0;
    ConfirmMode = "None";
    CoverPage = 0;
    FineResolution = 0;
    CoverPageOnly = 0;
    dosfs::SetFixedTime({2026, 12, 22, 14, 7, 0});
    dosfs::Randomize(7);
    drive.WriteHostFile("KEYBOOK.PBK",
                        std::string(kZed) + "\r\n" + kAnn + "\r\n" + kBob + "\r\n");
    drive.WriteHostFile("DOC.TXT", "Dear Sir,\r\n");
  }

  // The queue's lines (without the Ctrl-Z line) and the job each names, in queue order.
  std::vector<Job> Jobs() const {
    std::vector<Job> jobs;
    const std::optional<std::string> queue = drive.ReadHostFile("norvoq.dat");
    if (!queue) return jobs;
    for (const std::string& line : CrlfLines(*queue)) {
      if (line == "\x1a") continue;
      Job job;
      job.entry = TrimRight(line);
      const std::size_t slash = job.entry.rfind('\\');
      job.name = job.entry.substr(slash + 1);
      if (const auto text = drive.ReadHostFile(job.name)) job.lines = CrlfLines(*text);
      std::string copyName = job.name.substr(0, job.name.size() - 3) + ".CPY";
      job.copy = drive.ReadHostFile(copyName);
      jobs.push_back(std::move(job));
    }
    return jobs;
  }

  // The texts of the message boxes shown so far.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : s.MessageBoxes()) texts.push_back(m.text);
    return texts;
  }

  static forms::ControlRef SendCtl(const char* name) { return forms::Ctl("SendForm", name); }
  static forms::ControlRef Recipients() { return forms::Ctl("BroadcastForm", "RecipientList"); }
};

}  // namespace norvo::sendtest
