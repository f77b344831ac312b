// Shows the sample form on the terminal; when it closes, prints what it ended with, so an
// end-to-end test can check the outcome after the terminal is restored (texts converted from
// the code page to UTF-8, as on the screen).
#include <cstdio>

#include "platform/dosfs/codepage.h"
#include "platform/forms/forms.h"
#include "platform/forms/terminal.h"
#include "platform/forms/tests/sample_form.h"

int main() {
  {
    forms::TerminalSession terminal;
    forms::RunProgram([] { forms::Form(sample::kFormName).Show(); });
  }
  const sample::Seen& seen = sample::Observed();
  std::printf("sample ended: ok=%d name=[%s] city=[%s] person=[%s] urgent=%d answer=%d ticks=%s\n",
              seen.okClicks, dosfs::ToUtf8(seen.name).c_str(), seen.city.c_str(), seen.person.c_str(),
              seen.urgent, seen.lastAnswer, seen.ticks > 0 ? "yes" : "no");
  return 0;
}
