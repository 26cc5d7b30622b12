// The Pattern Dashboard and its windows, offscreen.
#include "core/patterns/patterns.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/patterns/pattern_dashboard.h"
#include "support/recording_mirror.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace zorvik;
using gui::PatternDashboard;

namespace {

// Drives the pattern dashboard and the windows it opens by clicking their buttons, found by object
// name, and checks the outcome in three places: the list model, the boxes recorded by the scripted
// UI, and the stored rows. A typical test stores patterns, opens a dashboard for one user and
// role, selects a row by id, clicks, flushes deferred deletions and then reads the results. The
// dashboards share one parent widget and one set of services, which ties the scripted UI to the
// test store. Patterns are stored before the dashboard is opened, or followed by a refresh,
// because a row must be listed before it can be selected.
class PatternDashboardTest : public test::TestEnv {
protected:
    void SetUp() override
    {
        TestEnv::SetUp();
        // Links are only recorded by the scripted UI; the hosts are loopback all the same.
        Settings s = settings();
        s.whatsapp_host = "127.0.0.1:9";
        s.qr_host = "127.0.0.1:9";
        set_settings(s);
        parent = new QWidget();
        account("boss", "admin", "");
        account("cut", "operator", "Cutting");
    }
    void TearDown() override
    {
        // Qt deletes children with their parent, so this takes down the dashboards from open() and
        // their windows. It runs before the base tear-down, while the environment they were built
        // on still exists.
        delete parent;
        TestEnv::TearDown();
    }
    // Windows closed through deferred deletion would live on until an event loop ran, and the
    // tests run none. Sending just the DeferredDelete events destroys them now, so that a QPointer
    // turns null and findChild stops finding them.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Adds the user row directly. The department matters most: patterns take it from their
    // creator, and an operator's list is limited by it. The access value goes to
    // can_access_patterns.
    void account(const std::string& name, const std::string& role, const std::string& dept, int access = 0)
    {
        conn().run("INSERT INTO users (username, password, role, fullname, mobile, department, can_access_patterns) "
                   "VALUES (?, 'x', ?, '', '', ?, ?)",
                   {name, role, dept, access});
    }
    // The returned dashboard belongs to parent, so tests must not delete it. Showing it makes the
    // layout real, which the column width checks depend on.
    PatternDashboard* open(const QString& user, const QString& role)
    {
        auto* d = new PatternDashboard(parent, services, user, role);
        d->show();
        return d;
    }
    // Stores a pattern straight through the store, past the dashboard, and derives its texts from
    // the article: add("A1") gives the name "Name A1" and the note "note A1", with mould "M" and
    // size "42". The id is dereferenced unchecked, so this suits only patterns whose adding must
    // succeed.
    int64_t add(const std::string& article, const std::string& status = "Waiting", const std::string& by = "cut")
    {
        return *add_pattern(store, "M", article, "42", "Name " + article, "note " + article, status, by).id;
    }
    // Selects the list row of the pattern; false when it is not listed.
    static QString text_at(PatternDashboard* d, int row, int column)
    {
        // With no role given, data() reads the display role, so the tests compare the text a user
        // sees, such as "2024-05-06 02:05 PM" for a date.
        return d->model()->index(row, column).data().toString();
    }
    static int rows(PatternDashboard* d) { return d->model()->rowCount(); }
    // Matches on the text of the Id column, so callers need not know the sort order. It searches
    // the model as last filled: a pattern stored since then is not found.
    static bool select(PatternDashboard* d, int64_t id)
    {
        for (int r = 0; r < rows(d); ++r)
            if (text_at(d, r, PatternDashboard::ColId) == QString::number(id)) {
                d->table()->selectRow(r);
                return true;
            }
        return false;
    }
    // The marker for a missing row keeps it apart from a listed row whose cell is empty, as the
    // Waiting cell of a Ready pattern is.
    static QString cell(PatternDashboard* d, int64_t id, int column)
    {
        for (int r = 0; r < rows(d); ++r)
            if (text_at(d, r, PatternDashboard::ColId) == QString::number(id))
                return text_at(d, r, column);
        return QStringLiteral("<not listed>");
    }
    // Searches the whole widget tree and gives null when no such button exists. The role checks
    // rely on that null; other callers click the result at once and need the button to be there.
    static QPushButton* button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }
    static QWidget* child_window(PatternDashboard* d, const char* name)
    {
        // Looks at direct children only, so it finds windows parented to the dashboard's own
        // window. A closed window is still found until flush() has run.
        return d->window()->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
    }
    static void fill(QWidget* w, const char* field, const QString& text)
    {
        w->findChild<QLineEdit*>(field)->setText(text);
    }
    // Runs Update Status for the selection and applies `choice` in Mark As.
    void mark(PatternDashboard* d, int64_t id, const QString& choice)
    {
        ASSERT_TRUE(select(d, id));
        button(d->window(), "patternStatusButton")->click();
        QWidget* m = child_window(d, "markAsWindow");
        ASSERT_NE(m, nullptr);
        m->findChild<QComboBox*>()->setCurrentText(choice);
        button(m, "applyButton")->click();
        flush();
    }

