// The workbook and PDF writers, read back with unzip and poppler.
#include "core/console.h"
#include "gui/reports/export_writer.h"
#include "export_readback.h"
#include "export_tables.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

using namespace zorvik;
using gui::ExportResult;
using gui::ExportTable;

namespace {

// The position of an id in this list is the column number used in the tests below: 2 is the
// article, 3 the card, 4 the colour, 7 the component, 11 the user.
const std::vector<std::string>& kIds = test::kExportIds;
using test::RowValues;
using test::sample_row;
using test::table_of;

// GoogleTest builds a new fixture object for each test, so each starts with its own TempDir and
// file names can be reused between tests without meeting.
class ExportWriterTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return QString::fromStdString((dir.path() / name).string()); }
    // Files in the folder (a temporary file left behind would show here).
    QStringList files() const
    {
        // QDir::Hidden matters because the writers' part files start with a dot; without it a
        // leftover would go unseen. Folders are not listed, and the names come sorted, so expected
        // lists must be in name order.
        return QDir(QString::fromStdString(dir.path().string()))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    test::TempDir dir;
};

// Rows of a page that start with an 11-digit id.
int id_lines(const QStringList& lines)
{
    int n = 0;
    // The pattern wants 482, eight more digits and a blank at the very start of the line, so
    // "48213000001 ..." counts while the title and the heading line do not.
    for (const auto& l : lines)
        if (QRegularExpression(QStringLiteral("^482\\d{8} ")).match(l).hasMatch())
            ++n;
    return n;
}

} // namespace

TEST_F(ExportWriterTest, EmptyListGivesHeaderOnlyWorkbookAndOnePagePdf)
{
    const ExportTable t = table_of(0);
    ASSERT_EQ(gui::write_xlsx(t, file("e.xlsx")).kind, ExportResult::Kind::Written);
    const auto sheet = test::read_sheet(file("e.xlsx"));
    // The heading row is there even without data, so a sheet of n rows reads back as n + 1.
    ASSERT_EQ(sheet.size(), 1u);
    ASSERT_EQ(sheet[0].size(), 12u);
    for (size_t c = 0; c < 12; ++c) {
        EXPECT_EQ(sheet[0][c].text, kIds[c]);
        EXPECT_EQ(sheet[0][c].type, "inlineStr");
    }
    // One worksheet with the writer's default name.
    const QString book = QString::fromUtf8(test::run_tool("unzip", {"-p", file("e.xlsx"), "xl/workbook.xml"}));
    // The blank after "<sheet" keeps the enclosing "<sheets>" element out of the count.
    EXPECT_EQ(book.count("<sheet "), 1);
    EXPECT_TRUE(book.contains("name=\"Sheet1\""));

    ASSERT_EQ(gui::write_pdf(t, file("e.pdf")).kind, ExportResult::Kind::Written);
    EXPECT_EQ(test::pdf_pages(file("e.pdf")), 1);
    EXPECT_EQ(test::pdfinfo_field(file("e.pdf"), "Page size"), "595.276 x 841.89 pts (A4)");
    const QStringList lines = test::pdf_page_lines(file("e.pdf"), 1);
    // The title and the heading row are the only text: an empty table still gets its one page, but
    // no row line.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Zorvik Production Management Export");
    EXPECT_EQ(lines[1], "ID Ref Article Card Color Size Qty Component Print Date Status User");
    EXPECT_EQ(files(), (QStringList{"e.pdf", "e.xlsx"}));
}

