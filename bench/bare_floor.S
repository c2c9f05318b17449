/* SPDX-License-Identifier: MIT */
/* The bare floor: a static program with no C library whose _start only
   exits, so that what it costs is the kernel's exec and exit alone. */
	.globl _start
	.text
_start:
	mov $60, %eax	/* exit */
	xor %edi, %edi
	syscall
