// PhoneBookForm: the phone book maintenance window. Shows the entries of the current phone
// book, opens the recipient details to add or edit one, and the selection form to pick or
// create another book.

#include "client/phonebook/phonebook.h"
#include "client/shell/state.h"
#include "platform/forms/forms.h"

namespace norvo {
namespace {

void PhoneBookForm_Load() {
  CallerMode = "PHONE";
  FillPhoneLists();
}

void ShowDetails(const char* mode) {
  CallerMode = mode;
  forms::Form("PBDetailForm").Show();
}

// A book the user may read but not change is listed, but Add and Edit say that it cannot be
// changed instead of opening the details.
void AddButton_Click() {
  if (PhoneBookCanBeChanged()) ShowDetails("ADD");
}
void EditButton_Click() {
  if (PhoneBookCanBeChanged()) ShowDetails("EDIT");
}

void PhoneList_Click() { UpdatePhoneBookEditButton(); }

// Double-click or Enter in the list: edit the selected entry, if there is one.
void EditPhoneEntry() {
  forms::ControlRef list = forms::Ctl("PhoneBookForm", "PHONELIST");
  forms::ControlRef ok = forms::Ctl("PhoneBookForm", "OKButton");
  int i = list.ListIndex();
  ok.SetFocus();
  if (i == -1 || list.List(i).empty()) return;
  EditButton_Click();
}

void PhoneList_DblClick() { EditPhoneEntry(); }

void PhoneList_KeyPress(int& key) {
  if (key == 13) {
    EditPhoneEntry();
    // The toolkit turns an Enter left in a list into a double-click as well, which would
    // open the details a second time.
    key = 0;
  }
}

void ShowSelection(const char* mode) {
  CallerMode = mode;
  forms::Form("SelectPhoneBookForm").Show();
  FillPhoneLists();
}

void SelectPhoneBookButton_Click() { ShowSelection("SELECTPHONEBOOK"); }
void CreatePhoneBookButton_Click() { ShowSelection("CREATEPHONEBOOK"); }

// "Current Phone Book:" names a label that takes no input; a click on it does nothing.
void CPBLabel_Click() {}

void OKButton_Click() { forms::Form("PhoneBookForm").Unload(); }

const forms::Registrar kPhoneBookForm{{
    .name = "PhoneBookForm",
    .caption = "Norvo Phone Book Maintenance",
    .top = 2, .left = 6, .height = 23, .width = 63,
    .controls = {
        // kind            name                     caption or text             top left  h   w  tab
        {forms::kButton,   "EditButton",            "&Edit",                      3, 52,  2,  8, 1},
        {forms::kButton,   "CreatePhoneBookButton", "&Create New Phone Book",    14, 30,  2, 29, 4},
        {forms::kButton,   "OKButton",              "&OK",                       17, 51,  3,  8, 5},
        {forms::kButton,   "AddButton",             "&Add",                       7, 52,  2,  8, 2},
        {forms::kLabel,    "CurrentPhoneBookLabel", "",                          18,  4,  1, 38, 8},
        {forms::kLabel,    "CPBLabel",              "Current Phone Book:",       17,  1,  1, 23, 7},
        {forms::kLabel,    "Label1",                "Names",                      1,  1,  1, 19, 6},
        {forms::kButton,   "SelectPhoneBookButton", "Select &Phone Book",        14,  4,  2, 21, 3},
        {forms::kListBox,  "PhoneList",             "",                           2,  2, 10, 48, 0,
         {.sorted = true}},
    },
    .handlers = {
        {"PhoneBookForm",         forms::kOnLoad,     PhoneBookForm_Load},
        {"AddButton",             forms::kOnClick,    AddButton_Click},
        {"EditButton",            forms::kOnClick,    EditButton_Click},
        {"PhoneList",             forms::kOnClick,    PhoneList_Click},
        {"PhoneList",             forms::kOnDblClick, PhoneList_DblClick},
        {"PhoneList",             forms::kOnKeyPress, PhoneList_KeyPress},
        {"SelectPhoneBookButton", forms::kOnClick,    SelectPhoneBookButton_Click},
        {"CreatePhoneBookButton", forms::kOnClick,    CreatePhoneBookButton_Click},
        {"CPBLabel",              forms::kOnClick,    CPBLabel_Click},
        {"OKButton",              forms::kOnClick,    OKButton_Click},
    },
}};

}  // namespace

extern const char kPhoneBookFormAnchor;
const char kPhoneBookFormAnchor = 0;

}  // namespace norvo
