// The start stub's decision whether this machine can run the image, apart from the calls that
// find the facts, so that the host tests can try every kind of machine (DOSBox shows only real
// mode with or without XMS).
#pragma once

namespace dosrt {

enum class Refusal { None, V86Mode, NoXmsDriver, TooLittleXms };

// `msw`: the machine status word (SMSW); bit 0 set means protected mode, which for a DOS
// program is virtual 8086 mode under a memory manager or multitasker. `largest_kb`: the XMS
// driver's largest free block; `need_kb`: what the image needs in one block.
constexpr Refusal CheckMachine(unsigned msw, bool xms_driver, unsigned largest_kb, unsigned need_kb) {
  if ((msw & 1u) != 0) return Refusal::V86Mode;
  if (!xms_driver) return Refusal::NoXmsDriver;
  if (largest_kb < need_kb) return Refusal::TooLittleXms;
  return Refusal::None;
}

// KiB of XMS the image needs in its first block: the image with its zeroed data and stack, the
// first part of the heap, and 4 KiB to align the block's start.
constexpr unsigned NeedKb(unsigned image_end, unsigned min_heap) {
  return (image_end + min_heap + 4096u + 1023u) / 1024u;
}

inline constexpr char kCannotStart[] = "NORVO cannot start: ";

// The start's first checks, made before anything of the machine is taken or changed: the
// processor mode, then the XMS driver (a memory manager's XMS is of no use to a program that
// switches to protected mode itself, so in V86 mode the driver is not even asked). `M` is the
// machine: the stub's real one or the simulated DOS machine of the host tests, offering
//   unsigned Msw();            the machine status word (SMSW)
//   bool XmsDriver();          INT 2Fh AX=4300h answers AL=80h
//   void Print(const char*);   text to standard output (INT 21h 40h)
// On a refusal its message has been printed.
template <class M>
Refusal CheckStart(M& m) {
  const unsigned msw = m.Msw();
  if (CheckMachine(msw, true, 1, 0) == Refusal::V86Mode) {
    m.Print(kCannotStart);
    m.Print("the processor runs in virtual 8086 mode.\r\nA memory manager (EMM386, QEMM), a "
            "multitasker or Windows has taken it over.\r\nNORVO needs plain DOS with an XMS driver "
            "(HIMEM.SYS) and no memory manager or multitasker.\r\n");
    return Refusal::V86Mode;
  }
  if (CheckMachine(msw, m.XmsDriver(), 1, 0) == Refusal::NoXmsDriver) {
    m.Print(kCannotStart);
    m.Print("no XMS driver is loaded.\r\nNORVO needs extended memory through an XMS driver "
            "(DEVICE=HIMEM.SYS in CONFIG.SYS).\r\n");
    return Refusal::NoXmsDriver;
  }
  return Refusal::None;
}

}  // namespace dosrt