    QWidget* parent = nullptr;
    // Must be declared before services, which takes a reference to the UI held here: members are
    // constructed in declaration order and destroyed in reverse.
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
};

} // namespace

TEST_F(PatternDashboardTest, LayoutColumnsAndButtonsByRole)
{
    PatternDashboard* d = open("boss", "admin");
    ASSERT_NE(d, nullptr);
    QWidget* w = d->window();
    EXPECT_EQ(w->size(), QSize(920, 520)) << "the column fit below is measured at this width";
    EXPECT_TRUE(w->isWindow());
    EXPECT_EQ(w->parentWidget(), parent);
    EXPECT_EQ(w->findChild<QLabel*>("patternSearchLabel")->text(), "Search (ref / article / name):");

    const QStringList headings{"Id",     "Ref",     "Mould", "Article",    "Size",        "Name",      "Note",
                               "Status", "Waiting", "Date",  "Department", "Received By", "Created By"};
    const int widths[] = {100, 100, 100, 100, 100, 100, 140, 100, 100, 240, 140, 140, 140};
    ASSERT_EQ(d->model()->columnCount(), headings.size());
    // 1,600 pixels of columns in a 920-pixel window: they give way, each
    // keeping its heading readable, and all thirteen stay in view.
    QHeaderView* h = d->table()->horizontalHeader();
    int total = 0;
    for (int i = 0; i < headings.size(); ++i) {
        EXPECT_EQ(d->model()->headerData(i, Qt::Horizontal).toString(), headings[i]);
        EXPECT_LE(d->table()->columnWidth(i), widths[i]) << headings[i].toStdString();
        // The lower bound is the smaller of the laid-down width and what the heading needs. With a
        // laid-down width of 100 and a heading needing 60, anything from 60 to 100 passes; a
        // heading needing 120 would still only have to get 100.
        EXPECT_GE(d->table()->columnWidth(i), std::min(widths[i], h->sectionSizeHint(i))) << headings[i].toStdString();
        total += d->table()->columnWidth(i);
    }
    // A total within the viewport means no column has to be scrolled to sideways.
    EXPECT_LE(total, d->table()->viewport()->width());
    // With room for them, the laid-down widths.
    w->resize(1700, 520);
    // Delivers the pending resize and layout events, so that the widths read next belong to the
    // new size.
    QCoreApplication::processEvents();
    for (int i = 0; i < headings.size(); ++i)
        EXPECT_EQ(d->table()->columnWidth(i), widths[i]) << headings[i].toStdString();
    for (const char* b : {"addPatternButton", "editPatternButton", "deletePatternButton", "patternStatusButton",
                          "patternInfoButton", "patternSearchButton"})
        EXPECT_NE(button(w, b), nullptr) << b;

    // For an operator the edit and delete buttons are absent from the widget tree, not merely
    // hidden or disabled.
    PatternDashboard* op = open("cut", "operator");
    EXPECT_EQ(button(op->window(), "editPatternButton"), nullptr);
    EXPECT_EQ(button(op->window(), "deletePatternButton"), nullptr);
    for (const char* b : {"addPatternButton", "patternStatusButton", "patternInfoButton"})
        EXPECT_NE(button(op->window(), b), nullptr) << b;
}

