// Qt's print preview of the picture's pages, with the choice of how a
// picture larger than the page is printed in its tool bar.
#pragma once

#include "shell/print_pages.h"

#include <functional>

class QPrinter;
class QWidget;

namespace Dendrix
{

// Shows the pages `paint` draws on `printer` until the preview is closed;
// `scaling` follows the choice in its tool bar, and the pages are drawn
// again when it changes. The preview's Print button closes it and answers
// true, so that the caller prints through its own print dialog.
bool RunPrintPreview(QPrinter& printer, QWidget* owner, PrintScaling& scaling,
                     const std::function<void(QPrinter&)>& paint);

} // namespace Dendrix
