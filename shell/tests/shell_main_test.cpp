// The test program's entry: one QApplication for every test of the window.
#include "shell_test_support.h"

int main(int argc, char** argv)
{
    (void)DendrixTest::fontsPinned;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
