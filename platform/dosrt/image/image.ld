/* The 32-bit image of NORVO.EXE, linked at offset 1000h of its XMS block (the page below is
   left unused). Code, constants, unwind tables and data are in the file; zeroed data and the
   stack follow, cleared by the entry code. The heap starts at __image_end. */
ENTRY(_start32)
SECTIONS
{
  . = 0x1000;
  .image : {
    KEEP(*(.image_header))
    *(.text.entry)
    *(.text .text.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    KEEP(*(.ctors))
    __init_array_end = .;
    *(.rodata .rodata.*)
    . = ALIGN(4);
  }
  /* The linker's sorted table of the frames (--eh-frame-hdr), which the unwinder searches. */
  .eh_frame_hdr : {
    __eh_frame_hdr_start = .;
    KEEP(*(.eh_frame_hdr))
    . = ALIGN(4);
  }
  .eh_frame : {
    __eh_frame_start = .;
    KEEP(*(.eh_frame))
    LONG(0)
  }
  .image_data : {
    *(.gcc_except_table .gcc_except_table.*)
    *(.data .data.*)
    *(.got) *(.got.plt) *(.igot) *(.igot.plt)
    . = ALIGN(16);
  }
  .tdata : { *(.tdata .tdata.*) }
  .tbss : { *(.tbss .tbss.*) }
  ASSERT(SIZEOF(.tdata) + SIZEOF(.tbss) == 0, "thread-local storage is not supported in the image")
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
  __image_end = ALIGN(16);
  /DISCARD/ : { *(.comment) *(.note*) *(.fini_array*) *(.dtors) *(.interp) *(.dynamic) }
}
