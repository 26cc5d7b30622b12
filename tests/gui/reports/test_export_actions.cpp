// "Export to Excel" and "Export to PDF" from the main window: the file
// dialog, the rows the list holds, confirmations, cancel and failures.
#include "core/batches/dashboard.h"
#include "core/console.h"
#include "core/schema.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/reports/export_actions.h"
#include "export_readback.h"
#include "support/main_window_env.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace zorvik;
using gui::MainWindow;

namespace {

// The scripted seam, also noting the default suffix of each save dialog.
class ExportUi : public test::ScriptedUi {
public:
    std::optional<QString> save_file(QWidget* p, const QString& title, const QString& suffix, const QString& filter,
                                     const QString& initial) override
    {
        suffixes << suffix;
        return ScriptedUi::save_file(p, title, suffix, filter, initial);
    }
    // One entry per save dialog, in call order, noted before the answer is known. ui->clear()
    // leaves it alone, since the base class does not know of it.
    QStringList suffixes;
};

// Fixture with a main window environment, scripted dialogs and a temporary folder for the exported
// files. A test adds its users and entries, opens the window, queues the answer to the save dialog
// and only then presses the button, because the dialog is answered during the click.
class ExportActionsTest : public test::MainWindowEnv {
protected:
    // Colour, size, quantity and reference are the same for each entry, so tests tell entries
    // apart by article, card, department or user.
    void batch(const std::string& article, const std::string& card, const std::string& dept,
               const std::string& user_name = "maker")
    {
        conn().run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, "
                   "department, user, ref) VALUES (?1, ?2, 'Black', '42', 12, 'Sole', 'Yes', '2024-03-01', "
                   "'New', ?3, ?4, 'LARKO-ABC123')",
                   {article, card, dept, user_name});
    }
    // Its deferred boxes come now, not inside an export's progress loop.
    MainWindow* open(const std::string& name, const std::string& role, gui::MainWindowOptions options = {})
    {
        return show_main(services, name, role, std::move(options));
    }
    QString file(const char* name) const { return QString::fromStdString((dir.path() / name).string()); }
    // Hidden files are listed too, so that a work file left behind by an export would show up.
    QStringList files() const
    {
        return QDir(QString::fromStdString(dir.path().string()))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // The list's rows as shown, header first, with the identifiers.
    static std::vector<std::vector<std::string>> list_texts(const MainWindow* w)
    {
        std::vector<std::vector<std::string>> out;
        std::vector<std::string> header;
        // Taken from the model's column table and not from the view, because the exports are
        // headed with these names.
        for (const auto& c : gui::EntryListModel::kColumns)
            header.emplace_back(c.heading);
        out.push_back(header);
        for (int r = 0; r < w->model()->rowCount(); ++r) {
            std::vector<std::string> row;
            for (const auto& v : w->model()->row_values(r))
                row.push_back(v.toStdString());
            out.push_back(row);
        }
        return out;
    }
    // The assertion leaves this helper alone, not the test, so after a missing button the caller's
    // next lines still run. Callers look at the dialogs and files right afterwards, which needs
    // the click to return only when the export is over.
    void press(MainWindow* w, const char* button)
    {
        QPushButton* b = w->button(button);
        ASSERT_NE(b, nullptr) << button;
        b->click();
    }

    // Declared before services, which is built from *ui; members are destroyed in reverse order,
    // so it is also there until services is gone.
    std::shared_ptr<ExportUi> ui = std::make_shared<ExportUi>();
    test::TestServices services{*ui, store};
    test::TempDir dir;
};

} // namespace

