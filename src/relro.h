// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_RELRO_H
#define RTSTAMP_RELRO_H

// musl's static start-up applies a static executable's relocations and
// leaves its RELRO range writable, where a dynamic loader and glibc's
// static start-up make it read-only. The musl executable does so itself,
// first thing in main, before anything reads its arguments, and ends with
// status 127 where it cannot, as they do; every other build has it done
// for it.
#ifdef RTSTAMP_PROTECT_RELRO
void protect_relro();
#else
inline void protect_relro() {}
#endif

#endif
