/* The real-mode stub of NORVO.EXE, laid out from offset 100h of the prefix segment: code,
   constants and data in the file; zeroed data and the stack behind it, in the memory that
   the MZ header's minimum allocation asks for (start.S zeroes it). */
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .image : {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    LONG(0) LONG(0)
    . = ALIGN(16);
  }
  __file_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __stack_bottom = .;
    . = . + STACK_SIZE;
    __stack_top = .;
  }
  __memory_end = .;
  ASSERT(__memory_end <= 0xFFF0, "the stub does not fit in one segment")
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.init_array*) *(.fini_array*) }
}
