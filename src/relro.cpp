// SPDX-License-Identifier: MIT
// The RELRO range of the musl static-pie made read-only, as glibc's static
// start-up makes it: compiled into that executable alone.

#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include "relro.h"

// The linker's name for the ELF header at the start of the first segment.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const ElfW(Ehdr) __ehdr_start;

void protect_relro()
{
    char* const image = const_cast<char*>(reinterpret_cast<const char*>(&__ehdr_start));
    const auto* const segments = reinterpret_cast<const ElfW(Phdr)*>(image + __ehdr_start.e_phoff);
    // ld puts PT_GNU_RELRO among the last program headers, so a search
    // from the end finds it at once.
    const ElfW(Phdr)* relro = segments + __ehdr_start.e_phnum;
    do {
        if (relro == segments) {
            return;
        }
        --relro;
    } while (relro->p_type != PT_GNU_RELRO);
    // A static-pie is linked at 0, so its header's address is where its
    // segments were put. The linker ends the range on a page boundary;
    // the whole pages in it are what can be protected.
    const auto page_size = static_cast<uintptr_t>(getpagesize());
    char* const start = image + relro->p_vaddr;
    const char* const end = start + relro->p_memsz;
    char* const first_page = start - reinterpret_cast<uintptr_t>(start) % page_size;
    const char* const last_page_end = end - reinterpret_cast<uintptr_t>(end) % page_size;
    // A run must not go on with the range writable that configure claims
    // read-only: glibc's start-up ends it so, with the status of a
    // program that could not start.
    const int could_not_start = 127;
    if (first_page < last_page_end &&
        mprotect(first_page, static_cast<size_t>(last_page_end - first_page), PROT_READ) != 0) {
        _exit(could_not_start);
    }
}
