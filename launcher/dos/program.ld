/* One image from offset 100h of the prefix segment: code, constants, data, zeroed data
   and the stack, all inside the file so that the program needs no extra memory. */
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  .image : {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __stack_bottom = .;
    . = . + STACK_SIZE;
    __stack_top = .;
    LONG(0)
  }
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.init_array*) *(.fini_array*) }
}
