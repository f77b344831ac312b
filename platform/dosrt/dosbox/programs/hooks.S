# HOOKS.EXE, a DOS test program: a resident program of the kind a workstation runs beside
# NORVO.EXE. It hooks the timer (INT 08h: counts, and measures how late each timer interrupt
# reaches it), the timer's user hook INT 1Ch, DOS idle INT 28h, the multiplex INT 2Fh and
# IRQ 8 (INT 70h), whose interrupts it raises itself with the real-time clock's periodic
# interrupt: an interrupt of its own on the second PIC, as a network card's would be.
# hooks.cpp holds the installation and the report.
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
        calll   hooks_main           # returns 0 to stay resident, else 1 + the exit code
        testl   %eax, %eax
        jnz     1f
        movw    $__memory_end + 15, %dx
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21
1:      decw    %ax
        movb    $0x4c, %ah
        int     $0x21

# INT 08h: the timer's channel 0 runs as a rate generator (mode 2, divisor 65536) from the
# installation on, so its count says how many 838 ns clocks ago it reached zero and raised
# IRQ 0: the time from the interrupt's arrival to this handler.
        .globl int08_entry
int08_entry:
        pushw   %ax
        pushw   %dx
        movb    $0x00, %al              # latch channel 0
        outb    %al, $0x43
        inb     $0x40, %al
        movb    %al, %dl
        inb     $0x40, %al
        movb    %al, %ah
        movb    %dl, %al
        negw    %ax                     # clocks since the count reached zero (65536 - count)
        addl    $1, %cs:count08
        movzwl  %ax, %edx
        addl    %edx, %cs:late_sum
        cmpw    %cs:late_max, %ax
        jbe     1f
        movw    %ax, %cs:late_max
1:      popw    %dx
        popw    %ax
        ljmp    *%cs:old08

        .globl int1c_entry
int1c_entry:
        addl    $1, %cs:count1c
        ljmp    *%cs:old1c

        .globl int28_entry
int28_entry:
        addl    $1, %cs:count28
        ljmp    *%cs:old28

# INT 2Fh: counted; AX = D7A0h is HOOKS's own installation check (AX = D7FFh, ES = its
# segment), everything else goes on down the chain.
        .globl int2f_entry
int2f_entry:
        cmpw    $0xD7A0, %ax
        jne     1f
        movw    $0xD7FF, %ax
        pushw   %cs
        popw    %es
        iretw
1:      addl    $1, %cs:count2f
        ljmp    *%cs:old2f

# INT 70h: counted, then the BIOS's handler (it reads the clock's status register C, which
# lets the next periodic interrupt come, and ends the interrupt at both PICs).
        .globl int70_entry
int70_entry:
        addl    $1, %cs:count70
        ljmp    *%cs:old70

        .data
        .p2align 2
        .globl old08, old1c, old28, old2f, old70
        .globl count08, count1c, count28, count2f, count70, late_sum, late_max
old08:          .long 0
old1c:          .long 0
old28:          .long 0
old2f:          .long 0
old70:          .long 0
count08:        .long 0
count1c:        .long 0
count28:        .long 0
count2f:        .long 0
count70:        .long 0
late_sum:       .long 0
late_max:       .word 0
        .section .note.GNU-stack,"",@progbits
