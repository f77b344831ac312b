// CustomizeForm: the user's settings. OK copies the controls into the settings state and
// saves the settings file; Cancel leaves the state alone. Both only hide the form.
#include "client/settings/customize.h"

#include <initializer_list>
#include <string>

#include "client/settings/settings.h"
#include "client/shell/state.h"
#include "client/shell/text.h"
#include "platform/forms/forms.h"

namespace norvo {

const char kCustomizeFormName[] = "CustomizeForm";

namespace {

forms::ControlRef Field(const char* name) { return forms::Ctl(kCustomizeFormName, name); }
forms::ControlRef AddressLine(int i) {
  return forms::Ctl(kCustomizeFormName, "SenderDetailText", i);
}

void FillCombo(const char* name, std::initializer_list<const char*> items) {
  for (const char* item : items) Field(name).AddItem(item);
}

// What the controls hold, as texts and box values.
struct ControlValues {
  std::string name, address[3], retry, minutes, confirm, phoneBook;
  int cover = 0, fine = 0;
};

ControlValues ReadControls() {
  ControlValues v;
  v.name = Field("SenderNameText").Text();
  for (int i = 0; i < 3; ++i) v.address[i] = AddressLine(i).Text();
  v.retry = Field("RetryCombo").Text();
  v.minutes = Field("MinutesCombo").Text();
  v.confirm = Field("ConfirmCombo").Text();
  v.cover = Field("IncludeCoverPageBox").Value();
  v.fine = Field("FineModeBox").Value();
  v.phoneBook = Field("PhoneBookText").Text();
  return v;
}

// What the controls showed when the settings were last put into them: a control whose value
// differs from it was changed here.
ControlValues shown;

// Puts the settings state into the controls.
void ShowSettings() {
  Field("SenderNameText").SetText(SenderName);
  AddressLine(0).SetText(SenderAddress1);  // all 100 characters, trailing blanks included
  AddressLine(1).SetText(SenderAddress2);
  AddressLine(2).SetText(SenderAddress3);
  Field("RetryCombo").SetText(std::to_string(ErrorRetry));
  Field("MinutesCombo").SetText(std::to_string(RetryInterval));
  Field("ConfirmCombo").SetText(TrimLeft(ConfirmMode));
  Field("IncludeCoverPageBox").SetValue(CoverPage);
  Field("FineModeBox").SetValue(FineResolution);
  Field("PhoneBookText").SetText(DefaultPhoneBook);
  shown = ReadControls();
}

void CustomizeForm_Load() {
  FillCombo("RetryCombo", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"});
  FillCombo("MinutesCombo", {"1", "5", "10", "15", "20", "30", "45", "59"});
  FillCombo("ConfirmCombo", {"None", "Always", "On Failure", "On Success"});
  ShowSettings();
}

// Copies the controls into the settings state in the order of the form: every one, or (with
// `since`) those changed since then. The numbers are those at the start of the boxes' texts,
// rounded; 0 when there is none, and held to the 16-bit range.
void StoreControls(const ControlValues& v, const ControlValues* since) {
  auto changed = [&](auto member) { return since == nullptr || v.*member != since->*member; };
  if (changed(&ControlValues::name)) SenderName = TrimRight(v.name);
  for (int i = 0; i < 3; ++i) {
    if (since == nullptr || v.address[i] != since->address[i]) {
      SetSenderAddress(i + 1, TrimRight(v.address[i]));
    }
  }
  if (changed(&ControlValues::retry)) ErrorRetry = LeadingNumber16(v.retry);
  if (changed(&ControlValues::minutes)) RetryInterval = LeadingNumber16(v.minutes);
  if (changed(&ControlValues::confirm)) ConfirmMode = v.confirm;
  if (changed(&ControlValues::cover)) CoverPage = static_cast<std::int16_t>(v.cover);
  if (changed(&ControlValues::fine)) FineResolution = static_cast<std::int16_t>(v.fine);
  if (changed(&ControlValues::phoneBook)) DefaultPhoneBook = v.phoneBook;
}

// Copies the controls into the settings state, then saves. A settings file that exists but
// could not be read (its settings are not the ones in force) is read first, so that a save
// does not put the defaults over the user's own settings: what was changed here is applied
// to the settings it holds. When it still cannot be read, nothing is written.
void OKButton_Click() {
  const ControlValues typed = ReadControls();
  if (SettingsReadError() != 0) {
    SettingsValues file;
    const int err = ReadSettings(file);
    if (err != 0 && !IsNoSettingsFile(err)) {
      StoreControls(typed, nullptr);  // in force for this run
      forms::MsgBox("Could not read the settings from " + SettingsFilePath + " Error: " +
                        NumberText(err) + " - they were not saved",
                    forms::kMsgOk, "Norvo");
      forms::Form(kCustomizeFormName).Hide();
      return;
    }
    if (err == 0) ApplySettings(file);
    StoreControls(typed, &shown);
    ShowSettings();  // the next opening shows the settings now in force
  } else {
    StoreControls(typed, nullptr);
  }
  // The settings stay in force for this run either way, but the user must learn that they
  // will not be there next time.
  if (const int err = SaveSettings(); err != 0) {
    forms::MsgBox("Could not save the settings to " + SettingsFilePath + " Error: " +
                      NumberText(err),
                  forms::kMsgOk, "Norvo");
  }
  forms::Form(kCustomizeFormName).Hide();
}

void CancelButton_Click() { forms::Form(kCustomizeFormName).Hide(); }

// The chosen book becomes the default at once, whether the selection was confirmed or not
// and before OK or Cancel here.
void SelectPhoneBookButton_Click() {
  CallerMode = "SELECTPHONEBOOK";
  forms::Form("SelectPhoneBookForm").Show();
  DefaultPhoneBook = PhoneBookPath;
  Field("PhoneBookText").SetText(PhoneBookPath);
}

// Enter moves down the address lines; in the last one it is swallowed.
void SenderDetailText_KeyPress(int index, int& key) {
  if (key != 13) return;
  key = 0;
  if (index + 1 >= 0 && index + 1 <= 2) AddressLine(index + 1).SetFocus();
}

const forms::Registrar kCustomizeForm{{
    .name = kCustomizeFormName,
    .caption = "Norvo Customization",
    .top = 1, .left = 6, .height = 20, .width = 64,
    .controls = {
        // kind            name                     caption                      top left h   w  tab
        // The text boxes take no more than their settings lines keep.
        {forms::kLabel,    "YourNameLabel",         "Your &Name:",                 0,  1, 1, 12, 0},
        {forms::kTextBox,  "SenderNameText",        " ",                           0, 15, 1, 42, 1, {.maxLength = kSettingsValueWidth}},
        {forms::kLabel,    "YourDetailsLabel",      "Your &Details",               2,  1, 1, 14, 2},
        {forms::kTextBox,  "SenderDetailText(0)",   " ",                           2, 15, 1, 42, 3, {.maxLength = kAddressWidth}},
        {forms::kTextBox,  "SenderDetailText(1)",   " ",                           3, 15, 1, 42, 4, {.maxLength = kAddressWidth}},
        {forms::kTextBox,  "SenderDetailText(2)",   " ",                           4, 15, 1, 42, 5, {.maxLength = kAddressWidth}},
        {forms::kLabel,    "RetryLabel",            "Number of &Retries:",         6,  2, 2, 10, 6},
        {forms::kComboBox, "RetryCombo",            "Combo1",                      6, 13, 1,  8, 7},
        {forms::kLabel,    "MinutesLabel",          "&Minutes Between Retries:",   6, 28, 2, 16, 8},
        {forms::kComboBox, "MinutesCombo",          "Combo1",                      6, 45, 1,  8, 9},
        {forms::kCheckBox, "IncludeCoverPageBox",   "&Include Cover Page",         9,  3, 1, 24, 10},
        {forms::kCheckBox, "FineModeBox",           "&Fine Mode",                 10,  3, 1, 24, 11},
        {forms::kLabel,    "ConfirmLabel",          "Confirm&ation:",              9, 28, 1, 14, 12},
        {forms::kComboBox, "ConfirmCombo",          "Combo1",                      9, 45, 1, 16, 13},
        {forms::kLabel,    "PBLabel",               "Phone &Book:",               12,  2, 1, 11, 14},
        {forms::kButton,   "SelectPhoneBookButton", "Select &Phone Book",         14, 22, 2, 21, 15},
        {forms::kButton,   "OKButton",              "&OK",                        14,  3, 3, 10, 16},
        {forms::kButton,   "CancelButton",          "&Cancel",                    14, 49, 3, 10, 17},
        {forms::kTextBox,  "PhoneBookText",         "",                           12, 15, 1, 46, 18, {.maxLength = kSettingsValueWidth}},
    },
    .handlers = {
        {kCustomizeFormName,      forms::kOnLoad,     CustomizeForm_Load},
        {"OKButton",              forms::kOnClick,    OKButton_Click},
        {"CancelButton",          forms::kOnClick,    CancelButton_Click},
        {"SelectPhoneBookButton", forms::kOnClick,    SelectPhoneBookButton_Click},
        {"SenderDetailText",      forms::kOnKeyPress, SenderDetailText_KeyPress},
    },
    // The form is only ever hidden (OK, Cancel), so that it is loaded once per run and keeps
    // what was typed: Esc does what Cancel does rather than unload it.
    .escapeCloses = false,
    .escapeButton = "CancelButton",
}};

}  // namespace
}  // namespace norvo