TEST_F(PatternDashboardTest, ActionsWithoutSelectionAskForOne)
{
    // One row is listed, so the message must come from the missing selection and not from an empty
    // list.
    add("A1");
    PatternDashboard* d = open("boss", "super_admin");
    for (const char* b : {"editPatternButton", "deletePatternButton", "patternStatusButton", "patternInfoButton"}) {
        // Forgets the box of the previous button; otherwise a button that did nothing would pass
        // on its predecessor's message.
        ui->clear();
        button(d->window(), b)->click();
        auto last = ui->last();
        ASSERT_TRUE(last) << b;
        EXPECT_EQ(last->kind, "information");
        EXPECT_EQ(last->title, "Select");
        EXPECT_EQ(last->text, "Select a pattern");
    }
    EXPECT_EQ(child_window(d, "markAsWindow"), nullptr);
    EXPECT_EQ(child_window(d, "patternInfoWindow"), nullptr);
}

TEST_F(PatternDashboardTest, ListShowsVisibleRowsWithQueuePlacesAndDates)
{
    set_now(2024, 5, 6, 14, 5, 0);
    const int64_t a = add("A1");
    const int64_t other = add("B1", "Waiting", "nobody"); // no department
    const int64_t c = add("C1", "Ready");
    PatternDashboard* op = open("cut", "operator");
    // Of the three patterns the operator sees the two made by "cut", which carry the department
    // Cutting; B1 has none and is left out.
    EXPECT_EQ(rows(op), 2);
    EXPECT_EQ(cell(op, other, PatternDashboard::ColRef), "<not listed>");
    EXPECT_EQ(text_at(op, 0, PatternDashboard::ColId), QString::number(c)) << "newest first";
    EXPECT_EQ(cell(op, a, PatternDashboard::ColWaiting), "1");
    // Only the waiting pattern has a place in the queue; a Ready one shows an empty cell.
    EXPECT_EQ(cell(op, c, PatternDashboard::ColWaiting), "");
    EXPECT_EQ(cell(op, a, PatternDashboard::ColDate), "2024-05-06 02:05 PM");
    EXPECT_EQ(cell(op, a, PatternDashboard::ColRef), "LARKO-0001");
    EXPECT_EQ(cell(op, a, PatternDashboard::ColNote), "note A1");
    EXPECT_EQ(cell(op, a, PatternDashboard::ColDepartment), "Cutting");
    EXPECT_EQ(cell(op, a, PatternDashboard::ColCreatedBy), "cut");

    PatternDashboard* boss = open("boss", "admin");
    EXPECT_EQ(rows(boss), 3);
    // A1 was stored first and holds place 1, so B1 is second. The Ready pattern is not counted.
    EXPECT_EQ(cell(boss, other, PatternDashboard::ColWaiting), "2");

    // Search trims its text; an empty field lists everything again.
    boss->search_field()->setText("  b1 ");
    button(boss->window(), "patternSearchButton")->click();
    ASSERT_EQ(rows(boss), 1);
    // The place is still 2 although one row is listed: it is counted over the whole queue, not
    // over the search result.
    EXPECT_EQ(cell(boss, other, PatternDashboard::ColWaiting), "2");
    boss->search_field()->clear();
    button(boss->window(), "patternSearchButton")->click();
    EXPECT_EQ(rows(boss), 3);

    // Has pattern access but no department. B1 has no department either, yet it is not listed: an
    // empty department does not match another empty one.
    account("loner", "designer", "", 1);
    EXPECT_EQ(rows(open("loner", "designer")), 0);
}

