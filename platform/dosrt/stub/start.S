# Real-mode start of NORVO.EXE and the mode switches of its 32-bit image.
#
# Laid out like a .COM program: CS = DS = ES = SS = the program's prefix, code from 100h. The
# C++ part of the stub (stub.cpp) is compiled with -m16, whose functions return with a 32-bit
# return (calll / retl). Every DOS or BIOS service is a call down to real mode. Protected mode
# runs with interrupts on: a hardware interrupt that arrives there is reflected to its real-mode
# handler (the vector in the table at 0:0) and the interrupted work goes on after its IRET.

        .set SEL_FLAT_CODE, 0x08
        .set SEL_FLAT_DATA, 0x10
        .set SEL_STUB_CODE16, 0x18
        .set SEL_STUB_DATA, 0x20
        .set SEL_STUB_CODE32, 0x28

        # RmRegs field offsets (bootinfo.h)
        .set R_EAX, 0
        .set R_EBX, 4
        .set R_ECX, 8
        .set R_EDX, 12
        .set R_ESI, 16
        .set R_EDI, 20
        .set R_EBP, 24
        .set R_DS, 28
        .set R_ES, 30
        .set R_FLAGS, 32
        .set R_MODE, 34
        .set R_CALL, 36

        # BootInfo field offsets of the sampling profiler (bootinfo.h)
        .set B_PROF_BUFFER, 136
        .set B_PROF_CAPACITY, 140
        .set B_PROF_COUNT, 144
        .set B_PROF_DIVISOR, 148
        .set B_PROF_PHASE, 152

        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        # 8086/8088: flag bits 12-15 cannot be cleared. 80286 in real mode: they cannot be set.
        pushfw
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      not_386
        movw    $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        testw   $0x7000, %ax
        jz      not_386
        # The MZ header asks for little, so that a short block reaches this check: the zeroed
        # data and the stack lie beyond the file, and the prefix's word 2 (the first segment
        # past the block) says how much DOS gave.
        movw    2, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        movw    $__memory_end, %dx
        addw    $15, %dx
        shrw    $4, %dx
        cmpw    %dx, %ax
        jb      short_memory
        # Zeroed data lies beyond the file, in memory DOS does not clear.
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
        cld
        movw    %cs, rm_seg
        calll   stub_main
        movb    $0x4c, %ah
        int     $0x21
not_386:
        movw    $msg_not_386, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21
msg_not_386:
        .ascii  "NORVO needs an 80386 processor or better.\r\n$"
short_memory:
        pushw   %ax
        movw    $msg_short1, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $__memory_end, %ax
        addw    $1023, %ax
        rcrw    $1, %ax
        shrw    $9, %ax
        call    print_decimal
        movw    $msg_short2, %dx
        movb    $0x09, %ah
        int     $0x21
        popw    %ax
        shrw    $6, %ax
        call    print_decimal
        movw    $msg_short3, %dx
        movb    $0x09, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21
# Writes AX in decimal, on the initial stack at the end of the file's image (the program ends
# right after, so the data it overwrites there is never used).
print_decimal:
        movw    $10, %bx
        xorw    %cx, %cx
1:      xorw    %dx, %dx
        divw    %bx
        pushw   %dx
        incw    %cx
        testw   %ax, %ax
        jnz     1b
2:      popw    %dx
        addb    $'0', %dl
        movb    $0x02, %ah
        int     $0x21
        loop    2b
        ret
msg_short1:
        .ascii  "NORVO cannot start: it needs $"
msg_short2:
        .ascii  " KB of conventional memory, and only $"
msg_short3:
        .ascii  " KB are free.\r\nStart it through NORVOSWP, or free conventional memory.\r\n$"

        .text
# u32 enter_protected_mode(void): switches to flat 32-bit protected mode and jumps to the
# image's entry with EAX = the image offset of the boot block. Comes back (as a return from
# this function) when the image leaves through exit_to_real_mode, with EAX = the exit code.
        .globl enter_protected_mode
enter_protected_mode:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movw    %sp, main_sp
        cli
        lgdtl   gdtr
        lidtl   pm_idtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $SEL_STUB_CODE32, $1f
        .code32
1:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ds
        movl    boot_image_offset, %ebx
        movl    image_stack, %ecx
        movw    $SEL_FLAT_DATA, %ax
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movw    %ax, %ss
        movl    %ecx, %esp
        pushl   $SEL_FLAT_CODE
        pushl   %ds:image_entry
        movl    %ebx, %eax
        movw    %es, %dx
        movw    %dx, %ds
        lretl

# Image: lcall SEL_STUB_CODE32:exit_to_real_mode with EAX = exit code.
        .globl exit_to_real_mode
exit_to_real_mode:
        cli
        movw    $SEL_STUB_DATA, %dx
        movw    %dx, %ds
        movl    %eax, exit_code
        ljmp    $SEL_STUB_CODE16, $1f
        .code16
        # The stub's own stack before anything is pushed: the image's ESP means nothing here.
1:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ss
        movzwl  main_sp, %esp
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        pushw   rm_seg
        pushw   $2f
        lretw
2:      movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    main_sp, %sp
        movzwl  %sp, %esp
        lidtl   rm_idtr
        sti
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        movl    exit_code, %eax
        retl

# Image: lcall SEL_STUB_CODE32:call_real_mode, with the request in rm_regs. Keeps every
# register of the image but EAX, ECX, EDX (it is called like a C function), and its interrupt
# flag: the way down and back runs with interrupts off, the call itself as INT n runs it.
        .code32
        .globl call_real_mode
call_real_mode:
        pushfl
        cli
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ds
        pushl   %es
        pushl   %fs
        pushl   %gs
        movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ds
        movl    %esp, pm_esp
        movw    %ss, pm_ss
        ljmp    $SEL_STUB_CODE16, $1f
        .code16
1:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ss
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movl    $rm_stack_top, %esp
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        pushw   rm_seg
        pushw   $2f
        lretw
2:      movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        xorw    %ax, %ax
        movw    %ax, %fs
        lidtl   rm_idtr
        movw    rm_regs + R_MODE, %bx
        cmpw    $0x100, %bx
        je      3f
        cmpw    $0x101, %bx
        je      idle
        # INT n: the vector from the table at 0:0, called as the instruction would.
        shlw    $2, %bx
        movl    %fs:(%bx), %eax
        movl    %eax, rm_target
        jmp     4f
3:      movl    rm_regs + R_CALL, %eax
        movl    %eax, rm_target
4:      movl    rm_regs + R_EAX, %eax
        movl    rm_regs + R_EBX, %ebx
        movl    rm_regs + R_ECX, %ecx
        movl    rm_regs + R_EDX, %edx
        movl    rm_regs + R_ESI, %esi
        movl    rm_regs + R_EDI, %edi
        movl    rm_regs + R_EBP, %ebp
        movw    rm_regs + R_ES, %es
        cmpw    $0x100, rm_regs + R_MODE
        movw    rm_regs + R_DS, %ds
        je      5f
        # INT n: the flags word as the instruction pushes it (interrupts on), entered with
        # interrupts off; the handler's IRET (or RETF 2) takes it off again.
        pushfw
        orw     $0x0200, (%esp)
        lcallw  *%cs:rm_target
        jmp     6f
5:      sti
        lcallw  *%cs:rm_target
6:      cli
        pushfw
        pushw   %ds
        pushw   %cs
        popw    %ds
        popw    rm_regs + R_DS
        popw    rm_regs + R_FLAGS
        movw    %es, rm_regs + R_ES
        movl    %eax, rm_regs + R_EAX
        movl    %ebx, rm_regs + R_EBX
        movl    %ecx, rm_regs + R_ECX
        movl    %edx, rm_regs + R_EDX
        movl    %esi, rm_regs + R_ESI
        movl    %edi, rm_regs + R_EDI
        movl    %ebp, rm_regs + R_EBP
        movw    %cs, %ax
        movw    %ax, %ss
        movl    $rm_stack_top, %esp
back_to_pm:
        cld
        lgdtl   gdtr
        lidtl   pm_idtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $SEL_STUB_CODE32, $7f
        .code32
7:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ds
        lssl    pm_esp, %esp
        popl    %gs
        popl    %fs
        popl    %es
        popl    %ds
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        popfl
        lretl

        .code16
# Idle: wait for the next interrupt in real mode with interrupts on.
idle:   sti
        hlt
        cli
        jmp     back_to_pm

