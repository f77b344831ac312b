# TYPIST.EXE, a DOS test program: stays resident and answers the BIOS keyboard calls (INT 16h
# enhanced functions 10h and 11h, which DOS and its shell do not use) from a script, writing the text screen to files at the
# script's marks (typist.cpp holds the script logic).
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        movw    $__bss_start, %di
        movw    $__stack_bottom, %cx
        subw    %di, %cx
        xorw    %ax, %ax
        cld
        rep stosb
        cli
        movw    $__stack_top, %sp
        movzwl  %sp, %esp
        sti
        calll   typist_install       # returns 0 to stay resident, else an exit code
        testl   %eax, %eax
        jnz     1f
        movw    $__memory_end + 15, %dx
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21
1:      movb    $0x4c, %ah
        int     $0x21

        .globl int16_entry
int16_entry:
        cmpb    $0x10, %ah
        je      2f
        cmpb    $0x11, %ah
        je      2f
chain:  ljmp    *%cs:old16
2:      pushal
        pushw   %ds
        pushw   %es
        movw    %ss, %cs:caller_ss
        movw    %sp, %cs:caller_sp
        movw    %cs, %bx
        movw    %bx, %ds
        movw    %bx, %es
        cli
        movw    %bx, %ss
        movw    $handler_stack_top, %sp
        movzwl  %sp, %esp
        sti
        cld
        movzbl  %ah, %eax
        pushl   %eax
        calll   typist_step          # EAX: 1xxxxh key xxxx, 20000h chain, 0 none yet
        addl    $4, %esp
        cli
        movw    %cs:caller_ss, %ss
        movw    %cs:caller_sp, %sp
        sti
        popw    %es
        popw    %ds
        testl   $0x20000, %eax
        jnz     3f
        testl   $0x10000, %eax
        jz      4f
        # A key: AX = its word, ZF clear (for the status functions).
        movw    %ax, %cs:result
        popal
        movw    %cs:result, %ax
        cmpw    $0xFFFF, %cs:one      # clears ZF (one = 1)
        lret    $2
4:      popal
        xorw    %ax, %ax              # no key yet: ZF set
        lret    $2
3:      popal
        jmp     chain

        .data
        .globl old16
old16:          .long 0
caller_ss:      .word 0
caller_sp:      .word 0
result:         .word 0
one:            .word 1
        .bss
        .p2align 4
handler_stack:  .space 1024
handler_stack_top:
        .section .note.GNU-stack,"",@progbits
