#include "catalogue/device_directory.h"
#include "catalogue/file_bytes.h"

#include <gtest/gtest.h>

TEST(FileBytes, MissingFileNamesThePath)
{
    try {
        Dendrix::FileBytes bytes("/nonexistent/dendrix/Info.plist");
        FAIL() << "no exception";
    } catch (const Dendrix::FileException& e) {
        EXPECT_STREQ(e.what(), "cannot open /nonexistent/dendrix/Info.plist");
    }
}
