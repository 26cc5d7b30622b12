/*
 * Builds the logged-in user's main window and keeps its list, counters and notification bars in
 * step with the store. A whole read fills all three and leaves a tally behind; a search or
 * department choice then reads just the list and shows the kept tally again. Change notices and
 * finished actions patch single rows through the same tally. Each whole or list read raises
 * m_refresh_generation, and a delayed retry gives up when that number has moved on. Logout stops
 * the clock, closes the child windows and brings the login window back before this one goes.
 */
#include "gui/main_window.h"

#include "core/datetime.h"
#include "core/db.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/store.h"
#include "core/users/users.h"
#include "gui/about_window.h"
#include "gui/batches/entry_list_model.h"
#include "gui/batches/ticket_scan.h"
#include "gui/child_window.h"
#include "gui/database_notice.h"
#include "gui/flow_layout.h"
#include "gui/login_window.h"
#include "gui/main_actions.h"
#include "gui/qt_text.h"
#include "gui/ui_seam.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <filesystem>

namespace zorvik::gui {

namespace {

// "In Progress" becomes "In_Progress", so its counter label is named "counter_In_Progress".
// MainWindow::counter() makes the same replacement and must stay in step.
QString status_key(const char* status)
{
    return QString::fromLatin1(status).replace(QLatin1Char(' '), QLatin1Char('_'));
}

// A bar shows at most this many lines; the rest of its text is in the tooltip.
constexpr int kMaxBarLines = 3;

// The text of a notification bar, wrapped at its width (anywhere when a
// single article is longer than a line), so that it never runs under the
// bar's "X" or off the window. The label keeps the whole text.
class BarText : public QLabel {
public:
    // Plain text keeps an article name with markup characters from being read as rich text. The
    // Ignored width policy stops a long text from widening the window, and the height-for-width
    // flag makes the layout ask how tall the wrapped text is.
    explicit BarText(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Counts the lines the text takes inside the margins. With a line spacing of 20 and no
    // margins, two lines give 40; an empty text still gives 20, since at least one line is
    // counted.
    int heightForWidth(int w) const override
    {
        const QMargins m = contentsMargins();
        const int lines = static_cast<int>(lines_for(w - m.left() - m.right()).size());
        return std::max(1, lines) * fontMetrics().lineSpacing() + m.top() + m.bottom();
    }
    // The width of twenty average characters is nominal, because the Ignored policy lets the
    // layout set any width.
    QSize sizeHint() const override { return {fontMetrics().averageCharWidth() * 20, heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {1, fontMetrics().lineSpacing()}; }

protected:
    // Draws the lines itself instead of leaving it to QLabel. It takes them from lines_for(), as
    // heightForWidth() does, so the height asked for and the lines drawn agree.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QRect r = contentsRect();
        int y = r.top();
        for (const QString& line : lines_for(r.width())) {
            p.drawText(QRect(r.left(), y, r.width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                       line);
            y += fontMetrics().lineSpacing();
        }
    }

private:
    // The lines shown at width `w`: wrapped, at most kMaxBarLines, the last
    // ending in "…" when text is left over.
    QStringList lines_for(int w) const
    {
        QStringList out;
        const QString t = text();
        if (t.isEmpty() || w <= 0)
            return out;
        QTextLayout layout(t, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        int last_start = 0;
        bool more = false;
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // The width must be set before textLength() is read, since it decides where the line
            // breaks.
            line.setLineWidth(w);
            // With a limit of 3, a size of 2 means this is the last line allowed. In a text of 100
            // characters, a third line that starts at 60 and holds 28 ends at 88, so `more` is
            // true.
            if (out.size() == kMaxBarLines - 1) {
                last_start = line.textStart();
                more = line.textStart() + line.textLength() < t.size();
                out << t.mid(line.textStart(), line.textLength());
                break;
            }
            out << t.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        // The last line is cut from all the remaining text, not from its own piece: that piece
        // already fits the width and would get no "…".
        if (more)
            out.back() = fontMetrics().elidedText(t.mid(last_start), Qt::ElideRight, w);
        return out;
    }
};

// The bars lie over the top rows of the list, below its headings: showing
// one never moves the rows under the pointer. The band is only as tall as
// the bars shown and is hidden with the last of them.
class BarBand : public QWidget {
public:
    // The band is a child of the list, not of its viewport, so scrolling the rows does not carry
    // it along. The filter on the viewport tells it when the row area moves or changes size.
    explicit BarBand(QAbstractScrollArea* list) : QWidget(list), m_list(list)
    {
        setObjectName(QStringLiteral("notificationBars"));
        auto* v = new QVBoxLayout(this);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(0);
        list->viewport()->installEventFilter(this);
        hide();
    }
    // Adding a bar to the layout also makes the band its parent. The order of the calls is the
    // order of the bars from top to bottom.
    void add(QFrame* bar)
    {
        layout()->addWidget(bar);
        m_bars.push_back(bar);
    }
    void place()
    {
        // Setting the geometry or showing the band can lead back here through its own events; the
        // flag makes such a nested call return at once.
        if (m_placing)
            return;
        m_placing = true;
        bool any = false;
        // Asks isHidden(), not isVisible(): while the band is hidden none of its bars is visible,
        // but a bar that was told to show no longer counts as hidden.
        for (QFrame* b : m_bars)
            any = any || !b->isHidden();
        if (!any) {
            hide();
        } else {
            // The viewport's geometry is in the list's coordinates, which are also the band's, so
            // the headings above it stay uncovered.
            const QRect rows = m_list->viewport()->geometry();
            const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(rows.width())
                                                        : layout()->totalSizeHint().height();
            // The height is capped at that of the row area: bars that need 150 over 100 of rows
            // get 100.
            setGeometry(rows.left(), rows.top(), rows.width(), std::min(h, rows.height()));
            show();
            // Keeps the band above the viewport, which is its sibling inside the list.
            raise();
        }
        m_placing = false;
    }

protected:
    // Only listens: the base class's answer goes back, so the viewport still handles the event
    // itself.
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Resize || e->type() == QEvent::Move)
            place();
        return QWidget::eventFilter(watched, e);
    }
    bool event(QEvent* e) override
    {
        // The base class goes first, then the band is placed anew. A layout request comes when a
        // bar is shown, hidden or changes its text, so a bar closed by its "X" shrinks the band
        // without a call from MainWindow.
        const bool done = QWidget::event(e);
        if (e->type() == QEvent::LayoutRequest)
            place();
        return done;
    }

private:
    QAbstractScrollArea* m_list;
    std::vector<QFrame*> m_bars;
    bool m_placing = false;
};

} // namespace

// `login` may be null. When given, it is the parent and so also deletes this window, while
// Qt::Window keeps this a window of its own. The build steps add to m_layout from top to bottom,
// so their order is the order on the screen.
MainWindow::MainWindow(const Services& services, const QString& username, const QString& role, LoginWindow* login,
                       MainWindowOptions options)
    : QWidget(login, Qt::Window), m_services(services), m_login(login), m_options(std::move(options))
{
    // A child of the login window, which stays hidden meanwhile.
    if (login)
        login->hide();
    // Closing deletes the window, so callbacks that may outlive it hold a QPointer or use the
    // window as their connection's context.
    setAttribute(Qt::WA_DeleteOnClose);
    apply_window_look(this, {QStringLiteral("mainWindow"), QStringLiteral("Dashboard - Zorvik Production Management"),
                             QSize(1270, 980), QStringLiteral("#e0f7fa")});
    const QPixmap logo = load_logo(130, 40);

    // Gates are decided once, here.
    m_gates = decide_window_gates(utf8(username), utf8(role));
    // Must be set before the build steps: they take the user, the role, the logo and the checks
    // for the buttons from it.
    m_session = make_session_info(username, role, m_gates, logo);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(8, 6, 8, 6);
    m_layout->setSpacing(6);

    // From the top: who is logged in, the bars, the counters, the search and the list.
    build_user_panel();
    // Comes before build_list(), which hands the finished bars to the band over the table.
    build_bars();
    build_dashboard_area();
    build_search_area();
    build_list();
    // The first read writes to the counters, the action label, the model, the bars and the band,
    // so all the steps above must have run.
    update_dashboard();
    // Below the list: the action buttons, the batch form, management and logout.
    build_buttons_row();
    build_form();
    build_management_row();
    build_logout_row();

    // The list follows the store's changed rows instead of being read again.
    if (m_services.store.changes)
        connect(m_services.store.changes.get(), &ChangeFeed::changed, this, &MainWindow::follow_changes);

    // The timer is only prepared here; start_clock() starts it once the window is shown.
    m_clock_timer = new QTimer(this);
    m_clock_timer->setObjectName(QStringLiteral("clockTimer"));
    m_clock_timer->setInterval(1000);
    connect(m_clock_timer, &QTimer::timeout, this, &MainWindow::update_clock);
}

void MainWindow::build_user_panel()
{
    auto* panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("userPanel"));
    panel->setAutoFillBackground(true);
    panel->setStyleSheet(QStringLiteral("QFrame#userPanel { background-color: #f5f5f5; }"));
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(8, 4, 8, 4);

