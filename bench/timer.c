/* Times whole processes, alternating between them: each round runs every
 * command once, the order rotating from round to round, after a number of
 * warm-up rounds that are not counted. Every child runs in a session of
 * its own, so it has no controlling terminal, with standard input and
 * output on /dev/null.
 *
 *   timer ROUNDS WARMUP [-c CPUS] NAME CMD [ARG...] -- [-c CPUS] NAME CMD ...
 *
 * -c runs that command on the processors CPUS only (as "0-3" or "0,2,5-7"),
 * set in the child before it starts the command, as taskset would.
 *
 * Prints one line per command: its name, the median and the lowest wall
 * time in microseconds, and the highest peak resident memory in KiB over
 * the counted rounds. Exits non-zero when a command fails to run or exits
 * non-zero itself.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_COMMANDS 64

struct Command {
    const char* name;
    char** argv;
    cpu_set_t cpus;
    int pinned;
    double* micros;
    long peakKib;
};

static double Now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

/* Runs one command to its end; returns its wall time in microseconds, or a
 * negative value when it could not run or did not exit with status 0. */
static double RunOnce(struct Command* command)
{
    const double start = Now();
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        setsid();
        if (command->pinned && sched_setaffinity(0, sizeof command->cpus, &command->cpus) != 0) _exit(126);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        execvp(command->argv[0], command->argv);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return -1;
    const double elapsed = Now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    if (usage.ru_maxrss > command->peakKib) command->peakKib = usage.ru_maxrss;
    return elapsed;
}

/* Reads a processor list such as "0-3" or "0,2,5-7"; 0 when it is malformed. */
static int ParseCpus(const char* list, cpu_set_t* cpus)
{
    CPU_ZERO(cpus);
    while (*list) {
        char* end;
        const long first = strtol(list, &end, 10);
        long last = first;
        if (end == list || first < 0) return 0;
        if (*end == '-') {
            list = end + 1;
            last = strtol(list, &end, 10);
            if (end == list || last < first) return 0;
        }
        for (long cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET((int)cpu, cpus);
        if (*end == ',') ++end;
        else if (*end) return 0;
        list = end;
    }
    return CPU_COUNT(cpus) > 0;
}

static int ByValue(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: timer ROUNDS WARMUP [-c CPUS] NAME CMD [ARG...] [-- [-c CPUS] NAME CMD [ARG...]]...\n");
        return 2;
    }
    const int rounds = atoi(argv[1]);
    const int warmup = atoi(argv[2]);
    if (rounds < 1 || warmup < 0) return 2;

    struct Command commands[MAX_COMMANDS];
    int count = 0;
    for (int i = 3; i < argc && count < MAX_COMMANDS;) {
        if (i + 1 >= argc) return 2;
        struct Command* command = &commands[count++];
        command->pinned = 0;
        if (strcmp(argv[i], "-c") == 0) {
            if (i + 3 >= argc || !ParseCpus(argv[i + 1], &command->cpus)) return 2;
            command->pinned = 1;
            i += 2;
        }
        command->name = argv[i];
        command->argv = &argv[i + 1];
        command->micros = calloc((size_t)rounds, sizeof(double));
        command->peakKib = 0;
        if (!command->micros) return 1;
        int end = i + 1;
        while (end < argc && strcmp(argv[end], "--") != 0) ++end;
        if (end < argc) argv[end] = NULL;
        i = end + 1;
    }

    // Each round starts one command further on, so that every command
    // follows every other equally often: what one leaves behind (caches,
    // idle processors) weighs on whichever runs next.
    for (int round = -warmup; round < rounds; ++round) {
        for (int k = 0; k < count; ++k) {
            const int c = ((round + warmup) % count + k) % count;
            const double micros = RunOnce(&commands[c]);
            if (micros < 0) {
                fprintf(stderr, "timer: %s failed\n", commands[c].name);
                return 1;
            }
            if (round >= 0) commands[c].micros[round] = micros;
        }
    }

    for (int c = 0; c < count; ++c) {
        qsort(commands[c].micros, (size_t)rounds, sizeof(double), ByValue);
        const double median = rounds % 2 ? commands[c].micros[rounds / 2]
                                         : (commands[c].micros[rounds / 2 - 1] + commands[c].micros[rounds / 2]) / 2;
        printf("%s %.1f %.1f %ld\n", commands[c].name, median, commands[c].micros[0], commands[c].peakKib);
    }
    return 0;
}
