/* read_floor LIST: the floor of "dendrix-cli list" as a program: opens and
 * reads whole, in 64 KiB reads into one buffer, every file named in LIST
 * (one path a line), and nothing else. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: read_floor LIST\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "r");
    if (!list)
        return 1;
    static char buffer[65536];
    char path[4096];
    unsigned long long total = 0;
    while (fgets(path, sizeof path, list)) {
        path[strcspn(path, "\n")] = '\0';
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
            total += (unsigned long long)got;
        close(fd);
    }
    fclose(list);
    printf("%llu\n", total);
    return 0;
}