    // With no record for the user, the name and role given at login are shown and the other two
    // stay empty. These texts are for display; the gates were decided from the role passed to the
    // constructor.
    const auto info = get_user_info(utf8(m_session.username));
    const QString name = info ? qs(info->username) : m_session.username;
    const QString fullname = info ? qs(info->fullname) : QString();
    const QString mobile = info ? qs(info->mobile) : QString();
    const QString role = info ? qs(info->role) : m_session.role;

    // A long text ends in "…" instead of widening the window; the full name
    // gives way first, the other labels keep up to 30 characters whole.
    auto add_label = [&](const QString& text, const char* obj, bool bold = false, int keep_chars = 30) {
        auto* l = new ElidedLabel(text, panel, keep_chars);
        l->setObjectName(QLatin1String(obj));
        if (bold) {
            QFont f = l->font();
            f.setBold(true);
            l->setFont(f);
        }
        row->addWidget(l);
        return l;
    };
    add_label(QStringLiteral("User: ") + name, "userLabel", true);
    add_label(QStringLiteral("Full Name: ") + fullname, "fullnameLabel", false, 12);
    add_label(QStringLiteral("Mobile: ") + mobile, "mobileLabel");
    add_label(QStringLiteral("Role: ") + role, "roleLabel");
    // Shows "Idle" until a refresh brings a current action. The notice of a busy database goes
    // here too.
    m_action = add_label(QStringLiteral("Idle"), "actionLabel", false, 40); // "{status} @ {date}" whole
    QFont italic = m_action->font();
    italic.setItalic(true);
    m_action->setFont(italic);
    row->addStretch(1);

