// One limit for every text field of the shortage, pattern and machine
// windows: a text longer than Qt's own field limit stays whole in the field,
// and the save refuses anything over the limit with one message and stores
// nothing; a text at the limit is stored whole.
#include "core/patterns/patterns.h"
#include "core/schema.h"
#include "core/shortages/shortages.h"
#include "gui/child_window.h"
#include "gui/machine/machine_windows.h"
#include "gui/patterns/pattern_dashboard.h"
#include "gui/shortages/shortage_windows.h"
#include "support/gui_session.h"
#include "support/scripted_ui.h"
#include "support/shortage_fixture.h"
#include "support/test_services.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace zorvik;

namespace {

// One text field and the save button that must refuse it. The window name picks the opener, and
// the label is put into the expected message, so it has to match the wording on screen exactly.
struct FieldCase {
    const char* window;
    const char* field; // a text field or an editable menu
    const char* label; // as the message names it
    const char* save;
};

// Longer than the 32,767 UTF-16 units a Qt field keeps by default.
const QString kOverQtLimit(40000, QLatin1Char('x'));

// Fixture that opens each window in a state fit to save, so that the one field a test overwrites
// decides the outcome. The windows live under host, and replacing host clears them all away
// between cases.
class FieldLimits : public test::ShortageEnv {
protected:
    void SetUp() override
    {
        ShortageEnv::SetUp();
        set_now(2025, 3, 7, 14, 5, 9);
        host = std::make_unique<QWidget>();
        login("boss", "admin", "Cutting");
    }
    void TearDown() override
    {
        // Destroys the windows before the environment they work on is taken down; deletions that
        // were only posted are delivered next.
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ShortageEnv::TearDown();
    }

    // Finds a plain line edit by name, or else the line edit inside an editable menu of that name.
    // The result is null if there is no such widget or the menu cannot be edited. The helpers
    // below use the result unchecked, so their names must exist in the window.
    static QLineEdit* text_field(QWidget* w, const char* name)
    {
        if (auto* e = w->findChild<QLineEdit*>(QString::fromLatin1(name)))
            return e;
        auto* menu = w->findChild<QComboBox*>(QString::fromLatin1(name));
        return menu ? menu->lineEdit() : nullptr;
    }
    static void set(QWidget* w, const char* name, const QString& text) { text_field(w, name)->setText(text); }
    static void click(QWidget* w, const char* name) { w->findChild<QPushButton*>(QString::fromLatin1(name))->click(); }

    // Every row of the tables a save could write, as text.
    std::string stored()
    {
        std::string out;
        auto c = conn();
        for (const char* table : {"entries", "shortage", "patterns", "machine_pause_details"}) {
            // A table that does not exist yet adds nothing to the text. If a save created it and
            // stored a row, the text would grow, so the comparison before and after would still
            // show it.
            if (!c.has_table(table))
                continue;
            // The fixed order keeps two snapshots of unchanged tables identical, so plain text
            // comparison is enough.
            const auto rows = c.query(std::string("SELECT * FROM ") + table + " ORDER BY id");
            for (const auto& r : rows) {
                for (const auto& v : r.values)
                    out += v.text() + "|";
                out += "\n";
            }
        }
        return out;
    }

