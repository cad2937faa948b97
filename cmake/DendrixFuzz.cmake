# dendrix_add_fuzzer(NAME SOURCE LIBS... CORPUS dir [OPTIONS libfuzzer-flags...])
#
# With DENDRIX_LIBFUZZER (clang) the target links libFuzzer and runs as a
# coverage-guided fuzzer.  Otherwise it links a small replay main, and CTest
# replays the seed corpus and every kept regression input through it, so a
# fuzz target always builds and its past crashes stay fixed.  OPTIONS are the
# target's own libFuzzer flags (an input size cap, say), which the fuzzing
# scripts pass on every run.

# The code a target exercises lives in our libraries, not in the target's own
# file: every library of ours gets libFuzzer's coverage instrumentation, or
# the fuzzer would see none of the branches it is meant to explore.
if(DENDRIX_LIBFUZZER)
    target_compile_options(dendrix_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

function(dendrix_add_fuzzer name source)
    cmake_parse_arguments(FZ "" "CORPUS" "LIBS;OPTIONS" ${ARGN})
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE ${FZ_LIBS} dendrix_options)
    if(DENDRIX_LIBFUZZER)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        # Tells scripts/fuzz.sh where the target's seeds and kept crashes live.
        list(JOIN FZ_OPTIONS " " options)
        file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/fuzzers/${name} CONTENT
             "binary=$<TARGET_FILE:${name}>\ncorpus=${FZ_CORPUS}\nregressions=${FZ_CORPUS}/../regressions\noptions=${options}\n")
    else()
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
        if(DENDRIX_TESTS)
            add_test(NAME ${name}_replay
                     COMMAND ${name} ${FZ_CORPUS} ${FZ_CORPUS}/../regressions)
            set_tests_properties(${name}_replay PROPERTIES LABELS fuzz)
        endif()
    endif()
endfunction()