TEST_F(PatternDashboardTest, AddWindowRequiresArticleAndNameThenAdds)
{
    auto seen = recording();
    PatternDashboard* d = open("cut", "operator");
    // A search that matches nothing is left in the field, to show later that the refresh after
    // adding does not apply it.
    d->search_field()->setText("nothing matches this");
    button(d->window(), "patternSearchButton")->click();
    button(d->window(), "addPatternButton")->click();
    // A QPointer turns null when its widget is destroyed, so after flush() it tells a closed
    // window from one that stayed open.
    QPointer<QWidget> w = child_window(d, "addPatternWindow");
    ASSERT_TRUE(w);
    auto* status = w->findChild<QComboBox*>("patternStatusMenu");
    QStringList items;
    for (int i = 0; i < status->count(); ++i)
        items << status->itemText(i);
    EXPECT_EQ(items, (QStringList{"Waiting", "Design Ready", "Design Trace", "Pending", "In Progress", "Ready",
                                  "Completed", "Cancelled"}));
    EXPECT_EQ(status->currentText(), "Waiting");

    fill(w, "patternArticle", "Art-9");
    // Spaces alone count as no name, since the text is trimmed before it is checked.
    fill(w, "patternName", "   ");
    button(w, "addButton")->click();
    flush();
    ASSERT_TRUE(w) << "the window stays";
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->text, "Article and Name required");
    EXPECT_TRUE(get_patterns().empty());

    fill(w, "patternName", " Heel ");
    fill(w, "patternMould", " M7 ");
    status->setCurrentText("Completed");
    button(w, "addButton")->click();
    flush();
    EXPECT_FALSE(w);
    EXPECT_EQ(ui->last()->title, "Added");
    EXPECT_EQ(ui->last()->text, "Pattern added: LARKO-0001");
    const auto all = get_patterns();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].name, "Heel");
    EXPECT_EQ(all[0].mould, "M7");
    EXPECT_EQ(all[0].status, "Completed");
    // The window was given no department; it comes from the account of the user who adds.
    EXPECT_EQ(all[0].department, "Cutting");
    EXPECT_EQ(rows(d), 1) << "refreshed without the search text";
    EXPECT_EQ(d->search_field()->text(), "nothing matches this");
    // The mirror was told of exactly one change, keyed by the row id as text.
    EXPECT_EQ(seen->keys("changed", Collection::Patterns), std::vector<std::string>{std::to_string(all[0].id)});
}

TEST_F(PatternDashboardTest, StatusWindowStartsOnWaitingDeliversAndThenRefuses)
{
    set_now(2024, 5, 6, 9, 15, 0);
    const int64_t id = add("A1", "Ready");
    PatternDashboard* d = open("cut", "operator");
    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternStatusButton")->click();
    QWidget* m = child_window(d, "markAsWindow");
    ASSERT_NE(m, nullptr);
    auto* menu = m->findChild<QComboBox*>();
    QStringList items;
    for (int i = 0; i < menu->count(); ++i)
        items << menu->itemText(i);
    EXPECT_EQ(items, (QStringList{"Waiting", "Design Ready", "Design Trace", "Pending", "In Progress", "Ready",
                                  "Deliver", "Cancelled"}));
    EXPECT_EQ(menu->currentText(), "Waiting") << "whatever the current status";
    button(m, "applyButton")->click();
    flush();
    // Apply was clicked without touching the menu, so the preselected Waiting replaced Ready and
    // the pattern joined the queue.
    EXPECT_EQ(read_pattern(id)->status, "Waiting");
    EXPECT_EQ(child_window(d, "markAsWindow"), nullptr);
    EXPECT_EQ(cell(d, id, PatternDashboard::ColWaiting), "1");

    // Delivering without a name keeps the window open.
    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternStatusButton")->click();
    QPointer<QWidget> m2 = child_window(d, "markAsWindow");
    m2->findChild<QComboBox*>()->setCurrentText("Deliver");
    // The answer is set before the click because the prompt is asked and answered while the click
    // is being handled.
    ui->answer_prompt(QStringLiteral("   "));
    button(m2, "applyButton")->click();
    flush();
    ASSERT_TRUE(m2);
    auto prompt = ui->calls_of("prompt");
    ASSERT_EQ(prompt.size(), 1u);
    EXPECT_EQ(prompt[0].title, "Confirm Delivery");
    EXPECT_EQ(prompt[0].text, "Enter name of person who took this pattern:");
    EXPECT_EQ(ui->last()->text, "Confirmer name required");
    // A refused delivery must leave the record unlocked, so that the same window can try again.
    EXPECT_EQ(read_pattern(id)->locked, 0);

    // Moves the clock on, so that the delivery time can be told from the creation time in the Date
    // cell.
    set_now(2024, 5, 8, 17, 40, 0);
    ui->answer_prompt(QStringLiteral("  Rashid  "));
    button(m2, "applyButton")->click();
    flush();
    EXPECT_FALSE(m2);
    const PatternRow p = *read_pattern(id);
    // The menu entry reads "Deliver", but the stored status is "Delivered".
    EXPECT_EQ(p.status, "Delivered");
    EXPECT_EQ(p.delivered_by, "Rashid");
    EXPECT_EQ(p.locked, 1);
    EXPECT_EQ(cell(d, id, PatternDashboard::ColDate), "2024-05-06 09:15 AM -> 2024-05-08 05:40 PM");
    EXPECT_EQ(cell(d, id, PatternDashboard::ColReceivedBy), "Rashid");
    EXPECT_EQ(d->model()->index(0, PatternDashboard::ColDate).data(Qt::ToolTipRole).toString(),
              "2024-05-06 09:15 AM -> 2024-05-08 05:40 PM")
        << "the whole text, wider than its column";
    // Delivery takes the pattern out of the queue, so its place is empty again.
    EXPECT_EQ(cell(d, id, PatternDashboard::ColWaiting), "");

    ui->clear();
    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternStatusButton")->click();
    // The lock is checked before the window is built: the click gives an error box and no Mark As
    // window.
    EXPECT_EQ(child_window(d, "markAsWindow"), nullptr);
    ASSERT_TRUE(ui->last());
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Locked");
    EXPECT_EQ(ui->last()->text, "Pattern has been delivered and is locked; cannot change status");
}

