// A workbook export never reports success for a broken file: a folder that
// runs out of room, work files that live elsewhere, part files left by an
// export that did not finish, cell texts the format cannot carry.
#include "gui/reports/export_writer.h"
#include "export_readback.h"
#include "export_tables.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace zorvik;
using gui::ExportResult;
using test::table_of;

namespace {

class WorkbookSafetyTest : public ::testing::Test {
protected:
    QString file(const char* name) const { return QString::fromStdString((dir.path() / name).string()); }
    QStringList files() const
    {
        return QDir(QString::fromStdString(dir.path().string()))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
    test::TempDir dir;
};

#ifdef __linux__
// A per-file size quota for this process while alive: a write past it fails
// (EFBIG) the way a write into a full folder fails (ENOSPC), inside the
// library's own calls.
class FileSizeQuota {
public:
    explicit FileSizeQuota(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit quota = m_old;
        quota.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &quota) == 0;
    }
    ~FileSizeQuota()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_handler);
    }
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};
#endif

} // namespace

#ifdef __linux__
TEST_F(WorkbookSafetyTest, WorkbookThatRanOutOfRoomIsNeverReportedWritten)
{
    struct Case {
        const char* what;
        size_t rows;
        rlim_t quota;
    } cases[] = {
        // The sheet's rows stop at the quota; the small members and the zip fit.
        {"rows cut off", 20000, 64 * 1024},
        // One row: the biggest member (the theme) is cut, all else fits.
        {"a member cut off", 1, 6000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        {
            QFile old(file("list.xlsx"));
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("previous export");
        }
        const gui::ExportTable t = table_of(k.rows);
        ExportResult r;
        {
            FileSizeQuota quota(k.quota);
            ASSERT_TRUE(quota.set());
            r = gui::write_xlsx(t, file("list.xlsx"));
        }
        EXPECT_EQ(r.kind, ExportResult::Kind::Failed);
        EXPECT_FALSE(r.error.empty());
        // The earlier file stands and nothing else is left.
        EXPECT_EQ(files(), QStringList{"list.xlsx"});
        QFile kept(file("list.xlsx"));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "previous export");
    }
    // Without the quota the same tables are written whole.
    for (size_t rows : {size_t(1), size_t(20000)}) {
        ASSERT_EQ(gui::write_xlsx(table_of(rows), file("list.xlsx")).kind, ExportResult::Kind::Written);
        EXPECT_EQ(test::sheet_texts(file("list.xlsx")).size(), rows + 1);
    }
}

TEST_F(WorkbookSafetyTest, WorkFilesAreMadeBesideTheChosenFile)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(inotify_add_watch(fd, dir.path().c_str(), IN_CREATE), 0);
    ASSERT_EQ(gui::write_xlsx(table_of(300), file("list.xlsx")).kind, ExportResult::Kind::Written);
    QStringList made;
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len > 0)
                made << QString::fromUtf8(e->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    close(fd);
    // The part file, then libxlsxwriter's work files (removed at once).
    QStringList work;
    for (const QString& name : made)
        if (!(name.startsWith(".list.xlsx.") && name.endsWith(".part")))
            work << name;
    EXPECT_GE(work.size(), 2) << made.join(',').toStdString();
    EXPECT_EQ(files(), QStringList{"list.xlsx"});
}

// Folders that are really full: a 64 KiB tmpfs filled up, in a user and mount
// namespace of its own, once as the system's temporary folder (TMPDIR) and
// once as the chosen folder. Where such a namespace cannot be made, the test
// has nothing to run on and says so.
TEST(WorkbookFullFolderTest, FullTemporaryFolderOrFullChosenFolder)
{
    const char* full = std::getenv("ZORVIK_FULL_FOLDER");
    const char* roomy = std::getenv("ZORVIK_ROOMY_FOLDER");
    if (full && roomy) {
        // In the namespace, TMPDIR full: the export needs nothing from it.
        ASSERT_EQ(QDir::tempPath(), QString::fromUtf8(full));
        for (size_t rows : {size_t(1), size_t(5000)}) {
            SCOPED_TRACE(rows);
            const QString fine = QString::fromUtf8(roomy) + "/list.xlsx";
            const auto r = gui::write_xlsx(table_of(rows), fine);
            ASSERT_EQ(r.kind, ExportResult::Kind::Written) << r.error;
            const auto sheet = test::sheet_texts(fine);
            ASSERT_EQ(sheet.size(), rows + 1);
            EXPECT_EQ(sheet[rows][0], std::to_string(48213000000 + rows));

            // The chosen folder full: an error, and nothing left there.
            const QString target = QString::fromUtf8(full) + "/list.xlsx";
            EXPECT_EQ(gui::write_xlsx(table_of(rows), target).kind, ExportResult::Kind::Failed);
            const QStringList left =
                QDir(QString::fromUtf8(full)).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
            EXPECT_EQ(left, QStringList{"fill"}) << left.join(',').toStdString();
        }
        return;
    }
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || QProcess::execute(unshare, {"--user", "--map-root-user", "--mount", "true"}) != 0)
        GTEST_SKIP() << "no user and mount namespaces here";
    test::TempDir dir;
    const QString mount_point = QString::fromStdString((dir.path() / "full").string());
    const QString room = QString::fromStdString((dir.path() / "roomy").string());
    ASSERT_TRUE(QDir().mkpath(mount_point));
    ASSERT_TRUE(QDir().mkpath(room));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("ZORVIK_FULL_FOLDER", mount_point);
    env.insert("ZORVIK_ROOMY_FOLDER", room);
    p.setProcessEnvironment(env);
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 3; "
        "dd if=/dev/zero of=\"$1/fill\" bs=4k 2>/dev/null; "
        "TMPDIR=\"$1\" exec \"$0\" --gtest_filter=WorkbookFullFolderTest.FullTemporaryFolderOrFullChosenFolder");
    p.start(unshare, {"--user", "--map-root-user", "--mount", "sh", "-c", script,
                      QFileInfo("/proc/self/exe").symLinkTarget(), mount_point});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAll());
    if (p.exitCode() == 3)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}