# CPU exceptions in protected mode: each entry pushes a dummy error code where the CPU
# pushes none, then its number; the common part takes the report's data, goes back to real
# mode on the stub's own stack and calls stub_fatal, which restores the machine and exits.
        .code32
        .macro EXC n, has_error
exc_\n:
        .if \has_error == 0
        pushl   $0
        .endif
        pushl   $\n
        jmp     exc_common
        .endm
        EXC 0,0
        EXC 1,0
        EXC 2,0
        EXC 3,0
        EXC 4,0
        EXC 5,0
        EXC 6,0
        EXC 7,0
        EXC 8,1
        EXC 9,0
        EXC 10,1
        EXC 11,1
        EXC 12,1
        EXC 13,1
        EXC 14,1
        EXC 15,0
        EXC 16,0
        EXC 17,1
        EXC 18,0
        EXC 19,0

# Vectors 08h-0Fh are IRQ 0-7 as DOS left the master PIC, and CPU exceptions 8-15 as well. The
# PIC's in-service register tells them apart: its bit is set while the PIC delivers that IRQ.
# Vector 0Fh with the bit clear is IRQ 7's spurious interrupt (the CPU raises no exception
# 15), reflected like the rest as real mode would see it.
        .macro SHARED n
vec_\n:
        pushl   %eax
        movb    $0x0B, %al              # OCW3: read the in-service register
        outb    %al, $0x20
        inb     $0x20, %al
        movb    %al, %ah
        movb    $0x0A, %al              # and the request register again, as the BIOS left it
        outb    %al, $0x20
        testb   $(1 << (\n - 8)), %ah
        popl    %eax
        jnz     irq_\n
        .if \n == 15
        jmp     irq_\n
        .else
        jmp     exc_\n
        .endif
        .endm
        SHARED 8
        SHARED 9
        SHARED 10
        SHARED 11
        SHARED 12
        SHARED 13
        SHARED 14
        SHARED 15

        .macro IRQ v
irq_\v:
        pushl   $\v
        jmp     reflect
        .endm
        .irp v, 8,9,10,11,12,13,14,15,0x70,0x71,0x72,0x73,0x74,0x75,0x76,0x77
        IRQ     \v
        .endr

# A hardware interrupt in protected mode (entered through an interrupt gate: interrupts off, on
# the image's stack, with the vector pushed): every register is kept, the machine goes to real
# mode on the stub's stack (free: a call down runs with interrupts off all the way), and the
# vector's real-mode handler is called as the INT would, with interrupts off (it may turn them
# on; its IRET turns them off again). Then back to protected mode and IRET to the work.
reflect:
        pushal
        pushl   %ds
        pushl   %es
        pushl   %fs
        pushl   %gs
        movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ds
        movl    48(%esp), %eax
        movw    %ax, irq_vector
        cmpb    $8, %al
        jne     2f
        # The timer: with the profiler on, the interrupted EIP is a sample, and the timer runs
        # B_PROF_DIVISOR times faster: only every so many of its interrupts go to real mode
        # (the clock stays right), the others are acknowledged here.
        movl    boot_info + B_PROF_DIVISOR, %ecx
        jecxz   2f
        movl    boot_info + B_PROF_COUNT, %edx
        cmpl    boot_info + B_PROF_CAPACITY, %edx
        jae     1f
        movl    52(%esp), %ebx
        cmpw    $SEL_FLAT_CODE, 56(%esp)
        je      0f
        movl    $0xFFFFFFFF, %ebx       # not the image's code (the stub's way down)
0:      movw    $SEL_FLAT_DATA, %ax
        movw    %ax, %es
        movl    boot_info + B_PROF_BUFFER, %eax
        movl    %ebx, %es:(%eax,%edx,4)
        incl    boot_info + B_PROF_COUNT
1:      incl    boot_info + B_PROF_PHASE
        movl    boot_info + B_PROF_PHASE, %eax
        xorl    %edx, %edx
        divl    %ecx
        testl   %edx, %edx
        jz      2f
        movb    $0x20, %al              # end of interrupt, master PIC
        outb    %al, $0x20
        jmp     5f
2:      movl    %esp, irq_esp
        movw    %ss, irq_ss
        ljmp    $SEL_STUB_CODE16, $3f
        .code16
3:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ss
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movl    $rm_stack_top, %esp
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        pushw   rm_seg
        pushw   $4f
        lretw
4:      movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %ss
        xorw    %ax, %ax
        movw    %ax, %es
        lidtl   rm_idtr
        movw    irq_vector, %bx
        shlw    $2, %bx
        pushfw
        lcallw  *%es:(%bx)
        cli
        movw    %cs, %ax
        movw    %ax, %ds
        lgdtl   gdtr
        lidtl   pm_idtr
        movl    %cr0, %eax
        orb     $1, %al
        movl    %eax, %cr0
        ljmpl   $SEL_STUB_CODE32, $6f
        .code32
6:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ds
        lssl    irq_esp, %esp
5:      popl    %gs
        popl    %fs
        popl    %es
        popl    %ds
        popal
        addl    $4, %esp
        iretl

exc_common:
        movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ds
        .globl exc_common
        popl    exc_number
        popl    exc_error
        popl    exc_eip
        popl    exc_cs
        ljmp    $SEL_STUB_CODE16, $2f
        .code16
2:      movw    $SEL_STUB_DATA, %ax
        movw    %ax, %ss
        movl    $__stack_top, %esp
        movw    %ax, %es
        movw    %ax, %fs
        movw    %ax, %gs
        movl    %cr0, %eax
        andb    $0xFE, %al
        movl    %eax, %cr0
        pushw   rm_seg
        pushw   $3f
        lretw
3:      movw    %cs, %ax
        movw    %ax, %ds
        movw    %ax, %es
        movw    %ax, %ss
        movw    $__stack_top, %sp
        movzwl  %sp, %esp
        lidtl   rm_idtr
        sti
        cld
        calll   stub_fatal
        movw    $0x4cff, %ax
        int     $0x21

# INT 23h (Ctrl-Break, Ctrl-C): counted, and the DOS call goes on.
        .globl int23_handler
int23_handler:
        incl    %cs:boot_info + 40
        iretw

# INT 24h (critical error): the error code (DI low byte) is kept and the call fails (AL=3),
# so the file services see a DOS error. Where Fail is not allowed, Ignore.
        .globl int24_handler
int24_handler:
        pushw   %di
        andw    $0x00FF, %di
        incw    %di
        movw    %di, %cs:boot_info + 44
        popw    %di
        testb   $0x08, %ah
        jz      1f
        movb    $3, %al
        iretw
1:      movb    $0, %al
        iretw

        .data
        .globl rm_seg, main_sp, gdtr, pm_idtr, rm_idtr, rm_regs, image_entry, image_stack
        .globl boot_image_offset, exit_code, exc_number, exc_error, exc_eip, exc_cs
        .globl idt_table, exc_entries, boot_info
        .p2align 2
rm_seg:         .word 0
main_sp:        .word 0
gdtr:           .word 0
                .long 0
pm_idtr:        .word 0
                .long 0
rm_idtr:        .word 0x3FF
                .long 0
                .p2align 2
pm_esp:         .long 0
pm_ss:          .word 0
                .p2align 2
irq_esp:        .long 0
irq_ss:         .word 0
irq_vector:     .word 0
                .p2align 2
rm_target:      .long 0
rm_regs:        .space 40
image_entry:    .long 0
image_stack:    .long 0
boot_image_offset: .long 0
exit_code:      .long 0
exc_number:     .long 0
exc_error:      .long 0
exc_eip:        .long 0
exc_cs:         .long 0
# The IDT's entries: 0-7 and 16-19 exceptions, 8-15 shared with IRQ 0-7, then IRQ 8-15
# (vectors 70h-77h, the slave PIC as DOS left it).
exc_entries:
        .irp n, 0,1,2,3,4,5,6,7
        .word exc_\n
        .endr
        .irp n, 8,9,10,11,12,13,14,15
        .word vec_\n
        .endr
        .irp n, 16,17,18,19
        .word exc_\n
        .endr
        .globl irq_entries
irq_entries:
        .irp v, 0x70,0x71,0x72,0x73,0x74,0x75,0x76,0x77
        .word irq_\v
        .endr

        .bss
        .p2align 4
        .globl rm_stack_top
rm_stack:       .space 2048
rm_stack_top:
        .section .note.GNU-stack,"",@progbits
