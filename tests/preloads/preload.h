// SPDX-License-Identifier: MIT
// What the libraries that the tests preload into bash share.
#ifndef RTSTAMP_PRELOAD_H
#define RTSTAMP_PRELOAD_H

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

// Whether the descriptor is standard output and the test's pipe, which
// bash has on descriptor 9: bash's other writes go on as they would.
inline bool is_the_tested_pipe(int descriptor)
{
    struct stat written {};
    struct stat tested {};
    return descriptor == STDOUT_FILENO && fstat(descriptor, &written) == 0 && fstat(9, &tested) == 0 &&
           written.st_dev == tested.st_dev && written.st_ino == tested.st_ino;
}

// The C library's own function of that name.
template <typename call> call next(const char* name)
{
    return reinterpret_cast<call>(dlsym(RTLD_NEXT, name));
}

#endif
