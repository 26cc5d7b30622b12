// Opening the Add Shortage Entry window at two table sizes side by side, for
// an administrator (every department's completed pairs) and an operator of
// one department, each beside the bare window: the same widgets with the
// first articles read by a plain statement. Also the memory the open window
// holds above the process before it. ZORVIK_BENCH_BEFORE=1 adds the window as
// it was built before (every completed pair read and listed).
//   bench_add_shortage [sizes..., default 25000 250000]
#include "core/shortages/shortages.h"
#include "gui/child_window.h"
#include "gui/shortages/shortage_windows.h"
#include "bench_local.h"
#include "bench_memory.h"
#include "support/scripted_ui.h"
#include "support/test_services.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zorvik;

namespace {

constexpr int kRuns = 15;

gui::SessionInfo session_of(const char* user, const char* role)
{
    gui::SessionInfo s;
    s.username = QString::fromLatin1(user);
    s.role = QString::fromLatin1(role);
    return s;
}

// The least a window of this kind costs: its labels, fields and menus, the
// article menu filled by the plain statement of its first page.
void bare_window(const std::optional<std::string>& department)
{
    QWidget w;
    auto* layout = new QVBoxLayout(&w);
    layout->addWidget(new QLabel(QStringLiteral("Shortage Entry"), &w));
    auto* articles = new QComboBox(&w);
    articles->setEditable(true);
    {
        auto c = db::Connection::open();
        std::vector<db::Value> params{std::string()};
        if (department)
            params.emplace_back(*department);
        params.emplace_back(200);
        auto st = c.prepare(completed_articles_sql(false, department.has_value()));
        st.bind_all(params);
        while (st.step())
            articles->addItem(
                QString::fromUtf8(st.text_view(0).data(), static_cast<qsizetype>(st.text_view(0).size())));
    }
    layout->addWidget(articles);
    layout->addWidget(new QComboBox(&w));
    for (int i = 0; i < 7; ++i) {
        layout->addWidget(new QLabel(QStringLiteral("Label:"), &w));
        layout->addWidget(new QLineEdit(&w));
    }
    layout->addWidget(new QComboBox(&w));
    layout->addWidget(new QPushButton(QStringLiteral("Add Shortage"), &w));
    w.resize(520, 620);
    w.show();
    QApplication::processEvents();
}

// The window as it was built before: every completed pair read whole and
// listed in the article menu once per card, the cards of each article kept.
void open_as_before(QWidget* host, const char* user, const char* role)
{
    QWidget w(host, Qt::Window);
    auto* layout = new QVBoxLayout(&w);
    const std::vector<ArticleCard> pairs = get_completed_article_cards(user, role);
    std::map<QString, QStringList> cards_of;
    for (const auto& p : pairs)
        cards_of[QString::fromStdString(p.article)].append(QString::fromStdString(p.card));
    QComboBox* menu = gui::make_menu(&w, QStringLiteral("articleMenu"));
    for (const auto& p : pairs)
        menu->addItem(QString::fromStdString(p.article));
    menu->setCurrentIndex(-1);
    layout->addWidget(menu);
    w.resize(520, 620);
    w.show();
    QApplication::processEvents();
}

// The offscreen platform's note on size hints, once per window, says nothing here.
void quiet_handler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (text.contains(QStringLiteral("propagateSizeHints")))
        return;
    qt_message_output(type, context, text);
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet_handler);
    const bool before = std::getenv("ZORVIK_BENCH_BEFORE") != nullptr;
    const std::vector<int> sizes = bench::sizes_from(argc, argv, 1, {25000, 250000}, 3000);
    bench::LocalBench local("unused");
    test::ScopedScriptedUi ui;
    QWidget host;

    std::printf("Opening Add Shortage Entry (median of %d, in pairs with the bare window):\n", kRuns);
    for (const int n : sizes) {
        local.use("db-" + std::to_string(n));
        bench::insert_five_years(n);
        const Store store{db_name(), {}, {}};
        const test::TestServices services{*ui.ui, store};
        {
            auto c = db::Connection::open();
            std::printf(
                "  %d batches: %lld completed article/card pairs, %lld articles\n", n,
                static_cast<long long>(
                    c.scalar("SELECT COUNT(*) FROM (SELECT DISTINCT article, card FROM entries WHERE status "
                             "= 'Completed' AND article IS NOT NULL AND card IS NOT NULL)")
                        .to_int()),
                static_cast<long long>(
                    c.scalar("SELECT COUNT(DISTINCT article) FROM entries WHERE status = 'Completed'").to_int()));
        }
        struct Case {
            const char* label;
            const char* user;
            const char* role;
            std::optional<std::string> department;
        } cases[] = {{"administrator", "boss", "admin", std::nullopt},
                     {"operator of Dept03", "op02", "operator", std::string("Dept03")}};
        for (const auto& k : cases) {
            auto open = [&] {
                auto* w = new gui::AddShortageWindow(&host, services, session_of(k.user, k.role));
                w->show();
                QApplication::processEvents();
                delete w;
            };
            open(); // the first open reads the pages from the disk
            const bench::Memory at_start = bench::memory_now();
            const bool peak_reset = bench::reset_peak();
            auto* held = new gui::AddShortageWindow(&host, services, session_of(k.user, k.role));
            held->show();
            QApplication::processEvents();
            const bench::Memory after = bench::memory_now();
            delete held;
            const bench::Pair p = bench::paired(kRuns, open, [&] { bare_window(k.department); });
            bench::print_pair(std::to_string(n) + ", " + k.label, p, "bare window");
            const size_t grown = (peak_reset ? after.peak : after.current) - at_start.current;
            std::printf("    memory held by the open window: %.1f MB%s\n", static_cast<double>(grown) / 1e6,
                        peak_reset ? " (peak)" : " (current)");
            if (before) {
                const bench::Memory m0 = bench::memory_now();
                const bool reset = bench::reset_peak();
                const bench::Pair old = bench::paired(
                    3, [&] { open_as_before(&host, k.user, k.role); }, [&] { bare_window(k.department); });
                const bench::Memory m1 = bench::memory_now();
                bench::print_pair(std::to_string(n) + ", " + k.label + ", built as before", old, "bare window");
                std::printf("    memory while it was open: %.1f MB\n",
                            static_cast<double>((reset ? m1.peak : m1.current) - m0.current) / 1e6);
            }
        }
    }
    return 0;
}
