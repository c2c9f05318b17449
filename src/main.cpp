#include <cstdio>

#include "commands.h"

namespace {

void print_usage(const char* program_name)
{
    std::fprintf(stderr,
                 "usage: %s n\n"
                 "               Prints real time clock (secs, nsecs)\n"
                 "       %s d [sec1] [nsec1] [sec2] [nsec2]\n"
                 "               Prints difference (t2-t1) of two times\n",
                 program_name, program_name);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        // Linux hands an empty argument vector over as a single empty
        // name; either way there is no name to show.
        print_usage(argc < 1 || argv[0][0] == '\0' ? "rtstamp" : argv[0]);
        return -1;
    }

    // Each command prints a single line. Unbuffered, that line leaves in
    // one write, with no buffer to allocate and no fstat to size it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    int status = 0;
    switch (argv[1][0]) {
    case 'n':
        status = clock_reading(argc, argv);
        break;
    case 'd':
        status = time_difference(argc, argv);
        break;
    default:
        break;
    }

    // The normal exit would flush the stream and drop its error: a result
    // that never reached its reader has to fail here, before we return.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fputs("Output could not be written.\n", stderr);
        return -1;
    }
    return status;
}
