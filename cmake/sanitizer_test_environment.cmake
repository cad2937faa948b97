# Run by CTest once the discovered tests of a folder exist: gives the engine,
# plugin and layout worker tests, which drive Graphviz and Qt, the LeakSanitizer
# suppressions for what those libraries keep until exit. The suppressions
# name frames inside the libraries, so stacks are taken in full. Without a
# sanitizer the variable is ignored.
set(dendrix_lsan_options
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0:fast_unwind_on_malloc=0")
foreach(dendrix_test_list IN ITEMS engine_tests_TESTS gdiplus_plugin_tests_TESTS
                                   gdiplus_plugin_reader_tests layout_worker_tests_TESTS)
    if(${dendrix_test_list})
        set_tests_properties(${${dendrix_test_list}} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${dendrix_lsan_options}")
    endif()
endforeach()