TEST_F(PatternDashboardTest, StatusWindowReportsALockMadeElsewhereWhileItWasOpen)
{
    const int64_t id = add("A1");
    PatternDashboard* d = open("cut", "operator");
    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternStatusButton")->click();
    QPointer<QWidget> m = child_window(d, "markAsWindow");
    // Delivers and locks the pattern behind the open window. The check made on opening has already
    // passed, so the refusal has to come when the change is applied.
    ASSERT_TRUE(update_pattern_status(store, id, "Delivered", "Elsewhere"));
    m->findChild<QComboBox*>()->setCurrentText("Pending");
    button(m, "applyButton")->click();
    flush();
    EXPECT_TRUE(m);
    EXPECT_EQ(ui->last()->text, "Failed to apply change (record may be locked)");
    EXPECT_EQ(read_pattern(id)->status, "Delivered");
}

TEST_F(PatternDashboardTest, AdministratorEditsADeliveredPatternBackToWaitingAndItStaysLocked)
{
    auto seen = recording();
    const int64_t id = add("A1");
    ASSERT_TRUE(update_pattern_status(store, id, "Delivered", "Rashid"));
    // Kept to compare the date after saving: an edit must not move it.
    const PatternRow before = *read_pattern(id);
    PatternDashboard* d = open("boss", "admin");
    ASSERT_TRUE(select(d, id));
    button(d->window(), "editPatternButton")->click();
    QPointer<QWidget> e = child_window(d, "editPatternWindow");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->findChild<QLineEdit*>("patternArticle")->text(), "A1");
    EXPECT_EQ(e->findChild<QLineEdit*>("patternNote")->text(), "note A1");
    auto* status = e->findChild<QComboBox*>("patternStatusMenu");
    EXPECT_EQ(status->currentText(), "Delivered") << "the current status is kept unless another is chosen";

    fill(e, "patternArticle", ""); // no field is required here
    fill(e, "patternSize", " 44 ");
    status->setCurrentText("Waiting");
    // Drops the records of the add and the delivery, leaving just what the save reports.
    seen->clear();
    button(e, "saveButton")->click();
    flush();
    EXPECT_FALSE(e);
    const PatternRow p = *read_pattern(id);
    EXPECT_EQ(p.status, "Waiting");
    EXPECT_EQ(p.article, "");
    EXPECT_EQ(p.size, "44");
    // Editing the status back to Waiting clears neither the lock nor the receiver's name. The
    // Update Status click at the end is therefore still refused.
    EXPECT_EQ(p.locked, 1);
    EXPECT_EQ(p.delivered_by, "Rashid");
    EXPECT_EQ(p.date, before.date);
    EXPECT_EQ(seen->keys("changed", Collection::Patterns), std::vector<std::string>{std::to_string(id)});
    EXPECT_EQ(cell(d, id, PatternDashboard::ColStatus), "Waiting");

    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternStatusButton")->click();
    EXPECT_EQ(ui->last()->title, "Locked");
    EXPECT_EQ(child_window(d, "markAsWindow"), nullptr);
}