// Opens a window for each role under a user of its own, u0 to u9, then flattens the layout that
// holds the buttons and compares positions in it.
TEST_F(ExportActionsTest, ButtonsForEveryRoleFirstInTheirRow)
{
    int n = 0;
    for (const char* role : {"operator", "viewer", "admin", "super_admin", "super_viewer", "incharge",
                             "department_incharge", "super_incharge", "designer", "helper"}) {
        SCOPED_TRACE(role);
        const std::string name = "u" + std::to_string(n++);
        user(name, role, "Cutting");
        MainWindow* w = open(name, role);
        ASSERT_NE(w, nullptr);
        QPushButton* xl = w->button("exportExcelButton");
        QPushButton* pdf = w->button("exportPdfButton");
        ASSERT_NE(xl, nullptr);
        ASSERT_NE(pdf, nullptr);
        EXPECT_EQ(xl->text(), "Export to Excel");
        EXPECT_EQ(pdf->text(), "Export to PDF");
        // Left to right: the two exports, (the department filter), the machine buttons.
        auto* row = xl->parentWidget()->layout();
        std::vector<QWidget*> order;
        // A std::function because the lambda calls itself for nested layouts. Spacers are neither
        // widget nor layout and are passed over.
        std::function<void(QLayout*)> walk = [&](QLayout* l) {
            for (int i = 0; i < l->count(); ++i) {
                if (auto* wi = l->itemAt(i)->widget())
                    order.push_back(wi);
                else if (auto* sub = l->itemAt(i)->layout())
                    walk(sub);
            }
        };
        walk(row);
        // A widget that is not in the row gets order.size(), which is less than no other position,
        // so it cannot pass as the left one of a pair.
        auto pos = [&](const QWidget* x) { return std::find(order.begin(), order.end(), x) - order.begin(); };
        EXPECT_LT(pos(xl), pos(pdf));
        EXPECT_LT(pos(pdf), pos(w->button("machineStopButton")));
        EXPECT_LT(pos(w->button("machineStopButton")), pos(w->button("machineRunButton")));
        // Not each role need have the filter; without it the order of the other buttons is still
        // checked above.
        if (w->department_filter()) {
            EXPECT_LT(pos(pdf), pos(w->department_filter()));
            EXPECT_LT(pos(w->department_filter()), pos(w->button("machineStopButton")));
        }
        delete w;
    }
}

// The expected rows are read from the model before the export, and both files are then compared
// with them. The search for "ab" leaves AB12, xabx and ab-last, so it has to ignore case and match
// inside the article.
TEST_F(ExportActionsTest, BothFilesHoldExactlyTheRowsTheListShowsAfterASearch)
{
    user("boss", "admin", "");
    // All five entries carry the reference LARKO-ABC123, so a list of three also shows that this
    // search does not look at references.
    batch("AB12", "0012", "Cutting", "ann");
    batch("ZZ01", "0001", "Cutting", "bob");
    batch("xabx", "0099", "Stitching", "cid");
    batch("QQ", "7", "", "dan");
    batch("ab-last", "0100", "Cutting", "eve");
    MainWindow* w = open("boss", "admin");
    ASSERT_NE(w, nullptr);
    w->update_dashboard(search_filters("ab", "", "All", "", ""));
    ASSERT_EQ(w->model()->rowCount(), 3);
    const auto expected = list_texts(w);
    EXPECT_EQ(expected[0][11], "User"); // headed "User (log)" on screen

    // Drops what was recorded up to here, so that calls[0] is the first save dialog.
    ui->clear();
    ui->answer_save_file(file("list.xlsx"));
    press(w, "exportExcelButton");
    ui->answer_save_file(file("list.pdf"));
    press(w, "exportPdfButton");

    const auto calls = ui->calls();
    ASSERT_EQ(calls.size(), 4u);
    // Each export makes two calls, the save dialog and then the confirmation. The dialog's file
    // filter is what the seam records as its text.
    EXPECT_EQ(calls[0].kind, "save_file");
    EXPECT_EQ(calls[0].title, "");
    EXPECT_EQ(calls[0].text, "Excel files (*.xlsx)");
    EXPECT_EQ(calls[1].kind, "information");
    EXPECT_EQ(calls[1].title, "Export");
    EXPECT_EQ(calls[1].text, "Exported entries to Excel.");
    EXPECT_EQ(calls[2].kind, "save_file");
    EXPECT_EQ(calls[2].title, "");
    EXPECT_EQ(calls[2].text, "PDF files (*.pdf)");
    EXPECT_EQ(calls[3].kind, "information");
    EXPECT_EQ(calls[3].title, "Export");
    EXPECT_EQ(calls[3].text, "Exported entries to PDF.");
    EXPECT_EQ(ui->suffixes, (QStringList{"xlsx", "pdf"}));

    // sheet_texts gives rows of 12 cells, as many as the list has columns, so the whole tables can
    // be compared at once, header included.
    EXPECT_EQ(test::sheet_texts(file("list.xlsx")), expected);
    EXPECT_EQ(test::pdf_pages(file("list.pdf")), 1);
    const QStringList lines = test::pdf_page_lines(file("list.pdf"), 1);
    // One line above the headings, the headings and three rows, which puts list row r on line r +
    // 1.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[1], "ID Ref Article Card Color Size Qty Component Print Date Status User");
    for (int r = 1; r <= 3; ++r) {
        QStringList cells;
        // Words come back joined by single spaces, so an empty cell leaves no trace in the line
        // and has to be left out of the expected one.
        for (const auto& v : expected[static_cast<size_t>(r)])
            if (!v.empty())
                cells << QString::fromStdString(v);
        EXPECT_EQ(lines[r + 1], cells.join(' '));
    }
    // ann belongs to AB12, which the search keeps, and bob to ZZ01, which it drops.
    EXPECT_TRUE(lines.join(' ').contains("ann"));
    EXPECT_FALSE(lines.join(' ').contains("bob"));
    delete w;
}

