// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

/* The start of SUNBRIAR.COM: check that the machine can run it (a 386 in
   real mode, a VGA, enough memory), give the data segments 4 GB limits, zero
   the uninitialised data, run the intro and end through DOS.

   DOS loads the program at offset 0x100 of one segment and starts it there
   with CS = DS = ES = SS = the segment of its PSP. The compiled C++ uses
   32-bit offsets from those segment bases ("unreal mode"); the segment
   registers themselves are never changed by it.

   Entered from C++ (with calll, cdecl): dos_exit. Read from C++:
   dos_limit_repairs. */

	.code16

	.section .text.start, "ax", @progbits
	.globl	_start
_start:
	/* Until the processor is known, 8086 instructions only. FLAGS bits
	   12-15 are always set on an 8086 or 80186 and always clear on an
	   80286 in real mode; a 386 lets a program change them. */
	cld
	pushf
	pop	%cx			/* the flags as DOS left them */
	mov	%cx, %ax
	and	$0x0FFF, %ax
	push	%ax
	popf
	pushf
	pop	%ax
	and	$0xF000, %ax
	cmp	$0xF000, %ax
	je	.Lno386
	mov	%cx, %ax
	or	$0xF000, %ax
	push	%ax
	popf
	pushf
	pop	%ax
	push	%cx
	popf
	test	$0xF000, %ax
	jnz	.L386
.Lno386:
	mov	$msg_cpu, %dx
	mov	$msg_cpu_end - msg_cpu, %cx
	jmp	refuse

.L386:
	/* In virtual 8086 mode (a memory manager, a DOS box) the machine
	   status word shows protection enabled, and the segment limits belong
	   to someone else. */
	smsw	%ax
	test	$1, %al
	jz	.Lreal
	mov	$msg_v86, %dx
	mov	$msg_v86_end - msg_v86, %cx
	jmp	refuse

.Lreal:
	/* A VGA: the video BIOS's display combination call (INT 10h, AX =
	   1A00h) answers AL = 1Ah with the active display's code in BL, 7 or
	   8 for a VGA. The BIOS of an EGA, a CGA or a Hercules card does not
	   know the call, and their ports lack the VGA's retrace and colours. */
	mov	$0x1A00, %ax
	int	$0x10
	cmp	$0x1A, %al
	jne	.Lno_vga
	cmp	$0x07, %bl
	je	.Lvga
	cmp	$0x08, %bl
	je	.Lvga
.Lno_vga:
	mov	$msg_vga, %dx
	mov	$msg_vga_end - msg_vga, %cx
	jmp	refuse

.Lvga:
	/* The word at PSP offset 2 is the first paragraph past the memory
	   DOS gave the program. */
	mov	0x2, %ax
	mov	%cs, %bx
	sub	%bx, %ax
	cmp	$__memory_paragraphs, %ax
	jae	.Lmemory
	/* The figure in the message: the kilobytes needed, rounded up. */
	mov	$__memory_kilobytes, %ax
	mov	$msg_memory_kb + 3, %di
	mov	$10, %bx
	mov	$3, %cx
1:	xor	%dx, %dx
	div	%bx
	add	$'0', %dl
	dec	%di
	mov	%dl, (%di)
	loop	1b
	mov	$msg_memory, %dx
	mov	$msg_memory_end - msg_memory, %cx
	jmp	refuse

.Lmemory:
	cli
	mov	$__stack_top, %sp
	sti

	/* The descriptor table's linear address, for lgdt. */
	xor	%eax, %eax
	mov	%cs, %ax
	shl	$4, %eax
	addl	$gdt, %eax
	movl	%eax, gdt_pointer + 2
	call	enter_unreal

	/* DOS does not clear what follows the file. */
	xor	%eax, %eax
	movl	$__bss_start, %edi
	movl	$__bss_end, %ecx
	subl	%edi, %ecx
	shrl	$2, %ecx
	addr32 rep stosl

	/* A limit fault (#GP, or #SS for a stack-segment access) arrives
	   through the vectors of IRQ5 and IRQ4. */
	mov	$0x350C, %ax
	int	$0x21
	mov	%bx, old_0c
	mov	%es, old_0c + 2
	mov	$0x350D, %ax
	int	$0x21
	mov	%bx, old_0d
	mov	%es, old_0d + 2
	push	%cs
	pop	%es
	mov	$0x250C, %ax
	mov	$fault_0c, %dx
	int	$0x21
	mov	$0x250D, %ax
	mov	$fault_0d, %dx
	int	$0x21

	/* Static constructors, if the C++ has any. */
	movl	$__init_array_start, %esi
1:	cmpl	$__init_array_end, %esi
	jae	2f
	calll	*(%esi)
	addl	$4, %esi
	jmp	1b
2:
	calll	intro_load
	calll	intro_main
	/* intro_main ends in exit_process; should it ever return, end with 0. */
	pushl	$0
	calll	dos_exit

/* refuse: 8086 code. Writes CX bytes at DS:DX to standard error and ends
   with exit code 1. */
