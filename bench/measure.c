/* SPDX-License-Identifier: MIT */
/*
 * measure PAIRS INPUT BASE... -- PROGRAM...
 *
 * Runs BASE and PROGRAM one after the other PAIRS times (A B A B ...),
 * each with standard input from INPUT and standard output to /dev/null,
 * and prints on one line: the median of the pair-by-pair wall-time ratio
 * PROGRAM / BASE, the median wall time of PROGRAM in microseconds, and
 * the peak resident memory of PROGRAM in KiB. Taking the ratio pair by
 * pair cancels the drift of a busy machine.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

static double run_once(char* const argv[], const posix_spawn_file_actions_t* actions, long* peak_kib)
{
    struct timespec start, end;
    struct rusage usage;
    pid_t child;
    int status;

    clock_gettime(CLOCK_MONOTONIC, &start);
    if (posix_spawnp(&child, argv[0], actions, NULL, argv, environ) != 0) {
        perror(argv[0]);
        exit(1);
    }
    if (wait4(child, &status, 0, &usage) != child) {
        perror("wait4");
        exit(1);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status)) {
        fprintf(stderr, "measure: %s did not exit normally\n", argv[0]);
        exit(1);
    }
    if (usage.ru_maxrss > *peak_kib)
        *peak_kib = usage.ru_maxrss;
    return (double)(end.tv_sec - start.tv_sec) * 1e6 + (double)(end.tv_nsec - start.tv_nsec) / 1e3;
}

static int by_value(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double median(double* values, int count)
{
    qsort(values, (size_t)count, sizeof *values, by_value);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int main(int argc, char* argv[])
{
    int pairs, separator;
    posix_spawn_file_actions_t actions;
    double *ratios, *times;
    long base_peak = 0, peak = 0;

    for (separator = 3; separator < argc && strcmp(argv[separator], "--") != 0; separator++)
        ;
    if (argc < 6 || separator == 3 || separator >= argc - 1 || (pairs = atoi(argv[1])) < 1) {
        fprintf(stderr, "usage: measure PAIRS INPUT BASE... -- PROGRAM...\n");
        return 2;
    }
    argv[separator] = NULL;

    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, argv[2], O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ratios = malloc(sizeof *ratios * (size_t)pairs);
    times = malloc(sizeof *times * (size_t)pairs);
    if (ratios == NULL || times == NULL)
        return 1;

    for (int pair = 0; pair < pairs; pair++) {
        double base = run_once(argv + 3, &actions, &base_peak);
        times[pair] = run_once(argv + separator + 1, &actions, &peak);
        ratios[pair] = times[pair] / base;
    }
    printf("%.2f %.0f %ld\n", median(ratios, pairs), median(times, pairs), peak);
    return 0;
}
