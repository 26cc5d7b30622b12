// The Add Shortage Entry window, the Shortage Dashboard and Edit Shortage,
// driven offscreen through the UI seam; and the two main-window buttons.
#include "core/shortages/shortages.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/shortages/shortage_windows.h"
#include "gui/transfers/share.h"
#include "support/gui_session.h"
#include "support/scripted_ui.h"
#include "support/shortage_fixture.h"
#include "support/test_services.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace zorvik;

namespace {

// Drives the shortage windows through their named controls, with scripted answers in place of real
// dialogs. open_add() and open_dashboard() log a user in and show a window for them; click(),
// field() and fill() then act on it as that user would. Results are read from the dialogs recorded
// in ui, from the stored rows and, where a test starts recording(), from the changes the store
// announced. The dashboard's actions work on the selected row, so select_rows() comes before the
// click. The windows belong to host, which is destroyed ahead of the base class's own clean-up.
class ShortageWindows : public test::ShortageEnv {
protected:
    void SetUp() override
    {
        ShortageEnv::SetUp();
        host = std::make_unique<QWidget>();
    }
    void TearDown() override
    {
        // Windows still open go with their parent here, while the store and the services they were
        // given still exist.
        host.reset();
        flush_deletes();
        ShortageEnv::TearDown();
    }
    // An object passed to deleteLater() is normally destroyed by a running event loop, which a
    // test does not have, and processEvents() may leave it waiting. Sending the DeferredDelete
    // events by hand destroys such windows at once; the null receiver means those of every object.
    static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    QWidget* open_add(const std::string& user, const std::string& role, const std::string& dept = "")
    {
        login(user, role, dept);
        // dept is not passed to the session; it reaches the window only through the login() above.
        // The parent host owns the window, so the tests do not delete it.
        auto* w = new gui::AddShortageWindow(host.get(), services, test::session_of(user, role));
        w->show();
        return w;
    }
    QWidget* open_dashboard(const std::string& user, const std::string& role, const std::string& dept = "")
    {
        login(user, role, dept);
        auto* w = new gui::ShortageDashboard(host.get(), services, test::session_of(user, role));
        w->show();
        return w;
    }
    // Reports a missing control by its name. It uses EXPECT because ASSERT cannot stand in a
    // function that returns a value, and callers use the result at once. A control that may
    // rightly be absent is looked up with findChild() instead.
    template <class T>
    static T* child(QWidget* w, const char* name)
    {
        auto* c = w->findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(c, nullptr) << name;
        return c;
    }
    static QLineEdit* field(QWidget* w, const char* name) { return child<QLineEdit>(w, name); }
    static void click(QWidget* w, const char* name) { child<QPushButton>(w, name)->click(); }
    static QStringList items(QComboBox* c)
    {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    // Returns every label with exactly this text, so a test asking for one match fails on a
    // doubled label as well as on a missing one.
    static QList<QLabel*> labels_with(QWidget* w, const QString& text)
    {
        QList<QLabel*> out;
        for (auto* l : w->findChildren<QLabel*>())
            if (l->text() == text)
                out << l;
        return out;
    }
    // Overwrites all four fields, an empty string clearing one. Card, notes and colour keep what
    // they hold, so they can be set before or after.
    void fill(QWidget* w, const QString& article, const QString& component, const QString& size, const QString& qty)
    {
        field(w, "articleField")->setText(article);
        field(w, "componentField")->setText(component);
        field(w, "sizeField")->setText(size);
        field(w, "qtyField")->setText(qty);
    }
    // The article and card menus are fed from completed batches, so a test that needs choices
    // calls this before it opens the window.
    void completed_batch(const std::string& article, const std::string& card, const std::string& dept = "")
    {
        conn().run("INSERT INTO entries (article, card, status, department) VALUES (?, ?, 'Completed', ?)",
                   {article, card, dept});
    }

    // The dashboard's list, its rows' first values, and selecting a row.
    static QTreeView* list(QWidget* d) { return child<QTreeView>(d, "shortageList"); }
    // Reads one column from top to bottom in list order. Column 0 is the id and column 10 the
    // reference.
    static QStringList column(QWidget* d, int c)
    {
        QStringList out;
        auto* m = list(d)->model();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, c).data().toString();
        return out;
    }
    // Selects in the order given, which lets a test set the order of selecting against the order
    // of the list.
    static void select_rows(QWidget* d, std::initializer_list<int> rows)
    {
        auto* v = list(d);
        v->selectionModel()->clearSelection();
        for (int r : rows)
            v->selectionModel()->select(v->model()->index(r, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The order matters: services keeps a reference to the scripted dialogs, and host, declared
    // last, would be the first to go.
    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    std::unique_ptr<QWidget> host;
};

} // namespace

// --- Add Shortage Entry ----------------------------------------------------------

TEST_F(ShortageWindows, AddWindowLayoutMenusAndNotes)
{
    // Stored as K2 before K1 and with A1 twice, so the menus below must both sort the cards and
    // list an article once.
    completed_batch("A1", "K2");
    completed_batch("A1", "K1");
    completed_batch("B7", "K9");
    // Brings Stitching into the department menu; the batches above carry no department.
    add_account("x", "operator", "Stitching");
    QWidget* w = open_add("boss", "admin", "Cutting");
    EXPECT_EQ(child<QLabel>(w, "shortageEntryHeading")->text(), "Shortage Entry");
    for (const char* text :
         {"Article Number (select or type):", "Card Number (optional - select or type):", "Component Name:", "Size:",
          "Quantity (pieces):", "Additional Notes:", "Color (name or hex):", "Department:"})
        EXPECT_EQ(labels_with(w, text).size(), 1) << text;
    for (const char* note : {"articleNote", "cardNote"})
        EXPECT_TRUE(child<QLabel>(w, note)->font().italic()) << note;
    EXPECT_EQ(child<QLabel>(w, "articleNote")->text(), "(Or type below - typed value takes precedence)");
    EXPECT_EQ(child<QLabel>(w, "cardNote")->text(), "(Leave blank if not applicable)");

    auto* articles = child<QComboBox>(w, "articleMenu");
    EXPECT_EQ(items(articles), (QStringList{"A1", "B7"})); // each article once
    // No article is chosen in advance, so a form left untouched cannot be saved under the first
    // article in the menu.
    EXPECT_EQ(articles->currentIndex(), -1);
    EXPECT_EQ(articles->currentText(), "");
    auto* cards = child<QComboBox>(w, "cardMenu");
    // Until an article is chosen, the blank is the only card on offer.
    EXPECT_EQ(items(cards), QStringList{""});

    articles->setCurrentIndex(0);
    EXPECT_EQ(items(cards), (QStringList{"", "K1", "K2"}));
    // Picks K2 and then changes the article to B7. The card has to fall back to the blank, or a
    // card of A1 could be saved with B7.
    cards->setCurrentIndex(2);
    articles->setCurrentIndex(1);
    EXPECT_EQ(items(cards), (QStringList{"", "K9"}));
    EXPECT_EQ(cards->currentIndex(), 0);
    field(w, "articleField")->setText("typed"); // typing leaves the card menu alone
    EXPECT_EQ(items(cards), (QStringList{"", "K9"}));

    auto* dept = child<QComboBox>(w, "departmentMenu");
    EXPECT_EQ(items(dept), (QStringList{"", "Cutting", "Stitching"}));
    // The administrator belongs to Cutting, but the menu does not start there. Blank has a meaning
    // of its own, tested further down: the user's own department.
    EXPECT_EQ(dept->currentText(), "");
}

TEST_F(ShortageWindows, TypingIntoTheArticleMenuNarrowsItAndOnlyACompletedArticleIsAChoice)
{
    auto seen = recording();
    // Gives ART1000 to ART1299, odd numbers in Cutting and even ones in Stitching, with cards K0
    // to K2 by the remainder of i / 3. ART1005 comes from i = 5, so it has card K2 and belongs to
    // Cutting.
    for (int i = 0; i < 300; ++i)
        completed_batch("ART" + std::to_string(1000 + i), "K" + std::to_string(i % 3), i % 2 ? "Cutting" : "Stitching");
    // Differs from ART1005 in case alone and counts as an article of its own.
    completed_batch("art1005", "LOW", "Cutting");
    // A second row for ART1001 that is not completed; its card OPEN must not turn up in the card
    // menu.
    conn().run("INSERT INTO entries (article, card, status, department) VALUES ('ART1001', 'OPEN', 'In Progress', "
               "'Cutting')");
    completed_batch("BX9", "K7", "Stitching");

    QWidget* w = open_add("boss", "admin");
    auto* articles = child<QComboBox>(w, "articleMenu");
    auto* cards = child<QComboBox>(w, "cardMenu");
    // There are 302 completed articles: the 300 from the loop, art1005 and BX9.
    EXPECT_EQ(articles->count(), 200); // a limited list; typing reaches the rest
    EXPECT_TRUE(articles->isEditable());
    articles->lineEdit()->setFocus();
    QTest::keyClicks(articles->lineEdit(), "art100");
    EXPECT_EQ(articles->currentText(), "art100"); // what was typed stays
    // The match ignores case, and the spellings of one article stand together, capitals first.
    const QStringList narrowed{"ART1000", "ART1001", "ART1002", "ART1003", "ART1004", "ART1005",
                               "art1005", "ART1006", "ART1007", "ART1008", "ART1009"};
    EXPECT_EQ(items(articles), narrowed);
    // The completer's popup has a model of its own to check: it must offer the narrowed list and
    // not an earlier one.
    auto* completer = articles->completer();
    ASSERT_NE(completer, nullptr);
    QStringList offered;
    for (int r = 0; r < completer->model()->rowCount(); ++r)
        offered << completer->model()->index(r, 0).data().toString();
    EXPECT_EQ(offered, narrowed);
    EXPECT_EQ(items(cards), QStringList{""}); // "art100" names no article

    // The text now reads "art1001". It narrows the list to ART1001 but is not equal to it, so no
    // card is offered yet.
    QTest::keyClicks(articles->lineEdit(), "1");
    EXPECT_EQ(items(articles), QStringList{"ART1001"});
    EXPECT_EQ(items(cards), QStringList{""});         // case matters for a choice
    articles->lineEdit()->setText("ART1001");         // the whole article: a choice
    EXPECT_EQ(items(cards), (QStringList{"", "K1"})); // the batch in progress offers no card
    cards->setCurrentIndex(1);
    // Makes the text "ART10019", which matches nothing. The article stops being a choice and the
    // card K1 picked just before goes with it.
    QTest::keyClicks(articles->lineEdit(), "9");
    EXPECT_EQ(items(articles), QStringList{});
    EXPECT_EQ(items(cards), QStringList{""});

    articles->lineEdit()->clear();
    QTest::keyClicks(articles->lineEdit(), "bx");
    EXPECT_EQ(items(articles), QStringList{"BX9"});
    // Taking an entry from the narrowed list is a choice even though only "bx" was typed.
    articles->setCurrentIndex(0);
    EXPECT_EQ(items(cards), (QStringList{"", "K7"}));

    // A text naming no completed article is no choice when saving.
    articles->lineEdit()->setText("NOT-DONE");
    EXPECT_EQ(items(cards), QStringList{""});
    // The separate article field stays empty, so the text in the menu is the only thing that could
    // supply an article.
    fill(w, "", "Sole", "40", "2");
    click(w, "submitShortageButton");
    // The quantity, component and size are valid, so this message can only be about the article.
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].text, "Please fill article, component, and size");