refuse:
	mov	$2, %bx
	mov	$0x40, %ah
	int	$0x21
	mov	$0x4C01, %ax
	int	$0x21

/* void dos_exit(u8 code): puts the fault vectors back and ends the program
   with `code`. Does not return. */
	.text
	.globl	dos_exit
dos_exit:
	popl	%eax			/* return address */
	popl	%ebx			/* the code */
	push	%ds
	lds	old_0c, %dx
	mov	$0x250C, %ax
	int	$0x21
	pop	%ds
	push	%ds
	lds	old_0d, %dx
	mov	$0x250D, %ax
	int	$0x21
	pop	%ds
	mov	%bl, %al
	mov	$0x4C, %ah
	int	$0x21

/* enter_unreal: gives DS, ES, FS, GS and SS 4 GB limits and leaves their
   values as they were. A real-mode segment load changes only the base, so
   the limits loaded in protected mode stay until something loads them
   again in protected mode. Preserves every register and the flags. */
enter_unreal:
	pushf
	push	%eax
	push	%ebx
	cli
	mov	%ds, %cs:saved_segments
	mov	%es, %cs:saved_segments + 2
	mov	%fs, %cs:saved_segments + 4
	mov	%gs, %cs:saved_segments + 6
	mov	%ss, %cs:saved_segments + 8
	lgdtl	%cs:gdt_pointer
	mov	%cr0, %eax
	or	$1, %al
	mov	%eax, %cr0
	jmp	1f
1:	mov	$gdt_flat_data - gdt, %bx
	mov	%bx, %ds
	mov	%bx, %es
	mov	%bx, %fs
	mov	%bx, %gs
	mov	%bx, %ss
	and	$0xFE, %al
	mov	%eax, %cr0
	jmp	2f
2:	mov	%cs:saved_segments + 8, %ss
	mov	%cs:saved_segments + 6, %gs
	mov	%cs:saved_segments + 4, %fs
	mov	%cs:saved_segments + 2, %es
	mov	%cs:saved_segments, %ds
	pop	%ebx
	pop	%eax
	popf
	ret

/* Something that reloads a segment register in protected mode, such as a
   memory manager's block move from inside an interrupt, puts the limit back
   to 64 KB, and the next access above it faults. Real mode pushes no error
   code and the saved address is the faulting instruction's, so the handler
   gives the limits back and returns into it. The vectors are shared with
   IRQ4 and IRQ5: the master interrupt controller's in-service register
   tells the interrupt apart from the fault. fault_VECTOR serves interrupt
   VECTOR, whose IRQ has the bit IRQ_BIT in that register, and hands the
   IRQ on to the handler that was there before, old_VECTOR. */
	.macro	limit_fault_handler vector, irq_bit
fault_\vector:
	push	%ax
	mov	$\irq_bit, %ah
	call	irq_in_service
	pop	%ax
	jnz	1f
	call	enter_unreal
	incw	%cs:dos_limit_repairs
	iret
1:	ljmp	*%cs:old_\vector
	.endm

	limit_fault_handler 0c, 0x10	/* #SS, on the vector of IRQ4 */
	limit_fault_handler 0d, 0x20	/* #GP, on the vector of IRQ5 */

/* ZF clear when the master controller has one of the IRQs in AH in service. */
irq_in_service:
	mov	$0x0B, %al		/* OCW3: read the in-service register */
	out	%al, $0x20
	in	$0x20, %al
	and	%al, %ah
	mov	$0x0A, %al		/* OCW3: back to the request register */
	out	%al, $0x20
	test	%ah, %ah
	ret

	.data
	.balign	8
gdt:
	.quad	0
gdt_flat_data:				/* base 0, limit 4 GB (page granular), */
	.word	0xFFFF, 0x0000		/* writable data, accessed, 16-bit */
	.byte	0x00, 0x93, 0x8F, 0x00
gdt_end:
	.balign	4
	.word	0
gdt_pointer:
	.word	gdt_end - gdt - 1
	.long	0			/* linear base, set at start-up */

msg_cpu:
	.ascii	"SUNBRIAR needs a 386 or later processor.\r\n"
msg_cpu_end:
msg_vga:
	.ascii	"SUNBRIAR needs a VGA.\r\n"
msg_vga_end:
msg_v86:
	.ascii	"SUNBRIAR cannot run in virtual 8086 mode: start DOS without a memory manager such\r\n"
	.ascii	"as EMM386, and not in a DOS window of another system.\r\n"
msg_v86_end:
msg_memory:
	.ascii	"SUNBRIAR needs "
msg_memory_kb:
	.ascii	"000 KB of free conventional memory.\r\n"
msg_memory_end:

	.bss
	.balign	4
	.globl	dos_limit_repairs
dos_limit_repairs:			/* faults repaired so far */
	.word	0
old_0c:	.long	0
old_0d:	.long	0
saved_segments:
	.fill	5, 2, 0

	.section .note.GNU-stack, "", @progbits
