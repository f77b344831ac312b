// A user directory T:\U\ on a temporary drive, with a headless forms session, and helpers
// to lay out a queue and job files byte for byte and to read the queue back.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/testing.h"
#include "platform/forms/testing.h"

namespace norvo::viewstest {

using Field = std::pair<const char*, std::string>;

class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest() {
    drive.MakeHostDir("U");
    ResetSharedState();
    UserDir = "T:\\U\\";
    QueueFilePath = UserDir + "norvoq.dat";
    LockFilePath = UserDir + "locked.lck";
    WorkFilePath = UserDir + "norvoq.wrk";
    SettingsFilePath = UserDir + "norvo.ini";
  }

  // Queue lines as the client writes them: 30 characters, CR LF, a Ctrl-Z line last.
  void WriteQueue(std::initializer_list<std::string> entries, bool ctrlZ = true) const {
    std::string bytes;
    for (const auto& e : entries) bytes += FixWidth(e, 30) + "\r\n";
    if (ctrlZ) bytes += "\x1a\r\n";
    drive.WriteHostFile("U/norvoq.dat", bytes);
  }

  // A job file "U/<name>" with "#KEY value" lines and a Ctrl-Z line.
  void WriteJob(const std::string& name, std::initializer_list<Field> fields) const {
    std::string bytes;
    for (const auto& [key, value] : fields) bytes += std::string(key) + " " + value + "\r\n";
    bytes += "\x1a\r\n";
    drive.WriteHostFile("U/" + name, bytes);
  }

  // The queue file as lines (CR LF removed); empty when there is none.
  std::vector<std::string> QueueLines() const {
    std::vector<std::string> lines;
    const auto bytes = drive.ReadHostFile("U/norvoq.dat");
    if (!bytes) return lines;
    std::size_t start = 0;
    while (start < bytes->size()) {
      auto end = bytes->find("\r\n", start);
      if (end == std::string::npos) end = bytes->size();
      lines.push_back(bytes->substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  std::string QueueBytes() const { return drive.ReadHostFile("U/norvoq.dat").value_or(""); }

  // The fax server at work: the lock file's first byte is a busy letter.
  void ServerHoldsLock() const { drive.WriteHostFile("U/locked.lck", "B"); }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : session.MessageBoxes()) texts.push_back(m.text);
    return texts;
  }

  dosfs::testing::TempDrive drive{'T'};
  forms::testing::Session session;
};

// What a value label shows: its caption with the doubled "&" of a literal caption undone.
inline std::string Displayed(const std::string& caption) {
  std::string out;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    out += caption[i];
    if (caption[i] == '&' && i + 1 < caption.size() && caption[i + 1] == '&') ++i;
  }
  return out;
}

// Columns first..last (from 1) of a list row.
inline std::string Columns(const std::string& row, std::size_t first, std::size_t last) {
  return TrimRight(row.substr(first - 1, last - first + 1));
}

}  // namespace norvo::viewstest
