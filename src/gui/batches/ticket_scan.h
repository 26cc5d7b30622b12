#pragma once
// A batch ticket's code typed into the main window's search box, as a
// barcode scanner types it (the code, then Enter): the batch is found and
// selected in the list instead of searched for.
class QLineEdit;

namespace zorvik::gui {

class MainWindow;

// When the field's text ends in a ticket's code: takes the code out of the
// field (what was typed before it stays), selects the batch in the window's
// list (reading the list again without filters when the batch is not in
// it) or says why it cannot, and answers true. Otherwise leaves everything
// alone and answers false.
bool take_scanned_ticket(MainWindow& window, QLineEdit& field);

} // namespace zorvik::gui
