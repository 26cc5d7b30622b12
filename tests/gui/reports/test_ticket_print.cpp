// "Print Ticket" and the scanner's way back: the tickets saved as a PDF or
// printed, their QR code read back from the PDF's rendered page and typed into
// the search box, and the refusals on the way.
#include "core/batches/ticket.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "gui/reports/ticket_print.h"
#include "export_readback.h"
#include "support/main_window_env.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>
#include <zbar.h>

#include <cstdlib>
#include <cstring>

using namespace zorvik;
using gui::MainWindow;

namespace {

// Drives the main window's ticket button and its article search field, with scripted answers in
// place of real dialogs. A test stores rows with batch(), opens a window with open(), selects rows
// by id, queues the answers and then calls press(); what was asked, shown or printed is read back
// from ui afterwards. Answers have to be queued before press(), because the click runs the whole
// exchange before it returns. The way back goes through scan(), which types a code into the search
// field, while decode_qr() reads the codes off printed page images. The last test needs no window
// and measures a page's layout directly.
class TicketPrintTest : public test::MainWindowEnv {
protected:
    void SetUp() override
    {
        MainWindowEnv::SetUp();
        // The clock is set after the base set-up so that a ticket's footer is predictable:
        // 17:05:09 on this day prints as "2026-12-21 05:05:09 PM".
        set_now(2026, 12, 21, 17, 5, 9);
    }
    // Stores a completed batch directly in the table and returns its id. The tests do this before
    // open(), so that the window lists the row from the start.
    int64_t batch(const std::string& article, const std::string& dept, const std::string& ref = "LARKO-AB12CD")
    {
        auto c = conn();
        // Article, department and reference vary; the other values are fixed because the PDF test
        // looks for each of them on the page. An empty ref is bound as a default db::Value and not
        // as an empty text.
        c.run("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, "
              "department, user, ref) VALUES (?1, '0012', 'Burgundy', '42', 24, 'Sole', 'Yes', "
              "'2024-03-05 02:07:09 PM', 'Completed', ?2, 'ann', ?3)",
              {article, dept, ref.empty() ? db::Value() : db::Value(ref)});
        // The new row is taken to be the one with the largest id, which holds while the database
        // numbers the rows itself.
        return c.scalar("SELECT max(id) FROM entries").to_int();
    }
    MainWindow* open(const std::string& name, const std::string& role)
    {
        MainWindow* w = show_main(services, name, role);
        // Calls recorded while the window opened are dropped, so a test can count its own from
        // zero.
        ui->clear();
        return w;
    }
    // Gives -1 when the batch is not listed. select() treats that as a failure, while the scan
    // test uses it to prove that a filter hides a batch.
    static int row_of(MainWindow* w, int64_t id)
    {
        for (int r = 0; r < w->model()->rowCount(); ++r)
            if (w->model()->id_at(r) == id)
                return r;
        return -1;
    }
    // Leaves exactly the given batches selected. An id that is not listed fails the test and ends
    // this helper, but the calling test runs on, as an ASSERT returns only from the function it
    // stands in.
    static void select(MainWindow* w, std::initializer_list<int64_t> ids)
    {
        auto* sel = w->table()->selectionModel();
        sel->clearSelection();
        for (int64_t id : ids) {
            const int r = row_of(w, id);
            ASSERT_GE(r, 0) << id;
            // Rows stretches the single index in column 0 to the whole row, and Select adds to
            // what earlier rounds chose.
            sel->select(w->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    static std::vector<int64_t> selected(MainWindow* w)
    {
        std::vector<int64_t> out;
        for (const auto& r : w->selected_rows())
            out.push_back(r.id);
        return out;
    }
    void press(MainWindow* w)
    {
        QPushButton* b = w->button("printTicketButton");
        ASSERT_NE(b, nullptr);
        b->click();
    }
    // The name may contain a folder, as "no-such-folder/ticket.pdf" does; the folder is not
    // created.
    QString file(const char* name) const { return QString::fromStdString((dir.path() / name).string()); }
    static QLineEdit* article_field(MainWindow* w) { return w->findChild<QLineEdit*>("searchArticle"); }
    // What a scanner does: the code's characters, then Enter.
    static void scan(MainWindow* w, const QString& text)
    {
        QLineEdit* f = article_field(w);
        f->setFocus();
        // The characters go in as single key presses and not through setText(), so the field
        // passes through every partly typed code first.
        QTest::keyClicks(f, text);
        QTest::keyClick(f, Qt::Key_Return);
    }

    // Declared before services, which keeps a reference to it: members are built in this order and
    // destroyed in reverse.
    std::shared_ptr<test::ScriptedUi> ui = std::make_shared<test::ScriptedUi>();
    test::TestServices services{*ui, store};
    test::TempDir dir;
};

// The QR codes zbar finds in an image, as text.
QStringList decode_qr(const QImage& image)
{
    // One byte per pixel, which is the layout the "Y800" format below stands for.
    const QImage img = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray gray(img.width() * img.height(), '\0');
    // QImage pads each line to a multiple of four bytes, so the lines are copied one at a time
    // without the padding. At a width of 413 a line takes 416 bytes and the last 3 are left out;
    // one copy of the whole block would skew the picture.
    for (int y = 0; y < img.height(); ++y)
        std::memcpy(gray.data() + y * img.width(), img.constScanLine(y), static_cast<size_t>(img.width()));
    zbar::ImageScanner scanner;
    // Every kind of code is switched off first and QR alone switched on after it. In the opposite
    // order QR would be off too.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // The zbar image points into gray and does not own the pixels, so gray has to outlive the
    // scan.
    zbar::Image z(static_cast<unsigned>(img.width()), static_cast<unsigned>(img.height()), "Y800", gray.constData(),
                  static_cast<unsigned long>(gray.size()));
    scanner.scan(z);
    QStringList out;
    for (auto s = z.symbol_begin(); s != z.symbol_end(); ++s)
        out << QString::fromStdString(s->get_data());
    return out;
}

// The rendering and decoding tools of the end-to-end test; CI installs them
// (scripts/install-deps.sh), so there their absence fails the test.
bool have_tools(std::string& missing)
{
    // The loop goes on after the first tool not found, so the message names them all, such as
    // "pdftoppm, zbarimg". The result is read from missing itself, which therefore has to come in
    // empty.
    for (const char* tool : {"pdftoppm", "zbarimg", "pdfinfo", "pdftotext"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing.empty();
}

// Only the exact text "true" counts; an unset variable or a value such as "1" means a developer's
// machine.
bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// and here that must be the test itself. In CI the FAIL returns first, so the skip is not reached.
#define REQUIRE_TOOLS()                                                                                                \
    do {                                                                                                               \
        std::string missing;                                                                                           \
        if (!have_tools(missing)) {                                                                                    \
            if (in_ci())                                                                                               \
                FAIL() << "missing " << missing << " (poppler-utils, zbar-tools: scripts/install-deps.sh)";            \
            GTEST_SKIP() << "missing " << missing << " (poppler-utils, zbar-tools: scripts/install-deps.sh)";          \
        }                                                                                                              \
    } while (0)

} // namespace

// Everyone may print a ticket (it only shows the batch); the button sits
// right after "Info / Share".
TEST_F(TicketPrintTest, ButtonForEveryRoleBesideInfoShare)
{
    // Numbers the accounts u0 to u3, one for each role, as they all go into the same database.
    int n = 0;
    for (const char* role : {"viewer", "operator", "admin", "department_incharge"}) {
        SCOPED_TRACE(role);
        const std::string name = "u" + std::to_string(n++);
        user(name, role, "Cutting");
        MainWindow* w = open(name, role);
        QPushButton* b = w->button("printTicketButton");
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text(), "Print Ticket");
        QLayout* row = b->parentWidget()->layout();
        const int at = row->indexOf(b);
        const int info = row->indexOf(w->button("infoShareButton"));
        // indexOf() gives -1 for a widget it does not hold. Without this check a missing share
        // button would pass whenever the ticket button came first, since -1 + 1 is 0.
        ASSERT_GE(info, 0);
        EXPECT_EQ(at, info + 1);
        delete w;
    }
}

TEST_F(TicketPrintTest, NothingSelectedSaysSoAndAsksNothing)
{
    user("op1", "operator", "Cutting");
    // A batch is listed but not selected, so the message can only come from the empty selection
    // and not from an empty list.
    batch("ART9", "Cutting");
    MainWindow* w = open("op1", "operator");
    press(w);
    const auto calls = ui->calls();
    // A single call also shows that neither the choice nor a file dialog followed the message.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "information");
    EXPECT_EQ(calls[0].title, "Select Entry");
    EXPECT_EQ(calls[0].text, "Select a batch to print its ticket.");
    delete w;
}

TEST_F(TicketPrintTest, ABatchDeletedMeanwhileIsNamedNothingIsPrintedAndTheListIsRead)
{
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    const int64_t b = batch("ART10", "Cutting");
    const int64_t c = batch("ART11", "Cutting");
    MainWindow* w = open("op1", "operator");
    select(w, {a, b, c});
    // The rows vanish behind the window's back, so its selection still names all three. Batch b
    // still exists and yet gets no ticket: one missing batch stops the whole run.
    conn().run("DELETE FROM entries WHERE id IN (?, ?)", {a, c});
    press(w);
    const auto calls = ui->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "error");
    EXPECT_EQ(calls[0].title, "Print Ticket");
    EXPECT_EQ(calls[0].text, QStringLiteral("Batches #%1 and #%2 no longer exist, so no ticket was printed. "
                                            "The list has been refreshed.")
                                 .arg(a)
                                 .arg(c));
    // Three rows were listed before the press; one row now means the list was read again.
    EXPECT_EQ(w->model()->rowCount(), 1);
    EXPECT_TRUE(ui->calls_of("choose").empty());
    delete w;
}

TEST_F(TicketPrintTest, SavedPdfHoldsOneA6PagePerBatchWithItsValues)
{
    REQUIRE_TOOLS();
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    // Covers a letter outside ASCII and a batch without a reference on the same page.
    const int64_t b = batch("Sandal Ü-Line", "Cutting", "");
    MainWindow* w = open("op1", "operator");
    select(w, {a, b});
    // Choices count from 0 in the order offered: 0 is "Print..." and 1 is "Save as PDF...".
    ui->answer_choose(1);
    ui->answer_save_file(file("tickets.pdf"));
    press(w);
    const auto calls = ui->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, "choose");
    EXPECT_EQ(calls[0].title, "Print Ticket");
    EXPECT_EQ(calls[0].text, QStringLiteral("The tickets of batches #%1 and #%2 are ready (A6, one page each).\n"
                                            "Print...|Save as PDF...")
                                 .arg(a)
                                 .arg(b));
    EXPECT_EQ(calls[1].kind, "save_file");
    EXPECT_EQ(calls[1].text, "PDF files (*.pdf)");
    EXPECT_EQ(calls[2].kind, "information");
    EXPECT_EQ(calls[2].text, "Saved 2 tickets to " + file("tickets.pdf") + ".");

    EXPECT_EQ(test::pdf_pages(file("tickets.pdf")), 2);
    // A6 is 105 x 148 mm; at 72 points to the inch that is 105 / 25.4 * 72 = 297.638 by 419.528.
    EXPECT_TRUE(test::pdfinfo_field(file("tickets.pdf"), "Page size").startsWith("297.638 x 419.528 pts"));
    // Joining the lines lets the values be looked for without fixing where on the page each one
    // stands.
    const QString first = test::pdf_page_lines(file("tickets.pdf"), 1).join('\n');
    for (const QString& v :
         {QStringLiteral("#%1").arg(a), QStringLiteral("LARKO-AB12CD"), QStringLiteral("ART9"), QStringLiteral("0012"),
          QStringLiteral("Burgundy"), QStringLiteral("42"), QStringLiteral("24"), QStringLiteral("Sole"),
          QStringLiteral("Yes"), QStringLiteral("Cutting"), QStringLiteral("Completed"),
          QStringLiteral("2024-03-05 02:07:09 PM"), QStringLiteral("Printed 2026-12-21 05:05:09 PM by op1")})
        EXPECT_TRUE(first.contains(v)) << v.toStdString() << "\n" << first.toStdString();
    const QString second = test::pdf_page_lines(file("tickets.pdf"), 2).join('\n');
    EXPECT_TRUE(second.contains(QStringLiteral("#%1").arg(b)));
    EXPECT_TRUE(second.contains(QString::fromUtf8("Sandal Ü-Line")));
    delete w;
}

TEST_F(TicketPrintTest, AFileThatCannotBeWrittenIsNamedWithTheReason)
{
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    MainWindow* w = open("op1", "operator");
    select(w, {a});
    // The folder does not exist, so creating the file must fail.
    const QString target = file("no-such-folder/ticket.pdf");
    ui->answer_choose(1);
    ui->answer_save_file(target);
    press(w);
    const auto last = ui->last();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, "error");
    EXPECT_EQ(last->title, "Print Ticket");
    EXPECT_TRUE(last->text.startsWith("The ticket could not be saved to " + target + ".\n"))
        << last->text.toStdString();
    // The fixed words plus the path are exactly the prefix checked above, so a longer text means
    // some reason follows, whatever its wording.
    EXPECT_GT(last->text.size(), QStringLiteral("The ticket could not be saved to .\n").size() + target.size());
    EXPECT_FALSE(QFileInfo::exists(target));
    delete w;
}

TEST_F(TicketPrintTest, CancellingTheChoiceOrTheFileDialogWritesNothing)
{
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    MainWindow* w = open("op1", "operator");
    select(w, {a});
    // With no answer queued, the scripted dialog counts as cancelled.
    press(w); // the choice cancelled
    ui->answer_choose(1);
    press(w); // the file dialog cancelled
    ui->answer_choose(0);
    ui->answer_print({gui::PrintOutcome::Kind::Cancelled, {}});
    press(w); // the print dialog cancelled
    QStringList kinds;
    for (const auto& c : ui->calls())
        kinds << c.kind;
    // Each attempt ends at the dialog that was cancelled, with no message after it.
    EXPECT_EQ(kinds, (QStringList{"choose", "choose", "save_file", "choose", "print"}));
    EXPECT_TRUE(ui->printed().empty());
    delete w;
}

// The printer gets the same page, one per batch, A6, with a code that scans.
TEST_F(TicketPrintTest, PrintedPagesCarryTheCodeOfEachBatch)
{
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    const int64_t b = batch("ART10", "Cutting", "");
    MainWindow* w = open("op1", "operator");
    select(w, {a, b});
    ui->answer_choose(0);
    ui->answer_print({gui::PrintOutcome::Kind::Printed, {}});
    press(w);
    const auto prints = ui->calls_of("print");
    ASSERT_EQ(prints.size(), 1u);
    // The recorded text of a print call is the name of the page size that was asked for.
    EXPECT_EQ(prints[0].text, QPageSize(QPageSize::A6).name());
    const auto pages = ui->printed();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(decode_qr(pages[0]), QStringList{QStringLiteral("ZRV:%1:LARKO-AB12CD").arg(a)});
    // Without a reference the code keeps its second colon and ends there.
    EXPECT_EQ(decode_qr(pages[1]), QStringList{QStringLiteral("ZRV:%1:").arg(b)});
    EXPECT_TRUE(ui->calls_of("error").empty());
    // A printed job is not confirmed by a message, unlike a saved file.
    EXPECT_TRUE(ui->calls_of("information").empty());

    // Printing leaves the selection in place, so the second press takes the same two batches.
    ui->answer_choose(0);
    ui->answer_print({gui::PrintOutcome::Kind::Failed, QStringLiteral("the printer did not take the job")});
    press(w);
    const auto last = ui->last();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, "error");
    EXPECT_EQ(last->text, "The ticket could not be printed.\nthe printer did not take the job");
    delete w;
}

