// SelectPhoneBookForm: names a phone book file, to make an existing one the current phone
// book ("SELECTPHONEBOOK") or to create a new, empty one ("CREATEPHONEBOOK"). The only result
// it hands back is PhoneBookPath, changed only by a successful OK.

#include <string>

#include "client/phonebook/phonebook.h"
#include "client/shell/state.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"

namespace norvo {
namespace {

forms::ControlRef Item(const char* name) { return forms::Ctl("SelectPhoneBookForm", name); }

// A folder path that does not end with "\" gets one ("C:\" already ends with it).
std::string WithBackslash(std::string path) {
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

void SelectPhoneBookForm_Load() {
  if (CallerMode == "SELECTPHONEBOOK") {
    forms::Form("SelectPhoneBookForm").SetCaption("Norvo Select Phone Book");
    forms::Form("SelectPhoneBookForm").Refresh();
  } else if (CallerMode == "CREATEPHONEBOOK") {
    forms::Form("SelectPhoneBookForm").SetCaption("Norvo Create Phone Book");
    Item("PhoneBookText").SetText(WithBackslash(Item("Dir1").Path()));
    forms::Form("SelectPhoneBookForm").Refresh();
  }
}

void Drive1_Change() {
  std::string drive = Item("Drive1").Drive();
  char letter = drive.empty() ? 'C' : drive[0];
  int err = dosfs::DriveStatus(letter);
  if (err == 0) err = Item("Dir1").TrySetPath(dosfs::CurrentDirectory(letter));
  if (err != 0) {
    // A drive that cannot be used (not ready, no medium): back to drive C, without a
    // message. Setting the drive raises Change again, which then takes the directory list
    // there; drive C itself failing ends it here.
    if (letter != 'C' && letter != 'c') Item("Drive1").SetDrive("C:");
  }
}

// The directory changed: the file list shows the phone books there and the path box names
// the directory (a name typed earlier is lost).
void DirectoryChanged() {
  std::string path = Item("Dir1").Path();
  Item("File1").SetPath(path);
  Item("PhoneBookText").SetText(WithBackslash(path));
}

void Dir1_Change() { DirectoryChanged(); }

void Dir1_KeyPress(int& key) {
  if (key == 13) DirectoryChanged();  // the key goes on: the list then opens the folder
}

void FileChosen() {
  Item("PhoneBookText").SetText(WithBackslash(Item("File1").Path()) + Item("File1").FileName());
}

void File1_DblClick() { FileChosen(); }

void File1_KeyPress(int& key) {
  if (key == 13) FileChosen();  // the key goes on (its double-click chooses the same file)
}

void PhoneBookText_KeyPress(int& key) {
  if (key == 13) {
    Item("OKButton").SetFocus();
    key = 0;  // only the focus moves: OK is a separate step
  }
}

bool SelectPhoneBook() {
  std::string name = Item("PhoneBookText").Text();
  if (name.empty() || dosfs::TestOpen(name) != 0) {
    forms::MsgBox("Phone Book Not Found", forms::kMsgWarning, "Norvo");
    return false;
  }
  PhoneBookPath = name;
  return true;
}

// The part of a path after its last folder separator.
std::string_view LastPart(std::string_view path) {
  std::size_t sep = path.find_last_of("\\/:");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

bool CreatePhoneBook() {
  std::string name = Item("PhoneBookText").Text();
  ApplyExtension(name, ".PBK", 1);
  Item("PhoneBookText").SetText(name);
  // A name made of the extension alone (the pre-filled folder with nothing typed after it)
  // is no file name on DOS.
  int err = LastPart(name).starts_with('.') ? dosfs::kErrBadFileName : dosfs::CreateNewFile(name);
  if (err != 0) {
    // An existing book keeps its entries: it is never emptied by a creation.
    forms::MsgBox(dosfs::FileExists(name) ? "Phone Book Already Exists" : "Cannot Create Phone Book",
                  forms::kMsgWarning, "Norvo");
    return false;
  }
  PhoneBookPath = name;
  return true;
}

void OKButton_Click() {
  bool done = false;
  if (CallerMode == "SELECTPHONEBOOK") {
    done = SelectPhoneBook();
  } else if (CallerMode == "CREATEPHONEBOOK") {
    done = CreatePhoneBook();
  }
  if (done) forms::Form("SelectPhoneBookForm").Unload();
}

void CancelButton_Click() { forms::Form("SelectPhoneBookForm").Unload(); }

const forms::Registrar kSelectPhoneBookForm{{
    .name = "SelectPhoneBookForm",
    .caption = "Norvo Select Phone Book",
    .top = 6, .left = 3, .height = 18, .width = 74,
    .controls = {
        // kind             name                caption or text        top left  h   w  tab
        {forms::kDriveList, "Drive1",           "",                      1,  3,  1, 27, 1},
        {forms::kDirList,   "Dir1",             "",                      3,  3,  6, 27, 3},
        {forms::kFileList,  "File1",            "",                      2, 35,  7, 36, 5,
         {.pattern = "*.PBK"}},
        {forms::kTextBox,   "PhoneBookText",    "",                     10, 15,  1, 56, 7},
        {forms::kButton,    "OKButton",         "&OK",                  12,  3,  3, 10, 8},
        {forms::kButton,    "CancelButton",     "&Cancel",              12, 57,  3, 12, 9},
        {forms::kLabel,     "DrivesLabel",      "&Drives:",              0,  1,  1, 12, 0},
        {forms::kLabel,     "FilesLabel",       "Phone Book &Files:",    1, 34,  1, 20, 4},
        {forms::kLabel,     "DirectoriesLabel", "Di&rectories:",         2,  1,  1, 11, 2},
        {forms::kLabel,     "PBLabel",          "Phone &Book:",         10,  3,  1, 14, 6},
    },
    .handlers = {
        {"SelectPhoneBookForm", forms::kOnLoad,     SelectPhoneBookForm_Load},
        {"Drive1",              forms::kOnChange,   Drive1_Change},
        {"Dir1",                forms::kOnChange,   Dir1_Change},
        {"Dir1",                forms::kOnKeyPress, Dir1_KeyPress},
        {"File1",               forms::kOnDblClick, File1_DblClick},
        {"File1",               forms::kOnKeyPress, File1_KeyPress},
        {"PhoneBookText",       forms::kOnKeyPress, PhoneBookText_KeyPress},
        {"OKButton",            forms::kOnClick,    OKButton_Click},
        {"CancelButton",        forms::kOnClick,    CancelButton_Click},
    },
}};

}  // namespace

extern const char kSelectPhoneBookFormAnchor;
const char kSelectPhoneBookFormAnchor = 0;

}  // namespace norvo
