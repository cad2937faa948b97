// The window gives back the memory of a large picture's bytes once they are
// freed: with its layouts running, a block of a picture's size takes a
// mapping of its own even after an earlier one of that size was freed
// (which, left to itself, makes glibc serve the next ones from the heap,
// whose pages the process keeps).
#include "layout_worker/layout_client.h"
#include "shell/layout_runner.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <malloc.h>

using namespace Dendrix;

namespace
{

TEST(LayoutRunnerMemory, APictureSizedBlockTakesItsOwnMappingAfterAnotherWasFreed)
{
    LayoutRunner runner(Layout::DefaultSettings(), nullptr);
    // The serialized picture of a graph of 1,500 nodes is megabytes.
    constexpr std::size_t kPicture = 8u << 20;
    for (int picture = 0; picture < 3; ++picture) {
        SCOPED_TRACE(picture);
        const std::size_t mappedBefore = mallinfo2().hblkhd;
        char* volatile bytes = static_cast<char*>(std::malloc(kPicture));
        ASSERT_NE(bytes, nullptr);
        bytes[kPicture - 1] = 1;
        const std::size_t mappedWith = mallinfo2().hblkhd;
        std::free(bytes);
        EXPECT_GE(mappedWith, mappedBefore + kPicture)
            << "the block came from the heap, which keeps its pages once it is freed";
        EXPECT_LT(mallinfo2().hblkhd, mappedWith) << "the block's mapping stayed after free";
    }
}

} // namespace
