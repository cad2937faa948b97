# Run by CTest once the discovered tests exist: the tests that convert files
# with LibreOffice and Inkscape carry the labels "gdiplus_plugin" and "readers".
if(gdiplus_plugin_reader_tests)
    set_tests_properties(${gdiplus_plugin_reader_tests} PROPERTIES LABELS "gdiplus_plugin;readers")
endif()
