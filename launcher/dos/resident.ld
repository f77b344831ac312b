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
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.init_array*) *(.fini_array*) }
}