    // An operator's menus hold their department's pairs only.
    ui->clear();
    QWidget* op = open_add("cutter", "operator", "Cutting");
    auto* op_articles = child<QComboBox>(op, "articleMenu");
    // ART1000 is an even number and belongs to Stitching, so the operator's list begins one later.
    EXPECT_EQ(op_articles->itemText(0), "ART1001");
    op_articles->lineEdit()->setFocus();
    QTest::keyClicks(op_articles->lineEdit(), "ART100");
    EXPECT_EQ(items(op_articles), (QStringList{"ART1001", "ART1003", "ART1005", "art1005", "ART1007", "ART1009"}));
    // Entry 2 is ART1005 in capitals. Its card is K2; LOW belongs to the lower-case article and
    // must not appear.
    op_articles->setCurrentIndex(2);
    EXPECT_EQ(items(child<QComboBox>(op, "cardMenu")), (QStringList{"", "K2"}));
    child<QComboBox>(op, "cardMenu")->setCurrentIndex(1);
    // The quantity 4 is used nowhere else in this test, so the query below finds this row by it.
    fill(op, "", "Sole", "40", "4");
    click(op, "submitShortageButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].title, "Success");
    auto row = conn().query("SELECT article, card FROM shortage WHERE qty = 4");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][0].text() + "/" + row[0][1].text(), "ART1005/K2");
}