// The whole road: the ticket saved, its page rendered, the QR code read off
// the picture, typed by the "scanner" into the search box while a search hides
// the batch: the batch is selected, and no search ran.
TEST_F(TicketPrintTest, TheScannedCodeOfASavedTicketSelectsItsBatch)
{
    REQUIRE_TOOLS();
    user("op1", "operator", "Cutting");
    batch("ART1", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    batch("ART3", "Cutting");
    MainWindow* w = open("op1", "operator");
    select(w, {a});
    ui->answer_choose(1);
    ui->answer_save_file(file("ticket.pdf"));
    press(w);
    // Stops here if nothing was saved, as the tools below would have no file to read.
    ASSERT_TRUE(QFileInfo::exists(file("ticket.pdf")));

    // No extension here: pdftoppm adds ".png" itself.
    const QString base = QString::fromStdString((dir.path() / "page").string());
    // At 150 dots per inch an A6 page becomes about 620 x 874 pixels, enough for the code to be
    // read.
    test::run_tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-png"),
                                                QStringLiteral("-singlefile"), file("ticket.pdf"), base});
    // --raw leaves out the name of the code type and -q the statistics; trimmed() takes off the
    // final line break, so that just the code is left to type.
    const QString code =
        QString::fromUtf8(test::run_tool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"),
                                                                     base + QStringLiteral(".png")}))
            .trimmed();
    ASSERT_EQ(code, QStringLiteral("ZRV:%1:LARKO-AB12CD").arg(a));

    w->update_dashboard(search_filters("ART1", "", "All", "", ""));
    // Makes sure the filter really hides the batch, or the scan would prove nothing.
    ASSERT_EQ(row_of(w, a), -1);
    // With nothing selected beforehand, the selection found later can only come from the scan.
    w->table()->clearSelection();
    ui->clear();
    scan(w, code);
    EXPECT_EQ(selected(w), std::vector<int64_t>{a});
    EXPECT_EQ(w->model()->rowCount(), 3); // the list without filters, not a search for the code
    // The filter was passed in directly and never typed, so the field held just the code, which is
    // gone once it has been handled.
    EXPECT_EQ(article_field(w)->text(), "");
    EXPECT_TRUE(ui->calls().empty());
    delete w;
}

