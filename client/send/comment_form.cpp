// CommentForm: up to seven lines of free text for the cover page of every job of one
// submission. The form only edits the lines; the send form empties them at its load and
// reads them on its OK. OK hides the form, so the lines keep their text between openings.
#include "client/send/send.h"
#include "client/shell/state.h"
#include "platform/forms/forms.h"

namespace norvo {

namespace commentform {

void Command1_Click() { forms::Form(kCommentFormName).Hide(); }

// Enter moves down one line and is swallowed; in the last line it does nothing more.
void Comment_KeyPress(int index, int& key) {
  if (key != 13) return;
  key = 0;
  const int next = index + 1;
  if (next >= 0 && next <= 6) forms::Ctl(kCommentFormName, "Comment", next).SetFocus();
}

}  // namespace commentform

namespace {

using namespace commentform;

// clang-format off
const forms::Registrar kCommentForm{{
    .name = std::string(kCommentFormName), .caption = "Norvo Send A Fax - Comments",
    .top = 3, .left = 9, .height = 17, .width = 67,
    .controls = {
        // kind              name          caption                                   top left  h   w  tab
        // A job keeps 60 characters of a line: each line takes no more.
        {forms::kTextBox, "Comment(0)", "",                                          3,  2, 1, 61, 0, {.maxLength = kCommentWidth}},
        {forms::kTextBox, "Comment(1)", "",                                          4,  2, 1, 61, 1, {.maxLength = kCommentWidth}},
        {forms::kTextBox, "Comment(2)", "",                                          5,  2, 1, 61, 2, {.maxLength = kCommentWidth}},
        {forms::kTextBox, "Comment(3)", "",                                          6,  2, 1, 61, 3, {.maxLength = kCommentWidth}},
        {forms::kTextBox, "Comment(4)", "",                                          7,  2, 1, 61, 4, {.maxLength = kCommentWidth}},
        {forms::kTextBox, "Comment(5)", "",                                          8,  2, 1, 61, 5, {.maxLength = kCommentWidth}},
        {forms::kTextBox, "Comment(6)", "",                                          9,  2, 1, 61, 6, {.maxLength = kCommentWidth}},
        {forms::kButton,  "Command1",   "&OK",                                      11, 55, 3,  9, 7},
        {forms::kLabel,   "Label1",     "Comments To Appear on the Cover Page:",     1,  1, 1, 43, 8},
    },
    .handlers = {
        {"Comment",  forms::kOnKeyPress, Comment_KeyPress},
        {"Command1", forms::kOnClick,    Command1_Click},
    },
    // The lines must outlive the form's showing: it is only hidden, by OK, and Esc does what
    // OK does (unloading it would lose them).
    .escapeCloses = false,
    .escapeButton = "Command1",
}};
// clang-format on

}  // namespace

}  // namespace norvo