// The operator's list holds the two entries of the Cutting department and hides the user column,
// yet both files are expected to carry that column with its values.
TEST_F(ExportActionsTest, RoleWithoutTheUserColumnStillGetsIt)
{
    user("op", "operator", "Cutting");
    batch("A1", "1", "Cutting", "maker1");
    batch("A2", "2", "Cutting", "maker2");
    batch("A3", "3", "Stitching", "other");
    MainWindow* w = open("op", "operator");
    ASSERT_NE(w, nullptr);
    // Without a hidden column the rest of the test would show nothing, so it is checked first.
    ASSERT_TRUE(w->table()->isColumnHidden(gui::EntryListModel::kUserColumn));
    ASSERT_EQ(w->model()->rowCount(), 2);
    ui->answer_save_file(file("op.xlsx"));
    press(w, "exportExcelButton");
    ui->answer_save_file(file("op.pdf"));
    press(w, "exportPdfButton");
    const auto sheet = test::sheet_texts(file("op.xlsx"));
    // The header and two rows: A3 belongs to Stitching, is not in the list and so must not reach
    // the file.
    ASSERT_EQ(sheet.size(), 3u);
    EXPECT_EQ(sheet[0][11], "User");
    EXPECT_EQ(sheet[1][11], "maker1");
    EXPECT_EQ(sheet[2][11], "maker2");
    const QStringList lines = test::pdf_page_lines(file("op.pdf"), 1);
    ASSERT_EQ(lines.size(), 4);
    // User is the last column, so its value ends the line. The leading space makes sure that a
    // whole word is matched.
    EXPECT_TRUE(lines[1].endsWith(" User"));
    EXPECT_TRUE(lines[2].endsWith(" maker1"));
    EXPECT_TRUE(lines[3].endsWith(" maker2"));
    delete w;
}

// A cancel can arrive as no value or as an empty path; both must end the export without a file, a
// confirmation or an error.
TEST_F(ExportActionsTest, CancelledFileDialogWritesNothing)
{
    user("boss", "admin", "");
    batch("A1", "1", "");
    MainWindow* w = open("boss", "admin");
    ui->clear();
    for (const char* b : {"exportExcelButton", "exportPdfButton"}) {
        ui->answer_save_file(std::nullopt);
        press(w, b);
        ui->answer_save_file(QString());
        press(w, b);
    }
    const auto calls = ui->calls();
    // Two answers for each of two buttons make four dialogs; any further message would raise the
    // count.
    ASSERT_EQ(calls.size(), 4u);
    for (const auto& c : calls)
        EXPECT_EQ(c.kind, "save_file");
    EXPECT_TRUE(files().isEmpty());
    delete w;
}

