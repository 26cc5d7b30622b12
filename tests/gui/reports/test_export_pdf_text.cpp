// The PDF prints ids, references, quantities, dates and statuses whole, keeps
// its columns apart and marks a text it had to shorten; read back with
// pdftotext.
#include "gui/reports/export_writer.h"
#include "export_readback.h"
#include "export_tables.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace zorvik;
using gui::ExportResult;
using test::PdfWord;

namespace {

// A4 width in points, the same figure the first test expects from pdfinfo.
constexpr double kPageWidth = 595.276;
// Spelled as UTF-8 bytes, so it does not depend on the encoding of the source file. It is a single
// QChar, which lets the tests take it off with chopped(1).
const QString kEllipsis = QString::fromUtf8("\xE2\x80\xA6");

const char* const kDates[] = {"2026-12-21 11:05:09 PM", "2026-12-21 23:05:09", "2026-12-21",
                              "2026-12-21T23:05:09.123456"};
const char* const kStatuses[] = {"New", "In Progress", "Completed", "Pending", "Paused", "Cancelled"};
const char* const kArticles[] = {"K-2231", "ART-2231 Derby Oxford Brogue Full Grain", "LX-504 Black",
                                 "Sandal Summer 2027 Kids"};
const char* const kColors[] = {"Black", "Burgundy Wine", "Tan", "Navy Blue Suede"};
const char* const kComponents[] = {"Sole", "Upper Leather", "Insole", "Heel Counter Stiffener"};
const char* const kUsers[] = {"ann", "department_incharge7", "operator12", "super_admin"};

// What an office's list holds: fifteen-digit ids, references of both kinds
// (and none), the four date forms, every status, long and short texts.
test::RowValues office_row(size_t i)
{
    // The step varies the last digits while the ids of the rows used here still begin with
    // 2200106, the prefix by which the tests find row lines.
    const std::string id = std::to_string(220010698547760 + i * 7919);
    // Row 0 has no reference, row 1 has LARKO-7KQ2ZD and row 2 has REF-220010698563598.
    const std::string ref = i % 3 == 0 ? "" : i % 3 == 1 ? "LARKO-7KQ2ZD" : "REF-" + id;
    // Article and date change with each row, colour, component and user every 2, 3 and 5 rows, so
    // that long and short texts meet in many combinations.
    return {id,
            ref,
            kArticles[i % 4],
            "0012",
            kColors[(i / 2) % 4],
            "42",
            std::to_string((i * 37) % 5000),
            kComponents[(i / 3) % 4],
            i % 2 ? "Yes" : "No",
            kDates[i % 4],
            kStatuses[i % 6],
            kUsers[(i / 5) % 4]};
}

struct Page {
    std::vector<double> starts;                // x of each column's heading (page 1)
    std::map<int, std::vector<PdfWord>> lines; // words by line (rounded y), left to right
};

Page read_page(const QString& pdf, int page)
{
    Page p;
    // Words of a line share their lower edge up to rounding, so it is grouped by quarter points:
    // 100.01 and 100.10 both give key 400. y grows downwards, so the map runs from the top of the
    // page to the bottom.
    for (const auto& w : test::pdf_words(pdf, page))
        p.lines[static_cast<int>(std::lround(w.y_max * 4))].push_back(w);
    // cells_of joins words in this order, and the tests take words[0] as the leftmost one.
    for (auto& [y, words] : p.lines)
        std::sort(words.begin(), words.end(), [](const PdfWord& a, const PdfWord& b) { return a.x_min < b.x_min; });
    return p;
}

// Column starts from the heading line of page 1.
std::vector<double> heading_starts(const Page& first)
{
    // The heading line is known by its leftmost word, ID. Starts are added in the order of
    // kExportIds, and a heading that is not found adds none, which is why callers check for 12.
    // Empty without a heading line.
    for (const auto& [y, words] : first.lines) {
        if (words.empty() || words[0].text != "ID")
            continue;
        std::vector<double> starts;
        for (const auto& id : test::kExportIds)
            for (const auto& w : words)
                if (w.text == QString::fromStdString(id))
                    starts.push_back(w.x_min);
        return starts;
    }
    return {};
}

// The texts of one row line, a cell per column (words joined by single spaces).
std::vector<QString> cells_of(const std::vector<PdfWord>& words, const std::vector<double>& starts)
{
    std::vector<QString> cells(starts.size());
    for (const auto& w : words) {
        // Goes left from the last column to the first start that is not right of the word, with
        // half a point of tolerance. With starts 30, 90 and 150, a word at 89.7 counts as 90.2 and
        // lands in column 1. Column 0 takes whatever is further left.
        size_t c = starts.size() - 1;
        while (c > 0 && w.x_min + 0.5 < starts[c])
            --c;
        cells[c] += (cells[c].isEmpty() ? "" : " ") + w.text;
    }
    return cells;
}

// Every word ends at least `gap` before the next column starts, and inside the page.
void expect_apart(const std::vector<PdfWord>& words, const std::vector<double>& starts, double gap)
{
    for (const auto& w : words) {
        size_t c = starts.size() - 1;
        while (c > 0 && w.x_min + 0.5 < starts[c])
            --c;
        // The last column has no neighbour, so its words must end 30 points before the page's
        // right edge, give or take half a point: 595.276 - 30 + 0.5 = 565.776.
        const double end = c + 1 < starts.size() ? starts[c + 1] - gap : kPageWidth - 30 + 0.5;
        EXPECT_LE(w.x_max, end) << w.text.toStdString() << " in column " << test::kExportIds[c];
    }
}

class PdfTextTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return QString::fromStdString((dir.path() / name).string()); }
    test::TempDir dir;
};

} // namespace

