// The swap launcher's main flow.
#include "launcher/launcher.h"

#include "launcher/machine.h"
#include "launcher/support.h"

namespace norvoswp {

namespace {

// normalize_text writes this byte at both ends of a quoted run, whichever quote was typed, so
// next_word has a single mark to look for. is_quote accepts it too, because parse_modes passes
// already marked text through normalize_text again.
constexpr char kQuoteMark = 0x7F;

bool is_quote(char c) { return c == '"' || c == '\'' || c == kQuoteMark; }
// The signed comparison makes bytes 80h to FFh negative, so they count as blanks along with the
// control characters: 81h is -127.
bool is_blank(char c) { return static_cast<signed char>(c) <= 0x20; }  // NUL excluded by callers
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A dot and a backslash are not in the list, so "WP.EXE" stays one word.
bool is_delimiter(char c) {
  if (is_blank(c)) return true;
  switch (c) {
    case '+': case '-': case ':': case '/': case '=': case ',': case ';': case '(': case ')':
      return true;
    default:
      return false;
  }
}

void print(const char* format, const char* text) {
  char line[kTextCapacity + 40];
  format_text(line, sizeof(line), format, text);
  console_text(line);
}

// The formats passed in put a literal 0 behind the hexadecimal segment, which turns it into a
// linear address: 1234h is shown as 12340.
void print_segment(const char* format, u16 segment) {
  char line[100];
  format_text(line, sizeof(line), format, unsigned{segment});
  console_text(line);
}

// A message about the swap file in three parts, as its full path takes up to 127 characters.
void print_about(const char* before, const char* path, const char* after) {
  const ConsoleItem items[] = {
      {kText, 0, before}, {kText, 0, path}, {kText, 0, after}, {kEnd, 0, nullptr}};
  console_write(items);
}

}  // namespace

// Copies the tail to `argument` without its switches; the last recognized switch decides `mode`. A
// '-' counts wherever it stands, even inside a word or quotes: "AB-MCD" leaves "ABCD" and mode 4.
void scan_switches(const char* tail, u16 length, char* argument, u16& mode) {
  mode = 0;
  u16 out = 0;
  u16 i = 0;
  bool skip_blanks = true;
  while (i < length && tail[i] != 0x0D) {
    const char c = tail[i];
    // Only blanks at the start or behind a switch are dropped here, so "-M WP" gives "WP"; blanks
    // between words stay for normalize_text.
    if (skip_blanks && c == ' ') {
      ++i;
      continue;
    }
    if (c == '-') {
      if (i + 1 >= length || tail[i + 1] == 0x0D) break;
      const u8 b = static_cast<u8>(tail[i + 1]);
      if (b == 0xFF) {
        mode = 0x8000;
      } else if (b == 0xFE) {
        mode = 0x4000;
      } else {
        // The mask folds lower case to upper ('m', 6Dh, becomes 4Dh) and clears bit 7, so FFh and
        // FEh have to be tested before it. An unknown letter is dropped together with its '-'.
        switch (b & 0x5F) {
          case 'M': mode = 4; break;
          case 'D': mode = 1; break;
          case 'S': mode = 3; break;
          default: break;
        }
      }
      i = static_cast<u16>(i + 2);
      skip_blanks = true;
      continue;
    }
    // One byte stays reserved for the NUL. Characters beyond the capacity are dropped, but the
    // scan goes on, so a later switch still counts.
    if (out + 1 < kArgumentCapacity) argument[out++] = c;
    skip_blanks = false;
    ++i;
  }
  argument[out] = '\0';
}

// Upper-cases text outside quotes, reduces runs of blanks to one and drops them at both ends.
// `destination` may be `source`, as parse_modes relies on: a blank is written only after at least
// one was read, so the write position never overtakes the read position. The result is the new
// length.
u16 normalize_text(char* destination, const char* source) {
  u16 r = 0;
  u16 w = 0;
  bool pending_blank = false;
  bool started = false;
  bool after_bang = false;
  for (;;) {
    const char c = source[r];
    // A semicolon ends the text only outside quotes; the inner loop below copies one like any
    // other character.
    if (c == '\0' || (c == ';')) break;
    if (is_quote(c)) {
      if (pending_blank && started) destination[w++] = ' ';
      pending_blank = false;
      after_bang = false;
      started = true;
      destination[w++] = kQuoteMark;
      ++r;
      for (;;) {
        const char q = source[r];
        // A quote left open runs to the end of the text and gets no closing mark; next_word
        // accepts the NUL in its place.
        if (q == '\0') {
          destination[w] = '\0';
          return w;
        }
        if (q == c) {
          // With "a""b" the text between the marks becomes a"b.
          if (source[r + 1] == c) {  // a doubled quote stands for the quote itself
            destination[w++] = c;
            r = static_cast<u16>(r + 2);
            continue;
          }
          destination[w++] = kQuoteMark;
          ++r;
          break;
        }
        destination[w++] = q;
        ++r;
      }
      continue;
    }
    ++r;
    if (is_blank(c)) {
      // Blanks behind a '!' vanish, so "! dir" becomes "!DIR"; the flag holds until the next
      // character that is not blank.
      if (!after_bang) pending_blank = true;
      continue;
    }
    if (pending_blank && started) destination[w++] = ' ';
    pending_blank = false;
    started = true;
    after_bang = c == '!';
    destination[w++] = upper(c);
  }
  destination[w] = '\0';
  return w;
}

// Takes one word off `text` and returns where the rest begins. The delimiter ending a bare word is
// consumed, so "WP/X" gives WP and leaves X. A word that does not fit is cut to capacity - 1
// characters and flagged, but still skipped to its end.
const char* next_word(const char* text, char* word, u16 capacity, bool& too_long) {
  too_long = false;
  u16 n = 0;
  auto put = [&](char c) {
    if (n + 1 < capacity) {
      word[n++] = c;
    } else {
      too_long = true;
    }
  };
  const char* p = text;
  if (*p == kQuoteMark) {
    ++p;
    while (*p != '\0' && *p != kQuoteMark) put(*p++);
    if (*p == kQuoteMark) ++p;
  } else {
    while (*p != '\0') {
      const char c = *p++;
      if (!is_delimiter(c)) {
        put(c);
        continue;
      }
      if (c == ':' && n == 1 && word[0] >= 'A' && word[0] <= 'Z') {
        put(c);  // a drive prefix: C:NAME is one word
        continue;
      }
      break;
    }
  }
  word[n] = '\0';
  return p;
}

// The mode marks are taken from the end, '?' first and then '.', so "WP.?" sets both modes, while
// "WP?." sets only the size mode and keeps the '?' in the name.
bool parse_modes(Arguments& args) {
  args.listing = false;
  args.size_mode = false;
  u16 n = normalize_text(args.text, args.text);
  if (n > 0 && args.text[n - 1] == '?') {
    args.listing = true;
    args.text[n - 1] = '\0';
  }
  // Cutting the '?' can expose a blank: "WP . ?" leaves "WP . ", and the '.' is the last character
  // only after this second pass.
  n = normalize_text(args.text, args.text);
  if (n > 0 && args.text[n - 1] == '.') {
    args.size_mode = true;
    args.text[n - 1] = '\0';
  }
  if (args.text[0] == '\0') {
    copy_text(args.target, "WP", sizeof(args.target));
    args.rest = args.text;
    return true;
  }
  bool too_long = false;
  // `rest` points into args.text, so that buffer must stay unchanged while `rest` is in use.
  args.rest = next_word(args.text, args.target, sizeof(args.target), too_long);
  if (too_long) {
    console_text("\r\nthe application name is longer than 79 characters: nothing was run\r\n");
    return false;
  }
  // A quoted name kept its case in the earlier passes and has lost its marks in next_word, so it
  // is upper-cased only here.
  normalize_text(args.target, args.target);
  return true;
}

// A main block is one that owns itself: its owner is the segment right behind its header. By name,
// both texts must end together, so "WP" does not match a target "WPX"; a name filling all 8 bytes
// has no NUL, which is why the loop also stops at 8.
bool block_matches(const Arguments& args, u16 header_segment, const BlockHeader& header) {
  if (header.owner != static_cast<u16>(header_segment + 1)) return false;  // not a main block
  if (args.size_mode) return block_bytes(header) >= kSizeModeBytes;
  u16 i = 0;
  for (; i < 8 && header.name[i] != '\0'; ++i) {
    if (header.name[i] != args.target[i]) return false;
  }
  return args.target[i] == '\0';
}

namespace {

char command_text[kTextCapacity];
char swap_text[kTextCapacity];
char saved_directory[kTextCapacity];
char command_tail[81];  // 79 characters; one more shows that a tail is too long
char swap_file[128];    // the swap path in its full form (TRUENAME)
constexpr u16 kSharingViolation = 32;
char line[64];  // a listing line has at most 46 characters
// Holds pointers to saved_directory and swap_file, so both must keep their contents until the
// command has returned.
Resume resume;
constexpr char kDefaultSwapPath[] = "\\SWAPFILE.TMP";

// Everything that can refuse comes first, while the application is untouched. Then the order is
// guard, hold, mark, write, cut, run; afterwards the chain, the directory and the data are put
// back, and the file and guards are released last. Each early return undoes only the steps already
// taken.
void swap_sequence(const Arguments& args, u16 header_segment, const BlockHeader& header) {
  const u16 data_segment = static_cast<u16>(header_segment + 1);
  // The launcher's own block can match as well, for example in size mode, and cutting it would
  // free the code that is running.
  if (data_segment == dos_prefix_segment() || !can_cut(header, kKeepParagraphs)) {
    print_segment("\r\nmemory block %4x0 cannot be swapped: the command was not run for it\r\n",
                  data_segment);
    return;
  }

  const i16 found_command = find_environment_text("NORVOCMD", command_text, sizeof(command_text));
  if (found_command == -1) {
    console_text("\r\nNORVOCMD is not set: there is no command to run\r\n");
    return;
  }
  if (found_command == -2) {
    console_text("\r\nNORVOCMD is longer than 79 characters: nothing was run\r\n");
    return;
  }
  if (args.listing) print("norvocmd %s\r\n", command_text);
  const char* command = command_text[0] == '=' ? command_text + 1 : command_text;

  const i16 drive = sys_get_drive();
  // DOS reports the directory without its leading backslash, so that is set beforehand and the
  // call fills in the text behind it; for the root directory "\" alone remains.
  saved_directory[0] = '\\';
  saved_directory[1] = '\0';
  sys_get_directory(0, saved_directory + 1);

  swap_text[0] = '\0';
  const i16 found_swap = find_environment_text("NORVOSWP", swap_text, sizeof(swap_text));
  if (found_swap == -2) {
    console_text("\r\nNORVOSWP is longer than 79 characters: nothing was run\r\n");
    return;
  }
  if (args.listing) print("norvoswp %s\r\n", swap_text);
  // Text without a leading '=' selects the default, which includes the empty text set above. The
  // default names no drive, so it means the root of the current one.
  const char* swap_path = swap_text[0] == '=' ? swap_text + 1 : kDefaultSwapPath;
  if (args.listing) print("using swapfile %s\r\n", swap_path);

  // " /C " and the separating blank take 5 of the 79 characters, which leaves 74 for the command
  // and the arguments together.
  format_text(command_tail, sizeof(command_tail), " /C %s %s", command, args.rest);
  if (text_length(command_tail) > 79) {
    console_text("\r\nthe command line is longer than 79 characters: nothing was run\r\n");
    return;
  }
  if (!interpreter_path_fits()) return;

  // The swap file is named by its full form from here on: the command may change the
  // current drive and directory that a relative path depends on.
  if (sys_true_name(swap_path, swap_file) != 0) {
    char text[kTextCapacity + 60];
    format_text(text, sizeof(text), "\r\nthe swap file path %s cannot be resolved (DOS error %d): ",
                swap_path, unsigned{last_error.code});
    console_text(text);
    console_text("the command was not run\r\n");
    return;
  }
  // Must come before hold_swap_file, which creates the file and would destroy the memory another
  // launcher keeps in it.
  const u16 holder = find_holder(swap_file);
  if (holder != 0) {
    char text[60];
    format_text(text, sizeof(text), " is held by the launcher in memory block %4x0",
                unsigned{holder});
    print_about("\r\nthe swap file ", swap_file, text);
    console_text(": the command was not run\r\n");
    return;
  }

  guard_install();
  const u32 size = block_bytes(header);
  const i16 handle = hold_swap_file(swap_file);
  if (handle < 0) {
    if (handle == -2) {
      // Named as given: the full form of a device name is the device alone.
      print_about("\r\nthe swap file ", swap_path,
                  " is a device, not a file: the command was not run\r\n");
    } else if (last_error.code == kSharingViolation) {
      print_about("\r\nthe swap file ", swap_file,
                  " is in use elsewhere: the command was not run\r\n");
    }
    guard_remove();
    return;
  }
  mark_held(swap_file);
  const i16 written = swap_block(static_cast<u16>(handle), data_segment, size, Direction::out);
  if (written != 0) {
    if (written == kShortTransfer) {
      print_about("\r\nthe swap file ", swap_file,
                  " could not be written whole (the disk is full): the command was not run\r\n");
    }
    sys_close_file(static_cast<u16>(handle));
    clear_held();
    guard_remove();
    return;
  }

  // On the disk before the command runs, as the application's memory is then only there.
  // The seek back to the start writes out what a DOS emulator may still buffer for the
  // handle (DOSBox takes the commit call but ignores it).
  sys_commit_file(static_cast<u16>(handle));
  dos_seek(static_cast<u16>(handle), 0, 0);

  // Has to be read before the cut, which changes the header; restore_block later writes this copy
  // back.
  const BlockHeader saved = read_header(header_segment);
  release_block_tail(data_segment, kKeepParagraphs);

  if (args.listing) {
    const ConsoleItem items[] = {{kText, 0, "\r\ninvoking program: "},
                                 {kText, 0, command_tail},
                                 {kNewLine, 0, nullptr},
                                 {kText, 0, "press any key to continue ..."},
                                 {kEnd, 0, nullptr}};
    console_write(items);
    wait_for_key();
  }

  resume = {header_segment, saved, drive, saved_directory,
            swap_file, size, static_cast<u16>(handle)};
  // The return code is not looked at: the application has to be put back whether the command
  // succeeded, failed or never started.
  run_with_interpreter(command_tail, resume);

  if (args.listing) {
    console_text("\r\nprogram completed\r\npress any key to continue ...");
    wait_for_key();
  }

  u16 left_allocated = 0;
  // The chain is mended before the data is read back, so the region belongs to the application
  // again when it is overwritten. Even a damaged chain does not stop the read-back.
  if (restore_block(header_segment, saved, left_allocated) == RestoreResult::damaged) {
    print_segment("\r\nthe memory chain after block %4x0 is damaged\r\n", data_segment);
  }
  if (left_allocated != 0) {
    print_segment("\r\nmemory block %4x0, left allocated by the command, is overwritten\r\n",
                  left_allocated);
  }

  // The drive goes first because saved_directory names none and so applies to whichever drive is
  // current.
  if (drive >= 0) sys_select_drive(static_cast<u8>(drive));
  sys_change_directory(saved_directory);

  // The read-back, through the held handle; when it fails the user may try again (a drive
  // that comes back), with the file opened again by its full path.
  bool restored = swap_block(resume.handle, data_segment, size, Direction::in) == 0;
  while (!restored) {
    print_about("\r\nthe swap file ", swap_file,
                " could not be read back: press R to retry, any other key to give up");
    const u16 key = wait_for_key();
    console_text("\r\n");
    if (!is_retry_key(key)) break;
    dos_close_file(resume.handle);  // it may be gone with its drive: no report
    const i16 reopened = sys_open_file(swap_file, kReopenMode);
    // A result of -1 turns into FFFFh here, the value for which the close after the loop is
    // skipped.
    resume.handle = static_cast<u16>(reopened);
    // Each try transfers the whole block from the file's start, so whatever a failed read left in
    // memory is overwritten.
    restored = reopened >= 0 && swap_block(resume.handle, data_segment, size, Direction::in) == 0;
  }
  if (resume.handle != 0xFFFF) sys_close_file(resume.handle);
  clear_held();
  guard_remove();
  if (!restored) {
    print_about("\r\nthe application's memory was NOT restored: ", swap_file,
                " could not be read back\r\n");
  }
}

}  // namespace

namespace {
// The command tail in the prefix runs from 81h to FFh, 127 bytes. The length byte at 80h is not
// used; scan_switches stops at the carriage return.
char tail[127];
Arguments args;
}  // namespace

// Walks the chain from the first block and runs the swap for each block that matches, not just the
// first one.
void launcher_main() {
  const u16 prefix = dos_prefix_segment();
  far_read({prefix, 0x81}, tail, sizeof(tail));
  args = Arguments{};
  scan_switches(tail, sizeof(tail), args.text, run_mode);
  if (!parse_modes(args)) return;

  u16 at = first_block();
  for (;;) {
    const BlockHeader header = read_header(at);
    if (header.type != kMore && header.type != kLast) {
      print_segment("\r\nmemory chain damaged at %4x0: the walk stops here\r\n", at);
      return;
    }
    if (args.listing) {
      format_block_line(line, sizeof(line), at, header);
      console_text(line);
    }
    // Computed from the header as it was before any cut, so the walk goes on at the block's
    // original end, where restore_block keeps the chain connected.
    const u16 next = next_block(at, header);
    if (block_matches(args, at, header)) swap_sequence(args, at, header);
    if (header.type == kLast) return;
    // The sum wraps at 16 bits: a block at 9000h with size 7FFFh gives 0. Without this test such a
    // chain could send the walk round forever.
    if (next <= at) {
      print_segment("\r\nmemory chain damaged at %4x0: the walk stops here\r\n", at);
      return;
    }
    at = next;
  }
}

}  // namespace norvoswp