// Holds the writer in the middle of an export, presses Cancel from a timer and expects neither a
// file nor a message, once for each format with the same window.
TEST_F(ExportActionsTest, CancelDuringTheExportLeavesNoFile)
{
    user("boss", "admin", "");
    {
        auto c = conn();
        // One transaction for all rows spares a commit per insert, and the inner scope closes it
        // before the window reads the list.
        db::Transaction t(c);
        for (int i = 0; i < 700; ++i)
            c.run("INSERT INTO entries (article, card, status, date) VALUES (?1, '1', 'New', '2024-03-01')",
                  {"A" + std::to_string(i)});
        t.commit();
    }
    // The writer waits at its second progress point until the dialog's
    // Cancel has been pressed.
    std::atomic<bool> reached{false}, released{false};
    gui::MainWindowOptions options;
    // Has to run on another thread than the GUI's: sleeping there would keep the timer below from
    // firing. The flags are atomic because both threads use them. The wait gives up after 1000
    // rounds of 5 ms, about five seconds, so a dialog that does not appear fails the test instead
    // of hanging it.
    options.export_progress = [&](size_t done) {
        if (done < 256 || released)
            return;
        reached = true;
        for (int i = 0; i < 1000 && !released; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    MainWindow* w = open("boss", "admin", options);
    ASSERT_EQ(w->model()->rowCount(), 700);

    for (const char* b : {"exportExcelButton", "exportPdfButton"}) {
        SCOPED_TRACE(b);
        // The hook belongs to the window and serves both exports, so the flags are reset before
        // the second one.
        reached = false;
        released = false;
        QString label;
        bool window_modal = false;
        // press() does not return before the export ends, so Cancel has to be clicked from the
        // event loop that runs in the meantime.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Waits until the writer is held, and acts once per export.
            if (!reached || released)
                return;
            auto* dlg = w->findChild<QProgressDialog*>("exportProgress");
            // The dialog may not be there yet; the next tick looks again.
            if (!dlg)
                return;
            label = dlg->labelText();
            window_modal = dlg->windowModality() == Qt::WindowModal;
            for (auto* cancel : dlg->findChildren<QPushButton*>())
                if (cancel->text() == "Cancel")
                    cancel->click();
            // Set only after the click, so the writer goes on when the cancel has already been
            // asked for.
            released = true;
        });
        poll.start();
        ui->clear();
        // The button's name doubles as the file name, which gives the two exports different
        // targets.
        ui->answer_save_file(file(b));
        press(w, b);
        poll.stop();
        EXPECT_TRUE(released.load());
        EXPECT_EQ(label, "Exporting 700 entries...");
        EXPECT_TRUE(window_modal);
        // The single call is the save dialog itself.
        ASSERT_EQ(ui->calls().size(), 1u) << "no confirmation after a cancel: " << ui->calls().back().kind.toStdString()
                                          << " " << ui->calls().back().text.toStdString();
        EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
    }
    delete w;
}

// Covers two failures: a target folder that does not exist, and a target name already taken by a
// folder. Each must give an error box in place of the confirmation.
TEST_F(ExportActionsTest, WriteFailureNamesTheFileAndTheReason)
{
    user("boss", "admin", "");
    batch("A1", "1", "");
    MainWindow* w = open("boss", "admin");
    // This folder is not created anywhere in the test, so no file can be made in it.
    const QString bad = file("missing-folder/out.xlsx");
    ui->clear();
    ui->answer_save_file(bad);
    press(w, "exportExcelButton");
    auto calls = ui->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, "error");
    EXPECT_EQ(calls[1].title, "Export");
    // Only the beginning is compared; what follows the folder's name is left open.
    EXPECT_TRUE(calls[1].text.startsWith("The entries could not be exported to " + QDir::toNativeSeparators(bad) +
                                         ".\ncannot create a file in "))
        << calls[1].text.toStdString();

    // A folder of that name: the finished file cannot take its place.
    ASSERT_TRUE(QDir().mkpath(file("taken.pdf")));
    ui->clear();
    ui->answer_save_file(file("taken.pdf"));
    press(w, "exportPdfButton");
    calls = ui->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, "error");
    EXPECT_TRUE(calls[1].text.contains("cannot replace")) << calls[1].text.toStdString();
    // files() lists no folders, so taken.pdf itself does not count, while a work file left over
    // from the failed export would.
    EXPECT_TRUE(files().isEmpty());
    delete w;
}

