// The 32-bit image's view of the machine: calls down to real-mode DOS and BIOS services,
// conventional memory, the transfer buffer, idle waits and the end of the run.
//
// The image runs in flat 32-bit protected mode with interrupts on (each hardware interrupt is
// reflected to its real-mode handler by the stub). Its addresses are offsets
// from the start of its XMS block; a linear address below 1 MiB (video memory, the transfer
// buffer, the prefix) is reached at (linear - image base), which wraps around 4 GiB.
#pragma once

#include "platform/dosrt/bootinfo.h"

namespace dosrt {

const BootInfo& Boot();
BootInfo& BootMutable();

// A pointer to linear address `linear` (below 1 MiB, or any physical address).
void* Linear(u32 linear);
inline void* RealPtr(u16 seg, u16 off) { return Linear((static_cast<u32>(seg) << 4) + off); }

// INT n in real mode with the registers of `r` (DS and ES as segments). The flags it
// returned are in r.flags.
void Int(u8 n, RmRegs& r);
inline bool Carry(const RmRegs& r) { return (r.flags & 1) != 0; }
// A far call in real mode (XMS driver).
void FarCall(u16 seg, u16 off, RmRegs& r);
// Waits for the next hardware interrupt in real mode (timer tick, key, mouse).
void Halt();

// The transfer buffer in conventional memory (kTransferSize bytes).
u8* Transfer();
u16 TransferSeg();
u16 TransferOff();

// Ctrl-Break / Ctrl-C presses since the last call (counted by the INT 23h handler).
u32 TakeBreaks();
// 0, or 1 + the critical-error code (INT 24h) since the last call.
u32 TakeCriticalError();

// Grows the heap: a new XMS block of at least `bytes`, locked; returns its image offset and
// size, or false when the driver has no more.
bool AllocateXms(u32 bytes, u32& offset, u32& size);
// KiB of XMS taken by the run so far.
u32 XmsKiB();

// How many instructions newer than the 386 the invalid-opcode handler has emulated or patched.
u32 EmulatedInstructions();

// Ends the run: back to real mode, the machine restored, exit code `code`.
[[noreturn]] void Exit(int code);

// The program's entry, called after the heap and the static constructors are ready.
int Main();

}  // namespace dosrt