TEST_F(TicketPrintTest, ScannedCodesThatNameNoBatchOfTheListSayWhy)
{
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    // Exists in the database but belongs to Stitching, outside the list of an operator from
    // Cutting.
    const int64_t other = batch("ART5", "Stitching");
    MainWindow* w = open("op1", "operator");
    struct Case {
        QString code;
        QString kind, text;
    };
    // From the first check to the last: no row has the id, the row has another reference, and the
    // row matches in full but is not visible to this user. The id a + 100 lies beyond the two rows
    // stored here.
    const Case cases[] = {
        {QStringLiteral("ZRV:%1:LARKO-AB12CD").arg(a + 100), "error",
         QStringLiteral("Batch #%1 on this ticket no longer exists.").arg(a + 100)},
        {QStringLiteral("ZRV:%1:LARKO-QQQQQQ").arg(a), "error",
         QStringLiteral("This ticket is for batch #%1 with reference LARKO-QQQQQQ, but batch #%1 now has the "
                        "reference LARKO-AB12CD. Print a new ticket for it.")
             .arg(a)},
        {QStringLiteral("ZRV:%1:LARKO-AB12CD").arg(other), "information",
         QStringLiteral("Batch #%1 is not among the batches you can see.").arg(other)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code.toStdString());
        select(w, {a});
        ui->clear();
        scan(w, c.code);
        const auto calls = ui->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, c.kind);
        EXPECT_EQ(calls[0].title, "Find Batch");
        EXPECT_EQ(calls[0].text, c.text);
        EXPECT_EQ(article_field(w)->text(), "");
    }
    delete w;
}

