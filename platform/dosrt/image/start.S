# Entry of the 32-bit image, its header (read by the stub) and its invalid-opcode entry.
        .section .image_header, "a"
        .globl __image_header
__image_header:
        .long   0x3233564E          # "NV32"
        .long   _start32
        .long   __file_end
        .long   __image_end
        .long   __stack_top
        .long   MIN_HEAP
        .long   ud_entry

        .section .text.entry, "ax"
        .globl _start32
# EAX = image offset of the boot block; DS = ES = SS = flat data, ESP = __stack_top.
_start32:
        movl    %eax, %esi
        movl    $__bss_start, %edi
        movl    $__stack_bottom, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        cld
        rep stosb
        pushl   %esi
        call    dosrt_start
1:      jmp     1b

# Invalid opcode (vector 6): instructions newer than the 386 are emulated in place where
# dosrt_emulate_ud knows them; anything else goes to the stub's fatal path as exception 6.
        .globl ud_entry
ud_entry:
        pushal
        cld
        pushl   %esp
        call    dosrt_emulate_ud
        addl    $4, %esp
        testl   %eax, %eax
        jz      1f
        popal
        iretl
1:      popal
        pushl   $0
        pushl   $6
        ljmpl   *dosrt_fatal_ptr

        .section .note.GNU-stack,"",@progbits