TEST_F(PatternDashboardTest, EditOfAPatternDeletedMeanwhile)
{
    const int64_t id = add("A1");
    PatternDashboard* d = open("boss", "admin");
    ASSERT_TRUE(select(d, id));
    // The list is not refreshed, so the deleted row stays selected. The edit button must look the
    // pattern up again instead of relying on the list.
    ASSERT_TRUE(delete_pattern(store, id));
    button(d->window(), "editPatternButton")->click();
    EXPECT_EQ(ui->last()->text, "Pattern not found");
    EXPECT_EQ(child_window(d, "editPatternWindow"), nullptr);

    const int64_t other = add("B1");
    // The dashboard was open before B1 was stored, so without a refresh select() would not find
    // it.
    d->refresh();
    ASSERT_TRUE(select(d, other));
    button(d->window(), "editPatternButton")->click();
    QPointer<QWidget> e = child_window(d, "editPatternWindow");
    ASSERT_TRUE(e);
    // Here the pattern vanishes after the window has opened, so it is the save that finds it
    // missing.
    ASSERT_TRUE(delete_pattern(store, other));
    button(e, "saveButton")->click();
    flush();
    EXPECT_TRUE(e) << "the window stays";
    EXPECT_EQ(ui->last()->text, "Failed to save: the pattern no longer exists");
}

TEST_F(PatternDashboardTest, DeleteAsksFirstAndRemovesALockedPattern)
{
    auto seen = recording();
    const int64_t id = add("A1");
    ASSERT_TRUE(update_pattern_status(store, id, "Delivered", "Rashid"));
    PatternDashboard* d = open("boss", "admin");
    ASSERT_TRUE(select(d, id));
    seen->clear();
    ui->answer_yes_no(false);
    button(d->window(), "deletePatternButton")->click();
    EXPECT_TRUE(read_pattern(id).has_value());
    // Answering no leaves the row in place and sends nothing to the mirror.
    EXPECT_TRUE(seen->calls().empty());
    auto asked = ui->calls_of("yes_no");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Confirm");
    EXPECT_EQ(asked[0].text, "Delete selected pattern?");

    ui->answer_yes_no(true);
    button(d->window(), "deletePatternButton")->click();
    // The lock stops status changes but not deletion.
    EXPECT_FALSE(read_pattern(id).has_value());
    EXPECT_EQ(ui->last()->title, "Deleted");
    EXPECT_EQ(ui->last()->text, "Pattern deleted");
    EXPECT_EQ(rows(d), 0);
    EXPECT_EQ(seen->keys("deleted", Collection::Patterns), std::vector<std::string>{std::to_string(id)});
}

TEST_F(PatternDashboardTest, InformationWindowSharesTheDetails)
{
    set_now(2024, 5, 6, 14, 5, 0);
    const int64_t id =
        *add_pattern(store, "Secret mould", "Art 1", "42", "Çizme", "Handle with care", "Waiting", "nobody").id;
    PatternDashboard* d = open("boss", "admin");
    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternInfoButton")->click();
    QWidget* w = child_window(d, "patternInfoWindow");
    ASSERT_NE(w, nullptr);
    // The text meant for sharing. The creator has no account, so the department reads N/A. The
    // window adds the note below it, while copying and the links use this text alone; the mould
    // appears in neither.
    const QString share = QString::fromUtf8("Pattern LARKO-0001\nArticle: Art 1\nSize: 42\nName: Çizme\n"
                                            "Status: Waiting\nDepartment: N/A\nCreated: 2024-05-06 02:05 PM");
    auto* text = w->findChild<QPlainTextEdit*>("patternShareText");
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toPlainText(), share + "\n\nNote: Handle with care");
    EXPECT_FALSE(text->toPlainText().contains("Secret mould"));

    button(w, "copyButton")->click();
    EXPECT_EQ(ui->clipboard(), share);
    EXPECT_EQ(ui->last()->title, "Copied");
    EXPECT_EQ(ui->last()->text, "Details copied to clipboard");

    button(w, "whatsappButton")->click();
    button(w, "showQrButton")->click();
    const std::string enc = share_percent_encode(share.toStdString());
    ASSERT_EQ(ui->opened_urls().size(), 2);
    EXPECT_EQ(ui->opened_urls()[0].toStdString(), "https://127.0.0.1:9/?text=" + enc);
    EXPECT_EQ(ui->opened_urls()[1].toStdString(),
              "https://127.0.0.1:9/v1/create-qr-code/?data=" + enc + "&size=300x300");
    // The expected links were built with the same encoder, so these two checks pin its output: a
    // line break becomes %0A, a colon %3A and a space %20.
    EXPECT_NE(enc.find("%0AArticle%3A%20Art%201"), std::string::npos);
    // Letters outside ASCII are encoded as their UTF-8 bytes, so "Ç" becomes %C3%87.
    EXPECT_NE(enc.find("%C3%87izme"), std::string::npos);

    ui->set_open_url_result(false);
    button(w, "whatsappButton")->click();
    EXPECT_EQ(ui->last()->text, "Failed to open WhatsApp: the link could not be opened");
    Settings s = settings();
    // The slash and question mark would end the host name early and turn the fixed path that
    // follows into part of the query. The information window is still open, so the host must be
    // read at the click.
    s.qr_host = "evil.example/steal?";
    set_settings(s);
    // Opening links works again, so the next failure can only come from the host check.
    ui->set_open_url_result(true);
    button(w, "showQrButton")->click();
    EXPECT_EQ(ui->last()->text, "Failed to open QR: the host in the settings is not valid: evil.example/steal?");
    // Three counts the first two links and the WhatsApp link that failed to open, which is
    // recorded too. The refused QR link adds none.
    EXPECT_EQ(ui->opened_urls().size(), 3) << "no link is built on a host that is not plain";
}

