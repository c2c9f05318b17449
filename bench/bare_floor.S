/* SPDX-License-Identifier: MIT */
/* The bare floor: a static program with no C library whose _start only
   exits, so that what it costs is the kernel's exec and exit alone.
   Built with -DHARDENED, as the hardened floor, it first makes its RELRO
   page read-only, as every program hardened so must have done for it or
   do itself: its RELRO range holds the dynamic section and ends on a page
   boundary, so the page of _DYNAMIC is the range. */
	.globl _start
	.text
_start:
#ifdef HARDENED
	lea _DYNAMIC(%rip), %rdi
	and $-4096, %rdi
	mov $4096, %esi
	mov $1, %edx	/* PROT_READ */
	mov $10, %eax	/* mprotect */
	syscall
#endif
	mov $60, %eax	/* exit */
	xor %edi, %edi
	syscall