#endif

TEST_F(WorkbookSafetyTest, PartFilesOfAnExportThatDidNotFinishAreClearedNextTime)
{
    const QStringList stale = {".list.xlsx.0a1b2c3d.part", ".other list.pdf.89abcdef.part"};
    const QStringList foreign = {".notes.part", "x.0a1b2c3d.part", ".list.xlsx.0A1B2C3D.part",
                                 ".list.xlsx.0a1b2c3.part", "list.xlsx.0a1b2c3d.part"};
    for (const QString& name : stale + foreign) {
        QFile f(file(name.toUtf8().constData()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    ASSERT_EQ(gui::write_xlsx(table_of(3), file("new.xlsx")).kind, ExportResult::Kind::Written);
    QStringList expected = foreign;
    expected << "new.xlsx";
    expected.sort();
    EXPECT_EQ(files(), expected);
}

TEST_F(WorkbookSafetyTest, PartFileOfAnExportStillRunningIsLeftAlone)
{
    // The PDF export waits at its second progress point while a workbook
    // export into the same folder runs from start to end.
    std::atomic<bool> waiting{false}, go_on{false};
    gui::ExportControl pdf_control;
    pdf_control.progress = [&](size_t done) {
        if (done < 256)
            return;
        waiting = true;
        for (int i = 0; i < 20000 && !go_on; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ExportResult pdf;
    std::thread t([&] { pdf = gui::write_pdf(table_of(600), file("a.pdf"), &pdf_control); });
    for (int i = 0; i < 20000 && !waiting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(waiting.load());
    ASSERT_EQ(files().filter(QRegularExpression("^\\.a\\.pdf\\.[0-9a-f]{8}\\.part$")).size(), 1);
    EXPECT_EQ(gui::write_xlsx(table_of(3), file("b.xlsx")).kind, ExportResult::Kind::Written);
    EXPECT_EQ(files().filter(QRegularExpression("^\\.a\\.pdf\\.[0-9a-f]{8}\\.part$")).size(), 1);
    go_on = true;
    t.join();
    EXPECT_EQ(pdf.kind, ExportResult::Kind::Written) << pdf.error;
    EXPECT_EQ(test::pdf_pages(file("a.pdf")), 10);
    EXPECT_EQ(files(), (QStringList{"a.pdf", "b.xlsx"}));
}

TEST_F(WorkbookSafetyTest, MalformedTextStillGivesAReadableSheet)
{
    auto row = [](size_t i) {
        test::RowValues v = test::sample_row(i);
        v[2] = "bad\xff"
               "byte";            // a byte that starts nothing
        v[4] = "cut \xc3";        // a sequence cut short
        v[7] = "\xe2\x82\xac ok"; // a whole one ("€ ok")
        v[11] = "ctl\x01"
                "char"; // a control character
        return v;
    };
    ASSERT_EQ(gui::write_xlsx(table_of(1, row), file("m.xlsx")).kind, ExportResult::Kind::Written);
    const auto sheet = test::read_sheet(file("m.xlsx")); // fails on XML that is not UTF-8
    ASSERT_EQ(sheet.size(), 2u);
    ASSERT_EQ(sheet[1].size(), 12u);
    EXPECT_EQ(sheet[1][2].text, "bad\xEF\xBF\xBD"
                                "byte");
    EXPECT_EQ(sheet[1][4].text, "cut \xEF\xBF\xBD");
    EXPECT_EQ(sheet[1][7].text, "\xe2\x82\xac ok");
    EXPECT_EQ(sheet[1][11].text, "ctl_x0001_char"); // the format's own escape
}
