# Compiler settings shared by every target of ours: link dendrix_options
# PRIVATE so that warnings and sanitizers never leak into consumers' flags.
add_library(dendrix_options INTERFACE)
target_compile_options(dendrix_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor)
if(DENDRIX_SANITIZE)
    target_compile_options(dendrix_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(dendrix_options INTERFACE -fsanitize=address,undefined)
endif()