// The first page loses room to the title and the headings, so it holds 58 rows and later ones 63.
// The cases sit on both sides of each limit: 121 = 58 + 63 fills two pages exactly, 122 puts a
// single row on a third, and 184 = 58 + 63 + 63 must end without a fourth, blank page.
TEST_F(ExportWriterTest, PdfPagesHold58ThenEach63WithoutAnEmptyLastPage)
{
    struct Case {
        size_t rows;
        std::vector<int> per_page;
    } cases[] = {
        {1, {1}}, {58, {58}}, {59, {58, 1}}, {121, {58, 63}}, {122, {58, 63, 1}}, {184, {58, 63, 63}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rows);
        // The cases share one file name, so from the second case on the writer also replaces an
        // earlier PDF.
        const QString pdf = file("p.pdf");
        ASSERT_EQ(gui::write_pdf(table_of(k.rows), pdf).kind, ExportResult::Kind::Written);
        ASSERT_EQ(test::pdf_pages(pdf), static_cast<int>(k.per_page.size()));
        for (size_t p = 0; p < k.per_page.size(); ++p) {
            const QStringList lines = test::pdf_page_lines(pdf, static_cast<int>(p + 1));
            EXPECT_EQ(id_lines(lines), k.per_page[p]) << "page " << p + 1;
            // Continuation pages carry rows only.
            EXPECT_EQ(lines.contains("Zorvik Production Management Export"), p == 0);
            EXPECT_EQ(lines.filter(QRegularExpression("^ID Ref")).size(), p == 0 ? 1 : 0);
        }
    }
}

TEST_F(ExportWriterTest, PdfGeometryTitleHeaderRuleRowsAndColumns)
{
    const QString pdf = file("g.pdf");
    ASSERT_EQ(gui::write_pdf(table_of(70), pdf).kind, ExportResult::Kind::Written);
    const auto words = test::pdf_words(pdf, 1);
    ASSERT_FALSE(words.empty());
    const double H = 841.89;
    // Returns the first word that matches as a whole, or nullptr. The pointers lead into the words
    // vector, so that must stay unchanged while they are in use.
    auto find = [&](const QString& t) -> const test::PdfWord* {
        for (const auto& w : words)
            if (w.text == t)
                return &w;
        return nullptr;
    };
    // pdftotext boxes run from the baseline's descent up to the ascent: a
    // baseline at b (bottom origin) gives yMax a little below H - b + size/4.
    auto baseline_near = [&](const test::PdfWord* w, double b, double size) {
        ASSERT_NE(w, nullptr);
        const double y_max = H - b;
        // The box bottom is expected 0.21 of the font size below the baseline, give or take a
        // tenth of the size. For the title, b = H - 30 and size 12 give 30 + 2.52 = 32.52 points
        // from the top, within 1.2.
        EXPECT_NEAR(w->y_max, y_max + size * 0.21, size * 0.1) << w->text.toStdString();
    };
    const auto* title = find("Zorvik");
    baseline_near(title, H - 30, 12);
    EXPECT_NEAR(title->x_min, 30, 0.5);
    const auto* id = find("ID");
    baseline_near(id, H - 60, 9);
    EXPECT_NEAR(id->x_min, 30, 1);
    const auto* first = find("48213000001");
    baseline_near(first, H - 90, 8);
    EXPECT_NEAR(first->x_min, 30, 1);
    const auto* second = find("48213000002");
    baseline_near(second, H - 102, 8);
    const auto* last = find("48213000058");
    // Rows are 12 points apart from a first baseline 90 points down, so row 58 sits at 90 + 57 *
    // 12 = 774 points from the top. Row 59 must already be on the next page.
    baseline_near(last, H - 90 - 57 * 12, 8);
    EXPECT_EQ(find("48213000059"), nullptr);

    // Every column on the page, left to right, none running into the next.
    const auto cols = gui::pdf_layout(table_of(70));
    ASSERT_EQ(cols.size(), 12u);
    EXPECT_FLOAT_EQ(cols[0].x, 30);
    EXPECT_LE(cols[11].x + cols[11].width, 595.28 - 30 + 0.01);
    for (size_t c = 1; c < cols.size(); ++c)
        EXPECT_GE(cols[c].x - (cols[c - 1].x + cols[c - 1].width), gui::kPdfColumnGap - 0.01) << c;
    const QStringList header = {"ID",  "Ref",       "Article", "Card", "Color",  "Size",
                                "Qty", "Component", "Print",   "Date", "Status", "User"};
    for (int c = 0; c < 12; ++c) {
        // The layout was computed separately from the PDF, so finding each heading at its column's
        // x shows that the writer really draws with the positions pdf_layout returns.
        const auto* w = find(header[c]);
        ASSERT_NE(w, nullptr) << c;
        EXPECT_NEAR(w->x_min, cols[c].x, 1) << header[c].toStdString();
        EXPECT_LE(w->x_max, cols[c].x + cols[c].width + 0.01) << header[c].toStdString();
    }
    // The row's words stay inside their columns (some cells hold two words).
    std::vector<const test::PdfWord*> row;
    // Words of one row share a baseline. Rows are 12 points apart, so a tolerance of 1 point
    // cannot pick up a neighbouring row.
    for (const auto& w : words)
        if (std::abs(w.y_max - first->y_max) < 1)
            row.push_back(&w);
    ASSERT_EQ(row.size(), 15u); // the date is three words, "In Progress" two
    for (const auto* w : row) {
        // Finds the word's column from the right: step left while the word starts before the
        // column does. The half point allows for a glyph that begins slightly left of its column,
        // and column 0 ends the walk.
        int c = 11;
        while (c > 0 && w->x_min + 0.5 < cols[c].x)
            --c;
        EXPECT_LE(w->x_max, cols[c].x + cols[c].width + 0.01) << w->text.toStdString();
    }

    // The rule: a dark line at H - 75 (75 points from the top) from x = 30 to W - 30.
    const auto img = test::render_gray(pdf, 1, dir.path());
    ASSERT_GT(img.width, 0);
    auto dark = [&](int x, int y) { return img.at(x, y) < 128; };
    int rule_row = -1;
    // Takes the first pixel row that is dark in the middle and close to both ends, with a pixel
    // counted as a point. Asking for all three spots keeps a stray letter from passing as the
    // rule. If no row matches, rule_row stays -1 and fails the check below as well.
    for (int y = 72; y <= 78 && rule_row < 0; ++y)
        if (dark(300, y) && dark(32, y) && dark(562, y))
            rule_row = y;
    EXPECT_GE(rule_row, 74) << "no rule near 75 pt from the top";
    // The rule should end at x = 30 and about 565, so pixels some four points beyond each end must
    // be light.
    EXPECT_FALSE(dark(26, rule_row));
    EXPECT_FALSE(dark(569, rule_row));
}

