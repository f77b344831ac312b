// The swap launcher's main flow: switches, argument text, modes, the walk over the memory
// chain and the swap sequence for each matching block.
#pragma once

#include "launcher/chain.h"
#include "launcher/types.h"

namespace norvoswp {

inline constexpr u16 kArgumentCapacity = 128;  // 127 bytes of argument text and a NUL
inline constexpr u16 kTextCapacity = 80;       // names, environment texts, paths
inline constexpr u32 kSizeModeBytes = 200000;

// Removes the switches from a DOS command tail (bytes up to the first carriage return, at
// most `length` bytes) and returns the argument text in `argument` (kArgumentCapacity bytes).
// The run-mode word is set by the last switch, 0 when there is none.
void scan_switches(const char* tail, u16 length, char* argument, u16& mode);

// Normalises `source` into `destination` (which may be the same buffer): blanks collapsed,
// upper case, quotes turned into the byte 7Fh, an unquoted ";" ends the text.
u16 normalize_text(char* destination, const char* source);

// Copies the first word of `text` into `word` and returns where the rest begins. `too_long`
// is set when the word does not fit in `capacity` bytes (the word is then cut).
const char* next_word(const char* text, char* word, u16 capacity, bool& too_long);

struct Arguments {
  char text[kArgumentCapacity];
  bool listing;
  bool size_mode;
  char target[kTextCapacity];
  const char* rest;  // into text
};

// Normalises args.text, takes the final "?" and "." and splits off the target name. False
// (with a message printed) when the target name is too long.
bool parse_modes(Arguments& args);

// Whether the block whose header stands at `header_segment` is selected by the arguments.
bool block_matches(const Arguments& args, u16 header_segment, const BlockHeader& header);

// The whole run: prefix, switches, arguments, the walk. Returns when the launcher is done;
// the caller ends the program with exit code 0.
void launcher_main();

}  // namespace norvoswp
