#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "commands.h"

namespace {

// Wide enough for t2 - t1 in nanoseconds for any two time stamps whose
// fields are signed 64-bit: no subtraction and no carry can overflow it.
__extension__ typedef __int128 nanosecond_count;
__extension__ typedef unsigned __int128 unsigned_nanosecond_count;

constexpr unsigned nanoseconds_per_second = 1000000000;

// The grammar of "%ld", which is that of strtol in base 10, but a number
// beyond 64 bits is refused rather than silently clamped.
bool convert(const char* entry, long long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = std::strtoll(entry, &end, 10);
    return end != entry && errno != ERANGE;
}

// Writes the nine digits of one chunk, or only its significant ones, in
// front of `end`, and returns the new start.
char* write_digits(char* end, unsigned chunk, bool pad_to_nine)
{
    int written = 0;
    do {
        *--end = static_cast<char>('0' + chunk % 10);
        chunk /= 10;
        ++written;
    } while (chunk != 0 || (pad_to_nine && written < 9));
    return end;
}

// Prints the difference as "%.9lf" would print its exact value. The whole
// seconds can pass 2^64, so they go out in chunks of nine digits.
void print_difference(nanosecond_count difference)
{
    unsigned_nanosecond_count magnitude = difference < 0 ? -static_cast<unsigned_nanosecond_count>(difference)
                                                         : static_cast<unsigned_nanosecond_count>(difference);

    char line[48];
    char* start = line + sizeof line;
    *--start = '\n';
    start = write_digits(start, static_cast<unsigned>(magnitude % nanoseconds_per_second), true);
    magnitude /= nanoseconds_per_second;
    *--start = '.';
    do {
        unsigned chunk = static_cast<unsigned>(magnitude % nanoseconds_per_second);
        magnitude /= nanoseconds_per_second;
        start = write_digits(start, chunk, magnitude != 0);
    } while (magnitude != 0);
    if (difference < 0) {
        *--start = '-';
    }
    std::fwrite(start, 1, static_cast<std::size_t>(line + sizeof line - start), stdout);
}

}  // namespace

int time_difference(int argc, char* argv[])
{
    if (argc < 6) {
        std::fputs("Invalid number of inputs for time stamp difference.\n", stderr);
        return -1;
    }

    long long sec1 = 0;
    long long nsec1 = 0;
    long long sec2 = 0;
    long long nsec2 = 0;
    if (!convert(argv[2], &sec1) || !convert(argv[3], &nsec1) || !convert(argv[4], &sec2) ||
        !convert(argv[5], &nsec2)) {
        std::fputs("Invalid time stamp input.\n", stderr);
        return -1;
    }

    print_difference((nanosecond_count{sec2} - sec1) * nanoseconds_per_second +
                     (nanosecond_count{nsec2} - nsec1));
    return 0;
}