TEST_F(ExportWriterTest, CellTextsInThePdfEncodingAndWholeInWorkbook)
{
    // The row index is ignored and row 0 of the samples is the base; only the cells under test are
    // changed.
    auto row = [](size_t) {
        RowValues v = sample_row(0);
        v[2] = "ABCDEFGHIJ0123456789"; // 20 characters
        v[4] = "Größe € Noir";         // outside ASCII
        v[7] = "Gummi—x";              // a WinAnsi dash
        return v;
    };
    const ExportTable t = table_of(1, row);
    ASSERT_EQ(gui::write_xlsx(t, file("c.xlsx")).kind, ExportResult::Kind::Written);
    ASSERT_EQ(gui::write_pdf(t, file("c.pdf")).kind, ExportResult::Kind::Written);
    const auto sheet = test::sheet_texts(file("c.xlsx"));
    ASSERT_EQ(sheet.size(), 2u);
    EXPECT_EQ(sheet[1][2], "ABCDEFGHIJ0123456789");
    EXPECT_EQ(sheet[1][4], "Größe € Noir");
    // The leading zeros survive only because the cell is stored as text; a numeric cell would read
    // back as 12.
    EXPECT_EQ(sheet[1][3], "0012");

    // The article gives way to the other columns: a beginning and the mark.
    const QString page = test::pdf_page_lines(file("c.pdf"), 1).join('\n');
    EXPECT_TRUE(page.contains(QRegularExpression(QString::fromUtf8(" ABCDE[A-J0-9]*\u2026 ")))) << page.toStdString();
    EXPECT_TRUE(page.contains("Größe € Noir")) << page.toStdString();
    EXPECT_TRUE(page.contains("Gummi—x")) << page.toStdString();
    EXPECT_TRUE(page.contains("0012"));
    // 0x97 is the em dash in WinAnsi: three UTF-8 bytes become a single byte, the x after it
    // untouched.
    EXPECT_EQ(gui::pdf_cell_text("Sohle-Gummi—x"), "Sohle-Gummi\x97x");
    EXPECT_EQ(gui::pdf_cell_text("line\nbreak\ttab"), "line break tab");
    // Valid characters that the encoding lacks give one question mark each, however many bytes
    // they take: two characters, six bytes, two marks.
    EXPECT_EQ(gui::pdf_cell_text("日本"), "??");
    // Malformed input is counted by bytes instead: one mark for each bad byte, after which reading
    // goes on with the next. The sequences of two, three and four bytes below therefore give two,
    // three and four marks.
    EXPECT_EQ(gui::pdf_cell_text(std::string("\xff") + "ok"), "?ok");
    // Overlong forms and surrogates are malformed too.
    EXPECT_EQ(gui::pdf_cell_text("\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80"), "??|???|????");
}

