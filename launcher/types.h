// Fixed-width integers for the launcher. The launcher is freestanding (no standard library),
// so the widths come from the compiler's own predefined types; they are the same in the
// real-mode build (where int and long are 32 bits wide) and in the host build.
#pragma once

namespace norvoswp {

using u8 = __UINT8_TYPE__;
using u16 = __UINT16_TYPE__;
using u32 = __UINT32_TYPE__;
using i16 = __INT16_TYPE__;
using i32 = __INT32_TYPE__;

}  // namespace norvoswp