// Each row line on the three pages is split into cells and compared with the values office_row
// gave for it.
TEST_F(PdfTextTest, IdsDatesAndOtherFiguresPrintWholeAndTextsThatGiveWayAreMarked)
{
    constexpr size_t kRows = 130; // pages of 58, 63 and 9 rows
    const QString pdf = file("office.pdf");
    ASSERT_EQ(gui::write_pdf(test::table_of(kRows, office_row), pdf).kind, ExportResult::Kind::Written);
    ASSERT_EQ(test::pdf_pages(pdf), 3);
    EXPECT_EQ(test::pdfinfo_field(pdf, "Page size"), "595.276 x 841.89 pts (A4)");

    const Page first = read_page(pdf, 1);
    const std::vector<double> starts = heading_starts(first);
    ASSERT_EQ(starts.size(), 12u);
    // Runs on across the pages and selects the expected row, so a row that is missing or out of
    // order makes the comparisons after it fail.
    size_t seen = 0;
    int shortened = 0;
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        // Later pages are measured against the column starts of page 1, so the columns must stay
        // in place from page to page.
        const Page p = page == 1 ? first : read_page(pdf, page);
        for (const auto& [y, words] : p.lines) {
            if (words.empty() || !words[0].text.startsWith("2200106"))
                continue;
            // Stops at a surplus row line before it is compared.
            ASSERT_LT(seen, kRows);
            const test::RowValues want = office_row(seen++);
            SCOPED_TRACE(want[0]);
            const std::vector<QString> got = cells_of(words, starts);
            for (size_t c = 0; c < 12; ++c) {
                const QString whole = QString::fromStdString(want[c]);
                // A cell may differ from its value only in a column that is allowed to give way
                // and only with the mark at its end, so a text cut without the mark fails here.
                if (gui::pdf_prints_whole(test::kExportIds[c]) || !got[c].endsWith(kEllipsis)) {
                    EXPECT_EQ(got[c].toStdString(), want[c]) << test::kExportIds[c];
                } else {
                    // Shortened: a beginning of the text, then the mark.
                    const QString begin = got[c].chopped(1);
                    EXPECT_TRUE(whole.startsWith(begin)) << got[c].toStdString();
                    EXPECT_GE(begin.size(), 3) << got[c].toStdString();
                    ++shortened;
                }
            }
            // Asks for half a point less than the writer's gap, to allow for rounding in the
            // measured boxes.
            expect_apart(words, starts, gui::kPdfColumnGap - 0.5);
        }
    }
    EXPECT_EQ(seen, kRows);
    EXPECT_GT(shortened, 0) << "the long articles, colours and components give way";
}

TEST_F(PdfTextTest, HugeTextsStayInTheirColumnsAndOnThePage)
{
    // Row 0 gets oversized texts in columns 1, 2, 9 and 11, the ones checked for the mark below;
    // rows 1 and 2 stay ordinary to show that they do not suffer from it.
    auto row = [](size_t i) {
        test::RowValues v = office_row(i);
        if (i == 0) {
            v[1] = std::string(3000, 'R');
            v[2] = std::string(5000, 'a');
            v[9] = std::string(3000, '9');
            v[11] = "user " + std::string(4000, 'u');
        }
        return v;
    };
    const QString pdf = file("huge.pdf");
    ASSERT_EQ(gui::write_pdf(test::table_of(3, row), pdf).kind, ExportResult::Kind::Written);
    ASSERT_EQ(test::pdf_pages(pdf), 1);
    const Page p = read_page(pdf, 1);
    const std::vector<double> starts = heading_starts(p);
    ASSERT_EQ(starts.size(), 12u);
    int rows = 0;
    for (const auto& [y, words] : p.lines) {
        if (words.empty() || !words[0].text.startsWith("2200106"))
            continue;
        expect_apart(words, starts, gui::kPdfColumnGap - 0.5);
        const std::vector<QString> got = cells_of(words, starts);
        // The increment happens before either branch runs, so inside them rows - 1 is the index of
        // this row: on the second line rows is 2 and office_row(1) is expected.
        if (rows++ == 0) {
            for (size_t c : {1, 2, 9, 11}) {
                EXPECT_TRUE(got[c].endsWith(kEllipsis)) << test::kExportIds[c] << ": " << got[c].toStdString();
                EXPECT_GE(got[c].size(), 2) << test::kExportIds[c]; // a beginning and the mark
            }
            EXPECT_EQ(got[0].toStdString(), "220010698547760");
        } else {
            // The other rows' figures stay whole beside the huge ones.
            EXPECT_EQ(got[0].toStdString(), office_row(static_cast<size_t>(rows - 1))[0]);
            EXPECT_EQ(got[10].toStdString(), office_row(static_cast<size_t>(rows - 1))[10]);
        }
    }
    // Makes sure the checks in the loop ran for all three rows, as lines that are not recognised
    // are skipped silently.
    EXPECT_EQ(rows, 3);
}