// Enter after ordinary text changes nothing (as before); text typed before a
// scan stays in the field.
TEST_F(TicketPrintTest, OnlyACodeIsTakenFromTheField)
{
    user("op1", "operator", "Cutting");
    const int64_t a = batch("ART9", "Cutting");
    const int64_t b = batch("ART10", "Cutting");
    MainWindow* w = open("op1", "operator");
    select(w, {a});
    scan(w, QStringLiteral("ART1"));
    EXPECT_EQ(article_field(w)->text(), "ART1");
    EXPECT_EQ(selected(w), std::vector<int64_t>{a});
    // A search for ART1 would have hidden ART9, so two rows show that none ran.
    EXPECT_EQ(w->model()->rowCount(), 2);
    // The field still holds "ART1", so the code arrives directly behind it with nothing in between
    // and still has to be recognised.
    scan(w, QStringLiteral("ZRV:%1:LARKO-AB12CD").arg(b));
    EXPECT_EQ(article_field(w)->text(), "ART1");
    EXPECT_EQ(selected(w), std::vector<int64_t>{b});
    EXPECT_TRUE(ui->calls().empty());
    delete w;
}

TEST(TicketPage, ValuesKeepTheirLargeTypeUnlessTheyDoNotFit)
{
    Ticket t;
    t.id = 220010698547760;
    t.ref = "REF-220010698547760";
    // A thousand wide letters fit at no size, which forces both the smallest type and the
    // shortening.
    t.article = std::string(1000, 'W');
    t.card = "0012";
    t.status = "In Progress";
    // Derived from the id and the reference, so it is made after both are set.
    t.code = ticket_code(t.id, t.ref);
    const gui::TicketPage p = gui::ticket_page(t, "Printed 2026-12-21 05:05:09 PM by ann");
    // Finds the first value, not label, that starts with prefix, or null. The pointer leads into
    // p.texts and is good only as long as p lives.
    auto find = [&](const std::string& prefix) -> const gui::TicketText* {
        for (const auto& x : p.texts)
            if (!x.label && x.text.rfind(prefix, 0) == 0)
                return &x;
        return nullptr;
    };
    const auto* article = find("WWW");
    ASSERT_NE(article, nullptr);
    // The text is first brought down from the large size of 18, which the short card number below
    // keeps, and cut only when 8 is still too big.
    EXPECT_EQ(article->size, 8);
    EXPECT_LT(article->text.size(), 100u);
    // The cut is marked with an ellipsis, a single character that takes three bytes in UTF-8.
    EXPECT_EQ(article->text.substr(article->text.size() - 3), "\xE2\x80\xA6");
    const auto* card = find("0012");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->size, 18);
    EXPECT_EQ(card->text, "0012");
    const auto* id = find("#220010698547760");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->text, "#220010698547760"); // shrunk, never shortened
    EXPECT_GE(id->size, 12);
    for (const auto& x : p.texts) {
        // However long a value is, its box keeps this distance from the left, right and bottom
        // edges of the page.
        EXPECT_GE(x.box.left(), 15.9);
        EXPECT_LE(x.box.right(), gui::kTicketPageWidth - 15.9);
        EXPECT_LE(x.box.bottom(), gui::kTicketPageHeight - 15.9);
    }
    EXPECT_GT(p.qr_width, 0);
}
