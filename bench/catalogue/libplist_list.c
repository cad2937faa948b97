/* libplist_list ROOT: the libplist peer of "dendrix-cli list --root ROOT" as
 * a program of its own, for whole-process comparisons. */
#include "libplist_walk.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: libplist_list ROOT\n");
        return 2;
    }
    struct PeerText text = {0, 0, 0};
    PeerList(argv[1], &text);
    if (text.size > 0 && fwrite(text.bytes, 1, text.size, stdout) != text.size)
        return 1;
    free(text.bytes);
    return fflush(stdout) == 0 ? 0 : 1;
}
