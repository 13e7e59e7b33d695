// SPDX-FileCopyrightText: the sunbriar authors
// SPDX-License-Identifier: GPL-3.0-or-later

/* For the test of the DOS build's post-link check: one string instruction
   with the address-size prefix, which the check accepts, and one without,
   which wraps at 64 KB and which the check must reject. */
	.code16
	.text
	addr32 rep movsl
	rep stosb
	.section .note.GNU-stack, "", @progbits
