// norvo: the fax client on a character terminal.
#include <cstdio>
#include <exception>

#include "client/shell/startup.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"
#include "platform/forms/terminal.h"

int main(int argc, char** argv) {
  dosfs::SetCommandLine(argc, argv);
  try {
    forms::TerminalSession terminal;  // restored on every way out of this block
    return forms::RunProgram([] { norvo::First_Load(); });
  } catch (const std::exception& e) {
    forms::RestoreTerminal();
    std::fprintf(stderr, "norvo: %s\n", e.what());
  } catch (...) {
    forms::RestoreTerminal();
    std::fprintf(stderr, "norvo: unexpected failure\n");
  }
  return 1;
}
