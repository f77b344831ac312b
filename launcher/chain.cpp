// Memory chain walk, swap file and command start.
#include "launcher/chain.h"

#include "launcher/machine.h"
#include "launcher/support.h"

namespace norvoswp {

namespace {

constexpr u16 kChunk = 0xFFF0;  // 65,520 bytes: 4,095 paragraphs

NORVOSWP_RESIDENT void header_to_bytes(const BlockHeader& h, u8* b) {
  b[0] = h.type;
  b[1] = static_cast<u8>(h.owner & 0xFF);
  b[2] = static_cast<u8>(h.owner >> 8);
  b[3] = static_cast<u8>(h.size & 0xFF);
  b[4] = static_cast<u8>(h.size >> 8);
  for (u16 i = 0; i < 3; ++i) b[5 + i] = h.reserved[i];
  for (u16 i = 0; i < 8; ++i) b[8 + i] = static_cast<u8>(h.name[i]);
}

}  // namespace

u16 first_block() {
  const FarPointer lists = dos_list_of_lists();
  u16 segment = 0;
  far_read({lists.segment, static_cast<u16>(lists.offset - 2)}, &segment, 2);
  return segment;
}

NORVOSWP_RESIDENT BlockHeader read_header(u16 segment) {
  u8 b[16];
  far_read({segment, 0}, b, 16);
  BlockHeader h{};
  h.type = b[0];
  h.owner = static_cast<u16>(b[1] | (b[2] << 8));
  h.size = static_cast<u16>(b[3] | (b[4] << 8));
  for (u16 i = 0; i < 3; ++i) h.reserved[i] = b[5 + i];
  for (u16 i = 0; i < 8; ++i) h.name[i] = static_cast<char>(b[8 + i]);
  return h;
}

NORVOSWP_RESIDENT void write_header(u16 segment, const BlockHeader& header) {
  u8 b[16];
  header_to_bytes(header, b);
  far_write({segment, 0}, b, 16);
}

void format_block_line(char* line, u16 capacity, u16 header_segment, const BlockHeader& header) {
  const u16 data_segment = static_cast<u16>(header_segment + 1);
  char text[12];
  if (header.owner == kFreeOwner) {
    copy_text(text, "-- free --", sizeof(text));
  } else if (header.owner == kDosOwner) {
    copy_text(text, "** DOS **", sizeof(text));
  } else {
    const BlockHeader owner_block =
        header.owner == data_segment ? header : read_header(static_cast<u16>(header.owner - 1));
    for (u16 i = 0; i < 8; ++i) text[i] = owner_block.name[i];
    text[8] = '\0';
  }
  format_text(line, capacity, "%4x0 -->  %4x0 (%4x0h, %8ld)  %s\r\n", unsigned{data_segment},
              unsigned{header.owner}, unsigned{header.size}, block_bytes(header), text);
}

namespace {

constexpr u8 kHoldMode = 0x80 | 0x20 | 0x02;   // not inherited, deny write, read and write
constexpr u16 kDeviceBit = 0x80;

}  // namespace

i16 hold_swap_file(const char* path) {
  const i16 created = sys_create_file(path);
  if (created < 0) return -1;
  const i32 info = sys_device_info(static_cast<u16>(created));
  if (sys_close_file(static_cast<u16>(created)) < 0 || info < 0) return -1;
  if ((info & kDeviceBit) != 0) return -2;
  // A create cannot ask for a sharing mode: the file is opened again to hold it. Whoever
  // creates it meanwhile holds it first, and this open is refused.
  return sys_open_file(path, kHoldMode);
}

i16 swap_block(u16 handle, u16 data_segment, u32 size, Direction direction) {
  u32 done = 0;  // bytes moved so far, also the file offset
  while (done < size) {
    const u32 remaining = size - done;
    const u16 chunk = remaining < kChunk ? static_cast<u16>(remaining) : kChunk;
    // A chunk starts at the paragraph that holds byte `done`, so a short transfer does not
    // shift the rest of the block against the file.
    const FarPointer at{static_cast<u16>(data_segment + (done >> 4)), static_cast<u16>(done & 15)};
    const i32 moved = direction == Direction::out ? sys_write_at(handle, done, at, chunk)
                                                  : sys_read_at(handle, done, at, chunk);
    if (moved < 0) return -1;
    if (moved == 0) return kShortTransfer;
    done += static_cast<u32>(moved);
  }
  return 0;
}

namespace {

FarPointer saved_break;
FarPointer saved_critical;
bool guarded = false;

constexpr char kHeldMark[16] = {'N', 'O', 'R', 'V', 'O', 'S', 'W', 'P',
                                ' ', 'H', 'O', 'L', 'D', 'S', ' ', ' '};

FarPointer vector_of(u8 number) {
  const DosReply r = dos_get_vector(number);
  return {r.dx, r.ax};
}

}  // namespace

void guard_install() {
  if (guarded) return;
  saved_critical = vector_of(0x24);
  saved_break = vector_of(0x23);
  dos_set_vector(0x24, critical_error_handler());
  dos_set_vector(0x23, break_handler());
  guarded = true;
}

NORVOSWP_RESIDENT void guard_remove() {
  if (!guarded) return;
  dos_set_vector(0x24, saved_critical);
  dos_set_vector(0x23, saved_break);
  guarded = false;
}

void mark_held(const char* path) {
  char record[kHeldRecordSize];
  for (u16 i = 0; i < 16; ++i) record[i] = kHeldMark[i];
  copy_text(record + 16, path, kHeldRecordSize - 16);
  far_write({dos_prefix_segment(), kHeldRecordOffset}, record, kHeldRecordSize);
}

NORVOSWP_RESIDENT void clear_held() {
  const u8 none[16] = {};
  far_write({dos_prefix_segment(), kHeldRecordOffset}, none, sizeof(none));
}

u16 find_holder(const char* path) {
  const u16 own = dos_prefix_segment();
  u16 at = first_block();
  for (;;) {
    const BlockHeader h = read_header(at);
    if (h.type != kMore && h.type != kLast) return 0;
    const u16 data = static_cast<u16>(at + 1);
    if (h.owner == data && data != own && h.size >= (kHeldRecordOffset + kHeldRecordSize) / 16) {
      char record[kHeldRecordSize];
      far_read({data, kHeldRecordOffset}, record, sizeof(record));
      record[kHeldRecordSize - 1] = '\0';
      bool marked = true;
      for (u16 i = 0; i < 16; ++i) marked = marked && record[i] == kHeldMark[i];
      if (marked && texts_equal(record + 16, path)) return data;
    }
    const u16 next = next_block(at, h);
    if (h.type == kLast || next <= at) return 0;
    at = next;
  }
}

bool can_cut(const BlockHeader& header, u16 keep) {
  return header.type == kMore && header.size > keep + 1;
}

i16 release_block_tail(u16 data_segment, u16 keep) {
  const u16 header_segment = static_cast<u16>(data_segment - 1);
  BlockHeader h = read_header(header_segment);
  if (!can_cut(h, keep)) return -1;
  const u16 rest = static_cast<u16>(h.size - keep - 1);
  BlockHeader cut = h;
  cut.size = keep;
  write_header(header_segment, cut);
  BlockHeader free_part = h;
  free_part.owner = kFreeOwner;
  free_part.size = rest;
  write_header(static_cast<u16>(data_segment + keep), free_part);
  return 0;
}

NORVOSWP_RESIDENT RestoreResult restore_block(u16 header_segment, const BlockHeader& saved,
                                               u16& left_allocated) {
  left_allocated = 0;
  write_header(header_segment, saved);
  const u16 end = next_block(header_segment, saved);  // where the chain went on before the cut
  u16 at = static_cast<u16>(header_segment + kKeepParagraphs + 1);
  while (at < end) {
    const BlockHeader h = read_header(at);
    if (h.type != kMore && h.type != kLast) return RestoreResult::damaged;
    if (h.owner != kFreeOwner && left_allocated == 0) left_allocated = static_cast<u16>(at + 1);
    const u32 block_end = static_cast<u32>(at) + h.size + 1;
    if (block_end > end) {
      if (block_end > 0xFFFF) return RestoreResult::damaged;
      // This block covers the original end: the part behind the end becomes its own block.
      BlockHeader tail = h;
      tail.size = static_cast<u16>(block_end - end - 1);
      write_header(end, tail);
      return RestoreResult::mended;
    }
    // The chain went on behind the region before the cut: a last block that ends inside it
    // (or exactly at its end) means the chain was overwritten.
    if (h.type == kLast) return RestoreResult::damaged;
    if (block_end == end) return RestoreResult::restored;
    at = static_cast<u16>(block_end);
  }
  return RestoreResult::damaged;
}

namespace {

char interpreter_path[61];
u8 command_tail[81];

NORVOSWP_RESIDENT_CONST constexpr char kImageLost[] =
    "\r\nthe launcher could not read itself back from its program file and ends here\r\n";
NORVOSWP_RESIDENT_CONST constexpr char kRestored[] = "the application's memory was restored\r\n";
NORVOSWP_RESIDENT_CONST constexpr char kNotRestored[] =
    "the application's memory was NOT restored\r\n";

NORVOSWP_RESIDENT_CONST constexpr char kRetryPlainly[] =
    "\r\nthe application's memory could not be read back: "
    "press R to retry, any other key to give up";
NORVOSWP_RESIDENT_CONST constexpr char kLineBreak[] = "\r\n";

// The read-back without the support library (which is gone at this point): plain DOS calls,
// no reports.
NORVOSWP_RESIDENT bool read_plainly(const Resume& r) {
  bool ok = true;
  u32 done = 0;
  while (done < r.size) {
    const u32 remaining = r.size - done;
    const u16 chunk = remaining < kChunk ? static_cast<u16>(remaining) : kChunk;
    const FarPointer at{static_cast<u16>(r.header_segment + 1 + (done >> 4)),
                        static_cast<u16>(done & 15)};
    if (dos_seek(r.handle, 0, done).failed) {
      ok = false;
      break;
    }
    const DosReply moved = dos_read_far(r.handle, at, chunk);
    if (moved.failed || moved.ax == 0) {
      ok = false;
      break;
    }
    done += moved.ax;
  }
  return ok;
}

// Reads the block back through the held handle; when that fails, asks whether to try again
// (opening the file again by its full path).
NORVOSWP_RESIDENT bool read_back_plainly(Resume& r) {
  for (;;) {
    if (read_plainly(r)) return true;
    dos_write(1, kRetryPlainly, sizeof(kRetryPlainly) - 1);
    const u16 key = bios_read_key();
    dos_write(1, kLineBreak, 2);
    if (!is_retry_key(key)) return false;
    dos_close_file(r.handle);
    const DosReply opened = dos_open_file(r.swap_path, kReopenMode);
    r.handle = opened.failed ? 0xFFFF : opened.ax;
  }
}

// The launcher's image beyond its resident part is lost: put the application back with
// resident code only, say what happened and end.
[[noreturn]] NORVOSWP_RESIDENT void resume_without_image(Resume& r) {
  dos_write(1, kImageLost, sizeof(kImageLost) - 1);
  if (r.header_segment != 0) {
    u16 left_allocated = 0;
    restore_block(r.header_segment, r.saved, left_allocated);
    if (r.drive >= 0) dos_select_drive(static_cast<u8>(r.drive));
    dos_change_directory(r.directory);
    if (read_back_plainly(r)) {
      dos_write(1, kRestored, sizeof(kRestored) - 1);
    } else {
      dos_write(1, kNotRestored, sizeof(kNotRestored) - 1);
    }
    dos_close_file(r.handle);
  }
  clear_held();
  guard_remove();
  dos_exit(0);
}

// Gives the non-resident part of the launcher's block back to DOS, runs the program, takes
// the memory back and reads that part in again from the program file. Never inlined: its
// caller is not resident.
[[gnu::noinline]] NORVOSWP_RESIDENT DosReply execute_released(const char* program, const u8* tail,
                                                             Resume& resume) {
  const u16 own = dos_prefix_segment();
  u16 full = 0;
  far_read({static_cast<u16>(own - 1), 3}, &full, 2);
  const u16 keep = image_prepare_release();
  const bool released = keep < full && !dos_resize_block(own, keep).failed;
  const DosReply r = dos_execute(program, tail);
  if (released && (dos_resize_block(own, full).failed || !image_reload())) {
    resume_without_image(resume);
  }
  return r;
}

}  // namespace

// Takes the text of COMSPEC into the interpreter path (empty when it is not set).
bool interpreter_path_fits() {
  const i16 found = find_environment_text("COMSPEC=", interpreter_path, sizeof(interpreter_path));
  if (found == -2) {
    console_text("\r\nCOMSPEC is longer than 60 characters: the command was not run\r\n");
    return false;
  }
  if (found != 0) interpreter_path[0] = '\0';
  return true;
}

i32 run_with_interpreter(const char* tail_text, Resume& resume) {
  if (!interpreter_path_fits()) return -1;
  const u16 length = text_length(tail_text);
  if (length > 79) return -1;
  command_tail[0] = static_cast<u8>(length);
  for (u16 i = 0; i < length; ++i) command_tail[1 + i] = static_cast<u8>(tail_text[i]);
  command_tail[1 + length] = 0x0D;
  last_error.function = 0x4B00;
  last_error.code = 0;
  const DosReply r = execute_released(interpreter_path, command_tail, resume);
  if (r.failed) {
    last_error.code = r.ax;
    return -1;
  }
  const DosReply code = dos_child_return_code();
  return code.ax;
}

}  // namespace norvoswp