TEST_F(ShortageWindows, AddWindowWithoutPairsHasNoArticleMenuAndOnlyAdministratorsChooseADepartment)
{
    // No batch is completed in this test, so there is nothing to fill an article menu with. The
    // menu and its note are left out, while the card menu is still there.
    for (const char* role : {"operator", "viewer", "incharge", "super_viewer", "admin", "super_admin"}) {
        SCOPED_TRACE(role);
        QWidget* w = open_add(std::string("u_") + role, role, "Cutting");
        EXPECT_EQ(w->findChild<QComboBox*>("articleMenu"), nullptr);
        EXPECT_EQ(w->findChild<QLabel*>("articleNote"), nullptr);
        EXPECT_NE(w->findChild<QComboBox*>("cardMenu"), nullptr);
        const bool admin = std::string(role) == "admin" || std::string(role) == "super_admin";
        // Comparing presence with the flag tests both directions: administrators must have the
        // menu and the others must not.
        EXPECT_EQ(w->findChild<QComboBox*>("departmentMenu") != nullptr, admin);
        EXPECT_EQ(labels_with(w, "Department:").size(), admin ? 1 : 0);
    }
}

TEST_F(ShortageWindows, ChecksRunInTheirOrderAndKeepTheWindowWithItsValues)
{
    // The checks run in the order number, filled fields, greater than 0, and each row shows which
    // comes first. The row with an empty size and quantity 0 breaks the last two rules and gets
    // the message about the fields. The quantity " -3 " is read as a number in spite of its
    // blanks, and is then refused for being too small.
    const struct {
        const char *article, *component, *size, *qty, *text;
    } cases[] = {
        {"", "", "", "abc", "Quantity must be a number"}, // the quantity first
        {"A", "Sole", "40", "1.5", "Quantity must be a number"},
        {"A", "Sole", "40", "", "Quantity must be a number"},
        {"", "Sole", "40", "5", "Please fill article, component, and size"},
        {"   ", "Sole", "40", "5", "Please fill article, component, and size"}, // article is trimmed
        {"A", "", "40", "5", "Please fill article, component, and size"},
        {"A", "Sole", "", "0", "Please fill article, component, and size"},
        {"A", "Sole", "40", "0", "Quantity must be greater than 0"},
        {"A", "Sole", "40", " -3 ", "Quantity must be greater than 0"},
    };
    // One window serves all the cases, which works only because a refusal leaves it open.
    QWidget* w = open_add("ann", "operator");
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.article) + "|" + k.component + "|" + k.size + "|" + k.qty);
        ui->clear();
        fill(w, k.article, k.component, k.size, k.qty);
        // A field outside the checks; finding its text again afterwards shows that the form was
        // not cleared.
        field(w, "notesField")->setText("kept");
        click(w, "submitShortageButton");
        // The first failed check ends the attempt, so there is a single message even where several
        // values are wrong.
        ASSERT_EQ(ui->calls().size(), 1u);
        EXPECT_EQ(ui->calls()[0].kind, "error");
        EXPECT_EQ(ui->calls()[0].title, "Error");
        EXPECT_EQ(ui->calls()[0].text, k.text);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(field(w, "notesField")->text(), "kept");
    }
    EXPECT_EQ(shortage_count(), 0);
}

