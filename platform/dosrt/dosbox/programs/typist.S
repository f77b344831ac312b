# TYPIST.EXE, a DOS test program: stays resident and answers the BIOS keyboard calls (INT 16h
# enhanced functions 10h and 11h, which DOS and its shell do not use) from a script, writing the text screen to files at the
# script's marks (typist.cpp holds the script logic). It also hooks INT 21h to stand in for
# what DOS does on a Ctrl-Break (INT 23h at the next call) and for a failing drive (INT 24h
# on the open of one named file), at the script's marks; and it types keys through the
# keyboard and its interrupt, one per timer tick (INT 08h, INT 15h function 4Fh).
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
2:      movb    $1, %cs:busy
        pushal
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
        movb    $0, %cs:busy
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

# INT 21h: typist_dos decides (0 pass the call on, 1 Ctrl-Break first, 2 a critical error,
# 3 answer the extended error of a failed call, 4 fail the call with fake_code). TYPIST's own calls pass straight on.
        .globl int21_entry
int21_entry:
        cmpb    $0, %cs:busy
        jne     chain21
        movb    $1, %cs:busy
        movw    %bx, %cs:caller_bx
        pushal
        pushw   %ds
        pushw   %es
        movw    %ds, %cx              # the path's segment (3Dh: DS:DX, 6Ch: DS:SI)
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
        pushl   %esi
        pushl   %edx
        movzwl  %cx, %ecx
        pushl   %ecx
        pushl   %eax
        calll   typist_dos
        addl    $16, %esp
        movw    %ax, %cs:result
        cli
        movw    %cs:caller_ss, %ss
        movw    %cs:caller_sp, %sp
        sti
        popw    %es
        popw    %ds
        popal
        movb    $0, %cs:busy
        cmpw    $1, %cs:result
        je      raise23
        cmpw    $2, %cs:result
        je      raise24
        cmpw    $3, %cs:result
        je      answer59
        cmpw    $4, %cs:result
        je      refuse21
chain21:
        ljmp    *%cs:old21

# As DOS does when it finds Ctrl-C at a call: INT 23h. Returned by IRET (or with the carry
# clear), the call goes on; by RETF with the carry set, the program is ended.
raise23:
        movw    %sp, %cs:break_sp
        int     $0x23
        pushfw
        popw    %cs:flags23
        cmpw    %cs:break_sp, %sp
        je      1f
        popw    %cs:flags23_dummy      # RETF left the flags word of the INT behind
        incw    %cs:breaks_retf
        testb   $1, %cs:flags23
        jz      chain21
        movw    $0x4C00, %ax
        jmp     chain21
1:      incw    %cs:breaks_iret
        jmp     chain21

# A critical error on the drive: AH = 38h (disk, read; Fail, Retry, Ignore allowed), AL = the
# drive, DI = the error code, BP:SI = a device header. Fail: the call fails with 83; Abort:
# the program is ended; Retry or Ignore: the call goes on (the drive works again).
raise24:
        pushw   %bp
        pushw   %si
        pushw   %di
        pushw   %ax
        movw    %cs:crit_ax, %ax
        movw    %cs:crit_di, %di
        movw    %cs, %bp
        movw    $device_header, %si
        int     $0x24
        movb    %al, %cs:crit_answer
        popw    %ax
        popw    %di
        popw    %si
        popw    %bp
        cmpb    $3, %cs:crit_answer
        je      2f
        cmpb    $2, %cs:crit_answer
        jne     chain21
        movw    $0x4CFF, %ax
        jmp     chain21
2:      movw    $83, %ax
        stc
        lret    $2

# INT 33h function 3 (position and buttons) while the script clicks: the left button down at
# the script's cell once, then up; everything else goes to the mouse driver.
        .globl int33_entry
