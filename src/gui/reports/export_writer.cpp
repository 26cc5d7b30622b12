#include "gui/reports/export_writer.h"

#include "core/console.h"
#include "gui/reports/pdf_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <hpdf.h>
#include <xlsxwriter.h>
#include <zlib.h>

#ifndef _WIN32
#include <sys/file.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace zorvik::gui {
namespace {

constexpr size_t kCheckEvery = 256; // rows between progress points
constexpr size_t kBlockRows = 4096; // rows read at a time (a multiple of kCheckEvery)
constexpr const char* kPdfTitle = "Zorvik Production Management Export";

// Reports progress; true when the export should stop.
bool checkpoint(ExportControl* control, size_t rows_done)
{
    if (!control)
        return false;
    if (control->progress)
        control->progress(rows_done);
    control->rows_done.store(rows_done, std::memory_order_relaxed);
    return control->cancel.load(std::memory_order_relaxed);
}

bool cancelled_now(const ExportControl* control) { return control && control->cancel.load(std::memory_order_relaxed); }

std::filesystem::path fs_path(const QString& s)
{
#ifdef _WIN32
    return std::filesystem::path(s.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(s).toStdString());
#endif
}

std::string native(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

// An errno value as text (std::strerror is not safe on the writer threads).
std::string system_error(int code) { return std::error_code(code, std::generic_category()).message(); }

// --- Part files --------------------------------------------------------------

// ".{name}.{8 hex digits}.part", as StagedFile names them.
bool is_part_name(const QString& name)
{
    static const QRegularExpression kPart(QStringLiteral("^\\..+\\.[0-9a-f]{8}\\.part$"));
    return kPart.match(name).hasMatch();
}

// An export holds its part file open (and, on POSIX, locked) until it is
// renamed or removed, so only the parts of exports that ended without
// cleaning up (a crash, a power cut) can be taken here.
void remove_stale_parts(const QDir& folder)
{
    const QStringList names =
        folder.entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        if (!is_part_name(name))
            continue;
        const QString path = folder.filePath(name);
        bool removed = false;
#ifdef _WIN32
        removed = QFile::remove(path); // refused while an export has it open
#else
        QFile f(path);
        if (f.open(QIODevice::ReadOnly) && ::flock(f.handle(), LOCK_EX | LOCK_NB) == 0)
            removed = QFile::remove(path);
        f.close();
#endif
        if (removed)
            console_line("[Export] Removed " + native(path) + ", left by an export that did not finish");
    }
}

// A hidden part file beside the target; renamed over it by commit(), removed
// otherwise.
class StagedFile {
public:
    explicit StagedFile(const QString& target) : m_target(target) {}
    ~StagedFile()
    {
        m_hold.close();
        if (!m_temp.isEmpty() && !m_committed)
            QFile::remove(m_temp);
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the (empty) part file; its name, or nullopt with `error` set.
    // Made like any new file (permissions from the umask; a replaced file's
    // own permissions), not private the way QTemporaryFile makes its files.
    std::optional<QString> create(std::string& error)
    {
        const QFileInfo info(m_target);
        const QDir folder = info.absoluteDir();
        remove_stale_parts(folder);
        for (int attempt = 0; attempt < 16; ++attempt) {
            m_hold.setFileName(
                folder.filePath(QStringLiteral(".%1.%2.part")
                                    .arg(info.fileName())
                                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
            if (m_hold.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                break;
            if (!m_hold.exists())
                break; // not a name clash: the folder refuses
        }
        if (!m_hold.isOpen()) {
            error =
                "cannot create a file in " + native(info.absolutePath()) + ": " + m_hold.errorString().toStdString();
            return std::nullopt;
        }
        m_temp = m_hold.fileName();
#ifndef _WIN32
        ::flock(m_hold.handle(), LOCK_EX | LOCK_NB); // marks it in use for remove_stale_parts
#endif
        if (info.isFile())
            QFile::setPermissions(m_temp, QFile::permissions(m_target));
        return m_temp;
    }
    // Replaces the target by the finished file.
    bool commit(std::string& error)
    {
#ifdef _WIN32
        m_hold.close(); // an open handle would block the rename
#endif
        std::error_code ec;
        std::filesystem::rename(fs_path(m_temp), fs_path(m_target), ec);
        if (ec) {
            error = "cannot replace " + native(m_target) + ": " + ec.message();
            return false;
        }
        m_committed = true;
        m_hold.close();
        return true;
    }

private:
    QString m_target;
    QString m_temp;
    QFile m_hold;
    bool m_committed = false;
};

class MemoryRows final : public ExportRows {
public:
    explicit MemoryRows(EntryRows rows) : m_rows(std::move(rows)) {}
    size_t size() const override { return m_rows.size(); }
    const EntryRows& read(size_t first, size_t, EntryRows&, size_t& at) const override
    {
        at = first;
        return m_rows;
    }

private:
    EntryRows m_rows;
};

// Calls `row(block, index)` for every row in order, a block at a time, with a
// progress point every kCheckEvery rows (only a look at the cancel flag when
// not `report`); false when asked to stop (or when `row` answers false). The
// next block is read on a thread of its own while the current one is written,
// so reading the database overlaps the writing.
template <class Row>
bool for_each_row(const ExportTable& table, ExportControl* control, bool report, Row&& row)
{
    const size_t total = table.size();
    if (total == 0)
        return true;
    struct Block {
        EntryRows buffer;
        const EntryRows* rows = nullptr;
        size_t at = 0;
    };
    std::array<Block, 2> blocks;
    auto fetch = [&table, total](Block& b, size_t first) {
        b.rows = &table.rows->read(first, std::min(kBlockRows, total - first), b.buffer, b.at);
    };
    fetch(blocks[0], 0);
    size_t current = 0;
    for (size_t first = 0; first < total; first += kBlockRows) {
        Block& b = blocks[current];
        Block& following = blocks[current ^ 1];
        const size_t next_first = first + kBlockRows;
        // Waits for the read ahead on every way out (a future of std::async does).
        std::future<void> ahead;
        if (next_first < total)
            ahead = std::async(std::launch::async, [&fetch, &following, next_first] { fetch(following, next_first); });
        const size_t n = std::min(kBlockRows, total - first);
        for (size_t i = 0; i < n; ++i) {
            if (i % kCheckEvery == 0 && (report ? checkpoint(control, first + i) : cancelled_now(control)))
                return false;
            if (!row(*b.rows, b.at + i))
                return false;
        }
        if (ahead.valid())
            ahead.get();
        current ^= 1;
    }
    return true;
}

ExportResult failed(std::string why) { return {ExportResult::Kind::Failed, std::move(why), 0}; }
ExportResult cancelled() { return {ExportResult::Kind::Cancelled, {}, 0}; }
ExportResult written(size_t cells_cut = 0) { return {ExportResult::Kind::Written, {}, cells_cut}; }

// --- UTF-8 -------------------------------------------------------------------

constexpr char32_t kReplacement = 0xFFFD;

// Code point at `i` (advanced past it). A malformed sequence (a stray or
// missing continuation byte, an overlong form, a surrogate, beyond U+10FFFF)
// gives U+FFFD for its first byte alone, as Qt reads it for the list.
char32_t next_code_point(std::string_view s, size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80)
        return b;
    int extra = 0;
    char32_t cp = 0, least = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        cp = b & 0x1F;
        least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        cp = b & 0x0F;
        least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        cp = b & 0x07;
        least = 0x10000;
    } else {
        return kReplacement;
    }
    size_t j = i;
    for (int k = 0; k < extra; ++k, ++j) {
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    i = j;
    return cp;
}

// --- Workbook cells ----------------------------------------------------------

// The text a workbook cell can hold: malformed UTF-8 as U+FFFD (raw, it would
// make the sheet unreadable), at most kXlsxMaxCellUnits UTF-16 units, a
// character never split. True when cut.
bool workbook_cell(std::string_view v, std::string& out)
{
    bool plain = v.size() <= kXlsxMaxCellUnits;
    for (size_t i = 0; plain && i < v.size(); ++i)
        plain = static_cast<unsigned char>(v[i]) < 0x80;
    if (plain) {
        out.assign(v.data(), v.size());
        return false;
    }
    out.clear();
    size_t units = 0, i = 0;
    while (i < v.size()) {
        const size_t start = i;
        const char32_t cp = next_code_point(v, i);
        units += cp >= 0x10000 ? 2 : 1;
        if (units > kXlsxMaxCellUnits)
            return true;
        if (cp == kReplacement)
            out += "\xEF\xBF\xBD";
        else
            out.append(v.data() + start, i - start);
    }
    return false;
}

std::string column_letters(size_t c)
{
    std::string s;
    for (size_t n = c + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

// Console lines for the cut cells: the first few by name, then a count.
class CutCells {
public:
    void note(size_t sheet_row, size_t column, const std::string& identifier, const std::string& id)
    {
        if (++m_count > kNamed)
            return;
        std::string line =
            "[Export] Cell " + column_letters(column) + std::to_string(sheet_row + 1) + " (" + identifier;
        if (!id.empty())
            line += ", ID " + id;
        console_line(line + ") was longer than 32,767 characters, the most a workbook cell holds; cut to that length");
    }
    void finish() const
    {
        if (m_count > kNamed)
            console_line("[Export] " + std::to_string(m_count - kNamed) + " more cells cut to 32,767 characters");
    }
    size_t count() const { return m_count; }

private:
    static constexpr size_t kNamed = 20;
    size_t m_count = 0;
};

// --- Reading the finished workbook back ---------------------------------------

uint32_t le16(const QByteArray& b, qsizetype at)
{
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

uint32_t le32(const QByteArray& b, qsizetype at) { return le16(b, at) | le16(b, at + 2) << 16; }

// What one member inflated to: all of it when small, else its first and last bytes.
struct Member {
    QByteArray name;
    uint64_t size = 0;
    QByteArray whole, head, tail;
};

constexpr uint64_t kParseWhole = 1 << 20; // members up to this are parsed as XML whole

// Inflates the member whose data starts at `at`; empty when it checks out.
std::string inflate_member(QFile& f, qint64 at, uint32_t method, uint32_t packed, uint32_t size, uint32_t crc,
                           Member& m)
{
    if (method != 0 && method != Z_DEFLATED)
        return "packed in an unknown way";
    if (!f.seek(at))
        return "out of the file";
    z_stream z{};
    if (method == Z_DEFLATED && inflateInit2(&z, -MAX_WBITS) != Z_OK)
        return "cannot be inflated";
    struct End {
        z_stream* z;
        bool on;
        ~End()
        {
            if (on)
                inflateEnd(z);
        }
    } end{&z, method == Z_DEFLATED};
    constexpr size_t kChunk = 256 * 1024;
    std::vector<unsigned char> out(kChunk);
    uLong sum = crc32(0, nullptr, 0);
    uint64_t done = 0;
    auto take = [&](const unsigned char* p, size_t n) {
        sum = crc32(sum, p, static_cast<uInt>(n));
        const auto* c = reinterpret_cast<const char*>(p);
        if (size <= kParseWhole) {
            m.whole.append(c, static_cast<qsizetype>(n));
        } else {
            if (m.head.size() < 4096)
                m.head.append(c, static_cast<qsizetype>(std::min<size_t>(n, 4096 - m.head.size())));
            m.tail.append(c, static_cast<qsizetype>(n));
            if (m.tail.size() > 256)
                m.tail = m.tail.right(256);
        }
        done += n;
    };
    uint32_t left = packed;
    bool ended = method == 0;
    while (left > 0) {
        const QByteArray in = f.read(std::min<qint64>(left, kChunk));
        if (in.isEmpty())
            return "cut short";
        left -= static_cast<uint32_t>(in.size());
        if (method == 0) {
            take(reinterpret_cast<const unsigned char*>(in.constData()), static_cast<size_t>(in.size()));
            continue;
        }
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = static_cast<uInt>(in.size());
        while (z.avail_in > 0 && !ended) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END)
                return "damaged";
            take(out.data(), out.size() - z.avail_out);
            ended = r == Z_STREAM_END;
        }
    }
    z.next_in = nullptr;
    z.avail_in = 0;
    while (!ended) { // the last output can follow the last input
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END)
            return "cut short";
        if (r == Z_OK && z.avail_out == out.size())
            return "cut short";
        take(out.data(), out.size() - z.avail_out);
        ended = r == Z_STREAM_END;
    }
    if (done != size || sum != crc)
        return "damaged";
    m.size = size;
    return {};
}

// True when the member is a complete XML document.
bool complete_xml(const Member& m)
{
    if (m.size <= kParseWhole) {
        QXmlStreamReader r(m.whole);
        while (!r.atEnd())
            r.readNext();
        return !r.hasError();
    }
    // Too big to parse here: its root element must be closed at its end.
    QXmlStreamReader r(m.head);
    QString root;
    while (!r.atEnd() && root.isEmpty())
        if (r.readNext() == QXmlStreamReader::StartElement)
            root = r.qualifiedName().toString();
    return !root.isEmpty() && m.tail.trimmed().endsWith(("</" + root + ">").toUtf8());
}

} // namespace

std::string workbook_fault(const QString& path, size_t sheet_text_bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "the finished workbook could not be read back: " + f.errorString().toStdString();
    auto incomplete = [](const std::string& what) {
        return "the finished workbook is incomplete (" + what + "); the folder may be full";
    };
    const qint64 size = f.size();
    const qint64 tail_size = std::min<qint64>(size, 22 + 65535);
    if (!f.seek(size - tail_size))
        return incomplete("it cannot be read");
    const QByteArray tail = f.read(tail_size);
    qsizetype eocd = tail.size() - 22;
    while (eocd >= 0 && le32(tail, eocd) != 0x06054b50)
        --eocd;
    if (eocd < 0)
        return incomplete("it has no zip directory");
    const uint32_t entries = le16(tail, eocd + 10);
    const uint32_t dir_size = le32(tail, eocd + 12);
    const uint32_t dir_at = le32(tail, eocd + 16);
    if (static_cast<qint64>(dir_at) + dir_size > size || !f.seek(dir_at))
        return incomplete("its zip directory is out of place");
    const QByteArray dir = f.read(dir_size);
    if (dir.size() != static_cast<qsizetype>(dir_size))
        return incomplete("its zip directory is cut short");

    bool sheet = false, types = false;
    qsizetype pos = 0;
    for (uint32_t e = 0; e < entries; ++e) {
        if (pos + 46 > dir.size() || le32(dir, pos) != 0x02014b50)
            return incomplete("its zip directory is damaged");
        const uint32_t method = le16(dir, pos + 10), crc = le32(dir, pos + 16);
        const uint32_t packed = le32(dir, pos + 20), unpacked = le32(dir, pos + 24);
        const uint32_t name_len = le16(dir, pos + 28), extra_len = le16(dir, pos + 30);
        const uint32_t note_len = le16(dir, pos + 32), local_at = le32(dir, pos + 42);
        Member m;
        m.name = dir.mid(pos + 46, name_len);
        pos += 46 + name_len + extra_len + note_len;
        const std::string name = m.name.toStdString();
        // The local header's name and extra field can differ in length from the directory's.
        if (!f.seek(local_at))
            return incomplete(name + " is out of place");
        const QByteArray local = f.read(30);
        if (local.size() != 30 || le32(local, 0) != 0x04034b50)
            return incomplete(name + " is out of place");
        const qint64 data_at = static_cast<qint64>(local_at) + 30 + le16(local, 26) + le16(local, 28);
        if (le16(local, 26) != name_len || f.read(name_len) != m.name)
            return incomplete(name + " is out of place");
        if (data_at + packed > dir_at)
            return incomplete(name + " is out of place");
        if (unpacked == 0)
            return incomplete(name + " is empty");
        const std::string why = inflate_member(f, data_at, method, packed, unpacked, crc, m);
        if (!why.empty())
            return incomplete(name + " is " + why);
        if ((m.name.endsWith(".xml") || m.name.endsWith(".rels")) && !complete_xml(m))
            return incomplete(name + " is cut short");
        if (m.name == "xl/worksheets/sheet1.xml") {
            sheet = true;
            if (m.size < sheet_text_bytes)
                return incomplete(name + " is cut short");
        }
        types = types || m.name == "[Content_Types].xml";
    }
    if (!sheet || !types)
        return incomplete(sheet ? "it has no content list" : "it has no sheet");
    return {};
}

namespace {

// --- WinAnsi -------------------------------------------------------------------

char to_winansi(char32_t cp)
{
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
        return ' ';
    if (cp < 0x7F || (cp >= 0xA0 && cp <= 0xFF))
        return static_cast<char>(cp);
    // The Windows-1252 letters and signs above U+00FF.
    static constexpr std::array<std::pair<char32_t, unsigned char>, 27> kExtra = {{
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
        {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
        {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
        {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    }};
    for (const auto& [u, b] : kExtra)
        if (u == cp)
            return static_cast<char>(b);
    return '?';
}

constexpr char kEllipsis = '\x85'; // "…" in WinAnsi

// Glyph widths of Helvetica in WinAnsi, per byte, in 1/1000 of the font size
// (the standard font's metrics, the same in every document).
const std::array<float, 256>& helvetica_widths()
{
    static const std::array<float, 256> widths = [] {
        std::array<float, 256> w{};
        HPDF_Doc doc = HPDF_New(nullptr, nullptr);
        if (!doc)
            return w;
        if (HPDF_Font font = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding")) {
            for (int b = 1; b < 256; ++b) {
                const auto c = static_cast<HPDF_BYTE>(b);
                w[static_cast<size_t>(b)] = static_cast<float>(HPDF_Font_TextWidth(font, &c, 1).width);
            }
        }
        HPDF_Free(doc);
        return w;
    }();
    return widths;
}

float glyph(char c) { return helvetica_widths()[static_cast<unsigned char>(c)]; }

// Width at `size` of the text, measured no further than `cap` points (a
// longer text answers a little more than `cap`).
float measure(std::string_view utf8, float size, float cap)
{
    const auto& widths = helvetica_widths();
    const float cap_units = cap * 1000 / size;
    float units = 0;
    for (size_t i = 0; i < utf8.size() && units <= cap_units;) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b >= 0x20 && b < 0x7F) { // printable ASCII is its own WinAnsi byte
            units += widths[b];
            ++i;
        } else {
            units += widths[static_cast<unsigned char>(to_winansi(next_code_point(utf8, i)))];
        }
    }
    return units * size / 1000;
}

// --- PDF -------------------------------------------------------------------

constexpr float kPdfPageWidth = 595.276f; // A4 as libharu makes it

// Draws the cells of one line. A cell wider than its column is condensed
// (PDF Tz) down to kPdfMinScaling when its column prints whole, down to
// kPdfTextScaling when it gives way; when it still does not fit, it is drawn
// at that scaling shortened to end in an ellipsis. No text ever reaches the
// next column.
class PdfLine {
public:
    PdfLine(HPDF_Page page, float size) : m_page(page), m_size(size) {}
    void set_page(HPDF_Page page)
    {
        m_page = page;
        m_scaling = 100;
    }
    bool cell(const PdfColumn& col, float y, std::string_view utf8)
    {
        const float least = col.whole ? kPdfMinScaling : kPdfTextScaling;
        // Widest text that can still be drawn whole, in glyph units.
        const float room = col.width * 1000 / m_size;
        const float limit = room * 100 / least;
        m_text.clear();
        float units = 0;
        bool cut = false;
        for (size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            char c;
            if (b >= 0x20 && b < 0x7F) {
                c = static_cast<char>(b);
                ++i;
            } else {
                c = to_winansi(next_code_point(utf8, i));
            }
            const float w = m_widths[static_cast<unsigned char>(c)];
            if (units + w > limit + kSlack) {
                cut = true;
                break;
            }
            m_text += c;
            units += w;
        }
        float scaling = 100;
        if (!cut && units > room + kSlack) {
            scaling = std::max(least, std::floor(room / units * 100));
        } else if (cut) {
            scaling = least;
            const float fits = room * 100 / scaling - m_widths[static_cast<unsigned char>(kEllipsis)];
            while (!m_text.empty() && (units > fits || m_text.back() == ' ')) {
                units -= m_widths[static_cast<unsigned char>(m_text.back())];
                m_text.pop_back();
            }
            if (fits >= 0) // else not even the mark fits: the cell stays blank
                m_text += kEllipsis;
        }
        if (m_text.empty())
            return true;
        if (scaling != m_scaling) {
            if (HPDF_Page_SetHorizontalScalling(m_page, scaling) != HPDF_OK)
                return false;
            m_scaling = scaling;
        }
        return HPDF_Page_TextOut(m_page, col.x, y, m_text.c_str()) == HPDF_OK;
    }

private:
    static constexpr float kSlack = 0.01f; // glyph units: a text measured to fit exactly still does
    HPDF_Page m_page;
    float m_size;
    float m_scaling = 100;
    std::string m_text;
    const std::array<float, 256>& m_widths = helvetica_widths();
};

struct PdfDoc {
    HPDF_Doc doc = nullptr;
    ~PdfDoc()
    {
        if (doc)
            HPDF_Free(doc);
    }
};

HPDF_Page new_page(HPDF_Doc doc)
{
    HPDF_Page page = HPDF_AddPage(doc);
    if (page && HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT) != HPDF_OK)
        return nullptr;
    return page;
}

// Copies the saved document from libharu's memory stream to `path`.
bool copy_pdf_stream(HPDF_Doc doc, const QString& path, std::string& error)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = out.errorString().toStdString();
        return false;
    }
    if (HPDF_ResetStream(doc) != HPDF_OK) {
        error = "the PDF could not be read back";
        return false;
    }
    std::vector<HPDF_BYTE> buf(1 << 20);
    for (;;) {
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(buf.size());
        const HPDF_STATUS st = HPDF_ReadFromStream(doc, buf.data(), &size);
        if (size > 0 && out.write(reinterpret_cast<const char*>(buf.data()), size) != static_cast<qint64>(size)) {
            error = out.errorString().toStdString();
            return false;
        }
        if (st == HPDF_STREAM_EOF)
            break;
        if (st != HPDF_OK) {
            error = "the PDF could not be read back";
            return false;
        }
    }
    if (!out.flush()) {
        error = out.errorString().toStdString();
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        error = out.errorString().toStdString();
        return false;
    }
    return true;
}

void append_row(EntryRows& out, const EntryRows& from, size_t r)
{
    std::array<std::string_view, ENTRY_COLUMNS> values;
    for (int c = 0; c < ENTRY_COLUMNS; ++c)
        values[static_cast<size_t>(c)] = from.value(r, c);
    out.append(from.id(r), values);
}

// Every row read once: what each column must hold (points), and the rows
// themselves when `keep` is given, so the drawing meets exactly what was
// measured. False when cancelled.
bool measure_table(const ExportTable& table, ExportControl* control, std::vector<float>& need, EntryRows* keep)
{
    const size_t ncols = std::min<size_t>(table.columns.size(), ENTRY_COLUMNS);
    const float cap = kPdfPageWidth; // no column is wider than the page
    need.assign(table.columns.size(), 0);
    for (size_t c = 0; c < table.columns.size(); ++c)
        need[c] = measure(table.columns[c], kPdfHeaderSize, cap);
    return for_each_row(table, control, false, [&](const EntryRows& block, size_t r) {
        for (size_t c = 0; c < ncols; ++c)
            need[c] = std::max(need[c], measure(block.value(r, static_cast<int>(c)), kPdfRowSize, cap));
        if (keep)
            append_row(*keep, block, r);
        return true;
    });
}

} // namespace

std::shared_ptr<const ExportRows> export_rows_of(EntryRows rows)
{
    return std::make_shared<MemoryRows>(std::move(rows));
}

float pdf_text_width(std::string_view utf8, float size)
{
    float units = 0;
    for (size_t i = 0; i < utf8.size();)
        units += glyph(to_winansi(next_code_point(utf8, i)));
    return units * size / 1000;
}

std::string pdf_cell_text(std::string_view utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();)
        out += to_winansi(next_code_point(utf8, i));
    return out;
}

