// NORVO.EXE: the fax client as an MS-DOS program, on the 32-bit runtime of platform/dosrt.
#include <stdio.h>

#include <exception>

#include "client/shell/startup.h"
#include "platform/dosfs/dosfs.h"
#include "platform/dosrt/rt.h"
#include "platform/forms/forms.h"
#include "platform/forms/pcconsole.h"

int dosrt::Main() {
  dosfs::SetCommandLine(0, nullptr);  // the command tail from the program's prefix
  const char* failure = nullptr;
  try {
    forms::PcConsoleSession console;  // the screen as it was comes back on every way out
    return forms::RunProgram([] { norvo::First_Load(); });
  } catch (const std::bad_alloc&) {
    failure = "not enough extended memory (XMS)";
  } catch (const std::exception& e) {
    printf("NORVO: %s\r\n", e.what());
    return 1;
  }
  printf("NORVO: %s\r\n", failure);
  return 1;
}