    // The missing-key warning is found while the panel is built and shown
    // once the window is on the screen, so that it stands over it.
    std::error_code ec;
    const std::filesystem::path key = firebase_key_path();
    // The error_code form does not throw on a file system error. It answers false, so a path that
    // cannot be checked gives the same warning as a missing file.
    if (!std::filesystem::exists(key, ec)) {
        std::filesystem::path full = std::filesystem::absolute(key, ec);
        if (ec)
            full = key;
        const QString text = QStringLiteral("Firebase credentials file not found:\n") + qs(path_text(full)) +
                             QStringLiteral("\n\nFirestore sync will be disabled.");
        // With `this` as context the call is dropped if the window is deleted first.
        QTimer::singleShot(0, this,
                           [this, text] { ui().warning(this, QStringLiteral("Firebase credentials missing"), text); });
    }

    // Holds the starting text until start_clock() writes the first time over it.
    m_clock = add_label(qs(today_text()), "clockLabel");
    auto* logout = make_button(panel, QStringLiteral("Logout"), QStringLiteral("logoutButton"), "#c62828");
    connect(logout, &QPushButton::clicked, this, &MainWindow::do_logout);
    row->addWidget(logout);
    auto* about = make_button(panel, QStringLiteral("About"), QStringLiteral("aboutButton"), "#546e7a");
    connect(about, &QPushButton::clicked, this, [this] { show_about(); });
    row->addWidget(about);
    m_layout->addWidget(panel);
}

void MainWindow::build_bars()
{
    struct BarLook {
        const char* name;
        const char* bg;
        const char* fg;
    };
    // The order must match the Bar values and the three bar texts of a refresh, since one index is
    // used for all of them.
    static constexpr BarLook kLooks[] = {
        {"barPending", "#b71c1c", "white"},
        {"barProgress", "#2e7d32", "white"},
        {"barPaused", "#fbc02d", "black"},
    };
    // The bars go into their band over the list when the list is built.
    for (int i = 0; i < 3; ++i) {
        const BarLook& s = kLooks[i];
        auto* bar = new QFrame(this);
        bar->setObjectName(QLatin1String(s.name));
        bar->setAutoFillBackground(true);
        // The rule names the bar's own object, so the background does not spread to the label and
        // button inside it.
        bar->setStyleSheet(
            QStringLiteral("QFrame#%1 { background-color: %2; }").arg(QLatin1String(s.name), QLatin1String(s.bg)));
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 2, 2, 2);
        auto* label = new BarText(bar);
        label->setObjectName(QLatin1String(s.name) + QStringLiteral("Label"));
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(s.fg)));
        // BarText draws with the palette's colour, so it is set here besides the style sheet.
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, QColor(QLatin1String(s.fg)));
        label->setPalette(pal);
        QFont f = label->font();
        f.setPointSize(13);
        f.setBold(true);
        label->setFont(f);
        row->addWidget(label, 1);
        auto* x = new QPushButton(QStringLiteral("X"), bar);
        x->setObjectName(QLatin1String(s.name) + QStringLiteral("Close"));
        QFont xf = x->font();
        xf.setPointSize(11);
        xf.setBold(true);
        x->setFont(xf);
        x->setFlat(true);
        x->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border: none; "
                                        "padding: 0px 6px; }")
                             .arg(QLatin1String(s.bg)));
        // Hides just this bar; the band follows through its layout request.
        connect(x, &QPushButton::clicked, bar, &QWidget::hide);
        row->addWidget(x, 0, Qt::AlignRight | Qt::AlignTop);
        // An explicit hide marks the bar as hidden, which BarBand::place() relies on. It appears
        // first when show_notification() shows it.
        bar->hide();
        m_bars[i] = bar;
        m_bar_labels[i] = label;
    }
}

