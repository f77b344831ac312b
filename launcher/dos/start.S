# Start code shared by the real-mode programs: laid out like a .COM program, with CS, DS, ES
# and SS on the program's prefix. The C++ code is compiled with -m16, whose functions return
# with a 32-bit return, hence the calll and the cleared top half of ESP.
        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cli
        mov     $__stack_top, %sp
        movzwl  %sp, %esp
        sti
        cld
        calll   program_main
        mov     $0x4c, %ah
        int     $0x21

# u32 dos_exec_raw(u32 program, u32 parameter_block), arguments in EAX and EDX (-mregparm=3):
# DOS function 4Bh, subfunction 0, with DS:DX = program and ES:BX = parameter block. DOS may change every register, the stack
# included, so SS:SP is kept in the code segment. Returns 0, or 80000000h | error code.
# Resident: the launcher runs it with only the resident part of its image in memory.
        .section .text.resident, "ax"
        .globl dos_exec_raw
dos_exec_raw:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushw   %ds
        pushw   %es
        movl    %edx, %ebx
        movl    %eax, %edx
        mov     %sp, %cs:exec_sp
        mov     %ss, %cs:exec_ss
        mov     $0x4b00, %ax
        int     $0x21
        cli
        mov     %cs:exec_ss, %ss
        mov     %cs:exec_sp, %sp
        sti
        movzwl  %sp, %esp
        cld
        popw    %es
        popw    %ds
        jc      1f
        xorl    %eax, %eax
        jmp     2f
1:      movzwl  %ax, %eax
        orl     $0x80000000, %eax
2:      popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl
# The launcher's interrupt handlers, resident while a command runs: the critical-error handler
# (INT 24h) answers Fail (AL = 3), so the DOS call fails with an error instead of the program
# being aborted; the Ctrl-C handler (INT 23h) returns at once, so DOS goes on with the call.
        .globl norvoswp_fail_critical_error
norvoswp_fail_critical_error:
        mov     $3, %al
        iret
        .globl norvoswp_ignore_break
norvoswp_ignore_break:
        iret
exec_sp: .word 0
exec_ss: .word 0
        .section .note.GNU-stack,"",@progbits