TEST_F(ShortageWindows, AddStoresTypedValuesOverMenusConfirmsAndCloses)
{
    auto seen = recording();
    completed_batch("MENU-A", "MENU-K", "Cutting");
    QWidget* w = open_add("ann", "operator", "Cutting");
    // A QPointer turns null when its object is destroyed, which makes the window's end visible
    // without touching freed memory.
    QPointer<QWidget> alive(w);
    // Both menus are set first, so the typed values that follow have something to win over.
    child<QComboBox>(w, "articleMenu")->setCurrentIndex(0);
    child<QComboBox>(w, "cardMenu")->setCurrentIndex(1);
    // The values differ in how they are stored: the article loses its outer blanks, the size keeps
    // its leading one, and " 7 " becomes the number 7.
    fill(w, "  TYPED  ", " ", " 41", " 7 "); // a one-blank component counts as filled
    field(w, "notesField")->setText(" as typed ");
    field(w, "colorField")->setText("  #00ff00 ");
    click(w, "submitShortageButton");

    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "information");
    EXPECT_EQ(ui->calls()[0].title, "Success");
    EXPECT_EQ(ui->calls()[0].text, "Shortage entry added successfully");
    // The closed window is destroyed only when its deferred deletion is carried out, so the
    // pointer is checked after this call.
    flush_deletes();
    EXPECT_TRUE(alive.isNull());

    ASSERT_EQ(shortage_count(), 1);
    const int64_t id = conn().scalar("SELECT id FROM shortage").to_int();
    auto row = shortage(id);
    EXPECT_EQ(row["article"].text(), "TYPED");
    EXPECT_EQ(row["card"].text(), "MENU-K"); // the typed article keeps the menu's card
    EXPECT_EQ(row["component"].text(), " ");
    EXPECT_EQ(row["size"].text(), " 41");
    // Compared as a value and not as text, so a quantity stored as the string "7" would fail.
    EXPECT_EQ(row["qty"], db::Value(7));
    EXPECT_EQ(row["notes"].text(), " as typed ");
    EXPECT_EQ(row["color"].text(), "#00ff00");
    EXPECT_EQ(row["department"].text(), "Cutting");
    // One save is announced once, under the new row's id.
    EXPECT_EQ(seen->keys("changed", Collection::Shortage), std::vector<std::string>{std::to_string(id)});

    // The menus alone, and a typed card over the menu's.
    QWidget* w2 = open_add("ann", "operator", "Cutting");
    child<QComboBox>(w2, "articleMenu")->setCurrentIndex(0);
    child<QComboBox>(w2, "cardMenu")->setCurrentIndex(1);
    fill(w2, "", "Sole", "40", "2");
    click(w2, "submitShortageButton");
    QWidget* w3 = open_add("ann", "operator", "Cutting");
    child<QComboBox>(w3, "articleMenu")->setCurrentIndex(0);
    child<QComboBox>(w3, "cardMenu")->setCurrentIndex(1);
    field(w3, "cardField")->setText("CARD-T");
    fill(w3, "", "Sole", "40", "3");
    click(w3, "submitShortageButton");
    // The quantities 2 and 3 tell the two later rows apart from the first one, which has 7.
    auto rows = conn().query("SELECT article, card FROM shortage WHERE qty IN (2, 3) ORDER BY qty");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0].text() + "/" + rows[0][1].text(), "MENU-A/MENU-K");
    EXPECT_EQ(rows[1][0].text() + "/" + rows[1][1].text(), "MENU-A/CARD-T");
}

TEST_F(ShortageWindows, AdministratorDepartmentMenuAndItsEmptyChoice)
{
    // Gives the menu a department other than the administrator's own.
    add_account("x", "operator", "Stitching");
    QWidget* w = open_add("boss", "admin", "Cutting");
    fill(w, "A", "Sole", "40", "1");
    click(w, "submitShortageButton");
    // A successful save closes the window, so each entry needs a new one.
    QWidget* w2 = open_add("boss", "admin", "Cutting");
    fill(w2, "B", "Sole", "40", "1");
    child<QComboBox>(w2, "departmentMenu")->setCurrentText("Stitching");
    click(w2, "submitShortageButton");
    auto rows = conn().query("SELECT article, department FROM shortage ORDER BY article");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].text(), "Cutting"); // empty menu: the administrator's own
    EXPECT_EQ(rows[1][1].text(), "Stitching");
}

