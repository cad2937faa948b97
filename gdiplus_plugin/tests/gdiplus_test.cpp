#include "gdiplus_plugin/gdiplus.h"
#include "pinned_fonts.h"
#include <gtest/gtest.h>
TEST(Gdiplus, Starts) { EXPECT_EQ(Gdiplus::EnsureGdiplus(), Gdiplus::Status::Ok); }