bool pdf_prints_whole(const std::string& identifier)
{
    return identifier == "ID" || identifier == "Ref" || identifier == "Qty" || identifier == "Date" ||
           identifier == "Status";
}

std::vector<PdfColumn> pdf_columns(const std::vector<std::string>& identifiers, const std::vector<float>& need_in)
{
    const size_t n = identifiers.size();
    std::vector<PdfColumn> out(n);
    if (n == 0)
        return out;
    const float usable = kPdfPageWidth - 2 * kPdfMargin;
    const float budget = std::max(0.0f, usable - kPdfColumnGap * static_cast<float>(n - 1));
    std::vector<float> need(n), least(n), w(n);
    float whole_sum = 0, least_sum = 0, widest = 0;
    for (size_t i = 0; i < n; ++i) {
        const float heading = pdf_text_width(identifiers[i], kPdfHeaderSize);
        need[i] = std::max({i < need_in.size() ? need_in[i] : 0.0f, heading, 1.0f});
        out[i].whole = pdf_prints_whole(identifiers[i]);
        if (out[i].whole) {
            w[i] = std::min(need[i], kPdfWholeMax);
            whole_sum += w[i];
        } else {
            least[i] = heading;
            least_sum += least[i];
            widest = std::max(widest, need[i]);
        }
    }
    float room_sum = 0;
    for (size_t i = 0; i < n; ++i)
        if (!out[i].whole)
            room_sum += std::max(least[i], std::min(need[i], kPdfTextRoom));
    if (whole_sum > 0 && budget - whole_sum < room_sum) {
        const float s = std::clamp((budget - room_sum) / whole_sum, kPdfWholeSqueeze / 100, 1.0f);
        for (size_t i = 0; i < n; ++i)
            if (out[i].whole)
                w[i] *= s;
        whole_sum *= s;
    }
    float rest = budget - whole_sum;
    if (rest < least_sum) {
        // Headings of the columns that give way before texts printed whole:
        // those are condensed, then shortened, to make room.
        const float room = std::max(0.0f, budget - least_sum);
        const float f = whole_sum > room && whole_sum > 0 ? room / whole_sum : 1.0f;
        rest = budget;
        for (size_t i = 0; i < n; ++i)
            if (out[i].whole) {
                w[i] *= f;
                rest -= w[i];
            }
        const float g = least_sum > rest && least_sum > 0 ? std::max(0.0f, rest) / least_sum : 1.0f;
        for (size_t i = 0; i < n; ++i)
            if (!out[i].whole)
                w[i] = least[i] * g;
    } else {
        // The columns that give way share the rest: each gets min(need, level)
        // (never less than its heading), the level as high as the rest allows.
        auto share = [&](float level) {
            float sum = 0;
            for (size_t i = 0; i < n; ++i)
                if (!out[i].whole)
                    sum += std::max(least[i], std::min(need[i], level));
            return sum;
        };
        float level = widest;
        if (share(widest) > rest) {
            float lo = 0, hi = widest;
            for (int k = 0; k < 60; ++k) {
                const float mid = (lo + hi) / 2;
                (share(mid) > rest ? hi : lo) = mid;
            }
            level = lo;
        }
        for (size_t i = 0; i < n; ++i)
            if (!out[i].whole)
                w[i] = std::max(least[i], std::min(need[i], level));
    }
    float used = 0;
    for (float x : w)
        used += x;
    float gap = kPdfColumnGap;
    if (n > 1)
        gap += std::clamp((budget - used) / static_cast<float>(n - 1), 0.0f, kPdfMaxColumnGap - kPdfColumnGap);
    float x = kPdfMargin;
    for (size_t i = 0; i < n; ++i) {
        out[i].x = x;
        out[i].width = w[i];
        x += w[i] + gap;
    }
    return out;
}