TEST_F(ExportWriterTest, EveryCellIsTextEvenNumbers)
{
    const ExportTable t = table_of(3);
    ASSERT_EQ(gui::write_xlsx(t, file("n.xlsx")).kind, ExportResult::Kind::Written);
    const auto sheet = test::read_sheet(file("n.xlsx"));
    ASSERT_EQ(sheet.size(), 4u);
    // Starts at 1 to skip the heading row, which also makes r the number that ends the row's id:
    // sheet row 1 holds 48213000001.
    for (size_t r = 1; r < sheet.size(); ++r) {
        ASSERT_EQ(sheet[r].size(), 12u);
        for (size_t c = 0; c < 12; ++c)
            EXPECT_EQ(sheet[r][c].type, "inlineStr") << r << "," << c;
        EXPECT_EQ(sheet[r][0].text, std::to_string(48213000000 + r));
        EXPECT_EQ(sheet[r][3].text, "0012");
    }
    // No styles, widths or formulas.
    const QString xml = QString::fromUtf8(test::run_tool("unzip", {"-p", file("n.xlsx"), "xl/worksheets/sheet1.xml"}));
    EXPECT_FALSE(xml.contains("<cols>"));
    EXPECT_FALSE(xml.contains("<f>"));
    EXPECT_FALSE(xml.contains(" s=\""));
}

// Checking the id of every row, not just the count, is what catches a block that was written
// twice, dropped or put in the wrong place: the total could still come out as 9001.
TEST_F(ExportWriterTest, RowsAcrossReadBlocksKeepTheirOrder)
{
    ASSERT_EQ(gui::write_xlsx(table_of(9000), file("big.xlsx")).kind, ExportResult::Kind::Written);
    const auto sheet = test::sheet_texts(file("big.xlsx"));
    ASSERT_EQ(sheet.size(), 9001u);
    for (size_t r = 1; r < sheet.size(); ++r)
        ASSERT_EQ(sheet[r][0], std::to_string(48213000000 + r)) << r;
    EXPECT_EQ(sheet[9000][11], "operator9000");
}

