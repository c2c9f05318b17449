// SPDX-License-Identifier: MIT
// The executable: the core's outcome on the standard streams and as the
// exit status, nothing more.

#include "output.h"
#include "rtstamp.h"

int main(int argc, char* argv[])
{
    return deliver(rtstamp(argc, argv));
}
