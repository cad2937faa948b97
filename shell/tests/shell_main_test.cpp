// The test program's entry: one QApplication for every test of the window,
// with settings and the default backup folder in a scratch folder of this
// process, so that no test reads or writes the user's own.
#include "shell_test_support.h"

#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv)
{
    (void)DendrixTest::fontsPinned;
    ShellTest::BackupRoot home; // a scratch folder, removed at the end
    const std::filesystem::path config = home.Path() / "config";
    const std::filesystem::path data = home.Path() / "data";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