TEST_F(ExportWriterTest, ExistingFileIsReplacedAndNoTemporaryFileRemains)
{
    {
        QFile f(file("old.xlsx"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a workbook");
    }
    // The old content is no workbook at all, so the writer has to replace the file without trying
    // to read or extend it.
    ASSERT_EQ(gui::write_xlsx(table_of(2), file("old.xlsx")).kind, ExportResult::Kind::Written);
    EXPECT_EQ(test::sheet_texts(file("old.xlsx")).size(), 3u);
    EXPECT_EQ(files(), QStringList{"old.xlsx"});
}

TEST_F(ExportWriterTest, FilesGetTheUsualPermissionsNotPrivateOnes)
{
    // A file made the plain way serves as the yardstick, so the test holds under whatever umask it
    // runs with.
    QFile plain(file("plain.txt")); // what any program would create here
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    ASSERT_EQ(gui::write_pdf(table_of(1), file("new.pdf")).kind, ExportResult::Kind::Written);
    ASSERT_EQ(gui::write_xlsx(table_of(1), file("new.xlsx")).kind, ExportResult::Kind::Written);
    EXPECT_EQ(QFile::permissions(file("new.pdf")), plain.permissions());
    EXPECT_EQ(QFile::permissions(file("new.xlsx")), plain.permissions());

    // A replaced file keeps its own.
    const auto own = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser |
                     QFileDevice::ReadGroup;
    // QFile reports the owner's and the current user's rights as separate flags, so both pairs
    // have to be in the set for the comparison after the second export to match.
    ASSERT_TRUE(QFile::setPermissions(file("new.pdf"), own));
    ASSERT_EQ(gui::write_pdf(table_of(2), file("new.pdf")).kind, ExportResult::Kind::Written);
    EXPECT_EQ(QFile::permissions(file("new.pdf")), own);
}

TEST_F(ExportWriterTest, CancelLeavesNoFileAndKeepsAnOldOne)
{
    {
        QFile f(file("keep.pdf"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("previous");
    }
    // Both writers go through the same steps, which works because their signatures are the same.
    // The file extension plays no part here: the workbook writer is given keep.pdf too.
    for (auto writer : {&gui::write_xlsx, &gui::write_pdf}) {
        // One name is new and one already exists, so a cancelled run is checked both for creating
        // nothing and for leaving earlier content alone.
        for (const char* name : {"new.out", "keep.pdf"}) {
            SCOPED_TRACE(name);
            // A fresh control for each run, since cancel stays set once raised and would end the
            // next run before it got under way.
            gui::ExportControl control;
            std::atomic<size_t> seen{0};
            // Cancel once the writer is under way.
            control.progress = [&](size_t done) {
                seen = done;
                if (done >= 512)
                    control.cancel = true;
            };
            EXPECT_EQ(writer(table_of(2000), file(name), &control).kind, ExportResult::Kind::Cancelled);
            EXPECT_LT(seen.load(), 2000u) << "stopped before the end";
            // Exactly 512 means that there is a progress point at 512 and that the writer looks at
            // cancel before it counts further rows; a later look would leave a higher number here.
            EXPECT_EQ(control.rows_done.load(), 512u);
        }
    }
    EXPECT_EQ(files(), QStringList{"keep.pdf"});
    QFile f(file("keep.pdf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "previous");
}

TEST_F(ExportWriterTest, WriteFailuresSayWhyAndLeaveNothing)
{
    // The parent folders do not exist, so the export fails at its first step, before any row is
    // written; the message has to name that step.
    const QString missing = file("no/such/folder/x.xlsx");
    auto r = gui::write_xlsx(table_of(1), missing);
    EXPECT_EQ(r.kind, ExportResult::Kind::Failed);
    EXPECT_NE(r.error.find("cannot create a file in"), std::string::npos) << r.error;
    r = gui::write_pdf(table_of(1), file("no/such/folder/x.pdf"));
    EXPECT_EQ(r.kind, ExportResult::Kind::Failed);

    // The chosen name is a folder: the finished file cannot replace it.
    ASSERT_TRUE(QDir().mkpath(file("taken.pdf")));
    // Here the failure comes at the last step: the rows are written, but a folder holds the name.
    // That is the case in which a finished part file could stay behind.
    r = gui::write_pdf(table_of(3), file("taken.pdf"));
    EXPECT_EQ(r.kind, ExportResult::Kind::Failed);
    EXPECT_NE(r.error.find("cannot replace"), std::string::npos) << r.error;
    r = gui::write_xlsx(table_of(3), file("taken.pdf"));
    EXPECT_EQ(r.kind, ExportResult::Kind::Failed);
    EXPECT_TRUE(QFileInfo(file("taken.pdf")).isDir());
    // files() leaves folders out, so taken.pdf itself does not show and an empty list means that
    // no part file was left.
    EXPECT_TRUE(files().isEmpty()) << files().join(',').toStdString();
}

TEST_F(ExportWriterTest, ColumnsOfAnotherListWithEqualTextsShareTheWidth)
{
    // Five columns ask for 300 points each, 1500 in all, where about 535 lie between the margins.
    // With equal needs and none printed whole, nothing favours one column, so each gets a fifth of
    // what the four gaps leave.
    const auto cols = gui::pdf_columns({"A", "B", "C", "D", "E"}, {300, 300, 300, 300, 300});
    ASSERT_EQ(cols.size(), 5u);
    const float w = (595.276f - 60 - 4 * gui::kPdfColumnGap) / 5;
    for (size_t i = 0; i < cols.size(); ++i) {
        EXPECT_NEAR(cols[i].width, w, 0.01);
        EXPECT_NEAR(cols[i].x, 30 + (w + gui::kPdfColumnGap) * static_cast<float>(i), 0.01);
        EXPECT_FALSE(cols[i].whole);
    }
}

TEST_F(ExportWriterTest, ColumnWidthsFollowWhatTheyHold)
{
    const float usable = 595.276f - 60;
    // The heading's own width is the least a column that gives way may shrink to, and it counts as
    // the need when the cells are narrower.
    auto heading = [](const std::string& id) { return gui::pdf_text_width(id, gui::kPdfHeaderSize); };
    struct Case {
        const char* what;
        // Widths in points, in the order of kIds. The first case asks for 460, which fits with its
        // gaps; the second asks for 1090, about twice the room, so the article's 400 must shrink
        // while small columns such as the card's 20 keep theirs.
        std::vector<float> need;
        std::vector<size_t> at_need; // columns that give way and still get all they need
        bool whole_at_need;          // the columns printed whole get theirs (up to the cap) uncondensed
    } cases[] = {
        {"everything fits", {60, 50, 40, 20, 30, 15, 15, 45, 15, 90, 40, 40}, {2, 3, 4, 5, 7, 8, 11}, true},
        {"long articles, colours and users give way, figures printed whole are condensed a little for them",
         {70, 55, 400, 20, 120, 12, 20, 90, 16, 95, 42, 150},
         {3, 5, 8},
         false},
        {"a text printed whole stops at the cap, and yields to the texts",
         {500, 55, 30, 20, 30, 12, 15, 40, 16, 88, 42, 30},
         {2, 3, 4, 5, 7, 8, 11},
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const auto cols = gui::pdf_columns(kIds, k.need);
        ASSERT_EQ(cols.size(), 12u);
        EXPECT_FLOAT_EQ(cols[0].x, 30);
        EXPECT_LE(cols[11].x + cols[11].width, 30 + usable + 0.01);
        // -1 marks the ratio as not yet taken. The first column printed whole sets it and the
        // others are compared with it, so condensing one more than another fails.
        float ratio = -1;
        for (size_t c = 0; c < 12; ++c) {
            SCOPED_TRACE(kIds[c]);
            EXPECT_EQ(cols[c].whole, gui::pdf_prints_whole(kIds[c]));
            // Mirrors the heading rule: a column whose cells need 12 points but whose heading
            // needs more is judged by the heading.
            const float need = std::max(k.need[c], heading(kIds[c]));
            if (cols[c].whole) {
                // All condensed alike, never below the squeeze.
                const float r = cols[c].width / std::min(need, gui::kPdfWholeMax);
                if (ratio < 0)
                    ratio = r;
                EXPECT_NEAR(r, ratio, 0.001);
                EXPECT_GE(r, gui::kPdfWholeSqueeze / 100 - 0.001);
                EXPECT_LE(r, 1.001);
            } else if (std::find(k.at_need.begin(), k.at_need.end(), c) != k.at_need.end()) {
                EXPECT_NEAR(cols[c].width, need, 0.01);
            } else {
                EXPECT_LT(cols[c].width, need);
            }
            if (!cols[c].whole) {
                EXPECT_GE(cols[c].width, heading(kIds[c]) - 0.01) << "heading room";
            }
            if (c > 0) {
                EXPECT_GE(cols[c].x - (cols[c - 1].x + cols[c - 1].width), gui::kPdfColumnGap - 0.01);
            }
        }
        // A ratio of 1 means that these columns got their full width up to the cap. The case must
        // say so in both directions, so condensing them without need fails as well.
        EXPECT_EQ(ratio > 0.999, k.whole_at_need) << ratio;
        // Columns that give way are narrowed to one level: none wider than another's share.
        float level = 0;
        for (size_t c = 0; c < 12; ++c)
            if (!cols[c].whole && cols[c].width < std::max(k.need[c], heading(kIds[c])) - 0.01)
                level = std::max(level, cols[c].width);
        // With nothing narrowed, level stays 0 and there is nothing to compare. Otherwise no
        // giving column may be wider than the widest narrowed one, unless its heading needs it: a
        // column left at 80 beside one cut to 60 would fail.
        for (size_t c = 0; c < 12; ++c)
            if (!cols[c].whole && level > 0) {
                EXPECT_LE(cols[c].width, std::max(level, heading(kIds[c])) + 0.01) << kIds[c];
            }
    }
}

TEST_F(ExportWriterTest, ColumnsStayOnThePageWhateverTheyHold)
{
    // Headings alone do not fit beside six huge columns printed whole.
    std::vector<std::string> ids = kIds;
    // The repeated ids also show that columns are laid out by position, so two with the same id
    // each get a place of their own.
    ids.insert(ids.end(), {"Date", "Date"});
    const auto cols = gui::pdf_columns(ids, std::vector<float>(ids.size(), 1e6f));
    ASSERT_EQ(cols.size(), ids.size());
    for (size_t c = 0; c < cols.size(); ++c) {
        // With a million points asked for each column, neither needs nor headings can be met. What
        // must still hold is that no width turns negative, the gaps stay and the last column ends
        // at the right margin.
        EXPECT_GE(cols[c].width, 0);
        if (c > 0) {
            EXPECT_GE(cols[c].x, cols[c - 1].x + cols[c - 1].width + gui::kPdfColumnGap - 0.01);
        }
    }
    EXPECT_LE(cols.back().x + cols.back().width, 595.276f - 30 + 0.01);
}

// A workbook written while the temporary folder was full (libxlsxwriter's work
// files there, the workbook elsewhere): every member empty, no error from the
// library.
TEST_F(ExportWriterTest, WorkbookOfEmptyMembersIsFound)
{
    const QString broken = QStringLiteral(ZORVIK_TEST_DATA_DIR "/export/full_temp_folder.xlsx");
    ASSERT_TRUE(QFileInfo::exists(broken));
    // Pins the sample itself: if another file took its place, the checks below would no longer be
    // about empty members.
    EXPECT_EQ(QFileInfo(broken).size(), 1044);
    const std::string fault = gui::workbook_fault(broken, 0);
    EXPECT_NE(fault.find("is empty"), std::string::npos) << fault;
    EXPECT_NE(fault.find("the folder may be full"), std::string::npos) << fault;

    // A whole one passes, and is held to the bytes written into its sheet.
    ASSERT_EQ(gui::write_xlsx(table_of(300), file("whole.xlsx")).kind, ExportResult::Kind::Written);
    // The second argument is a lower bound on the sheet's size: 300 rows are well over 1000 bytes,
    // whereas a hundred million is far more than they fill, so the same file is then reported as
    // cut short.
    EXPECT_EQ(gui::workbook_fault(file("whole.xlsx"), 1000), "");
    EXPECT_NE(gui::workbook_fault(file("whole.xlsx"), 100000000).find("sheet1.xml is cut short"), std::string::npos);

    // Its bytes cut anywhere, or one flipped, are found too.
    QFile in(file("whole.xlsx"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();
    // One place near the start, one in the middle and one close to the end, where a zip file keeps
    // its directory.
    for (const qsizetype at : {qsizetype(100), bytes.size() / 2, bytes.size() - 30}) {
        SCOPED_TRACE(at);
        QByteArray cut = bytes.left(at), flipped = bytes;
        // XOR with 0x20 turns over one bit, so the byte differs from the original whatever its
        // value, and the length stays the same. Only a check of the content can notice this
        // variant.
        flipped[at] = static_cast<char>(flipped[at] ^ 0x20);
        for (const auto& variant : {cut, flipped}) {
            QFile out(file("bad.xlsx"));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(variant);
            // QFile buffers its writes, so the file has to be closed before workbook_fault reads
            // it by name.
            out.close();
            EXPECT_NE(gui::workbook_fault(file("bad.xlsx"), 0), "");
        }
    }
}

TEST_F(ExportWriterTest, CellsBeyondTheWorkbookLimitAreCutAndCounted)
{
    const std::string smile = "\xF0\x9F\x98\x80"; // two UTF-16 units
    std::string smiles;
    // 20000 characters of two units make 40000, above the limit of 32767, though counting
    // characters alone would put the text below it.
    for (int i = 0; i < 20000; ++i)
        smiles += smile;
    auto row = [&](size_t i) {
        RowValues v = sample_row(i);
        if (i == 1)
            v[2] = std::string(40000, 'a');
        if (i == 2)
            v[7] = smiles;
        if (i == 3)
            v[4] = std::string(32767, 'b'); // exactly the limit
        return v;
    };
    // Has to be alive before the export starts, or the messages about cut cells would not be
    // caught.
    ConsoleCapture console;
    const auto r = gui::write_xlsx(table_of(4, row), file("long.xlsx"));
    ASSERT_EQ(r.kind, ExportResult::Kind::Written) << r.error;
    // Only the cells in rows 1 and 2 count; the one with exactly 32767 characters in row 3 is
    // whole and must not be reported.
    EXPECT_EQ(r.cells_cut, 2u);
    const auto sheet = test::sheet_texts(file("long.xlsx"));
    ASSERT_EQ(sheet.size(), 5u);
    EXPECT_EQ(sheet[2][2], std::string(32767, 'a'));
    // The limit is odd and each character takes two units: 16383 of them make 32766, and one more
    // would reach 32768. The cut therefore stops a unit short, at 16383 * 4 = 65532 bytes of
    // UTF-8.
    EXPECT_EQ(sheet[3][7].size(), 16383u * 4) << "a character is never split";
    EXPECT_EQ(sheet[4][4].size(), 32767u);
    // The cell name counts the heading row: index 1 is the second data row and so sheet row 3, and
    // column 2 is C.
    EXPECT_TRUE(console.contains("[Export] Cell C3 (Article, ID 2) was longer than 32,767 characters, "
                                 "the most a workbook cell holds; cut to that length"));
    EXPECT_TRUE(console.contains("[Export] Cell H4 (Component, ID 3) was longer than 32,767 characters, "
                                 "the most a workbook cell holds; cut to that length"));
    EXPECT_EQ(console.lines().size(), 2u);
}
