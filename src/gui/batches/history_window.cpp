/*
 * Lists the recorded changes of one batch in a table, optionally narrowed to one kind of event.
 * The constructor builds the filter, the counter and the table, then calls reload, which runs
 * again on each change of the filter. reload queries the events anew and refills the rows, with
 * describe turning the field changes of an event into its Details text. The window does not
 * refresh by itself when the batch changes.
 */
#include "gui/batches/history_window.h"

#include "core/batches/entry_history.h"
#include "core/console.h"
#include "core/db.h"
#include "gui/column_fit.h"
#include "gui/qt_text.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

namespace zorvik::gui {
namespace {

using history::EventKind;

// Gives the caption for a stored field name, such as "Print" for "print_opt", or null for an
// unknown one; describe then shows the stored name itself.
const char* field_label(const std::string& field)
{
    static const std::pair<const char*, const char*> labels[] = {
        {"article", "Article"}, {"card", "Card"},
        {"color", "Color"},     {"size", "Size"},
        {"qty", "Qty"},         {"component", "Component"},
        {"print_opt", "Print"}, {"date", "Date"},
        {"status", "Status"},   {"department", "Department"},
        {"ref", "Ref"},
    };
    for (const auto& [f, l] : labels)
        if (field == f)
            return l;
    return nullptr;
}

// "Qty: 10 → 55; Status: New → Paused"; a creation lists the values it was saved with.
QString describe(const history::Event& e)
{
    // The other batch of a transfer comes first: a transfer out to batch 41 that took qty from 100
    // to 60 reads "to batch 41; Qty: 100 → 60".
    QStringList parts;
    if (e.kind == EventKind::TransferOut && e.other)
        parts << QStringLiteral("to batch %1").arg(*e.other);
    if (e.kind == EventKind::TransferIn && e.other)
        parts << QStringLiteral("from batch %1").arg(*e.other);
    for (const auto& ch : e.changes) {
        // A status change stamps the date with its time: the When column shows it.
        if (e.kind == EventKind::Status && ch.field == "date")
            continue;
        const char* label = field_label(ch.field);
        const QString name = label ? QString::fromLatin1(label) : qs(ch.field);
        // A creation shows only the after side. For a Settled event, after is the value that
        // stayed and before the one that gave way: after 24 and before 30 reads "Qty: kept '24',
        // not '30'".
        if (e.kind == EventKind::Created)
            parts << name + QStringLiteral(": ") + qs(ch.after);
        else if (e.kind == EventKind::Settled)
            parts << name + QStringLiteral(": kept '") + qs(ch.after) + QStringLiteral("', not '") + qs(ch.before) +
                         QStringLiteral("'");
        else
            parts << name + QStringLiteral(": ") + qs(ch.before) + QStringLiteral(" \u2192 ") + qs(ch.after);
    }
    // Without any parts this is an empty string, and the Details cell stays blank.
    return parts.join(QStringLiteral("; "));
}

// The item has no owner until setItem hands it to the table. The tooltip repeats the text for
// columns too narrow to show it whole.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    item->setToolTip(text);
    return item;
}

} // namespace

HistoryWindow::HistoryWindow(QWidget* parent, const Services& services, int64_t entry_id)
    : ChildWindow(parent, services,
                  {QStringLiteral("batchHistoryWindow"), QStringLiteral("Batch History"), QSize(900, 460), {}}),
      m_entry_id(entry_id)
{
    auto* lay = new QVBoxLayout(this);
    auto* heading = new QLabel(QStringLiteral("History of batch %1").arg(entry_id), this);
    heading->setObjectName(QStringLiteral("historyHeading"));
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSize(12);
    heading->setFont(f);
    lay->addWidget(heading);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Show:"), this));
    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("historyKindFilter"));
    // Empty item data stands for no filter; reload tests for it.
    m_filter->addItem(QStringLiteral("All changes"), QString());
    // The enum value itself, as a Latin-1 character, is stored as the item's data and turned back
    // by kind_of_code in reload. The kinds' values must therefore remain single characters.
    for (EventKind k : history::kEventKinds)
        m_filter->addItem(QString::fromLatin1(history::kind_label(k)),
                          QString(QChar::fromLatin1(static_cast<char>(k))));
    row->addWidget(m_filter);
    row->addStretch(1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("historyCount"));
    row->addWidget(m_count);
    lay->addLayout(row);

    m_table = new QTableWidget(0, 5, this);
    m_table->setObjectName(QStringLiteral("historyTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("When"), QStringLiteral("Change"), QStringLiteral("By"),
                                        QStringLiteral("Workstation"), QStringLiteral("Details")});
    m_table->verticalHeader()->setVisible(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setStretchLastSection(true);
    lay->addWidget(m_table, 1);

    // Connected only after the items are in: the first addItem moves the current index from -1 to
    // 0 and would run reload while m_table and m_count are still null.
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    reload();
    // Details gets no width of its own, as the last section stretches over what is left.
    m_table->setColumnWidth(0, 150);
    m_table->setColumnWidth(1, 120);
    m_table->setColumnWidth(2, 110);
    m_table->setColumnWidth(3, 100);
}

void HistoryWindow::reload()
{
    // Left empty, the kind asks for events of every kind.
    std::optional<EventKind> kind;
    const QString code = m_filter->currentData().toString();
    if (!code.isEmpty())
        kind = history::kind_of_code(utf8(code));
    std::vector<history::Event> events;
    // reload runs from a Qt signal, and an exception must not leave a slot through Qt's event
    // loop.
    try {
        events = history::entry_events(m_entry_id, kind);
    } catch (const db::DbError& e) {
        console_line(std::string("[History] DB error: ") + e.what());
    }
    // The rows must exist before setItem is called for them. Items from an earlier load are
    // deleted by the table when they are replaced or their row is cut off.
    m_table->setRowCount(static_cast<int>(events.size()));
    for (int r = 0; r < static_cast<int>(events.size()); ++r) {
        const auto& e = events[static_cast<size_t>(r)];
        m_table->setItem(r, 0, cell(qs(e.at)));
        m_table->setItem(r, 1, cell(QString::fromLatin1(history::kind_label(e.kind))));
        m_table->setItem(r, 2, cell(qs(e.who)));
        m_table->setItem(r, 3, cell(qs(e.workstation)));
        m_table->setItem(r, 4, cell(describe(e)));
    }
    // Counts the events that passed the filter, not their fields: one edit that touched three
    // fields is one change.
    m_count->setText(events.empty() ? QStringLiteral("No recorded changes.")
                                    : QStringLiteral("%1 change(s)").arg(events.size()));
}

QWidget* show_history_window(QWidget* parent, const Services& services, int64_t entry_id)
{
    auto* w = new HistoryWindow(parent, services, entry_id);
    w->show();
    return w;
}

} // namespace zorvik::gui