int33_entry:
        cmpw    $3, %ax
        jne     chain33
        cmpb    $0, %cs:click_stage
        je      chain33
        movw    %cs:click_x, %cx
        movw    %cs:click_y, %dx
        xorw    %bx, %bx
        cmpb    $1, %cs:click_stage
        jne     1f
        incw    %bx
        movb    $2, %cs:click_stage
        iretw
1:      movb    $0, %cs:click_stage
        iretw
chain33:
        ljmp    *%cs:old33

# INT 08h: the BIOS's tick first; then, while typing (record 14), one key per tick through the
# keyboard: TYPIST's keyboard keeps no key of its own, so a key struck while the controller
# still holds the last one (its interrupt not yet served) is lost. Otherwise the keyboard's
# echo command makes it send a byte, which raises IRQ 1 as a key would; the BIOS's INT 09h
# handler offers it to INT 15h function 4Fh, where TYPIST puts the key in its place.
        .globl int08_entry
int08_entry:
        pushfw
        lcallw  *%cs:old08
        pushw   %ax
        pushw   %bx
        movw    %cs:type_next, %bx
        cmpw    %cs:type_count, %bx
        jae     3f
        cmpb    $0, %cs:type_armed
        je      3f
        incw    %cs:type_next
        inb     $0x64, %al
        testb   $1, %al
        jz      1f
        incw    %cs:type_lost         # the controller still holds the last key
        jmp     3f
1:      shlw    $1, %bx
        movw    %cs:type_keys(%bx), %ax
        movw    %ax, %cs:kbd_key
        movb    $0xEE, %al            # echo: the keyboard answers with a byte
        outb    %al, $0x60
3:      popw    %bx
        popw    %ax
        iretw

# INT 15h function 4Fh (the keyboard interrupt's scan code, carry set): the byte of a key
# TYPIST struck becomes that key in the BIOS buffer (function 05h) and the BIOS handler is
# told to drop the byte (carry clear).
        .globl int15_entry
int15_entry:
        cmpb    $0x4F, %ah
        jne     chain15
        cmpw    $0, %cs:kbd_key
        je      chain15
        pushw   %cx
        pushw   %ax
        movw    %cs:kbd_key, %cx
        movw    $0, %cs:kbd_key
        movb    $0x05, %ah
        int     $0x16
        testb   %al, %al
        jz      1f
        incw    %cs:type_lost         # the BIOS buffer was full
        jmp     2f
1:      incw    %cs:type_typed
2:      popw    %ax
        popw    %cx
        clc
        lret    $2
chain15:
        ljmp    *%cs:old15

refuse21:
        movw    %cs:fake_code, %ax
        stc
        lret    $2

# 59h after a failed call: AX = its code, BH = class, BL = action, CH = locus.
answer59:
        movw    %cs:fake_code, %ax
        movw    %cs:fake_bx, %bx
        movb    $2, %ch
        clc
        lret    $2

        .data
        .globl old08, old15, type_keys, type_count, type_next, type_armed, type_lost, type_typed, kbd_key
old08:          .long 0
old15:          .long 0
type_keys:      .space 2 * 16
type_count:     .word 0
type_next:      .word 0
type_lost:      .word 0
type_typed:     .word 0
kbd_key:        .word 0
type_armed:     .byte 0
                .p2align 1
        .globl old33, click_stage, click_x, click_y
old33:          .long 0
click_x:        .word 0
click_y:        .word 0
click_stage:    .byte 0
                .p2align 1
        .globl old21, caller_bx, crit_ax, crit_di, crit_answer, fake_code, fake_bx, breaks_iret, breaks_retf
old21:          .long 0
caller_bx:      .word 0
crit_ax:        .word 0
crit_di:        .word 0
crit_answer:    .byte 0xFF
busy:           .byte 0
                .p2align 1
fake_code:      .word 0
fake_bx:        .word 0
breaks_iret:    .word 0
breaks_retf:    .word 0
break_sp:       .word 0
flags23:        .word 0
flags23_dummy:  .word 0
device_header:  .long -1
                .word 0x0000
                .word 0, 0
                .ascii "DRIVE   "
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
