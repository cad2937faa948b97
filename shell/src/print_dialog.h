// The print dialog of a one-page document.
#pragma once

class QPrintDialog;

namespace Dendrix
{

// Sets up `dialog` so that it offers no choice of pages: no range, no
// current page, no selection, no odd or even pages. The job prints its one
// page whatever the dialog would say.
void OfferNoPageChoice(QPrintDialog& dialog);

} // namespace Dendrix
