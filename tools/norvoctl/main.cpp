// norvoctl: the fax service from scripts and the shell (see norvoctl.h and docs/norvoctl.1).
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dosfs/dosfs.h"
#include "tools/norvoctl/norvoctl.h"

int main(int argc, char** argv) {
  dosfs::SetCommandLine(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return norvoctl::Run(args, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "norvoctl: " << e.what() << "\n";
  }
  return norvoctl::kExitFile;
}
