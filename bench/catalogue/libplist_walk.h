/* The libplist peer of "dendrix-cli list": the same walk over a backup root
 * of per-file records, done in C with libplist, printing the same
 * tab-separated listing. Used in the benchmark's process and as the program
 * libplist_list. */
#ifndef DENDRIX_BENCH_LIBPLIST_WALK_H
#define DENDRIX_BENCH_LIBPLIST_WALK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PeerText
{
    char* bytes;
    size_t size;
    size_t capacity;
};

/* Appends the listing of ROOT (an absolute path) to TEXT: a device line per
 * folder whose Info.plist parses, then a line per graph its manifest's
 * records name. Returns the number of lines. */
size_t PeerList(const char* root, struct PeerText* text);

#ifdef __cplusplus
}
#endif

#endif