// Entry ids equal the list position plus one and the article is "A" with the id, so a cell read
// back tells which entry it came from. Rows on pages already shown must keep their old texts; the
// others are looked up when the file is written.
TEST_F(ExportActionsTest, SnapshotKeepsShownPagesAndReadsTheOthersWhenWritten)
{
    user("boss", "admin", "");
    {
        auto c = conn();
        db::Transaction t(c);
        for (int i = 0; i < 300; ++i)
            c.run("INSERT INTO entries (id, article, card, status, date) VALUES (?1, ?2, '1', 'New', '2024-03-01')",
                  {i + 1, "A" + std::to_string(i + 1)});
        t.commit();
    }
    MainWindow* w = open("boss", "admin");
    ASSERT_EQ(w->model()->rowCount(), 300);
    ASSERT_EQ(w->model()->text_at(0, 2), "A1");     // the first page has been shown,
    ASSERT_EQ(w->model()->text_at(150, 2), "A151"); // and the second
    // Changed after the list was read: shown rows, a row not shown yet, a deleted row.
    conn().run("UPDATE entries SET article = 'changed' WHERE id IN (1, 151, 271)");
    conn().run("DELETE FROM entries WHERE id = 280");
    // Taken after the changes, so the old texts of entries 1 and 151 can come only from what the
    // model kept, and the new one of 271 only from the database.
    const gui::ExportTable t = gui::export_snapshot(*w->model());
    w->model()->clear(); // the export does not depend on the list any more
    conn().run("INSERT INTO entries (id, article, card, status, date) VALUES (301, 'late', '1', 'New', '2024-03-01')");

    ASSERT_EQ(t.columns.size(), 12u);
    ASSERT_EQ(gui::write_xlsx(t, file("snap.xlsx")).kind, gui::ExportResult::Kind::Written);
    const auto sheet = test::sheet_texts(file("snap.xlsx"));
    // The header and 300 rows. Entry 301 exists by the time the file is written, but the ids to
    // export were settled by the snapshot.
    ASSERT_EQ(sheet.size(), 301u);
    EXPECT_EQ(sheet[1][0], "1");
    EXPECT_EQ(sheet[1][2], "A1"); // as the list showed it
    EXPECT_EQ(sheet[151][2], "A151");
    EXPECT_EQ(sheet[271][2], "changed"); // third page, not shown: as the list would show it now
    EXPECT_EQ(sheet[280][0], "280");     // gone: its id alone, as the list shows it
    EXPECT_EQ(sheet[280][2], "");
    EXPECT_EQ(sheet[300][2], "A300");
    // The deleted entry 280 keeps its place, so the ids run from 1 to 300 without a gap.
    for (size_t r = 1; r < sheet.size(); ++r)
        ASSERT_EQ(sheet[r][0], std::to_string(r)) << "list order";
    delete w;
}

// Two texts are too long for a cell, an article of 40,000 and a card of 33,000 characters. The
// export must still succeed, log each cut cell and give their number in the confirmation.
TEST_F(ExportActionsTest, CellsCutToTheWorkbookLimitAreCountedInTheConfirmation)
{
    user("boss", "admin", "");
    batch("A1", "1", "");
    batch(std::string(40000, 'x'), "2", "");
    batch("A3", std::string(33000, 'c'), "");
    MainWindow* w = open("boss", "admin");
    ASSERT_EQ(w->model()->rowCount(), 3);
    // Created before the export, so that the lines logged during it are captured.
    ConsoleCapture console;
    ui->clear();
    ui->answer_save_file(file("cut.xlsx"));
    press(w, "exportExcelButton");
    auto calls = ui->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].kind, "information");
    EXPECT_EQ(calls[1].title, "Export");
    EXPECT_EQ(calls[1].text,
              "Exported entries to Excel. 2 cells were cut to 32,767 characters, the most a cell holds.");
    // The header takes sheet row 1, so entry 2 is on row 3 and its article, the third column, is
    // cell C3. The card of entry 3 is D4 in the same way.
    EXPECT_TRUE(console.contains("[Export] Cell C3 (Article, ID 2) was longer than 32,767 characters, the most a "
                                 "workbook cell holds; cut to that length"));
    EXPECT_TRUE(console.contains("[Export] Cell D4 (Card, ID 3) was longer than 32,767 characters, the most a "
                                 "workbook cell holds; cut to that length"));
    const auto sheet = test::sheet_texts(file("cut.xlsx"));
    ASSERT_EQ(sheet.size(), 4u);
    // Exactly the first 32,767 characters remain, with no mark for the cut in the cell itself.
    EXPECT_EQ(sheet[2][2], std::string(32767, 'x'));
    EXPECT_EQ(sheet[3][3], std::string(32767, 'c'));

    // One cut cell; the PDF's confirmation stays as it is.
    w->update_dashboard(search_filters("xxx", "", "All", "", ""));
    // Only the article made of x matches, so one cell is cut and the message must switch to the
    // singular.
    ASSERT_EQ(w->model()->rowCount(), 1);
    ui->clear();
    ui->answer_save_file(file("one.xlsx"));
    press(w, "exportExcelButton");
    ui->answer_save_file(file("one.pdf"));
    press(w, "exportPdfButton");
    calls = ui->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].text, "Exported entries to Excel. 1 cell was cut to 32,767 characters, the most a cell holds.");
    EXPECT_EQ(calls[3].text, "Exported entries to PDF.");
    delete w;
}
