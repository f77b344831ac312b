// The main menu and the status menu. Both register themselves with the forms registry;
// start-up shows them by name: forms::Form(kMainMenuName).Show().
#pragma once

namespace norvo {

extern const char kMainMenuName[];    // "SrMain"
extern const char kStatusMenuName[];  // "Statusform"

}  // namespace norvo
