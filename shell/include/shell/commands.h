// The window's command numbers, as the menus and accelerators use them.
#pragma once

namespace Dendrix
{

enum Command : int {
    ID_FILE_NEW = 57600,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_EXPORT = 57604,
    ID_FILE_PAGE_SETUP = 57605,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_FIND = 57636,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_REPEAT = 57640, // F3: the next match
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_HELP_INDEX = 57666,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TREEPANE = 32774,
    // Escape: stops the selected graph's layout, else closes the find bar
    // (no menu item).
    ID_LAYOUT_CANCEL = 32775,
    ID_VIEW_ZOOM_IN = 32776,
    ID_VIEW_ZOOM_OUT = 32777,
    ID_VIEW_ACTUAL_SIZE = 32778,
    ID_VIEW_FIT_TO_WINDOW = 32779,
    // Shift+F3: the previous match (no menu item).
    ID_EDIT_FIND_PREVIOUS = 32780,
    // File > Open File... and File > Close File: DOT files opened on their
    // own, under "Files" in the tree.
    ID_FILE_OPEN_FILE = 32781,
    ID_FILE_CLOSE_FILE = 32782,
};

} // namespace Dendrix
