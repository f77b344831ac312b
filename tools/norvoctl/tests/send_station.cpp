// norvo-send-station: a workstation that sends faxes through the Send form, headless, for the
// test of norvoctl and the forms sending into one queue at once. Each send fills the form's
// controls and presses OK; the toolkit clock runs 1000 times faster than real time, so the
// wait box's ten seconds pass in ten milliseconds. Every message box counts as a failure of
// that send.
//
//   norvo-send-station <document> <sends> <name prefix> <log file>
//
// NORVOUSR and NORVODRIVES come from the environment, as for the client. The log has one
// line per send: "ok NAME" or "failed NAME: message".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/send/send.h"
#include "client/shell/startup.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/batch.h"
#include "platform/forms/forms.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: norvo-send-station <document> <sends> <prefix> <log>\n");
    return 2;
  }
  const std::string document = argv[1];
  const int sends = std::atoi(argv[2]);
  const std::string prefix = argv[3];
  std::FILE* log = std::fopen(argv[4], "w");
  if (log == nullptr) return 2;
  std::vector<std::string> messages;
  forms::BatchSession batch({.wait = true,
                             .speed = 1000,
                             .onMessage =
                                 [&](std::string_view text, int, std::string_view) {
                                   messages.emplace_back(text);
                                   return forms::kOK;
                                 },
                             .onShow = {}});
  forms::RunProgram([&] {
    dosfs::Randomize();
    norvo::LoadUserEnvironment();
    for (int i = 0; i < sends; ++i) {
      const std::string name = prefix + std::to_string(i);
      messages.clear();
      forms::Form(norvo::kSendFormName).Load();
      forms::Ctl(norvo::kSendFormName, "DocumentText").SetText(document);
      forms::Ctl(norvo::kSendFormName, "SendNameText").SetText(name);
      forms::Ctl(norvo::kSendFormName, "SendnumberText").SetText("5550100");
      norvo::sendform::OKButton_Click();
      if (messages.empty()) {
        std::fprintf(log, "ok %s\n", name.c_str());
      } else {
        std::fprintf(log, "failed %s: %s\n", name.c_str(), messages[0].c_str());
      }
      std::fflush(log);
    }
  });
  std::fclose(log);
  return 0;
}
