// norvo: the fax client on a character terminal.
#include <malloc.h>

#include <cstdio>
#include <exception>

#include "client/shell/startup.h"
#include "platform/dosfs/dosfs.h"
#include "platform/forms/forms.h"
#include "platform/forms/terminal.h"

int main(int argc, char** argv) {
  // Blocks of a megabyte and more (a phone book's rows) go back to the system when they are
  // freed, rather than staying in the heap for the next ones.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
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
