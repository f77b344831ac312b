// The launcher's machine interface on the simulated DOS machine of the host tests.
#include "launcher/machine.h"

#include <cstring>

#include "platform/dosmachine/dosmachine.h"

namespace norvoswp {

namespace {

// Passes each DOS, BIOS and memory call of the launcher on to the simulated machine that
// dosmachine::current() returns, and turns its replies into DosReply values. The machine is looked
// up again on each call, so no state is kept here. The pointer is dereferenced unchecked, so a
// machine must be current before launcher code runs.
dosmachine::Machine& m() { return *dosmachine::current(); }

DosReply convert(const dosmachine::Reply& r) { return {r.ax, r.dx, r.failed}; }

}  // namespace

DosReply dos_get_drive() { return convert(m().get_drive()); }
DosReply dos_select_drive(u8 drive) { return convert(m().select_drive(drive)); }
DosReply dos_get_directory(u8 drive, char* buffer64) { return convert(m().get_directory(drive, buffer64)); }
DosReply dos_change_directory(const char* path) { return convert(m().change_directory(path)); }
// The attributes are dropped, because the simulated create call takes the path alone.
DosReply dos_create_file(const char* path, u16) { return convert(m().create_file(path)); }
DosReply dos_open_file(const char* path, u8 mode) { return convert(m().open_file(path, mode)); }
DosReply dos_close_file(u16 handle) { return convert(m().close_file(handle)); }
DosReply dos_seek(u16 handle, u8 method, u32 offset) { return convert(m().seek(handle, method, offset)); }
DosReply dos_read_far(u16 handle, FarPointer to, u16 count) {
  return convert(m().read(handle, to.segment, to.offset, count));
}
DosReply dos_write_far(u16 handle, FarPointer from, u16 count) {
  return convert(m().write(handle, from.segment, from.offset, count));
}
DosReply dos_write(u16 handle, const void* data, u16 count) {
  return convert(m().write_data(handle, data, count));
}
DosReply dos_execute(const char* program, const u8* tail) { return convert(m().execute(program, tail)); }
DosReply dos_child_return_code() { return convert(m().child_return_code()); }
DosReply dos_resize_block(u16 segment, u16 paragraphs) {
  return convert(m().resize_block(segment, paragraphs));
}
void dos_exit(u8 code) { m().end_program(code); }
u16 dos_prefix_segment() { return m().prefix(); }
DosReply dos_commit_file(u16 handle) { return convert(m().commit_file(handle)); }
DosReply dos_true_name(const char* path, char* buffer128) {
  return convert(m().true_name(path, buffer128));
}
DosReply dos_device_info(u16 handle) { return convert(m().device_info(handle)); }
DosReply dos_get_vector(u8 number) { return convert(m().get_vector(number)); }
DosReply dos_set_vector(u8 number, FarPointer handler) {
  return convert(m().set_vector(number, handler.segment, handler.offset));
}
// The handlers stand at two places of the launcher's own block that nothing else uses here.
FarPointer critical_error_handler() {
  const FarPointer at{m().prefix(), 0x0FF0};
  // The key packs segment and offset into one number: prefix 1234h gives 12340FF0h. Asking again
  // just stores the same entry.
  m().handlers[static_cast<u32>(at.segment) << 16 | at.offset] = dosmachine::HandlerAction::fail;
  return at;
}
FarPointer break_handler() {
  // Four bytes behind the other handler, so the two vectors differ and each finds its own action.
  const FarPointer at{m().prefix(), 0x0FF4};
  m().handlers[static_cast<u32>(at.segment) << 16 | at.offset] = dosmachine::HandlerAction::ignore;
  return at;
}
u16 image_prepare_release() { return m().image_resident_paragraphs; }
bool image_reload() {
  // Counted before the result is known, so failed reloads count as well.
  ++m().image_reloads;
  return !m().image_reload_fails;
}
FarPointer dos_list_of_lists() { return {0x0070, 0x0100}; }

void far_read(FarPointer from, void* to, u16 count) {
  auto* out = static_cast<u8*>(to);
  // The cast wraps the offset inside the segment, as real-mode addressing does: two bytes from
  // FFFFh come from FFFFh and 0000h.
  for (u16 i = 0; i < count; ++i) out[i] = m().peek(from.segment, static_cast<u16>(from.offset + i));
}

void far_write(FarPointer to, const void* from, u16 count) {
  const auto* in = static_cast<const u8*>(from);
  // Offsets wrap at 64 KiB exactly as in far_read.
  for (u16 i = 0; i < count; ++i) *m().at(to.segment, static_cast<u16>(to.offset + i)) = in[i];
}

u16 bios_read_key() { return m().read_key(); }
// The simulated keyboard reports no shift key as held.
u16 bios_shift_state() { return 0; }

}  // namespace norvoswp
