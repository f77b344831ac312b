// The one interface between the launcher and the machine it runs on. The real-mode build
// implements it with INT 21h, INT 16h and segment registers (machine/realmode.cpp); the host
// build implements it on a simulated DOS machine (machine/host.cpp). Nothing else in the
// launcher knows which build it is part of.
//
// Every DOS call returns a DosReply: `failed` mirrors the carry flag, and `ax` holds the DOS
// error code when it is set, otherwise the call's AX result (DX for the high word of 32-bit
// results). No call here prints anything or keeps error state; that is the support library's
// job.
#pragma once

#include "launcher/types.h"

// While the command runs, the real-mode build keeps only the start of its image in memory:
// the code and constants marked NORVOSWP_RESIDENT (laid out first by its linker script), all
// of its data and its stack. The rest goes back to DOS and is read in again from the program
// file afterwards, so it must hold code and constants only. Resident code calls resident
// code only. The host build keeps everything, so the marks mean nothing there.
#if defined(NORVOSWP_REAL_MODE)
#define NORVOSWP_RESIDENT [[gnu::section(".text.resident")]]
#define NORVOSWP_RESIDENT_CONST [[gnu::section(".rodata.resident")]]
#else
#define NORVOSWP_RESIDENT
#define NORVOSWP_RESIDENT_CONST
#endif

namespace norvoswp {

struct DosReply {
  u16 ax;
  u16 dx;
  bool failed;
};

struct FarPointer {
  u16 segment;
  u16 offset;
};

DosReply dos_get_drive();                                         // 19h: AL = drive, 0 = A:
DosReply dos_select_drive(u8 drive);                              // 0Eh
DosReply dos_get_directory(u8 drive, char* buffer64);             // 47h, DS:SI 64 bytes
DosReply dos_change_directory(const char* path);                  // 3Bh
DosReply dos_create_file(const char* path, u16 attributes);       // 3Ch: AX = handle
DosReply dos_open_file(const char* path, u8 mode);                // 3Dh: AX = handle
DosReply dos_close_file(u16 handle);                              // 3Eh
DosReply dos_seek(u16 handle, u8 method, u32 offset);             // 42h: DX:AX = position
DosReply dos_read_far(u16 handle, FarPointer to, u16 count);      // 3Fh: AX = bytes read
DosReply dos_write_far(u16 handle, FarPointer from, u16 count);   // 40h: AX = bytes written
DosReply dos_write(u16 handle, const void* data, u16 count);      // 40h from the launcher's data
// 4Bh subfunction 0 with a parameter block of environment segment 0, the given DOS form
// command tail (count byte, text, carriage return) and both default FCBs at FFFF:FFFF.
DosReply dos_execute(const char* program, const u8* tail);
DosReply dos_child_return_code();                                 // 4Dh
DosReply dos_resize_block(u16 segment, u16 paragraphs);           // 4Ah: ES = segment
DosReply dos_commit_file(u16 handle);                             // 68h
DosReply dos_true_name(const char* path, char* buffer128);        // 60h: ES:DI 128 bytes
DosReply dos_device_info(u16 handle);                             // 4400h: DX = device word
DosReply dos_get_vector(u8 number);                               // 35h: AX = offset, DX = segment
DosReply dos_set_vector(u8 number, FarPointer handler);           // 25h
[[noreturn]] void dos_exit(u8 code);                              // 4Ch
u16 dos_prefix_segment();                                         // 62h
FarPointer dos_list_of_lists();                                   // 52h: ES:BX

// The launcher's resident interrupt handlers: a critical-error handler (INT 24h) that
// answers Fail, and a Ctrl-C handler (INT 23h) that ignores the key.
FarPointer critical_error_handler();
FarPointer break_handler();

// The place in the launcher's own segment (behind its prefix) where it says which swap file
// it holds while a command runs, so that a launcher started by that command finds it in the
// memory chain. The real-mode linker script keeps these bytes free in the resident part.
inline constexpr u16 kHeldRecordOffset = 0x120;
inline constexpr u16 kHeldRecordSize = 144;  // a 16-byte mark and a 128-byte full path

// The launcher's own image. image_prepare_release notes what the part behind the resident
// part holds and returns the paragraphs of the block (prefix included) that the resident part
// needs; image_reload reads that part back from the program file once it was given away:
// false when it cannot, or when what it read is not what was there (the file was changed);
// the rest of the image is then lost.
u16 image_prepare_release();
bool image_reload();

// Real-mode memory by segment and offset.
void far_read(FarPointer from, void* to, u16 count);
void far_write(FarPointer to, const void* from, u16 count);

u16 bios_read_key();     // INT 16h function 0: AX = scan code and character
u16 bios_shift_state();  // INT 16h function 2

}  // namespace norvoswp
