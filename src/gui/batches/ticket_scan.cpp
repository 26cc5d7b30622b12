/*
 * Turns a ticket code at the end of the search field into a selected row of the main table. The
 * code is parsed and cut from the field, matched against the recorded batches, then looked up in
 * the list, which is reloaded once if the row is not there. After a code was recognised the answer
 * is true even when only a message was shown.
 */
#include "gui/batches/ticket_scan.h"

#include "core/batches/ticket.h"
#include "gui/batches/batch_texts.h"
#include "gui/batches/entry_list_model.h"
#include "gui/main_window.h"
#include "gui/qt_text.h"
#include "gui/ui_seam.h"

#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

namespace zorvik::gui {
namespace {

// A row from the model is just a candidate: with 4 rows, an answer of 4 lies past the end and
// gives -1 before id_at() is asked. Only a negative answer leads to the scan.
int row_of(const EntryListModel& model, int64_t id)
{
    const int n = model.rowCount();
    // A list of ids is in id order: where the id would be placed is where it is, if listed.
    if (const int at = model.row_of(id); at >= 0)
        return at < n && model.id_at(at) == id ? at : -1;
    for (int r = 0; r < n; ++r)
        if (model.id_at(r) == id)
            return r;
    return -1;
}

} // namespace

bool take_scanned_ticket(MainWindow& window, QLineEdit& field)
{
    const std::string text = utf8(field.text());
    const auto code = parse_ticket_code(text);
    if (!code)
        return false;
    // The start counts UTF-8 bytes, so the cut is made on the std::string: after "é " it is 3,
    // where the QString has 2 units.
    field.setText(qs(text.substr(0, code->start)));

    Ui& ui = window.services().ui;
    const QString title = texts::find_batch_title();
    const TicketMatch match = match_ticket(*code);
    switch (match.kind) {
    case TicketMatch::Kind::Found:
        break;
    case TicketMatch::Kind::Missing:
        ui.error(&window, title, texts::scanned_batch_gone(code->id));
        return true;
    case TicketMatch::Kind::OtherRef:
        ui.error(&window, title, texts::scanned_batch_other_ref(code->id, qs(code->ref), qs(match.ref)));
        return true;
    case TicketMatch::Kind::DbError:
        ui.error(&window, title, texts::scanned_batch_not_read(qs(match.error)));
        return true;
    }

    int row = row_of(*window.model(), code->id);
    if (row < 0) {
        // Filtered out by a search or a department choice, or added since the last refresh.
        window.update_dashboard();
        row = row_of(*window.model(), code->id);
    }
    if (row < 0) {
        ui.information(&window, title, texts::scanned_batch_not_listed(code->id));
        return true;
    }
    QTableView* table = window.table();
    const QModelIndex at = window.model()->index(row, 0);
    // The index goes in unmapped, so the table must show window.model() directly, with no proxy
    // between.
    table->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->scrollTo(at, QAbstractItemView::PositionAtCenter);
    return true;
}

} // namespace zorvik::gui