void MainWindow::build_dashboard_area()
{
    auto* box = new QGroupBox(QStringLiteral("Dashboard"), this);
    box->setObjectName(QStringLiteral("dashboardArea"));
    auto* outer = new QHBoxLayout(box);
    if (!m_session.logo.isNull()) {
        auto* logo = new QLabel(box);
        logo->setObjectName(QStringLiteral("dashboardLogo"));
        logo->setPixmap(m_session.logo);
        outer->addWidget(logo, 0, Qt::AlignLeft | Qt::AlignTop);
    }
    auto* rows = new QVBoxLayout();
    auto* first = new QHBoxLayout();
    QFont bold = box->font();
    bold.setBold(true);
    for (size_t i = 0; i < STATUSES.size(); ++i) {
        auto* l = new QLabel(QString::fromLatin1(STATUSES[i]) + QLatin1Char(':'), box);
        l->setFont(bold);
        first->addWidget(l);
        auto* n = new QLabel(QStringLiteral("0"), box);
        // This name is the link to the lookup below and to counter(), which find the label by it.
        n->setObjectName(QStringLiteral("counter_") + status_key(STATUSES[i]));
        n->setMinimumWidth(40);
        first->addWidget(n);
    }
    first->addStretch(1);
    rows->addLayout(first);
    auto* second = new QHBoxLayout();
    auto* tl = new QLabel(QStringLiteral("Total Batches:"), box);
    tl->setFont(bold);
    second->addWidget(tl);
    m_total = new QLabel(QStringLiteral("0"), box);
    m_total->setObjectName(QStringLiteral("counter_Total"));
    second->addWidget(m_total);
    second->addStretch(1);
    rows->addLayout(second);
    auto* third = new QHBoxLayout();
    // The full range 0 to INT_MAX takes every slot of this row that its gate allows.
    add_action_buttons(ActionRow::Dashboard, third, 0, INT_MAX);
    third->addStretch(1);
    rows->addLayout(third);
    outer->addLayout(rows, 1);
    // m_counts follows the order of STATUSES, and the counts of a refresh are written to it by the
    // same index.
    for (size_t i = 0; i < STATUSES.size(); ++i)
        m_counts[i] = box->findChild<QLabel*>(QStringLiteral("counter_") + status_key(STATUSES[i]));
    m_layout->addWidget(box);
}

void MainWindow::build_search_area()
{
    auto* box = new QGroupBox(QStringLiteral("Search Entries"), this);
    box->setObjectName(QStringLiteral("searchArea"));
    auto* grid = new QGridLayout(box);
    int col = 0;
    // Each field takes two columns, its label and the widget, and moves `col` on by two.
    auto add_field = [&](const QString& label, QWidget* field) {
        grid->addWidget(new QLabel(label, box), 0, col++);
        grid->addWidget(field, 0, col++);
    };
    m_search_article = new QLineEdit(box);
    m_search_article->setObjectName(QStringLiteral("searchArticle"));
    add_field(QStringLiteral("Article:"), m_search_article);
    // A scanner types a ticket's code here, then Enter.
    connect(m_search_article, &QLineEdit::returnPressed, this,
            [this] { take_scanned_ticket(*this, *m_search_article); });
    m_search_card = new QLineEdit(box);
    m_search_card->setObjectName(QStringLiteral("searchCard"));
    add_field(QStringLiteral("Card:"), m_search_card);
    m_search_print = new QComboBox(box);
    m_search_print->setObjectName(QStringLiteral("searchPrint"));
    // search_entries() passes the chosen text, not its index, so renaming an entry changes what
    // search_filters() is given.
    m_search_print->addItems({QStringLiteral("All"), QStringLiteral("Yes"), QStringLiteral("No")});
    m_search_print->setCurrentIndex(0);
    add_field(QStringLiteral("Print:"), m_search_print);
    m_search_start = new QLineEdit(box);
    m_search_start->setObjectName(QStringLiteral("searchDateStart"));
    add_field(QStringLiteral("Date Start (YYYY-MM-DD):"), m_search_start);
    m_search_end = new QLineEdit(box);
    m_search_end->setObjectName(QStringLiteral("searchDateEnd"));
    add_field(QStringLiteral("Date End (YYYY-MM-DD):"), m_search_end);
    auto* search = make_button(box, QStringLiteral("Search"), QStringLiteral("searchButton"), "#1976d2");
    connect(search, &QPushButton::clicked, this, &MainWindow::search_entries);
    // Five fields leave `col` at 10, so the button spans all ten columns of the second line.
    grid->addWidget(search, 1, 0, 1, col);
    m_layout->addWidget(box);
}

