// Entry point of the Dendrix window program.
//
// The window is not built yet: until it is, the program says so and exits
// with a failure status rather than pretending to have run.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Dendrix %s: the application window is not available in this build yet.\n",
                 DENDRIX_VERSION);
    return 1;
}
