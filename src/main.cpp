// SPDX-License-Identifier: MIT
// The executable: the core's outcome on the standard streams and as the
// exit status, nothing more.

#include <string.h>

#include "deliver.h"
#include "rtstamp.h"

int main(int argc, char* argv[])
{
    // A script whose `enable -f` failed runs this in place of the builtin.
    const outcome result =
        argc > 1 && strcmp(argv[1], "-v") == 0 ? variable_needs_builtin() : rtstamp(argc, argv);
    return deliver(&result, nullptr);
}