void MainWindow::build_list()
{
    auto* box = new QGroupBox(QStringLiteral("Production Entries"), this);
    box->setObjectName(QStringLiteral("entriesArea"));
    auto* v = new QVBoxLayout(box);
    // The model and configure_entry_view() take the same gate; a change to one needs the same
    // change to the other.
    m_model = new EntryListModel(m_gates.all_departments, this);
    m_table = new QTableView(box);
    m_table->setObjectName(QStringLiteral("entryTable"));
    m_table->setModel(m_model);
    configure_entry_view(m_table, m_gates.all_departments);
    v->addWidget(m_table);
    // The stretch of 1 gives the list the window's spare height.
    m_layout->addWidget(box, 1);

    // The band takes over the bars made by build_bars(), in their index order from top to bottom.
    auto* band = new BarBand(m_table);
    for (QFrame* bar : m_bars)
        band->add(bar);
    m_band = band;
}

void MainWindow::build_buttons_row()
{
    // Fourteen controls are wider than the window: the row wraps instead of widening it.
    auto* holder = new QWidget(this);
    holder->setObjectName(QStringLiteral("buttonsRow"));
    auto* row = new FlowLayout(holder);
    // The upper bound is left out, so this places slots 0 to 29, in front of the department menu.
    add_action_buttons(ActionRow::Buttons, row, 0, SlotDepartmentFilter);
    if (m_gates.all_departments) {
        m_dept_filter = make_menu(this, QStringLiteral("departmentFilter"));
        m_dept_filter->addItem(QStringLiteral("All"));
        for (const auto& d : get_departments())
            m_dept_filter->addItem(qs(d));
        m_dept_filter->setCurrentIndex(0);
        // textActivated comes only from a user's choice, so filling the menu in code starts no
        // read.
        connect(m_dept_filter, &QComboBox::textActivated, this, &MainWindow::on_dept_change);
        row->addWidget(m_dept_filter);
    }
    // Starts at 31, which puts the machine buttons at 40 and 50 after the menu. Slot 30 falls in
    // neither range and must stay free of feature buttons in this row.
    add_action_buttons(ActionRow::Buttons, row, SlotDepartmentFilter + 1, INT_MAX);
    m_layout->addWidget(holder);
}

void MainWindow::build_form()
{
    // The form may call back after the window is gone; the QPointer is then null and the call does
    // nothing.
    QPointer<MainWindow> self(this);
    // The saved batch arrives through the feed; without one the list is read again.
    Refresh after_save;
    if (!m_services.store.changes)
        after_save = [self] {
            if (self)
                self->update_dashboard();
        };
    QWidget* form = create_batch_form(this, m_services, m_session, std::move(after_save));
    // The form may be null, and then nothing is added. A name the form gave itself is kept.
    if (form) {
        if (form->objectName().isEmpty())
            form->setObjectName(QStringLiteral("batchForm"));
        m_layout->addWidget(form);
    }
}

void MainWindow::build_management_row()
{
    auto* row = new QHBoxLayout();
    // With no button allowed for this user the layout is dropped before it joins m_layout, so no
    // empty row takes up spacing.
    if (add_action_buttons(ActionRow::Management, row, 0, INT_MAX) == 0) {
        delete row;
        return;
    }
    row->addStretch(1);
    m_layout->addLayout(row);
}

// Adds the buttons of row `which` whose slot is at least `from_slot` and below `to_slot`, and
// returns how many were added. The table is loaded and sorted on the first call and shared by the
// later ones.
int MainWindow::add_action_buttons(ActionRow which, QLayout* row, int from_slot, int to_slot)
{
    if (!m_actions_loaded) {
        m_actions = main_actions();
        // The sort is stable, so rows with equal slots keep the order in which their features were
        // joined.
        std::stable_sort(m_actions.begin(), m_actions.end(),
                         [](const MainAction& a, const MainAction& b) { return a.slot < b.slot; });
        m_actions_loaded = true;
    }
    int added = 0;
    for (const MainAction& a : m_actions) {
        if (a.row != which || a.slot < from_slot || a.slot >= to_slot)
            continue;
        // A row without a check is shown to everyone; otherwise its check decides once, while the
        // window is built.
        if (a.shown && !a.shown(m_gates, m_session))
            continue;
        auto* b = make_button(this, a.text, a.object_name, a.colour);
        // The button keeps its own copy of the function, independent of m_actions.
        auto run = a.run;
        // The context is made at the press, not when the button is built, so the action gets the
        // rows selected at that moment. A row without a function leaves a button that does
        // nothing.
        connect(b, &QPushButton::clicked, this, [this, run] {
            if (run)
                run(action_context());
        });
        row->addWidget(b);
        ++added;
    }
    return added;
}