TEST_F(PatternDashboardTest, InformationWindowOfADeliveredPattern)
{
    set_now(2024, 5, 6, 14, 5, 0);
    const int64_t id = add("A1");
    set_now(2024, 5, 7, 8, 0, 0);
    ASSERT_TRUE(update_pattern_status(store, id, "Delivered", "Rashid"));
    PatternDashboard* d = open("cut", "operator");
    ASSERT_TRUE(select(d, id));
    button(d->window(), "patternInfoButton")->click();
    QWidget* w = child_window(d, "patternInfoWindow");
    ASSERT_NE(w, nullptr);
    // A delivered pattern gains a line with the delivery time and the receiver, placed after the
    // creation time and before the note.
    EXPECT_EQ(w->findChild<QPlainTextEdit*>("patternShareText")->toPlainText(),
              "Pattern LARKO-0001\nArticle: A1\nSize: 42\nName: Name A1\nStatus: Delivered\nDepartment: Cutting\n"
              "Created: 2024-05-06 02:05 PM\nDelivered: 2024-05-07 08:00 AM by Rashid\n\nNote: note A1");

    ASSERT_TRUE(delete_pattern(store, id));
    // The window looks the pattern up at the click, so the row still selected in the list is not
    // enough to open it.
    button(d->window(), "patternInfoButton")->click();
    EXPECT_EQ(ui->last()->text, "Pattern not found");
}

TEST_F(PatternDashboardTest, MainWindowPatternButtonOpensTheDashboard)
{
    // The login window gets a callback that does nothing, since no one logs in here. The test
    // keeps ownership and lends it to both main windows.
    auto login = std::make_unique<gui::LoginWindow>([](const QString&, const QString&, gui::LoginWindow*) {});
    QWidget* main = gui::show_main_ui(services, "boss", "admin", login.get());
    auto* mw = qobject_cast<gui::MainWindow*>(main);
    ASSERT_NE(mw, nullptr);
    QPushButton* b = mw->button("patternButton");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->text(), "Pattern");
    b->click();
    QWidget* dash = main->findChild<QWidget*>("patternDashboard", Qt::FindDirectChildrenOnly);
    ASSERT_NE(dash, nullptr);
    ASSERT_NE(qobject_cast<PatternDashboard*>(dash), nullptr);
    EXPECT_EQ(qobject_cast<PatternDashboard*>(dash)->username(), "boss");
    EXPECT_TRUE(qobject_cast<PatternDashboard*>(dash)->admin());

    // A dashboard that cannot be built leaves a box, not a broken main window.
    gui::open_or_explain(services.get().ui, main, [] { throw std::runtime_error("no memory for the list"); });
    // The exception does not escape: its text is placed after a fixed opening in an error box.
    EXPECT_EQ(ui->last()->kind, "error");
    EXPECT_EQ(ui->last()->title, "Error");
    EXPECT_EQ(ui->last()->text, "Failed to open Pattern dashboard: no memory for the list");
    // This window was not built on the fixture's parent, so the test deletes it itself, and the
    // dashboard goes with it as its child.
    delete main;

    QWidget* op = gui::show_main_ui(services, "cut", "operator", login.get());
    // This operator has can_access_patterns 0 and gets no Pattern button. The other tests can
    // still show it a dashboard because open() builds one directly, without the main window.
    EXPECT_EQ(qobject_cast<gui::MainWindow*>(op)->button("patternButton"), nullptr);
    delete op;
}
