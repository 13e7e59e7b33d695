; SPDX-FileCopyrightText: the sunbriar authors
; SPDX-License-Identifier: GPL-3.0-or-later

; A boot floppy that runs one DOS .COM program without DOS, for the tests
; in an emulator that has no DOS: it loads the program at a segment behind a
; program segment prefix, serves the few DOS calls the program makes, puts a
; keystroke in the BIOS keyboard buffer at a set frame, and reports what
; happened on port 0xE9 (the emulator's debug port), one line per event,
; each starting with "@@ ":
;
;   @@ loader                       the loader is running
;   @@ write H XX...                DOS write (AH=40h) to handle H, the bytes in hex
;   @@ print XX...                  DOS display string (AH=09h), the bytes in hex
;   @@ limits-reset F               the data segments' limits were set back to 64 KB
;   @@ frame F                      the screen and palette below are those of frame F
;   @@ screen XX...                 the 64,000 bytes at A000:0000
;   @@ dac XX...                    the 256 colours of the palette, 768 components
;   @@ exit C                       the program ended with exit code C (hex)
;   @@ vectors restored|changed     whether the program put back the vectors it took
;   @@ mode M                       the video mode after the program (hex)
;   @@ keys-left N                  keystrokes left in the BIOS buffer (0 or 1)
;   @@ fault V CS:IP                an exception reached the loader
;   @@ unsupported AX               a DOS call the loader does not serve
;   @@ end                          the last line; the emulator is then shut down
;
; Frames are counted by the program's keyboard checks: it checks once at the
; end of every frame from frame 65 on, so check n ends frame 64 + n. At the
; check that ends KEY_FRAME the loader reports the screen and the palette
; and stores the keystroke, which that check then finds.
;
; Built with nasm -f bin and these defines:
;   COM             path of the program (required)
;   KEY_FRAME       the frame whose end sees the key (at least 65)
;   RESET_AT        at the end of this frame, do what a memory manager's
;                   block move inside an interrupt does: reload the data
;                   segments in protected mode with 64 KB limits (0: never)
;   MEMORY_KB       memory DOS would give the program, from its PSP on
;   V86             1: run the program in virtual 8086 mode under a small
;                   monitor of our own, which serves the same DOS calls

%ifndef KEY_FRAME
%define KEY_FRAME 100
%endif
%ifndef RESET_AT
%define RESET_AT 0
%endif
%ifndef MEMORY_KB
%define MEMORY_KB 512
%endif
%ifndef V86
%define V86 0
%endif

LOAD_SEG        equ 0x1000          ; the whole floppy image is read to here
LOAD_LINEAR     equ LOAD_SEG * 16
PSP_SEG         equ 0x2000          ; the program's segment
STACK_SEG       equ 0x9000          ; the loader's own stack
KEYSTROKE       equ 0x3920          ; the space bar
DEBUG_PORT      equ 0xE9
SHUTDOWN_PORT   equ 0x8900

        bits 16
        org 0

; --- Boot sector: the BIOS loads it at 0000:7C00 ------------------------------
boot:
        jmp     0x07C0:.start
.start:
        cli
        xor     ax, ax
        mov     ss, ax
        mov     sp, 0x7C00
        sti
        mov     ax, 0x07C0
        mov     ds, ax
        mov     [boot_drive - boot], dl
        mov     ax, LOAD_SEG
        mov     es, ax
        xor     si, si                          ; sector number from the start of the disk
.next:
        cmp     si, image_sectors
        jae     .loaded
        mov     di, 5                           ; tries
.try:
        mov     ax, si                          ; 18 sectors a track, 2 heads
        xor     dx, dx
        mov     bx, 18
        div     bx
        mov     cl, dl
        inc     cl
        xor     dx, dx
        mov     bx, 2
        div     bx
        mov     ch, al
        mov     dh, dl
        mov     dl, [boot_drive - boot]
        xor     bx, bx
        mov     ax, 0x0201
        int     0x13
        jnc     .read
        xor     ah, ah
        int     0x13
        dec     di
        jnz     .try
        mov     al, '!'
        out     DEBUG_PORT, al
.halt:
        cli
        hlt
        jmp     .halt
.read:
        mov     ax, es
        add     ax, 512 / 16
        mov     es, ax
        inc     si
        jmp     .next
.loaded:
        jmp     LOAD_SEG:stage2

boot_drive:
        db      0
        times   510 - ($ - $$) db 0
        dw      0xAA55

; --- The loader, running at LOAD_SEG:stage2 ------------------------------------
stage2:
        cli
        mov     ax, STACK_SEG
        mov     ss, ax
        mov     sp, 0xFFF0
        sti
        mov     ax, cs
        mov     ds, ax
        cld
        mov     si, msg_loader
        call    puts16
        call    newline16

        ; Exceptions that reach the loader are reported. 0Ch and 0Dh are
        ; also IRQ4 and IRQ5, which go on to the BIOS.
        xor     ax, ax
        mov     es, ax
        mov     eax, [es:0x0C * 4]
        mov     [old_0c], eax
        mov     eax, [es:0x0D * 4]
        mov     [old_0d], eax
        mov     eax, [es:0x16 * 4]
        mov     [old_16], eax
        cli
        mov     word [es:0x00 * 4], fault_00
        mov     [es:0x00 * 4 + 2], cs
        mov     word [es:0x06 * 4], fault_06
        mov     [es:0x06 * 4 + 2], cs
        mov     word [es:0x0C * 4], fault_0c
        mov     [es:0x0C * 4 + 2], cs
        mov     word [es:0x0D * 4], fault_0d
        mov     [es:0x0D * 4 + 2], cs
        mov     word [es:0x16 * 4], int16
        mov     [es:0x16 * 4 + 2], cs
        mov     word [es:0x21 * 4], int21
        mov     [es:0x21 * 4 + 2], cs
        sti

        ; Linear addresses of the descriptor tables.
        mov     eax, LOAD_LINEAR + gdt
        mov     [gdt_pointer + 2], eax
        mov     eax, LOAD_LINEAR + idt
        mov     [idt_pointer + 2], eax

        ; The program segment prefix: INT 20h at 0, the top of memory at 2,
        ; an empty command tail at 80h.
        mov     ax, PSP_SEG
        mov     es, ax
        xor     di, di
        xor     al, al
        mov     cx, 256
        rep     stosb
        mov     word [es:0], 0x20CD
        mov     word [es:2], PSP_SEG + MEMORY_KB * 64
        mov     byte [es:0x81], 0x0D
        mov     si, program
        mov     di, 0x100
        mov     cx, program_end - program
        rep     movsb

%if V86
        jmp     run_v86
%else
        ; As DOS starts a .COM: all segments at the PSP, a zero word on the
        ; stack at FFFE.
        mov     [loader_sp], sp
        cli
        mov     ax, PSP_SEG
        mov     ss, ax
        mov     sp, 0xFFFE
        mov     word [ss:0xFFFE], 0
        sti
        mov     ds, ax
        mov     es, ax
        xor     ax, ax
        xor     bx, bx
        xor     cx, cx
        xor     dx, dx
        xor     si, si
        xor     di, di
        xor     bp, bp
        jmp     PSP_SEG:0x100
%endif

; --- After the program ----------------------------------------------------------
; Entered on the loader's stack with DS = CS, the exit code in AL.
after_exit:
        mov     si, msg_exit
        call    puts16
        call    hex_byte16
        call    newline16

        ; The program must have put back the fault vectors it took.
        xor     ax, ax
        mov     es, ax
        mov     si, msg_restored
        mov     ax, [es:0x0C * 4]
        cmp     ax, fault_0c
        jne     .changed
        mov     ax, [es:0x0D * 4]
        cmp     ax, fault_0d
        jne     .changed
        mov     ax, cs
        cmp     [es:0x0C * 4 + 2], ax
        jne     .changed
        cmp     [es:0x0D * 4 + 2], ax
        je      .vectors
.changed:
        mov     si, msg_changed
.vectors:
        call    puts16
        call    newline16

        mov     si, msg_mode
        call    puts16
        mov     ah, 0x0F
        int     0x10
        call    hex_byte16
        call    newline16

        mov     si, msg_keys
        call    puts16
        mov     ah, 0x01
        pushf
        call    far [old_16]
        mov     al, '0'
        jz      .none
        mov     al, '1'
.none:
        out     DEBUG_PORT, al
        call    newline16
        jmp     finish16

; --- DOS ------------------------------------------------------------------------
int21:
        cmp     ah, 0x09
        je      .print
        cmp     ah, 0x40
        je      .write
        cmp     ah, 0x25
        je      .set_vector
        cmp     ah, 0x35
        je      .get_vector
        cmp     ah, 0x4C
        je      .exit
        push    cs
        pop     ds
        mov     si, msg_unsupported
        call    puts16
        call    hex_word16
        call    newline16
        jmp     finish16

.print:                                         ; DS:DX up to '$'
        pushad
        mov     si, dx
        push    ds
        push    cs
        pop     ds
        push    si
        mov     si, msg_print
        call    puts16
        pop     si
        pop     ds
.print_next:
        lodsb
        cmp     al, '$'
        je      .print_end
        call    hex_byte16
        jmp     .print_next
.print_end:
        call    newline16
        popad
        mov     al, '$'
        iret

.write:                                         ; BX handle, CX bytes at DS:DX
        pushad
        push    ds
        push    cs
        pop     ds
        mov     si, msg_write
        call    puts16
        mov     al, bl
        call    hex_byte16
        mov     al, ' '
        out     DEBUG_PORT, al
        pop     ds
        mov     si, dx
        jcxz    .write_end
.write_next:
        lodsb
        call    hex_byte16
        loop    .write_next
.write_end:
        call    newline16
        popad
        mov     ax, cx
        push    bp
        mov     bp, sp
        and     word [bp + 6], ~1               ; CF clear: written
        pop     bp
        iret

.set_vector:                                    ; vector AL to DS:DX
        push    es
        push    bx
        xor     bx, bx
        mov     es, bx
        mov     bl, al
        shl     bx, 2
        cli
        mov     [es:bx], dx
        mov     [es:bx + 2], ds
        pop     bx
        pop     es
        iret

.get_vector:                                    ; vector AL to ES:BX
        push    ds
        xor     bx, bx
        mov     ds, bx
        mov     bl, al
        shl     bx, 2
        les     bx, [bx]
        pop     ds
        iret

.exit:
        cli
        mov     bx, STACK_SEG
        mov     ss, bx
        mov     sp, [cs:loader_sp]
        sti
        push    cs
        pop     ds
        cld
        jmp     after_exit

; --- The keyboard: counting frames, the keystroke, the reports ------------------
int16:
        cmp     ah, 0x01
        jne     .bios
        pushad
        push    ds
        push    es
        push    cs
        pop     ds
        cld
        inc     word [checks]
        mov     ax, [checks]
        add     ax, 64                          ; the frame this check ends
        cmp     ax, RESET_AT
        jne     .no_reset
        call    reset_limits
.no_reset:
        cmp     ax, KEY_FRAME
        jne     .done
        call    report_frame
        mov     ah, 0x05
        mov     cx, KEYSTROKE
        pushf
        call    far [old_16]
.done:
        pop     es
        pop     ds
        popad
.bios:
        jmp     far [cs:old_16]

; The screen and the palette as they are now; AX = the frame number.
report_frame:
        push    ax
        mov     si, msg_frame
        call    puts16
        call    decimal16
        call    newline16
        mov     si, msg_screen
        call    puts16
        push    ds
        mov     ax, 0xA000
        mov     ds, ax
        xor     si, si
        mov     cx, 64000
.pixel:
        lodsb
        call    hex_byte16
        loop    .pixel
        pop     ds
        call    newline16
        mov     si, msg_dac
        call    puts16
        mov     dx, 0x3C7
        xor     al, al
        out     dx, al
        mov     dx, 0x3C9
        mov     cx, 768
.component:
        in      al, dx
        call    hex_byte16
        loop    .component
        call    newline16
        pop     ax
        ret

; What a memory manager's block move does to the segment registers: loaded
; in protected mode with 64 KB limits, then back in real mode with their
; values. AX = the frame number, kept.
reset_limits:
        pushf
        push    ax
        cli
        mov     [cs:saved_segments], ds
        mov     [cs:saved_segments + 2], es
        mov     [cs:saved_segments + 4], fs
        mov     [cs:saved_segments + 6], gs
        mov     [cs:saved_segments + 8], ss
        o32 lgdt [cs:gdt_pointer]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     .pm
.pm:
        mov     bx, sel_data64k
        mov     ds, bx
        mov     es, bx
        mov     fs, bx
        mov     gs, bx
        mov     ss, bx
        and     al, 0xFE
        mov     cr0, eax
        jmp     .rm
.rm:
        mov     ss, [cs:saved_segments + 8]
        mov     gs, [cs:saved_segments + 6]
        mov     fs, [cs:saved_segments + 4]
        mov     es, [cs:saved_segments + 2]
        mov     ds, [cs:saved_segments]
        push    ds
        push    cs
        pop     ds
        mov     si, msg_reset
        call    puts16
        pop     ds
        pop     ax
        push    ds
        push    cs
        pop     ds
        call    decimal16
        call    newline16
        pop     ds
        popf
        ret

; --- Exceptions -------------------------------------------------------------------
fault_00:
        push    word 0x00
        jmp     fault
fault_06:
        push    word 0x06
        jmp     fault
fault_0c:
        push    ax
        mov     ah, 0x10
        call    irq_in_service
        pop     ax
        jz      .fault
        jmp     far [cs:old_0c]
.fault:
        push    word 0x0C
        jmp     fault
fault_0d:
        push    ax
        mov     ah, 0x20
        call    irq_in_service
        pop     ax
        jz      .fault
        jmp     far [cs:old_0d]
.fault:
        push    word 0x0D
        jmp     fault

; ZF clear when the master interrupt controller has an IRQ of AH in service.
irq_in_service:
        mov     al, 0x0B
        out     0x20, al
        in      al, 0x20
        and     ah, al
        mov     al, 0x0A
        out     0x20, al
        test    ah, ah
        ret

; The vector on the stack above the interrupted IP, CS and FLAGS.
fault:
        mov     bp, sp
        push    cs
        pop     ds
        mov     si, msg_fault
        call    puts16
        mov     ax, [ss:bp]
        call    hex_byte16
        mov     al, ' '
        out     DEBUG_PORT, al
        mov     ax, [ss:bp + 4]
        call    hex_word16
        mov     al, ':'
        out     DEBUG_PORT, al
        mov     ax, [ss:bp + 2]
        call    hex_word16
        call    newline16
        jmp     finish16

; --- Output on the debug port, real mode ---------------------------------------------
; puts16: the string at DS:SI up to a 0 byte.
puts16:
        push    ax
        push    si
.next:
        lodsb
        test    al, al
        jz      .end
        out     DEBUG_PORT, al
        jmp     .next
.end:
        pop     si
        pop     ax
        ret

newline16:
        push    ax
        mov     al, 10
        out     DEBUG_PORT, al
        pop     ax
        ret

hex_word16:                                     ; AX
        xchg    al, ah
        call    hex_byte16
        xchg    al, ah
hex_byte16:                                     ; AL; keeps every register
        push    ax
        push    bx
        mov     bx, hex_digits
        push    ax
        shr     al, 4
        cs xlatb
        out     DEBUG_PORT, al
        pop     ax
        and     al, 0x0F
        cs xlatb
        out     DEBUG_PORT, al
        pop     bx
        pop     ax
        ret

decimal16:                                      ; AX, below 100000
        push    ax
        push    bx
        push    cx
        push    dx
        mov     bx, 10
        xor     cx, cx
.divide:
        xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .divide
.digit:
        pop     ax
        add     al, '0'
        out     DEBUG_PORT, al
        loop    .digit
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret

finish16:
        push    cs
        pop     ds
        mov     si, msg_end
        call    puts16
        call    newline16
shutdown16:
        mov     dx, SHUTDOWN_PORT
        mov     si, msg_shutdown
.next:
        cs lodsb
        test    al, al
        jz      .halt
        out     dx, al
        jmp     .next
.halt:
        cli
        hlt
        jmp     .halt

%if V86
; --- Virtual 8086 mode: a monitor of our own ------------------------------------------
; The program runs at PSP_SEG with IOPL 3, so that its flag instructions and
; INT instructions go straight through; an INT comes to the monitor through
; the interrupt table. Port accesses have no permission bitmap and fault.
run_v86:
        cli
        mov     al, 0xFF                        ; no hardware interrupts
        out     0x21, al
        out     0xA1, al
        ; Descriptor bases: the loader's segment for code and data, 0 for the flat one.
        mov     eax, LOAD_LINEAR + tss
        mov     [gdt_tss + 2], ax
        shr     eax, 16
        mov     [gdt_tss + 4], al
        mov     [gdt_tss + 7], ah
        ; The interrupt table: a 32-bit interrupt gate per vector, open to ring 3.
        mov     di, idt
        mov     bx, v86_stubs
        mov     cx, 256
.gate:
        mov     [di], bx
        mov     word [di + 2], sel_code32
        mov     word [di + 4], 0xEE00
        mov     word [di + 6], 0
        add     di, 8
        add     bx, v86_stub_size
        loop    .gate
        o32 lgdt [gdt_pointer]
        o32 lidt [idt_pointer]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     dword sel_code32:pm_entry

        bits 32
pm_entry:
        mov     ax, sel_data32
        mov     ds, ax
        mov     ss, ax
        mov     esp, ring0_stack_top
        mov     ax, sel_flat
        mov     es, ax
        mov     ax, sel_tss
        ltr     ax
        ; The program's registers, then an interrupt return into it.
        push    dword PSP_SEG                   ; GS
        push    dword PSP_SEG                   ; FS
        push    dword PSP_SEG                   ; DS
        push    dword PSP_SEG                   ; ES
        push    dword PSP_SEG                   ; SS
        push    dword 0xFFFE                    ; ESP
        push    dword 0x00023002                ; EFLAGS: VM, IOPL 3
        push    dword PSP_SEG                   ; CS
        push    dword 0x100                     ; EIP
        mov     dword [es:PSP_SEG * 16 + 0xFFFE], 0
        iretd

; One stub per vector: the ones with an error code have it on the stack
; already, the others push a 0 in its place; then the vector.
v86_stubs:
%assign v 0
%rep 256
%if v == 8 || (v >= 10 && v <= 14) || v == 17
        nop
        nop
%else
        push    byte 0
%endif
        push    strict dword v
        jmp     strict near v86_common
%assign v v + 1
%endrep
v86_stub_size equ (($ - v86_stubs) / 256)

; Stack: vector, error code, EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS.
v86_common:
        pushad                                  ; 32 bytes below the vector
        mov     ebp, esp
        cld
        mov     ax, sel_data32                  ; an interrupt from virtual 8086
        mov     ds, ax                          ; mode leaves DS, ES, FS, GS null
        mov     ax, sel_flat
        mov     es, ax
        mov     eax, [ebp + 32]
        cmp     eax, 0x21
        jne     .fault
        mov     eax, [ebp + 28]                 ; the program's EAX
        cmp     ah, 0x40
        je      .write
        cmp     ah, 0x09
        je      .print
        cmp     ah, 0x4C
        je      .exit
        mov     esi, msg_unsupported
        call    puts32
        mov     eax, [ebp + 28]
        call    hex_word32
        call    newline32
        jmp     finish32
.write:
        mov     esi, msg_write
        call    puts32
        mov     eax, [ebp + 16]                 ; EBX
        call    hex_byte32
        mov     al, ' '
        out     DEBUG_PORT, al
        movzx   esi, word [ebp + 20]            ; EDX
        movzx   eax, word [ebp + 64]            ; DS
        shl     eax, 4
        add     esi, eax
        movzx   ecx, word [ebp + 24]            ; ECX
        jecxz   .written
.write_next:
        mov     al, [es:esi]
        inc     esi
        call    hex_byte32
        loop    .write_next
.written:
        call    newline32
        mov     ax, [ebp + 24]
        mov     [ebp + 28], ax                  ; AX = bytes written
        and     dword [ebp + 48], ~1            ; CF clear
        popad
        add     esp, 8
        iretd
.print:
        mov     esi, msg_print
        call    puts32
        movzx   esi, word [ebp + 20]
        movzx   eax, word [ebp + 64]
        shl     eax, 4
        add     esi, eax
.print_next:
        mov     al, [es:esi]
        inc     esi
        cmp     al, '$'
        je      .printed
        call    hex_byte32
        jmp     .print_next
.printed:
        call    newline32
        popad
        add     esp, 8
        iretd
.exit:
        mov     esi, msg_exit
        call    puts32
        mov     eax, [ebp + 28]
        call    hex_byte32
        call    newline32
        jmp     finish32
.fault:
        mov     esi, msg_fault
        call    puts32
        call    hex_byte32
        mov     al, ' '
        out     DEBUG_PORT, al
        mov     eax, [ebp + 44]                 ; CS
        call    hex_word32
        mov     al, ':'
        out     DEBUG_PORT, al
        mov     eax, [ebp + 40]                 ; EIP
        call    hex_word32
        call    newline32
        jmp     finish32

puts32:
.next:
        lodsb
        test    al, al
        jz      .end
        out     DEBUG_PORT, al
        jmp     .next
.end:
        ret

newline32:
        mov     al, 10
        out     DEBUG_PORT, al
        ret

hex_word32:
        push    eax
        mov     al, ah
        call    hex_byte32
        pop     eax
hex_byte32:
        push    eax
        push    ebx
        mov     ebx, hex_digits
        push    eax
        shr     al, 4
        and     eax, 0x0F
        mov     al, [ebx + eax]
        out     DEBUG_PORT, al
        pop     eax
        and     eax, 0x0F
        mov     al, [ebx + eax]
        out     DEBUG_PORT, al
        pop     ebx
        pop     eax
        ret

finish32:
        mov     esi, msg_end
        call    puts32
        call    newline32
        mov     dx, SHUTDOWN_PORT
        mov     esi, msg_shutdown
.next:
        lodsb
        test    al, al
        jz      .halt
        out     dx, al
        jmp     .next
.halt:
        cli
        hlt
        jmp     .halt

        bits 16
%endif

; --- Data -------------------------------------------------------------------------------
        align   8
gdt:
        dq      0
gdt_code32:                                     ; base LOAD_LINEAR, 64 KB, 32-bit code
        dw      0xFFFF, LOAD_LINEAR & 0xFFFF
        db      LOAD_LINEAR >> 16, 0x9A, 0x40, 0
gdt_data32:                                     ; base LOAD_LINEAR, 64 KB, 32-bit data
        dw      0xFFFF, LOAD_LINEAR & 0xFFFF
        db      LOAD_LINEAR >> 16, 0x92, 0x40, 0
gdt_flat:                                       ; base 0, 4 GB data
        dw      0xFFFF, 0
        db      0, 0x92, 0xCF, 0
gdt_data64k:                                    ; base 0, 64 KB, 16-bit data: real mode's limit
        dw      0xFFFF, 0
        db      0, 0x93, 0x00, 0
gdt_tss:                                        ; 32-bit task state, base set at run time
        dw      tss_end - tss - 1, 0
        db      0, 0x89, 0, 0
gdt_end:
sel_code32      equ gdt_code32 - gdt
sel_data32      equ gdt_data32 - gdt
sel_flat        equ gdt_flat - gdt
sel_data64k     equ gdt_data64k - gdt
sel_tss         equ gdt_tss - gdt

        align   4
        dw      0
gdt_pointer:
        dw      gdt_end - gdt - 1
        dd      0
        dw      0
idt_pointer:
        dw      256 * 8 - 1
        dd      0

        align   4
tss:
        dd      0                               ; link
        dd      ring0_stack_top                 ; ESP0
        dd      sel_data32                      ; SS0
        times   22 dd 0
        dw      0
        dw      tss_end - tss                   ; no port permission bitmap
tss_end:

old_0c:         dd 0
old_0d:         dd 0
old_16:         dd 0
loader_sp:      dw 0
checks:         dw 0
saved_segments: times 5 dw 0

hex_digits:     db "0123456789ABCDEF"
msg_loader:     db "@@ loader", 0
msg_write:      db "@@ write ", 0
msg_print:      db "@@ print ", 0
msg_reset:      db "@@ limits-reset ", 0
msg_frame:      db "@@ frame ", 0
msg_screen:     db "@@ screen ", 0
msg_dac:        db "@@ dac ", 0
msg_exit:       db "@@ exit ", 0
msg_restored:   db "@@ vectors restored", 0
msg_changed:    db "@@ vectors changed", 0
msg_mode:       db "@@ mode ", 0
msg_keys:       db "@@ keys-left ", 0
msg_fault:      db "@@ fault ", 0
msg_unsupported: db "@@ unsupported ", 0
msg_end:        db "@@ end", 0
msg_shutdown:   db "Shutdown", 0

        align   16
program:
        incbin  COM
program_end:

        align   16
%if V86
idt:
        times   256 * 8 db 0
ring0_stack:
        times   1024 db 0
ring0_stack_top:
%else
idt:
ring0_stack_top:
%endif

image_end:
image_sectors   equ (image_end - boot + 511) / 512
        times   1474560 - ($ - $$) db 0
