// The DOS memory chain, the listing line, the swap file transfer, cutting and restoring a
// block, and starting the command interpreter.
#pragma once

#include "launcher/types.h"

namespace norvoswp {

struct BlockHeader {
  u8 type;  // 'M' when more blocks follow, 'Z' for the last one
  u16 owner;
  u16 size;  // paragraphs, header not counted
  u8 reserved[3];
  char name[8];
};

inline constexpr u8 kMore = 'M';
inline constexpr u8 kLast = 'Z';
inline constexpr u16 kFreeOwner = 0;
inline constexpr u16 kDosOwner = 8;
inline constexpr u16 kKeepParagraphs = 4;

u16 first_block();
BlockHeader read_header(u16 segment);
void write_header(u16 segment, const BlockHeader& header);

inline u32 block_bytes(const BlockHeader& h) { return static_cast<u32>(h.size) * 16u; }
inline u16 next_block(u16 header_segment, const BlockHeader& h) {
  return static_cast<u16>(header_segment + h.size + 1);
}

// One listing line ("\r\n" included) into `line` of `capacity` bytes.
void format_block_line(char* line, u16 capacity, u16 header_segment, const BlockHeader& header);

// Creates the swap file at `path` (its full form) and holds it: the handle, opened again
// deny-write and not inherited by the command, so that nobody else can write the file while
// it holds the application's memory. -1 when it cannot be created or held (reported), -2
// when the name is a device (the handle is closed again; nothing is reported).
i16 hold_swap_file(const char* path);

enum class Direction { out, in };
inline constexpr i16 kShortTransfer = -2;
// Writes the block's data to the held swap file or reads it back, from the file's start: 0
// on success, -1 when a DOS call fails (reported), kShortTransfer when DOS moved fewer bytes
// than asked without an error (a full disk on the way out, a short file on the way in).
i16 swap_block(u16 handle, u16 data_segment, u32 size, Direction direction);

// The launcher's critical-error (Fail) and Ctrl-C (ignore) handlers: installed from the swap
// file's create to the end of the read-back, the previous vectors put back afterwards.
void guard_install();
void guard_remove();

// The held record behind the launcher's own prefix: which swap file it holds.
void mark_held(const char* path);
void clear_held();
// The data segment of another launcher's block in the memory chain whose held record names
// `path`, or 0 when no launcher holds it.
u16 find_holder(const char* path);

// A block can be cut when it is not the last of the chain and keeps a free part behind the
// kept paragraphs.
bool can_cut(const BlockHeader& header, u16 keep);
// Cuts the block at data segment D to `keep` paragraphs and marks the rest free: 0, or -1
// (nothing changed) when the block cannot be cut.
i16 release_block_tail(u16 data_segment, u16 keep);

enum class RestoreResult { restored, mended, damaged };
// Writes the header saved before the cut back at `header_segment`. While the command ran, DOS
// may have merged the released part with a free block behind it, so that a block inside the
// region now runs past the original end; a header is then written at the original end, so
// the chain goes on from there. `damaged` when the region's chain cannot be followed.
// `left_allocated` is the data segment of the first block inside the region that is still
// owned (a program the command left resident there, which the read-back overwrites), or 0.
RestoreResult restore_block(u16 header_segment, const BlockHeader& saved, u16& left_allocated);

// What it takes to put a swapped application back: the cut block's header and saved
// header, the drive and directory to return to and the swap file. A header segment of 0
// means that no block is swapped.
struct Resume {
  u16 header_segment;
  BlockHeader saved;
  i16 drive;  // -1 when it is not known
  const char* directory;
  const char* swap_path;  // the full form, to open the file again
  u32 size;
  u16 handle;  // the held swap file
};

// The answer that asks for another try of a failed read-back.
[[gnu::always_inline]] inline bool is_retry_key(u16 key) {
  return (key & 0xFF) == 'R' || (key & 0xFF) == 'r';
}
// The mode in which a retry opens the swap file again: not inherited, deny write, read only.
inline constexpr u8 kReopenMode = 0x80 | 0x20;

// Whether COMSPEC fits in the interpreter path (60 characters); prints why not. Lets a caller
// refuse before it swaps anything out.
bool interpreter_path_fits();

// Runs COMSPEC with " /C ..." style tail text: the child's return code, or -1. While the
// command runs, the launcher holds only the resident part of its own block; if it cannot
// take the rest back afterwards, it puts the application back as `resume` says, says so and
// ends (this call then does not return).
i32 run_with_interpreter(const char* tail_text, Resume& resume);

}  // namespace norvoswp
