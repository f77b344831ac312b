// norvoctl: the fax service from scripts and the shell (see norvoctl.h and docs/norvoctl.1).
#include <malloc.h>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "tools/norvoctl/norvoctl.h"

int main(int argc, char** argv) {
  // Blocks of a megabyte and more (a phone book's rows) go back to the system when they are
  // freed, rather than staying in the heap for the next ones.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  dosfs::SetCommandLine(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return norvoctl::Run(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "norvoctl: " << e.what() << "\n";
  }
  return norvoctl::kExitFile;
}
