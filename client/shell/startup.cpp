/*
 * Prepares the shared paths and settings, then lets the first word of the command line choose the
 * form to open. The paths come first because the settings are read through one of them, and the
 * phone book path comes last because it is taken from the settings. A form chosen by a known word
 * ends the program when it closes, while the main menu returns to the caller.
 */
#include "client/shell/startup.h"

#include <string>
#include <string_view>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {

void LoadUserEnvironment() {
  UserDir = dosfs::GetEnv("NORVOUSR");
  QueueFilePath = UserDir + "norvoq.dat";
  LockFilePath = UserDir + "locked.lck";
  WorkFilePath = UserDir + "norvoq.wrk";
  SettingsFilePath = UserDir + "norvo.ini";
  LoadSettings();
  PhoneBookPath = DefaultPhoneBook;
}

// Memory ran out while a form was shown: that form has been closed, and the program goes on
// with the form it was opened from.
void ShowOutOfMemory(std::string_view, std::string_view caption) {
  const std::string what = caption.empty() ? std::string("The window") : std::string(caption);
  forms::MsgBox("Not enough memory - " + what + " was closed", forms::kMsgOk, "Norvo");
}

void First_Load() {
  forms::OnOutOfMemory(ShowOutOfMemory);
  dosfs::Randomize();
  DocumentGiven = 0;
  LoadUserEnvironment();

  const std::string command = Trim(UpperAscii(dosfs::CommandLine()));
  if (command.empty()) {
    forms::Form("SrMain").Show();
    return;
  }
  std::string word = command;
  const std::size_t blank = command.find(' ');
  if (blank != std::string::npos) {
    word = command.substr(0, blank);
    JobOriginal.clear();
  }
  if (word == "SEND") {
    if (blank != std::string::npos) {
      // For "SEND   a b  " the command is "SEND   A B" by now: the first blank is at 4, and
      // trimming the rest leaves "A B".
      JobOriginal = Trim(command.substr(blank + 1));
      DocumentGiven = -1;
    }
    forms::Form("SendForm").Show();
    forms::EndProgram();
  }
  const char* form = word == "PHONEBOOK"   ? "PhoneBookForm"
                     : word == "STATUS"    ? "Statusform"
                     : word == "CUSTOMIZE" ? "CustomizeForm"
                                           : nullptr;
  if (form != nullptr) {
    forms::Form(form).Show();
    forms::EndProgram();
  }
  forms::Form("SrMain").Show();
}

}  // namespace norvo
