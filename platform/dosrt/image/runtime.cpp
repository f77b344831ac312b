// The image's side of the runtime: the boot block, calls down to real mode, the heap over
// XMS, the start (static constructors, unwind tables) and the end of the run, the emulation
// of the few instructions newer than the 386 that the compiler's libraries use, and the
// sampling profiler (NORVOPROF).
#include <stddef.h>

#include "platform/dosrt/heap.h"
#include "platform/dosrt/rt.h"

extern "C" {
extern char __image_end[];
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();
[[noreturn]] void dosrt_start(dosrt::BootInfo* boot);
int dosrt_emulate_ud(dosrt::u32* frame);
struct FarPtr {
  dosrt::u32 offset;
  dosrt::u16 selector;
} __attribute__((packed));
FarPtr dosrt_fatal_ptr;
}

namespace dosrt {
void StopProfiler();
void CountTrap(u32 eip);
namespace {

BootInfo* g_boot = nullptr;
FarPtr g_call;
FarPtr g_exit;
Heap g_heap;

RmRegs& Regs() { return *static_cast<RmRegs*>(Linear(g_boot->stub_linear + g_boot->regs_offset)); }

void CallDown() {
  asm volatile("lcall *%0" : : "m"(g_call) : "memory", "eax", "ecx", "edx", "cc");
}

bool GrowHeap(size_t min_bytes, void*& arena, size_t& size) {
  u32 offset = 0, got = 0;
  u32 want = static_cast<u32>(min_bytes);
  if (want < 512 * 1024) want = 512 * 1024;
  if (!AllocateXms(want, offset, got)) {
    if (min_bytes < want && AllocateXms(static_cast<u32>(min_bytes), offset, got)) {
      // took the smaller block
    } else {
      return false;
    }
  }
  arena = reinterpret_cast<void*>(offset);
  size = got;
  return true;
}

}  // namespace

const BootInfo& Boot() { return *g_boot; }
BootInfo& BootMutable() { return *g_boot; }

void* Linear(u32 linear) { return reinterpret_cast<void*>(linear - g_boot->image_linear); }

void Int(u8 n, RmRegs& r) {
  RmRegs& down = Regs();
  down = r;
  down.mode = n;
  CallDown();
  r = down;
}

void FarCall(u16 seg, u16 off, RmRegs& r) {
  RmRegs& down = Regs();
  down = r;
  down.mode = kModeFarCall;
  down.call_seg = seg;
  down.call_off = off;
  CallDown();
  r = down;
}

void Halt() {
  Regs().mode = kModeIdle;
  CallDown();
}

u8* Transfer() { return static_cast<u8*>(Linear(g_boot->stub_linear + g_boot->transfer_offset)); }
u16 TransferSeg() { return g_boot->stub_seg; }
u16 TransferOff() { return static_cast<u16>(g_boot->transfer_offset); }

u32 TakeBreaks() {
  const u32 n = g_boot->break_count;
  g_boot->break_count = 0;
  return n;
}

u32 TakeCriticalError() {
  const u32 e = g_boot->critical_error & 0xFFFF;
  g_boot->critical_error = 0;
  return e;
}

bool AllocateXms(u32 bytes, u32& offset, u32& size) {
  if (g_boot->xms_count >= kMaxXmsBlocks) return false;
  const u32 kb = (bytes + 1023) / 1024;
  if (kb > 0xFFFF) return false;
  const u16 seg = static_cast<u16>(g_boot->xms_entry >> 16);
  const u16 off = static_cast<u16>(g_boot->xms_entry);
  RmRegs r{};
  r.eax = 0x0900;
  r.edx = kb;
  FarCall(seg, off, r);
  if ((r.eax & 0xFFFF) != 1) return false;
  const u16 handle = static_cast<u16>(r.edx);
  g_boot->xms_handles[g_boot->xms_count++] = handle;
  r = RmRegs{};
  r.eax = 0x0C00;
  r.edx = handle;
  FarCall(seg, off, r);
  if ((r.eax & 0xFFFF) != 1) return false;  // freed at exit with the others
  const u32 physical = ((r.edx & 0xFFFF) << 16) | (r.ebx & 0xFFFF);
  g_boot->xms_kb_total += kb;
  offset = physical - g_boot->image_linear;
  size = kb * 1024;
  return true;
}

u32 XmsKiB() { return g_boot->xms_kb_total; }

[[noreturn]] void Exit(int code) {
  StopProfiler();
  asm volatile("lcall *%0" : : "m"(g_exit), "a"(code) : "memory");
  __builtin_unreachable();
}

Heap& TheHeap() { return g_heap; }

// --- The sampling profiler ------------------------------------------------------------------
// With NORVOPROF=<file> in the environment the timer runs kProfDivisor times faster while the
// image runs; each of its interrupts in protected mode stores the interrupted EIP (the stub
// does that, see BootInfo), and every invalid-opcode trap counts at its address. At the end
// the file gets "ticks", "samples", "divisor", "traps" lines, one "S eip" line per sample and
// one "T eip count" line per trapping instruction (addresses are image offsets, as in the map).
namespace {

constexpr u32 kProfDivisor = 16;
constexpr u32 kProfCapacity = 65536;
constexpr int kTrapSites = 512;
struct TrapSite {
  u32 eip, count;
};
TrapSite* g_trap_sites = nullptr;
char g_prof_file[80];
u32 g_prof_start_ticks = 0;

u32 BiosTicks() { return *static_cast<const volatile u32*>(Linear(0x46C)); }

// The value of an environment variable, from the environment block named in the prefix.
bool EnvValue(const char* name, char* out, u32 size) {
  const u16 env = *static_cast<const u16*>(RealPtr(g_boot->psp_seg, 0x2C));
  const char* p = static_cast<const char*>(RealPtr(env, 0));
  while (*p != 0) {
    const char* n = name;
    const char* q = p;
    while (*n != 0 && *q == *n) {
      ++q;
      ++n;
    }
    if (*n == 0 && *q == '=') {
      ++q;
      u32 i = 0;
      while (q[i] != 0 && i + 1 < size) {
        out[i] = q[i];
        ++i;
      }
      out[i] = 0;
      return i > 0;
    }
    while (*p != 0) ++p;
    ++p;
  }
  return false;
}

void SetTimerDivisor(u32 divisor) {  // channel 0, square wave; 65536 is written as 0
  asm volatile("outb %%al, $0x43" : : "a"(0x36) : "memory");
  asm volatile("outb %%al, $0x40" : : "a"(divisor & 0xFF) : "memory");
  asm volatile("outb %%al, $0x40" : : "a"((divisor >> 8) & 0xFF) : "memory");
}

void StartProfiler() {
  if (!EnvValue("NORVOPROF", g_prof_file, sizeof g_prof_file)) return;
  auto* samples = static_cast<u32*>(g_heap.Alloc(kProfCapacity * 4));
  g_trap_sites = static_cast<TrapSite*>(g_heap.Alloc(kTrapSites * sizeof(TrapSite)));
  if (samples == nullptr || g_trap_sites == nullptr) return;
  for (int i = 0; i < kTrapSites; ++i) g_trap_sites[i] = TrapSite{0, 0};
  g_prof_start_ticks = BiosTicks();
  asm volatile("cli");
  g_boot->prof_buffer = reinterpret_cast<u32>(samples);
  g_boot->prof_capacity = kProfCapacity;
  g_boot->prof_count = 0;
  g_boot->prof_phase = 0;
  g_boot->prof_divisor = kProfDivisor;
  SetTimerDivisor(65536 / kProfDivisor);
  asm volatile("sti");
}

// Buffered writes to a DOS file through the transfer buffer.
class ProfileWriter {
 public:
  explicit ProfileWriter(const char* path) {
    u8* t = Transfer();
    u32 i = 0;
    for (; path[i] != 0; ++i) t[i] = static_cast<u8>(path[i]);
    t[i] = 0;
    RmRegs r{};
    r.eax = 0x3C00;
    r.ds = TransferSeg();
    r.edx = TransferOff();
    Int(0x21, r);
    if (!Carry(r)) handle_ = static_cast<u16>(r.eax);
  }
  ~ProfileWriter() {
    Flush();
    if (handle_ == 0) return;
    RmRegs r{};
    r.eax = 0x3E00;
    r.ebx = handle_;
    Int(0x21, r);
  }
  void Text(const char* s) {
    while (*s != 0) Byte(*s++);
  }
  void Hex(u32 v) {
    for (int i = 7; i >= 0; --i) Byte("0123456789ABCDEF"[(v >> (i * 4)) & 15]);
  }
  void Dec(u32 v) {
    char b[12];
    int n = 0;
    do {
      b[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n > 0) Byte(b[--n]);
  }

 private:
  u16 handle_ = 0;
  char buffer_[1024];
  u32 used_ = 0;
  void Byte(char c) {
    buffer_[used_++] = c;
    if (used_ == sizeof buffer_) Flush();
  }
  void Flush() {
    if (handle_ != 0 && used_ > 0) {
      u8* t = Transfer();
      for (u32 i = 0; i < used_; ++i) t[i] = static_cast<u8>(buffer_[i]);
      RmRegs r{};
      r.eax = 0x4000;
      r.ebx = handle_;
      r.ecx = used_;
      r.ds = TransferSeg();
      r.edx = TransferOff();
      Int(0x21, r);
    }
    used_ = 0;
  }
};

}  // namespace

void StopProfiler() {
  if (g_boot->prof_divisor == 0) return;
  asm volatile("cli");
  SetTimerDivisor(65536);
  g_boot->prof_divisor = 0;
  asm volatile("sti");
  const u32 ticks = BiosTicks() - g_prof_start_ticks;
  ProfileWriter out(g_prof_file);
  out.Text("ticks ");
  out.Dec(ticks);
  out.Text("\r\nsamples ");
  out.Dec(g_boot->prof_count);
  out.Text("\r\ndivisor ");
  out.Dec(kProfDivisor);
  out.Text("\r\ntraps ");
  out.Dec(EmulatedInstructions());
  out.Text("\r\n");
  const u32* samples = reinterpret_cast<const u32*>(g_boot->prof_buffer);
  for (u32 i = 0; i < g_boot->prof_count; ++i) {
    out.Text("S ");
    out.Hex(samples[i]);
    out.Text("\r\n");
  }
  for (int i = 0; i < kTrapSites; ++i) {
    if (g_trap_sites[i].count == 0) continue;
    out.Text("T ");
    out.Hex(g_trap_sites[i].eip);
    out.Text(" ");
    out.Dec(g_trap_sites[i].count);
    out.Text("\r\n");
  }
}

void CountTrap(u32 eip) {
  if (g_trap_sites == nullptr) return;
  u32 h = (eip * 2654435761u) >> 23;  // 9 bits
  for (int n = 0; n < kTrapSites; ++n, h = (h + 1) % kTrapSites) {
    if (g_trap_sites[h].eip == eip || g_trap_sites[h].count == 0) {
      g_trap_sites[h].eip = eip;
      ++g_trap_sites[h].count;
      return;
    }
  }
}

}  // namespace dosrt

using namespace dosrt;

extern "C" [[noreturn]] void dosrt_start(BootInfo* boot) {
  g_boot = boot;
  g_call = FarPtr{boot->call_offset, kSelStubCode32};
  g_exit = FarPtr{boot->exit_offset, kSelStubCode32};
  dosrt_fatal_ptr = FarPtr{boot->fatal_offset, kSelStubCode32};
  // The first heap arena: the rest of the first block behind the image and its stack.
  const u32 start = reinterpret_cast<u32>(__image_end);
  if (boot->block_size > start) g_heap.AddArena(__image_end, boot->block_size - start);
  g_heap.SetGrow(GrowHeap);
  // From here on hardware interrupts are served while the image works: the stub reflects each
  // to its real-mode handler.
  asm volatile("sti");
  StartProfiler();
  for (auto* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  Exit(Main());
}

// --- Emulation of CMOVcc (0F 40-4F), which the i686 builds of libstdc++ and libgcc use -----
namespace {

// pushal order: EDI ESI EBP ESP EBX EDX ECX EAX, then the CPU's EIP CS EFLAGS.
u32& RegOf(u32* frame, int reg) {
  static const int kSlot[8] = {7, 6, 5, 4, 3, 2, 1, 0};  // EAX ECX EDX EBX ESP EBP ESI EDI
  return frame[kSlot[reg]];
}

bool Condition(int cc, u32 f) {
  const bool cf = f & 1, zf = f & 0x40, sf = f & 0x80, of = f & 0x800, pf = f & 4;
  bool r = false;
  switch (cc >> 1) {
    case 0: r = of; break;
    case 1: r = cf; break;
    case 2: r = zf; break;
    case 3: r = cf || zf; break;
    case 4: r = sf; break;
    case 5: r = pf; break;
    case 6: r = sf != of; break;
    case 7: r = zf || (sf != of); break;
  }
  return (cc & 1) ? !r : r;
}

}  // namespace

namespace {
u32 g_ud_traps = 0;
}  // namespace
u32 dosrt::EmulatedInstructions() { return g_ud_traps; }

extern "C" int dosrt_emulate_ud(u32* frame) {
  ++g_ud_traps;
  u32& eip = frame[8];
  CountTrap(eip);
  const u32 eflags = frame[10];
  u8* const first = reinterpret_cast<u8*>(eip);
  const u8* p = first;
  bool op16 = false;
  for (int n = 0; n < 4; ++n) {
    if (*p == 0x66) {
      op16 = true;
      ++p;
    } else if (*p == 0x2E || *p == 0x3E || *p == 0x26 || *p == 0x36 || *p == 0xF0 ||
               *p == 0xF3 || *p == 0xF2) {
      ++p;  // all the same flat segment; one processor, interrupts off here: LOCK changes nothing
    } else {
      break;
    }
  }
  if (p[0] != 0x0F) return 0;
  const u8 op = p[1];
  // Hint NOPs (ENDBR32, multi-byte NOP: 0F 18-1F), CMOVcc r, r/m (0F 40-4F) and XADD r/m, r
  // (0F C1): the instructions newer than the 386 that the libraries contain.
  const bool hint = op >= 0x18 && op <= 0x1F;
  const bool cmov = (op & 0xF0) == 0x40;
  const bool xadd = op == 0xC1;
  if (!hint && !cmov && !xadd) return 0;
  const int cc = op & 0x0F;
  const u8 modrm = p[2];
  p += 3;
  const int mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
  // The stack pointer as it was at the fault: above the pushal frame and the CPU's 3 words.
  const u32 esp = reinterpret_cast<u32>(frame) + 32 + 12;
  auto value = [&](int r) { return r == 4 ? esp : RegOf(frame, r); };
  auto disp32 = [&] {
    const u32 d = static_cast<u32>(p[0] | (p[1] << 8) | (p[2] << 16)) | (static_cast<u32>(p[3]) << 24);
    p += 4;
    return d;
  };
  u32 addr = 0;
  if (mod != 3) {
    if (rm == 4) {
      const u8 sib = *p++;
      const int scale = sib >> 6, index = (sib >> 3) & 7, basereg = sib & 7;
      if (index != 4) addr += value(index) << scale;
      addr += (basereg == 5 && mod == 0) ? disp32() : value(basereg);
    } else if (rm == 5 && mod == 0) {
      addr = disp32();
    } else {
      addr = value(rm);
    }
    if (mod == 1) {
      addr += static_cast<u32>(static_cast<__INT32_TYPE__>(static_cast<signed char>(*p++)));
    } else if (mod == 2) {
      addr += disp32();
    }
  }
  if (hint) {
    // Becomes plain NOPs where it stands, so the next pass runs without a trap.
    for (u8* q = first; q < p; ++q) *q = 0x90;
    return 1;
  }
  if (reg == 4) return 0;  // ESP as destination: not emulated
  if (xadd) {
    if (op16 || mod == 3) return 0;  // forms the libraries do not use
    u32* m = reinterpret_cast<u32*>(addr);
    u32 sum = *m, flags = 0;
    const u32 add = RegOf(frame, reg);
    asm("addl %2, %0\n\tpushfl\n\tpopl %1" : "+r"(sum), "=r"(flags) : "r"(add) : "cc");
    RegOf(frame, reg) = *m;
    *m = sum;
    frame[10] = (eflags & ~0x8D5u) | (flags & 0x8D5u);
  } else {
    u32 src;
    if (mod == 3) {
      src = RegOf(frame, rm);
    } else {
      src = op16 ? *reinterpret_cast<const u16*>(addr) : *reinterpret_cast<const u32*>(addr);
    }
    if (Condition(cc, eflags)) {
      u32& dst = RegOf(frame, reg);
      dst = op16 ? ((dst & 0xFFFF0000u) | (src & 0xFFFF)) : src;
    }
  }
  eip = reinterpret_cast<u32>(p);
  return 1;
}