// The pointers lead into this window and hold only while it lives. The refresh function instead
// carries the ids by value and a QPointer, so it may be called after the window has closed.
ActionContext MainWindow::action_context()
{
    QPointer<MainWindow> self(this);
    ActionContext c;
    c.services = &m_services;
    c.window = this;
    c.session = &m_session;
    c.gates = &m_gates;
    c.selected = selected_rows();
    // The changed rows arrive through the feed; the selected ones are read
    // again as well, so that a batch found gone by the action leaves the list.
    std::vector<int64_t> ids;
    for (const SelectedRow& r : c.selected)
        ids.push_back(r.id);
    const bool feed = static_cast<bool>(m_services.store.changes);
    // With batches 7 and 9 selected, the feed case follows those two as a local change, which
    // shows the bars again. With nothing selected follow_rows() returns at once, and the feed
    // alone brings the changes.
    c.refresh = [self, ids, feed] {
        if (!self)
            return;
        if (feed)
            self->follow_rows(ids, true);
        else
            self->update_dashboard();
    };
    return c;
}

void MainWindow::build_logout_row()
{
    auto* row = new QHBoxLayout();
    // Has its own object name, so that button() can tell it from the one in the user panel.
    auto* logout = make_button(this, QStringLiteral("Logout"), QStringLiteral("logoutButton2"), "#c62828");
    connect(logout, &QPushButton::clicked, this, &MainWindow::do_logout);
    row->addStretch(1);
    row->addWidget(logout);
    m_layout->addLayout(row);
}

void MainWindow::update_clock() { m_clock->setText(qs(format_datetime12(local_now()))); }

// Writes the time at once; otherwise the label would keep its starting text for the first second.
void MainWindow::start_clock()
{
    update_clock();
    m_clock_timer->start();
}

void MainWindow::retry_when_free(std::function<void()> again)
{
    // Another program holds the database past the GUI thread's short
    // wait: an empty list would look like batches gone. Say so and read
    // again shortly, unless a newer refresh came meanwhile.
    m_action->setText(database_busy_list());
    // The callers raise the number before they come here. If a read made it 5 and a search makes
    // it 6 during the wait, the retry still holds 5 and drops out, so an old filter cannot replace
    // the newer list.
    const int generation = m_refresh_generation;
    QTimer::singleShot(kBusyListRetryMs, this, [this, generation, again = std::move(again)] {
        if (generation == m_refresh_generation)
            again();
    });
}

// The whole read: list, counters, current action and bars. The old list is cleared first, so a
// busy database leaves it empty under a notice until the retry gets through.
void MainWindow::update_dashboard(const DashboardFilters& filters)
{
    for (QFrame* b : m_bars)
        b->hide();
    m_model->clear();
    ++m_refresh_generation;
    // Must stand before the read, so that it is watching when the read meets a busy database.
    db::ErrorWatch watch;
    // The prefix picks the free function; the plain name would find this member instead.
    DashboardData d = zorvik::update_dashboard(utf8(m_session.username), utf8(m_session.role), filters, ListFetch::Ids);
    if (watch.last_was_busy()) {
        retry_when_free([this, filters] { update_dashboard(filters); });
        return;
    }
    // Kept only after a read that got through. follow_changes() uses these filters when it has to
    // read everything again.
    m_filters = filters;
    m_tally = d.tally;
    m_model->set_ids(std::move(d.ids), std::move(d.pages));
    // Each part below is optional, and one that is absent leaves its label as it was.
    if (d.counts)
        for (size_t i = 0; i < m_counts.size(); ++i)
            m_counts[i]->setText(QString::number((*d.counts)[i]));
    if (d.total)
        m_total->setText(QString::number(*d.total));
    if (d.current_action)
        m_action->setText(qs(*d.current_action));
    // A bar with an empty text stays hidden, as it was left at the top.
    if (d.bars)
        for (int i = 0; i < 3; ++i)
            if (!(*d.bars)[i].empty())
                show_notification(static_cast<Bar>(i), qs((*d.bars)[i]));
    // Needed even when no bar was shown: the band then hides at once instead of waiting for a
    // layout request.
    static_cast<BarBand*>(m_band)->place();
}

// Reads the list alone for a search or department choice; counters, action and bars come from the
// kept tally. If the first whole read has not got through, there is no tally and the whole read
// runs instead.
void MainWindow::show_list(const DashboardFilters& filters)
{
    if (!m_tally) {
        update_dashboard(filters); // nothing kept yet to leave standing
        return;
    }
    for (QFrame* b : m_bars)
        b->hide();
    m_model->clear();
    ++m_refresh_generation;
    db::ErrorWatch watch;
    DashboardData d = read_list_ids(utf8(m_session.username), utf8(m_session.role), filters);
    if (watch.last_was_busy()) {
        retry_when_free([this, filters] { show_list(filters); });
        return;
    }
    m_filters = filters;
    m_model->set_ids(std::move(d.ids), std::move(d.pages));
    // The bars were hidden above, so they are asked to show again.
    show_tally(true);
}

