; SPDX-FileCopyrightText: the sunbriar authors
; SPDX-License-Identifier: GPL-3.0-or-later

; ERRTO.COM: runs SUNBRIAR.COM with its standard error going to ERR.TXT,
; and ends with its exit code. DOS's shell redirects standard output only.
	org	0x100

	; A .COM program holds all free memory: give back what this one does
	; not need, so that the program it runs can be loaded.
	mov	sp, stack_top
	mov	ah, 0x4A
	mov	bx, (stack_top - $$ + 0x100 + 15) / 16
	int	0x21
	jc	failed

	mov	ah, 0x3C		; create ERR.TXT
	xor	cx, cx
	mov	dx, err_name
	int	0x21
	jc	failed
	mov	bx, ax
	mov	ah, 0x46		; handle 2 becomes it
	mov	cx, 2
	int	0x21
	jc	failed
	mov	ah, 0x3E
	int	0x21

	mov	[params + 4], cs	; the command tail, FCBs: this segment
	mov	[params + 8], cs
	mov	[params + 12], cs
	mov	[saved_sp], sp
	mov	ax, 0x4B00
	mov	dx, program
	mov	bx, params
	int	0x21
	cli
	mov	ax, cs
	mov	ss, ax
	mov	sp, [cs:saved_sp]
	sti
	push	cs
	pop	ds
	jc	failed
	mov	ah, 0x4D		; the program's exit code
	int	0x21
	mov	ah, 0x4C
	int	0x21

failed:
	mov	ax, 0x4CFF
	int	0x21

program:	db	"SUNBRIAR.COM", 0
err_name:	db	"ERR.TXT", 0
tail:		db	0, 0x0D
fcb:		times 16 db 0
params:		dw	0		; the environment: this one's
		dw	tail, 0
		dw	fcb, 0
		dw	fcb, 0
saved_sp:	dw	0
		align	2
		times	256 db 0
stack_top:
