/*
 * Lets tests compare an exported workbook or PDF with expected values through separate
 * command-line programs, so that the writers are not checked by their own code. The readers pass
 * an argument list to run_tool, which blocks until the program ends, and pick the values out of
 * the bytes it returns. render_gray differs in that its tool writes an image file, which it loads
 * and then deletes. A tool that fails is recorded as a test failure and yields empty bytes, so the
 * readers carry on with empty input.
 */
#pragma once
// Reads exported files back with packaged tools: the workbook's sheet XML
// through unzip, the PDF's page count and text through poppler's pdfinfo and
// pdftotext.
#include "gui/reports/export_writer.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace zorvik::test {

inline QByteArray run_tool(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished also returns false when the program could not be started, so a missing tool
    // ends up here as well as a run of over two minutes. ADD_FAILURE does not leave the function;
    // the caller gets empty bytes.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString()
                      << " failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}

struct SheetCell {
    std::string type; // the t attribute ("inlineStr", "s", "n", ...)
    std::string text;
};

// Rows of the first worksheet; cells by their column letters, missing ones empty.
inline std::vector<std::vector<SheetCell>> read_sheet(const QString& xlsx)
{
    // With -p the member goes to standard output, so nothing is unpacked to disk.
    const QByteArray xml =
        run_tool(QStringLiteral("unzip"), {QStringLiteral("-p"), xlsx, QStringLiteral("xl/worksheets/sheet1.xml")});
    std::vector<std::vector<SheetCell>> rows;
    QXmlStreamReader r(xml);
    // Set from a c start tag to its end tag. Cells are resized only before it is set, so it stays
    // valid while text is added.
    SheetCell* cell = nullptr;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QStringLiteral("row")) {
            const int n = r.attributes().value(QStringLiteral("r")).toInt();
            // The number is 1-based, so this row becomes the last one and skipped rows stay empty:
            // row 5 after row 2 leaves indexes 2 and 3 empty. Rows must come in ascending order,
            // as a smaller number would drop rows already read.
            rows.resize(static_cast<size_t>(n));
        } else if (r.isStartElement() && r.name() == QStringLiteral("c")) {
            const QString ref = r.attributes().value(QStringLiteral("r")).toString();
            int col = 0;
            // Letters count as base-26 digits with A as 1, and the first digit ends the loop: C3
            // gives 3, AB7 gives 1 * 26 + 2 = 28.
            for (QChar ch : ref) {
                if (!ch.isLetter())
                    break;
                col = col * 26 + (ch.unicode() - 'A' + 1);
            }
            auto& row = rows.back();
            if (row.size() < static_cast<size_t>(col))
                row.resize(static_cast<size_t>(col));
            cell = &row[static_cast<size_t>(col - 1)];
            cell->type = r.attributes().value(QStringLiteral("t")).toString().toStdString();
        } else if (r.isStartElement() && (r.name() == QStringLiteral("t") || r.name() == QStringLiteral("v")) && cell) {
            // Appends, because a cell with rich text has several t elements.
            cell->text += r.readElementText().toStdString();
        } else if (r.isEndElement() && r.name() == QStringLiteral("c")) {
            cell = nullptr;
        }
    }
    EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
    return rows;
}

// Texts of the sheet's rows, each padded to `width` cells.
inline std::vector<std::vector<std::string>> sheet_texts(const QString& xlsx, size_t width = 12)
{
    std::vector<std::vector<std::string>> out;
    for (const auto& row : read_sheet(xlsx)) {
        std::vector<std::string> texts(width);
        // Cells beyond `width` are dropped, so a longer row also comes out exactly `width` wide.
        for (size_t i = 0; i < row.size() && i < width; ++i)
            texts[i] = row[i].text;
        out.push_back(texts);
    }
    return out;
}