    // Fills in article, component, size and quantity, so that a refusal can only come from the
    // field the test then overwrites.
    QWidget* add_shortage_window()
    {
        QWidget* w = new gui::AddShortageWindow(host.get(), services, test::session_of(session_user, session_role));
        w->show();
        set(w, "articleField", "ART-1");
        set(w, "componentField", "Sole");
        set(w, "sizeField", "42");
        set(w, "qtyField", "5");
        return w;
    }
    QWidget* edit_shortage_window()
    {
        // The row has to be stored before the dashboard is built, because the selection below
        // takes the first row of its list.
        add_shortage({});
        QWidget* d = new gui::ShortageDashboard(host.get(), services, test::session_of(session_user, session_role));
        d->show();
        auto* list = d->findChild<QTreeView*>("shortageList");
        // Selects the whole row, as a user's click would, since the edit button works on the
        // selection.
        list->selectionModel()->select(list->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        click(d, "editShortageButton");
        // The edit window is found under the dashboard, which belongs to host, so replacing host
        // removes both.
        return d->findChild<QWidget*>("editShortageWindow");
    }
    gui::PatternDashboard* pattern_dashboard()
    {
        auto* d = new gui::PatternDashboard(host.get(), services, QStringLiteral("boss"), QStringLiteral("admin"));
        d->show();
        return d;
    }
    QWidget* add_pattern_window()
    {
        // The window takes its dashboard as its only argument, so one is opened for it first.
        QWidget* w = new gui::AddPatternWindow(pattern_dashboard());
        w->show();
        set(w, "patternArticle", "ART-1");
        set(w, "patternName", "Sole mould");
        return w;
    }
    QWidget* edit_pattern_window()
    {
        // The pattern is added first and read back by its new id. Both results are dereferenced
        // without a check, so the add must succeed.
        const auto added = add_pattern(store, "M-1", "ART-1", "42", "Sole mould", "", "Waiting", "boss");
        QWidget* w = new gui::EditPatternWindow(pattern_dashboard(), *read_pattern(*added.id));
        w->show();
        return w;
    }
    QWidget* pause_window()
    {
        BatchSpec s;
        s.article = "A1";
        s.card = "C1";
        add_batch(s);
        return gui::show_machine_stop(host.get(), services, test::session_of("boss", "admin"), [] {});
    }
    QWidget* run_window()
    {
        BatchSpec s;
        s.article = "A1";
        s.card = "C1";
        // The run window offers paused batches; with another status there would be no article to
        // resume.
        s.status = "Paused";
        add_batch(s);
        return gui::show_machine_run(host.get(), services, test::session_of("boss", "admin"), [] {});
    }

    // Maps a window name from the case tables to the function that opens it. A name that matches
    // none of the comparisons gets the run window, so a new window needs its own branch here. The
    // string is only needed while choosing; the returned function holds just this fixture.
    std::function<QWidget*()> opener(const char* window)
    {
        const std::string w = window;
        if (w == "Add Shortage Entry")
            return [this] { return add_shortage_window(); };
        if (w == "Edit Shortage")
            return [this] { return edit_shortage_window(); };
        if (w == "Add Pattern")
            return [this] { return add_pattern_window(); };
        if (w == "Edit Pattern")
            return [this] { return edit_pattern_window(); };
        if (w == "Manual Machine Pause")
            return [this] { return pause_window(); };
        return [this] { return run_window(); };
    }

    test::ScopedScriptedUi ui;
    test::TestServices services{*ui.ui, store};
    // Declared after the UI and the services, so it is destroyed before them even if TearDown has
    // not emptied it.
    std::unique_ptr<QWidget> host;
};

// Each row is run against a freshly opened window, so the order of the rows does not matter. Plain
// fields and editable menus stand side by side because text_field() finds both.
const FieldCase kFields[] = {
    {"Add Shortage Entry", "articleField", "Article", "submitShortageButton"},
    {"Add Shortage Entry", "cardField", "Card", "submitShortageButton"},
    {"Add Shortage Entry", "componentField", "Component", "submitShortageButton"},
    {"Add Shortage Entry", "sizeField", "Size", "submitShortageButton"},
    {"Add Shortage Entry", "notesField", "Notes", "submitShortageButton"},
    {"Add Shortage Entry", "colorField", "Color", "submitShortageButton"},
    {"Edit Shortage", "articleField", "Article", "saveShortageButton"},
    {"Edit Shortage", "cardField", "Card", "saveShortageButton"},
    {"Edit Shortage", "componentField", "Component", "saveShortageButton"},
    {"Edit Shortage", "sizeField", "Size", "saveShortageButton"},
    {"Edit Shortage", "notesField", "Notes", "saveShortageButton"},
    {"Edit Shortage", "statusField", "Status", "saveShortageButton"},
    {"Add Pattern", "patternMould", "Mould", "addButton"},
    {"Add Pattern", "patternArticle", "Article", "addButton"},
    {"Add Pattern", "patternSize", "Size", "addButton"},
    {"Add Pattern", "patternName", "Name", "addButton"},
    {"Add Pattern", "patternNote", "Note", "addButton"},
    {"Edit Pattern", "patternMould", "Mould", "saveButton"},
    {"Edit Pattern", "patternNote", "Note", "saveButton"},
    {"Manual Machine Pause", "articleMenu", "Article", "pauseSubmitButton"},
    {"Manual Machine Pause", "cardMenu", "Card", "pauseSubmitButton"},
    {"Manual Machine Pause", "sizeField", "Size", "pauseSubmitButton"},
    {"Manual Machine Pause", "boxNameField", "Box Name", "pauseSubmitButton"},
    {"Manual Machine Pause", "componentNameField", "Component Name", "pauseSubmitButton"},
    {"Manual Machine Pause", "piecesField", "Pieces", "pauseSubmitButton"},
    {"Manual Machine Run", "articleMenu", "Article", "resumeRunButton"},
    {"Manual Machine Run", "notesField", "Notes", "resumeRunButton"},
};

} // namespace

TEST_F(FieldLimits, ATextLongerThanTheLimitStaysWholeAndTheSaveRefusesItWithOneMessage)
{
    for (const FieldCase& k : kFields) {
        SCOPED_TRACE(std::string(k.window) + " / " + k.label);
        QPointer<QWidget> w = opener(k.window)();
        ASSERT_TRUE(w);
        QLineEdit* field = text_field(w, k.field);
        ASSERT_NE(field, nullptr);
        field->setText(kOverQtLimit);
        // A QLineEdit silently cuts text beyond its maximum length. If that happened, the user
        // would see a shortened text and the message would speak of something no longer there.
        EXPECT_EQ(field->text().size(), kOverQtLimit.size()) << "the field cut the text";

        // Taken after the window is open, because some openers store a batch, a shortage or a
        // pattern of their own.
        const std::string before = stored();
        // Drops any box shown while opening, so the count below belongs to the save alone.
        ui->clear();
        click(w, k.save);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(ui->calls().size(), 1u);
        EXPECT_EQ(ui->calls()[0].kind, "error");
        EXPECT_EQ(ui->calls()[0].title, "Error");
        EXPECT_EQ(
            ui->calls()[0].text.toStdString(),
            QString("%1 is too long: at most 1000 characters are kept. Nothing was saved.").arg(k.label).toStdString());
        // Wrapped in EXPECT_TRUE so that a failure does not print both snapshots in full.
        EXPECT_TRUE(stored() == before) << "the save wrote to the database";
        // Also guards the last check, since the field belongs to the window and would be gone with
        // it.
        ASSERT_TRUE(w);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(field->text().size(), kOverQtLimit.size()); // left as typed for the correction
        // Destroys the old host with this case's windows, so the next case starts with none open.
        host = std::make_unique<QWidget>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FieldLimits, ATextAtTheLimitIsStoredWhole)
{
    // One two-byte letter and 999 plain ones make 1,000 characters but 1,001 bytes in UTF-8. A
    // limit that counted bytes would refuse this text, and one that cut by bytes would lose its
    // last letter.
    const QString at_limit = QString::fromUtf8("ü") + QString(gui::kMaxFieldChars - 1, QLatin1Char('n'));
    ASSERT_EQ(gui::field_chars(at_limit), 1000);
    struct Stored {
        const char* window;
        const char* field;
        const char* save;
        // Sorted newest first, because scalar() gives the value of the first row. For the run
        // window the note is looked for in the color column of entries.
        const char* sql; // the stored text
    } cases[] = {
        {"Add Shortage Entry", "notesField", "submitShortageButton", "SELECT notes FROM shortage ORDER BY id DESC"},
        {"Edit Shortage", "notesField", "saveShortageButton", "SELECT notes FROM shortage ORDER BY id DESC"},
        {"Add Pattern", "patternNote", "addButton", "SELECT note FROM patterns ORDER BY id DESC"},
        {"Manual Machine Pause", "boxNameField", "pauseSubmitButton",
         "SELECT box_name FROM machine_pause_details ORDER BY rowid DESC"},
        {"Manual Machine Run", "notesField", "resumeRunButton", "SELECT color FROM entries ORDER BY id DESC"},
    };
    for (const Stored& k : cases) {
        SCOPED_TRACE(std::string(k.window) + " / " + k.field);
        // Clears what earlier cases stored, so the row read back belongs to this one. The pause
        // details are not cleared; their query relies on the highest rowid instead.
        for (const char* table : {"entries", "shortage", "patterns"})
            conn().exec(std::string("DELETE FROM ") + table);
        // A plain pointer is enough here: a successful save may close the window, and nothing
        // touches it after the click.
        QWidget* w = opener(k.window)();
        text_field(w, k.field)->setText(at_limit);
        ui->clear();
        click(w, k.save);
        // Only errors are ruled out, so a window may still confirm the save with another kind of
        // box.
        for (const auto& call : ui->calls())
            EXPECT_NE(call.kind, "error") << call.text.toStdString();
        EXPECT_EQ(conn().scalar(k.sql).text(), at_limit.toStdString());
        host = std::make_unique<QWidget>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FieldLimits, ASearchLongerThanTheLimitIsRefusedAndTheListStays)
{
    add_shortage({});
    QWidget* d = new gui::ShortageDashboard(host.get(), services, test::session_of(session_user, session_role));
    d->show();
    auto* list = d->findChild<QTreeView*>("shortageList");
    // The list starts with one row. The stored shortage does not contain 40,000 letters x, so a
    // search that ran after all would leave the list empty, and the same count afterwards shows
    // that it did not run.
    ASSERT_EQ(list->model()->rowCount(), 1);
    auto* search = d->findChild<QLineEdit*>("shortageSearchField");
    search->setText(kOverQtLimit);
    EXPECT_EQ(search->text().size(), kOverQtLimit.size());
    click(d, "shortageSearchButton");
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].title, "Search");
    EXPECT_EQ(ui->calls()[0].text.toStdString(),
              "The search text is too long: at most 1000 characters are searched for. The list is unchanged.");
    EXPECT_EQ(list->model()->rowCount(), 1);

    // The same rule for the pattern list, whose search is called directly instead of through a
    // button.
    add_pattern(store, "M-1", "ART-1", "42", "Sole mould", "", "Waiting", "boss");
    gui::PatternDashboard* p = pattern_dashboard();
    ASSERT_EQ(p->model()->rowCount(), 1);
    p->search_field()->setText(kOverQtLimit);
    EXPECT_EQ(p->search_field()->text().size(), kOverQtLimit.size());
    // Removes the shortage search's box, so that the single call expected below is the pattern
    // search's own.
    ui->clear();
    p->search();
    ASSERT_EQ(ui->calls().size(), 1u);
    EXPECT_EQ(ui->calls()[0].title, "Search");
    EXPECT_EQ(p->model()->rowCount(), 1);
}