TEST_F(ShortageWindows, SuspendedUserAndDatabaseFailureKeepTheWindowOpen)
{
    auto seen = recording();
    add_account("sus", "operator");
    // The account is suspended before the window opens. Opening is still allowed; the refusal
    // comes at saving.
    suspend_account("sus");
    QWidget* w = open_add("sus", "operator");
    fill(w, "A", "Sole", "40", "1");
    click(w, "submitShortageButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].title, "Permission Denied");
    EXPECT_EQ(ui->calls()[0].text, "You are suspended or on leave and cannot perform this action.");
    EXPECT_TRUE(w->isVisible());

    ui->clear();
    // From here on every insert into the shortage table fails, which stands for a database that
    // cannot be written.
    break_shortage("INSERT");
    QWidget* w2 = open_add("ann", "operator");
    fill(w2, "A", "Sole", "40", "1");
    click(w2, "submitShortageButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].title, "Error");
    // Just the opening words are fixed here; the database's own reason follows them.
    EXPECT_TRUE(ui->calls()[0].text.startsWith("The shortage entry could not be saved: "));
    EXPECT_TRUE(ui->calls()[0].text.contains("disk I/O error"));
    EXPECT_TRUE(w2->isVisible());
    EXPECT_EQ(field(w2, "articleField")->text(), "A");
    // Covers both attempts, the refused one and the failed one.
    EXPECT_EQ(shortage_count(), 0);
    // A change that was not stored must not be announced either.
    EXPECT_TRUE(seen->calls().empty());
}

// --- Shortage Dashboard --------------------------------------------------------------

TEST_F(ShortageWindows, DashboardLayoutColumnsAndButtonsByRole)
{
    const struct {
        const char* role;
        bool admin;
    } cases[] = {{"admin", true},   {"super_admin", true}, {"super_viewer", false},       {"operator", false},
                 {"viewer", false}, {"incharge", false},   {"department_incharge", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.role);
        QWidget* d = open_dashboard(std::string("u_") + k.role, k.role, "Cutting");
        EXPECT_EQ(d->size(), QSize(900, 500)) << "the column fit below is measured at this width";
        EXPECT_EQ(child<QLabel>(d, "shortageDashboardHeading")->text(), "Active Shortages");
        EXPECT_EQ(child<QGroupBox>(d, "shortageEntriesFrame")->title(), "Shortage Entries");
        auto* v = list(d);
        const QStringList headings{"ID",    "Article", "Card",   "Component", "Size", "Qty",
                                   "Notes", "Date",    "Status", "Color",     "Ref"};
        ASSERT_EQ(v->model()->columnCount(), 11);
        // Eleven columns of 80 pixels are wider than the list at 900: they
        // give way a little and "Ref" stays in view.
        int total = 0;
        for (int c = 0; c < 11; ++c) {
            EXPECT_EQ(v->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
            EXPECT_LE(v->columnWidth(c), 80);
            // A column may shrink to the width its heading needs but no further. With a heading of
            // 60 pixels it lies between 60 and 80; a heading wider than 80 does not push it past
            // 80.
            EXPECT_GE(v->columnWidth(c), std::min(80, v->header()->sectionSizeHint(c)));
            total += v->columnWidth(c);
        }
        EXPECT_LE(total, v->viewport()->width());
        // Eleven columns of 80 take 880 pixels, which fit at this width, so each one has to return
        // to exactly 80.
        d->resize(1100, 500);
        // Lets the resize reach the list before its columns are measured.
        QCoreApplication::processEvents();
        for (int c = 0; c < 11; ++c)
            EXPECT_EQ(v->columnWidth(c), 80) << c;
        EXPECT_EQ(v->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(labels_with(d, "Search (Ref / Article / Card):").size(), 1);
        for (const char* b :
             {"shortageSearchButton", "shortageClearButton", "markResolvedButton", "shortageInfoButton"})
            EXPECT_NE(d->findChild<QPushButton*>(b), nullptr) << b;
        EXPECT_EQ(child<QPushButton>(d, "markResolvedButton")->text(), "Mark as Resolved");
        EXPECT_EQ(child<QPushButton>(d, "shortageInfoButton")->text(), "Info / Share");
        // Equality with the flag also fails if a role that is not an administrator gets the
        // button.
        EXPECT_EQ(d->findChild<QPushButton*>("editShortageButton") != nullptr, k.admin);
        EXPECT_EQ(d->findChild<QPushButton*>("deleteShortageButton") != nullptr, k.admin);
        if (k.admin) {
            EXPECT_EQ(child<QPushButton>(d, "editShortageButton")->text(), "Edit Selected");
            EXPECT_EQ(child<QPushButton>(d, "deleteShortageButton")->text(), "Delete Selected");
        }
        d->close();
    }
}

TEST_F(ShortageWindows, DashboardListsVisibleRowsNewestFirstAndSearches)
{
    // One spec is changed step by step and stored three times, so whatever is not set again
    // carries over: the third row keeps the article, date and reference of the second.
    ShortageSpec s;
    s.department = "Cutting";
    // Chosen against the afternoon time below: as plain text "01:15:00 PM" sorts before "11:40:00
    // AM", so newest first comes out right only if AM and PM are taken into account.
    s.date_added = "2025-03-07 11:40:00 AM";
    s.ref = "LARKO-1111";
    s.status = "Resolved";
    const int64_t morning = add_shortage(s);
    s.date_added = "2025-03-07 01:15:00 PM";
    s.ref = "LARKO-2222";
    s.article = "ART-X";
    s.color = "Red";
    s.status = "Active";
    const int64_t afternoon = add_shortage(s);
    s.department = "Stitching";
    // Same as the afternoon row but for the department, so only that can keep it out of the
    // operator's list.
    const int64_t other = add_shortage(s);

    QWidget* d = open_dashboard("cut", "operator", "Cutting");
    EXPECT_EQ(column(d, 0), (QStringList{QString::number(afternoon), QString::number(morning)}));
    EXPECT_EQ(column(d, 7), (QStringList{"2025-03-07 01:15:00 PM", "2025-03-07 11:40:00 AM"}));
    EXPECT_EQ(column(d, 8), (QStringList{"Active", "Resolved"})); // every status is listed
    EXPECT_EQ(column(d, 10), (QStringList{"LARKO-2222", "LARKO-1111"}));

    // The search drops outer blanks, ignores case and accepts a part of the value: "larko-1" finds
    // LARKO-1111 but not LARKO-2222.
    field(d, "shortageSearchField")->setText("  larko-1 ");
    click(d, "shortageSearchButton");
    EXPECT_EQ(column(d, 0), QStringList{QString::number(morning)});
    click(d, "shortageClearButton");
    EXPECT_TRUE(field(d, "shortageSearchField")->text().isEmpty());
    EXPECT_EQ(column(d, 0).size(), 2);

    EXPECT_LE(list(d)->columnWidth(0), 80); // short ids fit
    // Puts the layout into effect first, as the height of the list is measured next.
    d->layout()->activate();
    // Whole rows are counted, and the added pixel forgives a last row that is one pixel short.
    // With rows of 20 pixels a height of 299 gives 300 / 20 = 15, where 299 / 20 would give 14.
    const int rows_shown = (list(d)->viewport()->height() + 1) / list(d)->sizeHintForRow(0);
    EXPECT_EQ(rows_shown, 15);

    // This role sees every department, although the account belongs to Cutting.
    QWidget* all = open_dashboard("boss", "super_viewer", "Cutting");
    EXPECT_EQ(column(all, 0).size(), 3);
    EXPECT_TRUE(column(all, 0).contains(QString::number(other)));
    EXPECT_TRUE(ui->calls().empty());
}

TEST_F(ShortageWindows, TheIdColumnWidensToElevenDigitIdsAndCellsShowTheirWholeTextOnHover)
{
    // The user and role passed to add_shortage_entry() below are the session's, so the login comes
    // before the dashboard's own.
    login("ann", "operator");
    NewShortage n;
    n.article = "A";
    n.component = "Sole";
    n.size = "40";
    n.qty = 1;
    n.notes = "a note much longer than eighty pixels of column";
    // Goes through the application's own function and not the fixture's add_shortage(), as the id
    // under test is the one the application assigns.
    const auto out = add_shortage_entry(store, n, session_user, session_role);
    ASSERT_EQ(out.kind, AddShortageOutcome::Kind::Added);
    // The smallest number with eleven digits; with a shorter id the width checks below would show
    // nothing.
    ASSERT_GE(out.id, 10000000000);
    QWidget* d = open_dashboard("ann", "operator");
    auto* v = list(d);
    const QString id = QString::number(out.id);
    EXPECT_GT(v->columnWidth(0), 80);
    // Measured in the list's own font, so the id is shown without being cut.
    EXPECT_GE(v->columnWidth(0), QFontMetrics(v->font()).horizontalAdvance(id));
    // The other columns give way so that the last stays in view.
    int total = 0;
    for (int c = 0; c < 11; ++c) {
        // The first and last columns are left out, as these two may be wider than 80.
        if (c > 0 && c < 10) {
            EXPECT_LE(v->columnWidth(c), 80) << c;
        }
        total += v->columnWidth(c);
    }
    EXPECT_GE(v->columnWidth(10), 80); // the reference shows whole
    EXPECT_LE(total, v->viewport()->width());
    // Column 6 is the notes, whose text does not fit in its cell.
    EXPECT_EQ(v->model()->index(0, 6).data(Qt::ToolTipRole).toString(), QString::fromStdString(n.notes));
}

TEST_F(ShortageWindows, MarkAsResolvedNeedsASelectionThenResolvesTheFirstSelectedAndReloadsAll)
{
    auto seen = recording();
    ShortageSpec s;
    s.date_added = "2025-03-07 09:00:00 AM";
    s.article = "FIND-ME";
    const int64_t older = add_shortage(s);
    s.date_added = "2025-03-07 10:00:00 AM";
    s.article = "OTHER";
    const int64_t newer = add_shortage(s);
    QWidget* d = open_dashboard("op", "operator");

    click(d, "markResolvedButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].title, "Error");
    EXPECT_EQ(ui->calls()[0].text, "Please select a shortage entry");

    // The search leaves the older row alone in the list, so row 0 is now that one. Selecting comes
    // after it, as a search fills the list anew.
    field(d, "shortageSearchField")->setText("FIND");
    click(d, "shortageSearchButton");
    ASSERT_EQ(column(d, 0), QStringList{QString::number(older)});
    ui->clear();
    select_rows(d, {0});
    // Moves the clock away from the dates of the rows, so the resolved date can only be the moment
    // of the click: 15:00:00 is stored as 03:00:00 PM.
    set_now(2025, 3, 8, 15, 0, 0);
    click(d, "markResolvedButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "information");
    EXPECT_EQ(ui->calls()[0].title, "Success");
    EXPECT_EQ(ui->calls()[0].text, "Shortage marked as resolved");
    EXPECT_EQ(shortage(older)["status"].text(), "Resolved");
    EXPECT_EQ(shortage(older)["resolved_date"].text(), "2025-03-08 03:00:00 PM");
    EXPECT_EQ(shortage(newer)["status"].text(), "Active");
    // The reload lists everything visible, not the search.
    EXPECT_EQ(column(d, 0), (QStringList{QString::number(newer), QString::number(older)}));
    // Only the resolved row is announced, though the whole list was read again.
    EXPECT_EQ(seen->keys("changed", Collection::Shortage), std::vector<std::string>{std::to_string(older)});

    // With two selected, the first in list order is the one.
    select_rows(d, {1, 0});
    click(d, "markResolvedButton");
    EXPECT_EQ(shortage(newer)["status"].text(), "Resolved");
}

TEST_F(ShortageWindows, InfoShareOpensTheEntryInformationWithTheElevenValues)
{
    ShortageSpec s;
    s.article = "ART1";
    // The missing card must keep its place as an empty value, or those after it would move up by
    // one.
    s.card = "";
    s.notes = "n";
    s.color = "Blue";
    s.ref = "LARKO-4242";
    s.qty = 9;
    const int64_t id = add_shortage(s);
    QWidget* d = open_dashboard("op", "operator");
    // Looks at direct children only, so the information window has to belong to the dashboard
    // itself.
    auto info_window = [d] { return d->findChild<QWidget*>("entryInfoWindow", Qt::FindDirectChildrenOnly); };

    click(d, "shortageInfoButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "information");
    EXPECT_EQ(ui->calls()[0].title, "Select Shortage");
    EXPECT_EQ(ui->calls()[0].text, "Select a shortage entry to view details");
    EXPECT_EQ(info_window(), nullptr);

    // The entry information window opens over the dashboard, in its
    // shortage form, from the row's eleven values as listed.
    select_rows(d, {0});
    click(d, "shortageInfoButton");
    QWidget* info = info_window();
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->isVisible());
    // In the order of the list's columns. The component, size and date are the defaults of the
    // spec, which this test does not set.
    const QStringList values{QString::number(id),      "ART1",   "",     "Sole",      "42", "9", "n",
                             "2025-03-07 02:05:09 PM", "Active", "Blue", "LARKO-4242"};
    // The expected texts come from the sharing functions themselves, called in their shortage
    // form. This checks that the right values arrive, not how the texts are worded.
    EXPECT_EQ(child<QLabel>(info, "infoHeading")->text(), gui::share_title(values, true));
    EXPECT_EQ(child<QTextEdit>(info, "shareText")->toPlainText(), gui::share_text(values, true));
}

TEST_F(ShortageWindows, DeleteAsksThenDeletesUploadsTheDeletionAndReloads)
{
    auto seen = recording();
    const int64_t keep = add_shortage({});
    ShortageSpec s;
    // A day later than the default date, which puts this row at the top of the list as row 0.
    s.date_added = "2025-03-08 08:00:00 AM";
    const int64_t gone = add_shortage(s);
    QWidget* d = open_dashboard("boss", "admin");

    click(d, "deleteShortageButton");
    // Without a selection the user gets the error alone; the question is not asked.
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].text, "Please select a shortage entry");

    ui->clear();
    select_rows(d, {0});
    ui->answer_yes_no(false);
    click(d, "deleteShortageButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "yes_no");
    EXPECT_EQ(ui->calls()[0].title, "Confirm Delete");
    EXPECT_EQ(ui->calls()[0].text, "Delete selected shortage entry?");
    EXPECT_EQ(shortage_count(), 2);

    ui->clear();
    ui->answer_yes_no(true);
    // Answering no left both the row and its selection in place, so the second click needs no new
    // selection.
    click(d, "deleteShortageButton");
    // The question and the confirmation that follows it.
    ASSERT_EQ(ui->calls().size(), 2u);
    EXPECT_EQ(ui->calls()[1].kind, "information");
    EXPECT_EQ(ui->calls()[1].title, "Deleted");
    EXPECT_EQ(ui->calls()[1].text, "Shortage entry deleted");
    EXPECT_EQ(shortage_count(), 1);
    EXPECT_EQ(column(d, 0), QStringList{QString::number(keep)});
    // The removal is announced as a deletion under the id of the row that is gone, not as a
    // change.
    EXPECT_EQ(seen->keys("deleted", Collection::Shortage), std::vector<std::string>{std::to_string(gone)});
}

TEST_F(ShortageWindows, ResolveOrDeleteFailureShowsTheReasonAndChangesNothing)
{
    auto seen = recording();
    const int64_t id = add_shortage({});
    QWidget* d = open_dashboard("boss", "admin");
    break_shortage("UPDATE");
    break_shortage("DELETE");
    // Selected once for both actions: the failed resolve has to leave the selection in place for
    // the delete that follows.
    select_rows(d, {0});
    click(d, "markResolvedButton");
    // Resolving asks no question, so this answer is there for the delete alone.
    ui->answer_yes_no(true);
    click(d, "deleteShortageButton");
    // The question was recorded as well, so the errors are picked out by their kind.
    const auto errors = ui->calls_of("error");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_TRUE(errors[0].text.startsWith("The shortage entry could not be marked as resolved: "));
    EXPECT_TRUE(errors[1].text.startsWith("The shortage entry could not be deleted: "));
    EXPECT_TRUE(ui->calls_of("information").empty());
    EXPECT_EQ(shortage(id)["status"].text(), "Active");
    EXPECT_TRUE(seen->calls().empty());
}

TEST_F(ShortageWindows, ActionsOnAShortageDeletedMeanwhileSayItIsGone)
{
    auto seen = recording();
    const int64_t id = add_shortage({});
    QWidget* d = open_dashboard("boss", "admin");
    // Removed directly in the database, so the dashboard still lists the row and lets it be
    // selected.
    conn().run("DELETE FROM shortage WHERE id = ?", {id});
    select_rows(d, {0});
    click(d, "markResolvedButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].text, "This shortage entry no longer exists.");
    EXPECT_TRUE(column(d, 0).isEmpty()); // reloaded
    // Nothing was changed by this click, so nothing is announced.
    EXPECT_TRUE(seen->calls().empty());
}

TEST_F(ShortageWindows, EditOpensPrefilledSavesWithTheQuantityRuleAndBothUploads)
{
    auto seen = recording();
    add_account("x", "operator", "Stitching");
    ShortageSpec s;
    s.article = "ART1";
    s.card = "K1";
    s.notes = "note";
    s.department = "Cutting";
    s.color = "Blue";
    const int64_t id = add_shortage(s);
    QWidget* d = open_dashboard("boss", "admin", "Cutting");

    click(d, "editShortageButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].text, "Please select a shortage entry");
    ui->clear();
    select_rows(d, {0});
    click(d, "editShortageButton");
    // The edit window is a child of the dashboard, and is therefore looked for there.
    auto* e = d->findChild<QWidget*>("editShortageWindow");
    ASSERT_NE(e, nullptr);
    const char* names[] = {"articleField", "cardField",  "componentField", "sizeField",
                           "qtyField",     "notesField", "statusField"};
    // In the order of the field names above; "Sole", "42" and "5" are the defaults of the spec.
    const QStringList values{"ART1", "K1", "Sole", "42", "5", "note", "Active"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(field(e, names[i])->text(), values[i]) << names[i];
    for (const char* text : {"Article:", "Card:", "Component:", "Size:", "Qty:", "Notes:", "Status:", "Department:"})
        EXPECT_EQ(labels_with(e, text).size(), 1) << text;
    auto* dept = child<QComboBox>(e, "departmentMenu");
    EXPECT_EQ(items(dept), (QStringList{"", "Cutting", "Stitching"}));
    EXPECT_EQ(dept->currentText(), "Cutting");

    field(e, "articleField")->setText("ART2");
    // Unlike the add window, which refuses such a text, this one saves it as the quantity 0, as
    // checked below.
    field(e, "qtyField")->setText("many");
    field(e, "statusField")->setText("Resolved");
    dept->setCurrentText("Stitching");
    QPointer<QWidget> alive(e);
    child<QPushButton>(e, "saveShortageButton")->click();
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "information");
    EXPECT_EQ(ui->calls()[0].title, "Saved");
    EXPECT_EQ(ui->calls()[0].text, "Shortage updated");
    flush_deletes();
    EXPECT_TRUE(alive.isNull());
    auto row = shortage(id);
    EXPECT_EQ(row["article"].text(), "ART2");
    EXPECT_EQ(row["qty"], db::Value(0));
    EXPECT_EQ(row["status"].text(), "Resolved");
    EXPECT_EQ(row["department"].text(), "Stitching");
    // The colour is not among the fields filled in above, so saving must leave the stored one
    // alone.
    EXPECT_EQ(row["color"].text(), "Blue");
    // Typing "Resolved" as the status sets no resolved date; the dashboard's own button is what
    // records one.
    EXPECT_TRUE(row["resolved_date"].text().empty());
    EXPECT_EQ(column(d, 1), QStringList{"ART2"}); // reloaded
    EXPECT_EQ(seen->keys("changed", Collection::Shortage), std::vector<std::string>{std::to_string(id)});
    // Every department's document, asked for as such rather than by a name.
    EXPECT_EQ(seen->count("all_departments_changed"), 1u);
    EXPECT_TRUE(seen->keys("changed", Collection::Departments).empty());
}

TEST_F(ShortageWindows, EditKeepsAStoredDepartmentNoListNamesAndReportsAFailedSave)
{
    ShortageSpec s;
    // No account in this test belongs to this department, so the menu must add the stored value
    // itself. Without that the window would open on another choice, and a save could move the
    // entry.
    s.department = "Closed Dept";
    add_shortage(s);
    QWidget* d = open_dashboard("boss", "admin");
    select_rows(d, {0});
    click(d, "editShortageButton");
    auto* e = d->findChild<QWidget*>("editShortageWindow");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(child<QComboBox>(e, "departmentMenu")->currentText(), "Closed Dept");

    // Set after the row is stored and the window is open, so saving is the one step that fails.
    break_shortage("UPDATE");
    child<QPushButton>(e, "saveShortageButton")->click();
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].kind, "error");
    EXPECT_EQ(ui->calls()[0].title, "Error");
    EXPECT_TRUE(ui->calls()[0].text.contains("disk I/O error"));
    EXPECT_TRUE(e->isVisible());
}

// --- Main window -----------------------------------------------------------------------

TEST_F(ShortageWindows, MainWindowOffersBothButtonsToEveryRole)
{
    // The callback does nothing, as nobody logs in here; the window is there because
    // show_main_ui() takes one. Declared outside the loop, it outlives each main window.
    gui::LoginWindow login([](const QString&, const QString&, gui::LoginWindow*) {});
    login.show();
    for (const char* role : {"operator", "viewer", "helper", "designer", "incharge", "department_incharge",
                             "super_incharge", "super_viewer", "admin", "super_admin"}) {
        SCOPED_TRACE(role);
        const std::string name = std::string("m_") + role;
        add_account(name, role, "Cutting");
        QWidget* w = gui::show_main_ui(services, QString::fromStdString(name), QString::fromStdString(role), &login);
        ASSERT_NE(w, nullptr);
        auto* add = w->findChild<QPushButton*>("addShortageButton");
        auto* dash = w->findChild<QPushButton*>("shortageDashboardButton");
        ASSERT_NE(add, nullptr);
        ASSERT_NE(dash, nullptr);
        EXPECT_EQ(add->text(), "Add Shortage");
        EXPECT_EQ(dash->text(), "Shortage Dashboard");
        // Both windows are opened before either is looked for, so they have to be able to stand
        // open together.
        add->click();
        dash->click();
        auto* entry = w->findChild<QWidget*>("addShortageWindow");
        auto* board = w->findChild<QWidget*>("shortageDashboard");
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(board, nullptr);
        const bool admin = std::string(role) == "admin" || std::string(role) == "super_admin";
        EXPECT_EQ(board->findChild<QPushButton*>("deleteShortageButton") != nullptr, admin);
        EXPECT_EQ(entry->findChild<QComboBox*>("departmentMenu") != nullptr, admin);
        // Takes the two windows opened from it along, as they are its children, before the next
        // role begins.
        delete w;
    }
}
