// The Customize form: edits the settings state and saves it to the settings file. Loaded
// once per run (on first use) and only hidden afterwards, so it keeps what was typed.
#pragma once

namespace norvo {

extern const char kCustomizeFormName[];  // "CustomizeForm"

}  // namespace norvo
