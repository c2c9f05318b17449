/* SPDX-License-Identifier: MIT */
/* A static C program that does nothing: what its C library adds, start-up
   and exit, to the bare floor of the kernel's exec and exit. */
int main(void)
{
    return 0;
}
