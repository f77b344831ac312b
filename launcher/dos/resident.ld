/* The launcher's image from offset 100h of the prefix segment, in two parts. First what stays
   in memory while the command runs: the start code, the code and constants marked resident,
   all data and zeroed data, and the stack. Then code and constants only, which the launcher
   gives back to DOS while the command runs and reads in again from its program file. */
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .image : {
    *(.text.start)
    /* The held record (kHeldRecordOffset, kHeldRecordSize in launcher/machine.h): which swap
       file the launcher holds, found there by a launcher that its command starts. */
    . = 0x20;                       /* section-relative: offset 120h of the segment */
    __held_record = .;
    . = . + 144;
    *(.text.resident)
    *(.rodata.resident)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __stack_bottom = .;
    . = . + STACK_SIZE;
    __stack_top = .;
    __resident_end = .;
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(16);
    __image_end = .;
    LONG(0)
  }
  ASSERT(__held_record == 0x120, "the held record must stand at offset 120h")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.init_array*) *(.fini_array*) }
}