std::vector<PdfColumn> pdf_layout(const ExportTable& table)
{
    std::vector<float> need;
    measure_table(table, nullptr, need, nullptr);
    return pdf_columns(table.columns, need);
}

// --- Workbook --------------------------------------------------------------

ExportResult write_xlsx(const ExportTable& table, const QString& path, ExportControl* control)
{
    StagedFile staged(path);
    std::string error;
    const auto temp = staged.create(error);
    if (!temp)
        return failed(error);

    const QByteArray temp_name = temp->toUtf8();
    // The library's work files go beside the target, so that the folder whose
    // space the finished file needs is the one they use.
    const QString folder = QFileInfo(*temp).absolutePath();
    QByteArray workdir = QDir::toNativeSeparators(folder).toUtf8();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE; // rows go to disk as written
    options.tmpdir = workdir.data();
    lxw_workbook* wb = workbook_new_opt(temp_name.constData(), &options);
    if (!wb)
        return failed("the workbook could not be created");
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    if (!ws) {
        lxw_workbook_free(wb);
        return failed("the worksheet could not be created in " + native(folder));
    }
    std::string cell;
    CutCells cuts;
    size_t text_bytes = 0;
    auto put = [&](lxw_row_t r, lxw_col_t c, std::string_view v, const std::string& id) -> lxw_error {
        if (workbook_cell(v, cell))
            cuts.note(r, c, table.columns[c], id);
        text_bytes += std::min(cell.size(), cell.find('\0'));
        return worksheet_write_string(ws, r, c, cell.c_str(), nullptr);
    };

    lxw_error err = LXW_NO_ERROR;
    for (size_t c = 0; c < table.columns.size() && err == LXW_NO_ERROR; ++c)
        err = put(0, static_cast<lxw_col_t>(c), table.columns[c], {});
    const size_t rows = table.size();
    const int cols = static_cast<int>(std::min<size_t>(table.columns.size(), ENTRY_COLUMNS));
    lxw_row_t next = 1;
    const bool done = err == LXW_NO_ERROR && for_each_row(table, control, true, [&](const EntryRows& block, size_t r) {
                          const std::string id = std::to_string(block.id(r));
                          for (int c = 0; c < cols && err == LXW_NO_ERROR; ++c)
                              err = put(next, static_cast<lxw_col_t>(c), block.value(r, c), id);
                          ++next;
                          return err == LXW_NO_ERROR;
                      });
    cuts.finish();
    if (!done && err == LXW_NO_ERROR) {
        lxw_workbook_free(wb);
        return cancelled();
    }
    if (err != LXW_NO_ERROR) {
        lxw_workbook_free(wb);
        return failed(lxw_strerror(err));
    }
    if (checkpoint(control, rows)) {
        lxw_workbook_free(wb);
        return cancelled();
    }
    // The library does not look at its own writes to the file that holds the
    // rows (nor to the files it packs at the close): a full folder would give a
    // workbook with parts missing and no error.
    if (FILE* rows_file = ws->optimize_tmpfile) {
        const bool flushed = std::fflush(rows_file) == 0;
        const int why = errno;
        if (!flushed || std::ferror(rows_file)) {
            lxw_workbook_free(wb);
            return failed(
                "the rows could not be written to the work file in " + native(folder) +
                (flushed ? std::string(" (a write failed); the folder may be full") : ": " + system_error(why)));
        }
    }
    err = workbook_close(wb); // frees the workbook in every case
    if (err != LXW_NO_ERROR) {
        const int why = errno;
        std::string text = lxw_strerror(err);
        // The library's own text for a file that could not be written names no cause.
        if (err == LXW_ERROR_CREATING_XLSX_FILE || err == LXW_ERROR_CREATING_TMPFILE ||
            (err >= LXW_ERROR_ZIP_FILE_OPERATION && err <= LXW_ERROR_ZIP_CLOSE))
            text += " (" + system_error(why) + ")";
        return failed(text);
    }
    if (std::string fault = workbook_fault(*temp, text_bytes); !fault.empty())
        return failed(fault);
    if (cancelled_now(control))
        return cancelled();
    if (!staged.commit(error))
        return failed(error);
    return written(cuts.count());
}

