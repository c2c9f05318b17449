// SPDX-License-Identifier: MIT
// The executable: the core's outcome on the standard streams and as the
// exit status, nothing more.

#include <string.h>

#include "deliver.h"
#include "internal.h"
#include "relro.h"

int main(int argc, char* argv[])
{
    protect_relro();
    // A script whose `enable -f` failed runs this in place of the builtin,
    // and must not go on as if its variable were set.
    const outcome result =
        argc > 1 && strcmp(argv[1], "-v") == 0
            ? failure("Option -v works only in the bash builtin: enable -f rtstamp rtstamp\n")
            : rtstamp(argc, argv);
    return deliver(&result);
}
