// norvo-powercut-op: a save of the client's that no command line program makes, run on the
// user's directory of NORVOUSR (through NORVODRIVES), for the power-cut test. Prints
// "RESULT <DOS error number>".
//
//   norvo-powercut-op settings-save NAME   loads the settings, makes NAME the sender, saves
//
// NORVO_POWERCUT_IN_PLACE=1 makes the file services rewrite whole files in place through
// their journal, as on DOS.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/settings/settings.h"
#include "client/shell/startup.h"
#include "platform/dosfs/testing.h"

int main(int argc, char** argv) {
  if (const char* inPlace = std::getenv("NORVO_POWERCUT_IN_PLACE"); inPlace != nullptr && *inPlace == '1') {
    dosfs::testing::SetJournaledRewrite(true);
  }
  if (argc == 3 && std::strcmp(argv[1], "settings-save") == 0) {
    norvo::LoadUserEnvironment();
    norvo::SenderName = argv[2];
    std::printf("RESULT %d\n", norvo::SaveSettings());
    return 0;
  }
  std::fprintf(stderr, "usage: norvo-powercut-op settings-save NAME\n");
  return 2;
}
