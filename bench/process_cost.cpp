// The cost of one run of a program, as the system counts it for that process alone:
// `bench_process_cost PROGRAM ARGUMENT...` runs the program (its output thrown away),
// waits for it and prints "<1 when it exited with 0, else 0> <CPU ms> <peak KiB>". A
// program started by a large process (a benchmark that has merged files in process)
// inherits that process's high-water mark as its own peak; started from this small one,
// its peak is its own.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_process_cost PROGRAM ARGUMENT...\n");
        return 2;
    }
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::printf("%d %.1f %ld\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0, cpuMs, usage.ru_maxrss);
    return 0;
}
