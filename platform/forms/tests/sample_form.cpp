// The sample form: one control of each kind, with handlers that report what happened in
// StatusLabel, so a test can follow the events on the screen.
#include "platform/forms/tests/sample_form.h"

#include <string>

#include "platform/forms/forms.h"

namespace sample {

// Builds the sample form and records what its handlers see. The form is registered under its name
// at program start, and its handlers look controls up by name when an event arrives. Results go to
// two places: StatusLabel for the screen, and one shared record that outlives the form, so callers
// can read it after the form has closed. Load resets that record, so it must be read before the
// form is loaded again.
Seen& Observed() {
  static Seen seen;
  return seen;
}

namespace {

// Ties lookups to this form; elements of the Notes array need the call that also takes an index.
forms::ControlRef Ctl(const char* name) { return forms::Ctl(kFormName, name); }

void Status(const std::string& text) { Ctl("StatusLabel").SetCaption(text); }

void SampleForm_Load() {
  // Reset here and not on closing, so a new run starts from zero while the last results stay
  // readable until then.
  Observed() = Seen{};
  for (const char* city : {"Berlin", "London", "Paris", "Rome"}) Ctl("CityCombo").AddItem(city);
  // The list is sorted ignoring case, so these show as alan, Alice, bob, carol, Dave.
  Ctl("PeopleList").AddItems({"bob", "Alice", "carol", "Dave", "alan"});
}

void CityCombo_Click() { Status("City: " + Ctl("CityCombo").Text()); }
void UrgentBox_Click() { Status("Urgent: " + std::to_string(Ctl("UrgentBox").Value())); }
void PeopleList_Click() { Status("Picked: " + Ctl("PeopleList").Text()); }
void PeopleList_DblClick() { Status("Opened: " + Ctl("PeopleList").Text()); }

void SayButton_Click() {
  // MsgBox returns only once the box is answered, so the status below reports the finished choice.
  Observed().lastAnswer = forms::MsgBox("Hello " + Ctl("NameText").Text(), forms::kMsgOkCancel,
                                        "Sample");
  Status("Answer: " + std::to_string(Observed().lastAnswer));
}

void OKButton_Click() {
  // The contents are copied before Unload, while the form still holds what the user entered.
  Seen& seen = Observed();
  ++seen.okClicks;
  seen.name = Ctl("NameText").Text();
  seen.city = Ctl("CityCombo").Text();
  seen.person = Ctl("PeopleList").Text();
  seen.urgent = Ctl("UrgentBox").Value();
  forms::Form(kFormName).Unload();
}

void Tick_Timer() {
  // Counted before the label is written, so the first tick shows "Ticks: 1".
  ++Observed().ticks;
  Ctl("TickLabel").SetCaption("Ticks: " + std::to_string(Observed().ticks));
}

// A new drive becomes the directory list's path, and a change there is handed on to the file list
// by Dir1_Change.
void Drive1_Change() { Ctl("Dir1").SetPath(Ctl("Drive1").Drive()); }
void Dir1_Change() { Ctl("File1").SetPath(Ctl("Dir1").Path()); }
void File1_Click() { Status("File: " + Ctl("File1").FileName()); }

// Enter in a note moves on to the next note (and is swallowed), as the client's forms do.
void Notes_KeyPress(int index, int& key) {
  // Other keys pass with their value untouched, so typing in a note works as usual.
  if (key != 13) return;
  key = 0;
  // With two notes the focus goes round: from index 0 to 1, and from 1 back to 0.
  forms::Ctl(kFormName, "Notes", index == 0 ? 1 : 0).SetFocus();
}

// Control positions count from inside the frame: with the form at row 1, PeopleList at top 5, left
// 1 has its first item on screen row 7, column 2, where the screen test looks for it. Each caption
// label with an "&" stands one tab position before the control it names. The single "Notes"
// handler entry serves both Notes(0) and Notes(1) and receives the index.
const forms::Registrar kSampleForm{{
    .name = kFormName,
    .caption = "Sample Of Every Control",
    .top = 1, .left = 0, .height = 24, .width = 80,
    .controls = {
        // kind               name            caption / text        top left  h   w  tab
        {forms::kLabel,     "NameLabel",    "&Name:",               0,  1,  1,  8,  0},
        {forms::kTextBox,   "NameText",     "",                     0, 10,  1, 30,  1},
        {forms::kLabel,     "CityLabel",    "&City:",               2,  1,  1,  8,  2},
        {forms::kComboBox,  "CityCombo",    "Nowhere",              2, 10,  1, 20,  3},
        {forms::kCheckBox,  "UrgentBox",    "&Urgent",              0, 44,  1, 14,  4},
        {forms::kLabel,     "PeopleLabel",  "&People:",             4,  1,  1, 10,  5},
        {forms::kListBox,   "PeopleList",   "",                     5,  1,  6, 30,  6, {.sorted = true}},
        {forms::kLabel,     "DriveLabel",   "&Drive:",              4, 34,  1,  8,  7},
        {forms::kDriveList, "Drive1",       "",                     4, 43,  1, 10,  8},
        {forms::kLabel,     "DirLabel",     "Di&rectory:",          6, 34,  1, 11,  9},
        {forms::kDirList,   "Dir1",         "",                     7, 34,  5, 20, 10},
        {forms::kLabel,     "FileLabel",    "&Files:",              6, 56,  1,  8, 11},
        {forms::kFileList,  "File1",        "",                     7, 56,  5, 20, 12, {.pattern = "*.TXT"}},
        {forms::kTextBox,   "Notes(0)",     "",                    13,  1,  1, 40, 13},
        {forms::kTextBox,   "Notes(1)",     "",                    14,  1,  1, 40, 14},
        {forms::kButton,    "OKButton",     "&OK",                 17,  2,  3, 10, 15},
        {forms::kButton,    "SayButton",    "&Say",                17, 15,  3, 10, 16},
        {forms::kLabel,     "StatusLabel",  "Ready",               16,  1,  1, 60, 17},
        {forms::kLabel,     "TickLabel",    "Ticks: 0",            18, 30,  1, 20, 18},
        {forms::kTimer,     "Tick",         "",                     0,  0,  1,  1,  0, {.interval = 1000}},
    },
    .handlers = {
        {kFormName,     forms::kOnLoad,     SampleForm_Load},
        {"CityCombo",   forms::kOnClick,    CityCombo_Click},
        {"UrgentBox",   forms::kOnClick,    UrgentBox_Click},
        {"PeopleList",  forms::kOnClick,    PeopleList_Click},
        {"PeopleList",  forms::kOnDblClick, PeopleList_DblClick},
        {"SayButton",   forms::kOnClick,    SayButton_Click},
        {"OKButton",    forms::kOnClick,    OKButton_Click},
        {"Tick",        forms::kOnTimer,    Tick_Timer},
        {"Drive1",      forms::kOnChange,   Drive1_Change},
        {"Dir1",        forms::kOnChange,   Dir1_Change},
        {"File1",       forms::kOnClick,    File1_Click},
        {"Notes",       forms::kOnKeyPress, Notes_KeyPress},
    },
}};

}  // namespace
}  // namespace sample
