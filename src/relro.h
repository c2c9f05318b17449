// SPDX-License-Identifier: MIT
#ifndef RTSTAMP_RELRO_H
#define RTSTAMP_RELRO_H

// musl's static start-up leaves a static executable's RELRO range
// writable, where a dynamic loader and glibc's make it read-only: the musl
// executable does so itself, before anything reads its arguments, and
// ends with status 127 where it cannot, as they do.
#ifdef RTSTAMP_PROTECT_RELRO
void protect_relro();
#else
inline void protect_relro() {}
#endif

#endif
