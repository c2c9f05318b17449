// SPDX-License-Identifier: MIT
// The RELRO range of the musl executable made read-only, as glibc's static
// start-up makes it: compiled into that executable alone.

#include <elf.h>
#include <link.h>
#include <stdint.h>
#include <sys/auxv.h>
#include <sys/mman.h>

#include "relro.h"

// The linker's name for the ELF header at the start of the first segment.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace {

// The start of the page that holds `address`.
char* page_of(char* address, uintptr_t page_size)
{
    return address - reinterpret_cast<uintptr_t>(address) % page_size;
}

}  // namespace

void protect_relro()
{
    char* const image = const_cast<char*>(reinterpret_cast<const char*>(&__ehdr_start));
    const auto* const segments = reinterpret_cast<const ElfW(Phdr)*>(image + __ehdr_start.e_phoff);
    // Where the segments were put: the header's address less its segment's
    // link address, which is 0 in a static-pie and fixed in a static one.
    char* base = image;
    for (int index = 0; index < __ehdr_start.e_phnum; ++index) {
        if (segments[index].p_type == PT_LOAD && segments[index].p_offset == 0) {
            base = image - segments[index].p_vaddr;
        }
    }
    // The linker ends the range on a page boundary; the whole pages in it
    // are what can be protected.
    const uintptr_t page_size = getauxval(AT_PAGESZ);
    for (int index = 0; index < __ehdr_start.e_phnum; ++index) {
        if (segments[index].p_type == PT_GNU_RELRO) {
            char* const start = page_of(base + segments[index].p_vaddr, page_size);
            char* const end = page_of(base + segments[index].p_vaddr + segments[index].p_memsz, page_size);
            if (start < end) {
                mprotect(start, static_cast<size_t>(end - start), PROT_READ);
            }
        }
    }
}