// Needs a tally, which both callers check first. With `reshow_bars` each bar that has a text
// appears again with a new timer. Without it the texts change in place, so a bar the user closed
// stays closed and an open one keeps its time.
void MainWindow::show_tally(bool reshow_bars)
{
    for (size_t i = 0; i < m_counts.size(); ++i)
        m_counts[i]->setText(QString::number(m_tally->counts()[i]));
    m_total->setText(QString::number(m_tally->total()));
    m_action->setText(qs(m_tally->current_action()));
    const std::array<std::string, 3> texts = m_tally->bars();
    for (int i = 0; i < 3; ++i) {
        const QString text = qs(texts[static_cast<size_t>(i)]);
        if (reshow_bars) {
            // As a refresh: every bar with batches shown again for its time.
            m_bars[static_cast<size_t>(i)]->hide();
            if (!text.isEmpty())
                show_notification(static_cast<Bar>(i), text);
        } else if (text.isEmpty()) {
            // No text means no batches left for this bar, so it goes before its timer ends.
            m_bars[static_cast<size_t>(i)]->hide();
        } else if (m_bar_labels[static_cast<size_t>(i)]->text() != text) {
            m_bar_labels[static_cast<size_t>(i)]->setText(text);
            m_bar_labels[static_cast<size_t>(i)]->setToolTip(text);
        }
    }
    // A changed text may wrap to a different number of lines, so the band is measured again.
    static_cast<BarBand*>(m_band)->place();
}

// Sorts the store's notices into changed entries and a change to the user's own account. One entry
// changed from here is enough to treat the whole set as local.
void MainWindow::follow_changes(const RecordChanges& changes)
{
    std::vector<int64_t> ids;
    bool local = false;
    bool own_account = false;
    for (const RecordChange& c : changes) {
        // The key is checked for an id before it is read; an entry notice without one is passed
        // over.
        if (c.collection == Collection::Entries && c.key.id()) {
            ids.push_back(*c.key.id());
            local = local || !c.remote;
        } else if (c.collection == Collection::Users && c.key.name() && *c.key.name() == utf8(m_session.username)) {
            own_account = true;
        }
    }
    // A one-department role whose account moved to another department
    // sees another scope: that is read whole.
    if (own_account && m_tally && !m_tally->all_departments()) {
        try {
            const std::string dept =
                db::Connection::open()
                    .scalar("SELECT department FROM users WHERE username = ?1", {utf8(m_session.username)})
                    .text();
            // An unchanged department needs no whole read, and the entries are followed as usual.
            if (dept != m_tally->scope_department()) {
                // The whole read also covers the entries collected above, so they are not followed
                // one by one.
                update_dashboard(m_filters);
                return;
            }
        } catch (const db::DbError&) {
            // The scope stays; the next whole read takes the department afresh.
        }
    }
    // unique() drops only neighbouring repeats, so the sort must come first: 9, 7, 9 becomes 7, 9.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (!ids.empty())
        follow_rows(std::move(ids), local);
}

// Patches the given batches in the list and the tally without a whole read. It does not raise
// m_refresh_generation, so a whole read waiting for its retry is not cancelled by it.
void MainWindow::follow_rows(std::vector<int64_t> ids, bool local)
{
    if (!m_tally || !m_model->pages() || ids.empty())
        return; // a whole read is on its way
    // The row at the top of the list stays there when rows come or go above it.
    const int top_row = m_model->rowCount() > 0 ? m_table->rowAt(0) : -1;
    // The row is remembered by its id, since its number changes when rows come or go above it.
    const int64_t top_id = top_row >= 0 ? m_model->id_at(top_row) : 0;
    // Zero or less: a row scrolled 8 pixels past the upper edge gives -8.
    const int top_offset = top_row >= 0 ? m_table->rowViewportPosition(top_row) : 0;

    std::vector<FollowedRow> rows;
    db::ErrorWatch watch;
    try {
        rows = m_tally->follow(*m_model->pages(), ids);
    } catch (const db::DbError& e) {
        // A busy database gets another try with the same ids, unless a newer read has started by
        // then. After other errors the list stays as it is.
        if (e.busy()) {
            const int generation = m_refresh_generation;
            QTimer::singleShot(kBusyListRetryMs, this, [this, generation, ids, local] {
                if (generation == m_refresh_generation)
                    follow_rows(ids, local);
            });
        }
        return;
    }
    // Compared after the patch: with the same number of rows the scroll position is left alone.
    const int before = m_model->rowCount();
    m_model->apply(rows);
    if (top_row >= 0 && m_model->rowCount() != before && m_model->rowCount() > 0) {
        // Lays the table out now, so that the row positions and scroll range used below are those
        // of the new rows.
        m_table->doItemsLayout();
        // An index past the end is brought back to the last row.
        const int row = std::min(m_model->row_of(top_id), m_model->rowCount() - 1);
        QScrollBar* bar = m_table->verticalScrollBar();
        // Scrolling by item, the bar's value is the row number. By pixel, the old offset is
        // restored: with the bar at 100, a row that stood at -8 and now stands at 22 gives 22 +
        // 100 + 8 = 130, which puts it back at -8.
        if (m_table->verticalScrollMode() == QAbstractItemView::ScrollPerItem)
            bar->setValue(row);
        else
            bar->setValue(m_table->rowViewportPosition(row) + bar->value() - top_offset);
    }
    const DashboardTally::Moved moved = m_tally->take_moved();
    // A change from elsewhere rewrites the counters only if the tally moved, and opens no closed
    // bar. A local one always shows them again.
    if (local || moved.any())
        show_tally(local);
}

