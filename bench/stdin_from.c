/* Runs a program with a file as its standard input and its output thrown
 * away, so hyperfine can time it without a shell (--shell=none).
 *
 *   kelo_bench_stdin_from <input file> <program> [arguments ...]
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s <input file> <program> [arguments ...]\n", argv[0]);
        return 2;
    }
    const int input = open(argv[1], O_RDONLY | O_CLOEXEC);
    const int output = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (input < 0 || output < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0) return 2;
    execv(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
