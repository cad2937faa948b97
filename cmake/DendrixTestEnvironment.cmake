# The tests' own home below the build folder. Tests that make a Qt
# application would otherwise write the user's files: Qt keeps its file
# dialog's state in $XDG_CONFIG_HOME/QtProject.conf, fontconfig its cache
# below $XDG_CACHE_HOME, the catalogue makes its default backup folder below
# $XDG_DATA_HOME, and the readers the tests run (LibreOffice, Inkscape) keep
# profiles below HOME.
set(DENDRIX_TEST_HOME "${PROJECT_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${DENDRIX_TEST_HOME}")
set(DENDRIX_TEST_ENVIRONMENT
    "HOME=${DENDRIX_TEST_HOME}"
    "XDG_CONFIG_HOME=${DENDRIX_TEST_HOME}/config"
    "XDG_CACHE_HOME=${DENDRIX_TEST_HOME}/cache"
    "XDG_DATA_HOME=${DENDRIX_TEST_HOME}/data"
    "XDG_STATE_HOME=${DENDRIX_TEST_HOME}/state")

# Discovered GoogleTest cases get it from a script CTest runs once they
# exist, since a list does not pass through gtest_discover_tests' PROPERTIES.
configure_file(${CMAKE_CURRENT_LIST_DIR}/test_environment.cmake.in
               ${PROJECT_BINARY_DIR}/test_environment.cmake @ONLY)

# For a tests folder, after its gtest_discover_tests calls.
function(dendrix_test_environment)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
        ${PROJECT_BINARY_DIR}/test_environment.cmake)
endfunction()