// --- PDF document ------------------------------------------------------------

ExportResult write_pdf(const ExportTable& table, const QString& path, ExportControl* control)
{
    StagedFile staged(path);
    std::string error;
    const auto temp = staged.create(error);
    if (!temp)
        return failed(error);

    PdfError perr;
    PdfDoc pdf;
    pdf.doc = HPDF_New(on_pdf_error, &perr);
    if (!pdf.doc)
        return failed("the PDF document could not be created");
    HPDF_SetCompressionMode(pdf.doc, HPDF_COMP_ALL);
    HPDF_Font regular = HPDF_GetFont(pdf.doc, "Helvetica", "WinAnsiEncoding");
    HPDF_Font bold = HPDF_GetFont(pdf.doc, "Helvetica-Bold", "WinAnsiEncoding");
    HPDF_Page page = new_page(pdf.doc);
    if (!regular || !bold || !page)
        return failed(pdf_error_text(perr));

    // The columns are sized from what they hold, so every row is read before
    // the first is drawn; they are kept, so that what is drawn is what was
    // measured.
    std::vector<float> need;
    EntryRows all;
    if (!measure_table(table, control, need, &all))
        return cancelled();
    const std::vector<PdfColumn> cols = pdf_columns(table.columns, need);

    const float W = HPDF_Page_GetWidth(page);
    const float H = HPDF_Page_GetHeight(page);
    bool ok = true;

    float y = H - kPdfMargin;
    ok = HPDF_Page_BeginText(page) == HPDF_OK && HPDF_Page_SetFontAndSize(page, bold, 12) == HPDF_OK &&
         HPDF_Page_TextOut(page, kPdfMargin, y, kPdfTitle) == HPDF_OK;
    y -= 30;
    ok = ok && HPDF_Page_SetFontAndSize(page, regular, kPdfHeaderSize) == HPDF_OK;
    PdfLine header(page, kPdfHeaderSize);
    for (size_t c = 0; ok && c < cols.size(); ++c)
        ok = header.cell(cols[c], y, table.columns[c]);
    ok = ok && HPDF_Page_SetHorizontalScalling(page, 100) == HPDF_OK && HPDF_Page_EndText(page) == HPDF_OK;
    y -= 15;
    ok = ok && HPDF_Page_MoveTo(page, kPdfMargin, y) == HPDF_OK &&
         HPDF_Page_LineTo(page, W - kPdfMargin, y) == HPDF_OK && HPDF_Page_Stroke(page) == HPDF_OK;
    y -= 15;
    ok = ok && HPDF_Page_BeginText(page) == HPDF_OK && HPDF_Page_SetFontAndSize(page, regular, kPdfRowSize) == HPDF_OK;

    PdfLine line(page, kPdfRowSize);
    const size_t rows = all.size();
    const size_t ncols = std::min<size_t>(cols.size(), ENTRY_COLUMNS);
    for (size_t r = 0; ok && r < rows; ++r) {
        if (r % kCheckEvery == 0 && checkpoint(control, r))
            return cancelled();
        // A new page only for a row that needs it, so none is left empty at the end.
        if (y < kPdfBottom) {
            ok = HPDF_Page_EndText(page) == HPDF_OK;
            page = ok ? new_page(pdf.doc) : nullptr;
            ok = page && HPDF_Page_BeginText(page) == HPDF_OK &&
                 HPDF_Page_SetFontAndSize(page, regular, kPdfRowSize) == HPDF_OK;
            line.set_page(page);
            y = H - kPdfMargin;
        }
        for (size_t c = 0; ok && c < ncols; ++c)
            ok = line.cell(cols[c], y, all.value(r, static_cast<int>(c)));
        y -= kPdfRowPitch;
    }
    ok = ok && HPDF_Page_EndText(page) == HPDF_OK;
    if (!ok)
        return failed(pdf_error_text(perr));
    if (checkpoint(control, rows))
        return cancelled();
    if (HPDF_SaveToStream(pdf.doc) != HPDF_OK)
        return failed(pdf_error_text(perr));
    if (!copy_pdf_stream(pdf.doc, *temp, error))
        return failed(error);
    if (cancelled_now(control))
        return cancelled();
    if (!staged.commit(error))
        return failed(error);
    return written();
}

} // namespace zorvik::gui
