/* The floor of a turn's index rewrite: what write_file_atomic does with a
 * file of the index's size, in plain system calls. Writes a temporary file
 * beside the target, fsyncs it and renames it over the target.
 *
 *   kelo_bench_rewrite_floor <target> <bytes>
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <target> <bytes>\n", argv[0]);
        return 2;
    }
    const size_t size = strtoull(argv[2], NULL, 10);
    char* content = malloc(size ? size : 1);
    if (!content) return 1;
    memset(content, 'x', size);
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.floor-%d", argv[1], (int)getpid());
    const int fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, content + done, size - done);
        if (n <= 0) return 1;
        done += (size_t)n;
    }
    if (fsync(fd) != 0 || close(fd) != 0 || rename(temporary, argv[1]) != 0) return 1;
    free(content);
    return 0;
}