// Gives -1 when the output has no Pages line, as after a failed run.
inline int pdf_pages(const QString& pdf)
{
    const QString info = QString::fromUtf8(run_tool(QStringLiteral("pdfinfo"), {pdf}));
    const auto m =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"), QRegularExpression::MultilineOption).match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The field name goes into the pattern as it is, so it must be free of characters special to
// regular expressions. Empty when no line starts with it.
inline QString pdfinfo_field(const QString& pdf, const QString& field)
{
    const QString info = QString::fromUtf8(run_tool(QStringLiteral("pdfinfo"), {pdf}));
    const auto m =
        QRegularExpression(QStringLiteral("^%1:\\s+(.*)$").arg(field), QRegularExpression::MultilineOption).match(info);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

// The text of one page, words of a line joined by single spaces.
inline QStringList pdf_page_lines(const QString& pdf, int page)
{
    // The same number for -f and -l limits the output to one page; -layout keeps the cells of a
    // table row on one line.
    const QString text = QString::fromUtf8(run_tool(
        QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                      QString::number(page), QStringLiteral("-layout"), pdf, QStringLiteral("-")}));
    QStringList lines;
    for (QString l : text.split('\n')) {
        // Also strips the form feed that ends a page, which would otherwise count as a line.
        l = l.simplified();
        if (!l.isEmpty())
            lines << l;
    }
    return lines;
}

// A word of a page with its box (points, origin top left), from pdftotext -bbox.
struct PdfWord {
    QString text;
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

inline std::vector<PdfWord> pdf_words(const QString& pdf, int page)
{
    const QByteArray html = run_tool(QStringLiteral("pdftotext"),
                                     {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                      QString::number(page), QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    std::vector<PdfWord> out;
    QXmlStreamReader r(html);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == QStringLiteral("word")) {
            PdfWord w;
            const auto a = r.attributes();
            w.x_min = a.value(QStringLiteral("xMin")).toDouble();
            w.y_min = a.value(QStringLiteral("yMin")).toDouble();
            w.x_max = a.value(QStringLiteral("xMax")).toDouble();
            w.y_max = a.value(QStringLiteral("yMax")).toDouble();
            w.text = r.readElementText();
            out.push_back(w);
        }
    }
    return out;
}

// Page `page` rendered at 72 dpi in grey (one pixel per point, top row first).
struct GrayImage {
    int width = 0, height = 0;
    QByteArray pixels;
    // x and y must lie inside the image. The cast keeps values above 127 from turning negative
    // where char is signed.
    int at(int x, int y) const { return static_cast<unsigned char>(pixels[y * width + x]); }
};

inline GrayImage render_gray(const QString& pdf, int page, const std::filesystem::path& work)
{
    const QString base = QString::fromStdString((work / "render").string());
    run_tool(QStringLiteral("pdftoppm"),
             {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"), QStringLiteral("-singlefile"),
              QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"), QString::number(page), pdf, base});
    // pdftoppm adds the .pgm itself and, with -singlefile, no page number.
    QFile f(base + QStringLiteral(".pgm"));
    GrayImage img;
    if (!f.open(QIODevice::ReadOnly))
        return img;
    const QByteArray data = f.readAll();
    f.close();
    // Removed once loaded, so a later call whose tool fails cannot pick up this page.
    f.remove();
    // "P5\n<w> <h>\n<max>\n" then the bytes.
    QList<QByteArray> fields;
    int pos = 0;
    while (fields.size() < 4 && pos < data.size()) {
        while (pos < data.size() && QChar(data[pos]).isSpace())
            ++pos;
        int start = pos;
        while (pos < data.size() && !QChar(data[pos]).isSpace())
            ++pos;
        fields << data.mid(start, pos - start);
    }
    if (fields.size() < 4 || fields[0] != "P5")
        return img;
    img.width = fields[1].toInt();
    img.height = fields[2].toInt();
    // pos is on the white space byte that ends the header. Just that one is skipped, since the
    // first pixel may itself have the value of a white space character.
    img.pixels = data.mid(pos + 1, img.width * img.height);
    return img;
}

} // namespace zorvik::test
