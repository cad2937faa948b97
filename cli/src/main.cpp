// Entry point of dendrix-cli, the catalogue and exports without a window.
// The program links neither Qt nor Graphviz: every layout and picture is made
// by the layout worker, so listing starts as quickly as the C++ runtime, the
// property-list reader and SQLite load.
#include "cli/commands.h"

#include <cstdint>
#include <iostream>
#include <malloc.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace
{

// A listing of thousands of graphs builds a tree of many small allocations,
// and each fresh 4 KiB page of heap is a page fault, which costs more than
// the allocation itself (many times more in a virtual machine). So the heap
// is grown once, kept, and offered to the kernel for 2 MiB pages where it
// gives them (transparent huge pages, "madvise" or "always"). Only what is
// touched becomes memory; a short run never reaches the offered part.
// Not for export-all, which holds a few graphs at a time: there a heap
// touched in 2 MiB pages would be most of what its memory grows by.
void PrepareHeap()
{
    constexpr std::size_t kReserve = std::size_t{24} << 20;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    // Large blocks (a manifest of megabytes) come from the heap too, and
    // the heap is not given back while the program runs.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20); // the most it takes
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* volatile reserve = ::malloc(kReserve); // kept from being optimised away
    ::free(reserve);
    const auto after = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = after & ~(kHugePage - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args.front() != "export-all")
        PrepareHeap();
    return Dendrix::Cli::Run(args, {std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1});
}