// `b` indexes both arrays. The full text also goes to the tooltip, as the label may cut it after
// its last line.
void MainWindow::show_notification(Bar b, const QString& text)
{
    QFrame* bar = m_bars[b];
    m_bar_labels[b]->setText(text);
    m_bar_labels[b]->setToolTip(text);
    bar->show();
    // Shows the band now; a bar inside a hidden band would not be seen.
    static_cast<BarBand*>(m_band)->place();
    // Each showing schedules its own hiding; an earlier schedule still runs.
    auto* t = new QTimer(bar);
    t->setObjectName(QStringLiteral("barTimer"));
    t->setSingleShot(true);
    t->setInterval(m_options.notification_delay_ms);
    // The timer is a child of the bar and goes with it. deleteLater() is used because the timer is
    // still sending its signal here.
    connect(t, &QTimer::timeout, bar, [bar, t] {
        bar->hide();
        t->deleteLater();
    });
    t->start();
}

void MainWindow::search_entries()
{
    // The fields are passed as typed, and search_filters() turns them into filters. The department
    // menu is not read, so a search replaces that choice instead of adding to it.
    const DashboardFilters f =
        search_filters(utf8(m_search_article->text()), utf8(m_search_card->text()), utf8(m_search_print->currentText()),
                       utf8(m_search_start->text()), utf8(m_search_end->text()));
    // The database would refuse the pattern and the list would empty without a word.
    if (search_text_too_long(f)) {
        ui().error(this, QStringLiteral("Search"),
                   QStringLiteral("The search text is too long: Article and Card take at most %1 "
                                  "characters. The list is unchanged.")
                       .arg(kMaxSearchChars));
        return;
    }
    show_list(f);
}

// Builds a filter from the department alone; what stands in the search fields is not applied.
void MainWindow::on_dept_change(const QString& value) { show_list(zorvik::department_filter(utf8(value))); }

std::vector<SelectedRow> MainWindow::selected_rows() const
{
    std::vector<SelectedRow> out;
    QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // The selection model does not promise screen order, so the rows are sorted from top to
    // bottom.
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // Ids and values are taken together here, so an action works on the batches as they were
    // listed at the press.
    for (const QModelIndex& idx : rows)
        out.push_back({m_model->id_at(idx.row()), m_model->row_values(idx.row())});
    return out;
}

// Null when there is no such button, for example because its gate kept it out.
QPushButton* MainWindow::button(const QString& object_name) const { return findChild<QPushButton*>(object_name); }

QLabel* MainWindow::counter(const QString& status) const
{
    // replace() changes the string in place, so it works on a copy. "Total" finds the total's
    // label the same way.
    return findChild<QLabel*>(QStringLiteral("counter_") + QString(status).replace(QLatin1Char(' '), QLatin1Char('_')));
}

QWidget* MainWindow::show_about() { return show_about_window(this, m_services); }

Ui& MainWindow::ui() const { return m_services.ui; }

void MainWindow::close_child_windows()
{
    // Panels and boxes are direct children too, but not windows, so isWindow() leaves them open.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow())
            child->close();
}

void MainWindow::finish_logout()
{
    // Set first, so that the closeEvent() that follows does not run the logout a second time.
    m_logging_out = true;
    if (m_clock_timer)
        m_clock_timer->stop();
    close_child_windows();
    // The login window returns while this one still stands, so the user is not left without a
    // window in between.
    if (m_login)
        m_login->show_after_logout();
}

void MainWindow::do_logout()
{
    if (!ui().ask_yes_no(this, QStringLiteral("Logout"), QStringLiteral("Are you sure you want to logout?")))
        return;
    finish_logout();
    // Leads to closeEvent(), which finds the flag set and just accepts.
    close();
}

void MainWindow::closeEvent(QCloseEvent* e)
{
    // The title bar's close logs out without asking: a hidden login window
    // with no visible window would leave the program unreachable.
    if (!m_logging_out)
        finish_logout();
    // Accepted on both paths; together with the delete-on-close attribute this ends the window.
    e->accept();
}

QWidget* show_main_ui(const Services& services, const QString& username, const QString& role, LoginWindow* login,
                      MainWindowOptions options)
{
    // Runs before the window is built, so that what it changes in the store is already there for
    // the first read.
    end_of_leave_pass(services.store, today());
    // The window deletes itself on close, so the caller must not delete it afterwards or keep a
    // plain pointer beyond that.
    auto* w = new MainWindow(services, username, role, login, std::move(options));
    w->show();
    w->start_clock();
    return w;
}

} // namespace zorvik::gui
