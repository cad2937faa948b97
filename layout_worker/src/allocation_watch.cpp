// Notes the first failed allocation of a job's process on standard error.
//
// Under the address-space limit an allocation fails long before the machine
// runs short, and Graphviz often crashes on the null pointer without a word;
// the client reads this note to say the graph needed more memory than the
// limit allows. The C library's allocator does the work: these definitions
// only look at its answer. Sanitizer builds bring their own allocator and
// leave these out.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define DENDRIX_WATCH_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DENDRIX_WATCH_ALLOCATIONS 0
#endif
#endif
#ifndef DENDRIX_WATCH_ALLOCATIONS
#define DENDRIX_WATCH_ALLOCATIONS 1
#endif

#if DENDRIX_WATCH_ALLOCATIONS

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace
{

bool noted = false;

void* Watched(void* block, std::size_t size)
{
    if (block == nullptr && size != 0 && !noted) {
        noted = true;
        const int saved = errno;
        char line[96];
        const int length =
            std::snprintf(line, sizeof line,
                          "dendrix-layout: out of memory (%zu bytes could not be had)\n", size);
        if (length > 0) [[maybe_unused]]
            const ssize_t ignored = ::write(STDERR_FILENO, line, std::size_t(length));
        errno = saved;
    }
    return block;
}

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    return Watched(__libc_malloc(size), size);
}

void* calloc(std::size_t count, std::size_t size)
{
    return Watched(__libc_calloc(count, size), count * size);
}

void* realloc(void* block, std::size_t size)
{
    return Watched(__libc_realloc(block, size), size);
}

} // extern "C"

#endif
