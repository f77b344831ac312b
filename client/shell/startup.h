// The start of the fax client: the user's directory, the shared paths, the settings, the
// command line, and the first form.
#pragma once

namespace norvo {

// The start-up, in this order: seeds the random generator from the time of day; clears
// DocumentGiven; takes UserDir from NORVOUSR (empty when not set) and derives QueueFilePath,
// LockFilePath, WorkFilePath and SettingsFilePath from it; loads the settings; sets
// PhoneBookPath to DefaultPhoneBook; then reads the command line (leading blanks skipped,
// a-z upper-cased, blanks stripped at both ends) and shows the form it asks for modally:
//   (empty), any other word    SrMain; returns when it closes
//   SEND [document]            SendForm, with JobOriginal = document and DocumentGiven = -1
//                              when a document follows; then ends the program
//   PHONEBOOK, STATUS,         PhoneBookForm, Statusform, CustomizeForm; then ends the
//   CUSTOMIZE                  program (anything after the word is ignored)
// Nothing is reported: a missing NORVOUSR or settings file leaves empty paths or defaults.
// From then on, memory that runs out while a form is shown closes that form with the message
// "Not enough memory - " + its caption + " was closed" (OK, title "Norvo"), and the program
// goes on (forms::OnOutOfMemory).
// Runs inside forms::RunProgram (ending the program unwinds through it).
void First_Load();

// The part of the start-up that every program of the fax service shares (the client and
// norvoctl): UserDir from NORVOUSR, the paths derived from it, the settings, PhoneBookPath.
void LoadUserEnvironment();

}  // namespace norvo
