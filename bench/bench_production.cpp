// The Production window over five years of a busy factory: 250,000 batches
// in 12 departments (and 25,000 beside it: the cost must not grow with the
// years, only with the last 30 days). Measures, in pairs taken in turns
// (bench_timing.h):
//   - production_figures (core) against the same two statements stepped
//     through the SQLite C API alone, for an all-department role and for an
//     operator of one department;
//   - opening the window (construction, both counts, both charts, show and
//     the first paint) against the same bare statements;
// wall time and the process's CPU time side by side, medians of the runs.
// Also the one-off cost of building the two indexes on the file.
// Run: bench_production [runs]
#include "core/batches/production.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/reports/production_window.h"
#include "bench_timing.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zorvik;

namespace {

constexpr Date kLastDay{2024, 12, 31};

// Five years up to kLastDay; the last half per cent of batches are still moving,
// the rest completed (one in twenty cancelled) on their day.
void make_database(int batches)
{
    db::Connection c = db::Connection::open();
    c.begin();
    c.run("INSERT INTO users (username, password, role, fullname, department) VALUES ('boss', 'x', 'admin', 'B', '')");
    c.run("INSERT INTO users (username, password, role, fullname, department) "
          "VALUES ('op03', 'x', 'operator', 'O', 'Dept03')");
    std::mt19937 rng(20240301);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* open_statuses[] = {"New", "In Progress", "Pending", "Paused", "Cancelled", "Completed"};
    auto st = c.prepare("INSERT INTO entries (article, card, color, size, qty, component, print_opt, date, status, "
                        "department, user, completed_at) VALUES (?1, ?2, 'Black', '42', 10, 'Sole', 'Yes', ?3, ?4, "
                        "?5, ?6, ?7)");
    const int span = 1826;
    for (int i = 0; i < batches; ++i) {
        const Date day = add_days(kLastDay, -(span - 1) + static_cast<int>(static_cast<int64_t>(i) * span / batches));
        const char* status =
            i < batches - batches / 200 ? (pick(20) == 0 ? "Cancelled" : "Completed") : open_statuses[pick(6)];
        const bool done = std::string(status) == "Completed";
        char article[16], card[16], dept[16], user[16], done_at[40];
        std::snprintf(article, sizeof article, "ART%04d", pick(4000));
        std::snprintf(card, sizeof card, "%06d", pick(1000000));
        std::snprintf(dept, sizeof dept, "Dept%02d", pick(12) + 1);
        std::snprintf(user, sizeof user, "op%02d", pick(48));
        std::snprintf(done_at, sizeof done_at, "%s %02d:%02d:%02d.%06d", format_date(day).c_str(), pick(24), pick(60),
                      pick(60), pick(1000000));
        done_at[10] = 'T';
        st.bind_all({article, card, format_date(day), status, dept, user, done ? db::Value(done_at) : db::Value("")});
        st.step();
        st.reset();
    }
    c.commit();
}

enum Which { kBoth = 3, kCompleted = 1, kStatuses = 2 };

// The statements through the C API alone, every value read.
int64_t bare_queries(const std::string& username, bool all, int which = kBoth)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_text(db_name()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    int64_t sum = 0;
    auto run = [&](const std::string& sql, const std::vector<db::Value>& params) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string t = params[i].text();
            sqlite3_bind_text(s, static_cast<int>(i + 1), t.c_str(), -1, SQLITE_TRANSIENT);
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            sqlite3_column_text(s, 0);
            sqlite3_column_text(s, 1);
            sum += sqlite3_column_int64(s, 2);
        }
        sqlite3_finalize(s);
    };
    std::string dept;
    if (!all) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT department FROM users WHERE username = ?1", -1, &s, nullptr);
        sqlite3_bind_text(s, 1, username.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) == SQLITE_ROW)
            dept = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
    }
    const ProductionQueries q = production_queries(dept, format_date(add_days(kLastDay, -(kProductionDays - 1))),
                                                   format_date(add_days(kLastDay, 1)));
    if (which & kCompleted)
        run(q.completed_sql, q.completed_params);
    if (which & kStatuses)
        run(q.statuses_sql, q.statuses_params);
    sqlite3_close(db);
    return sum;
}

void measure_size(int batches, int runs, QWidget* parent)
{
    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    ensure_app_folder();
    set_firebase_key_path(dir.path() / "no-key.json");
    if (!init_db().ok)
        std::exit(1);
    test::ScopedScriptedUi ui;
    const Store store{db_name(), {}};
    const test::TestServices services{*ui.ui, store};

    const double built = bench::seconds([&] { make_database(batches); });
    std::printf("\n%d batches in 12 departments, built in %.0f ms\n", batches, 1e3 * built);
    {
        // The migration steps' one-off cost on a file of this size.
        db::Connection c = db::Connection::open();
        c.exec("DROP INDEX idx_entries_status_completed");
        c.exec("DROP INDEX idx_entries_department_status_completed");
        bench::print_sample("building both indexes once", bench::measure([&] {
                                c.exec("CREATE INDEX idx_entries_status_completed ON entries "
                                       "(status, completed_at, department)");
                                c.exec("CREATE INDEX idx_entries_department_status_completed ON entries "
                                       "(department, status, completed_at)");
                            }));
    }

    struct Case {
        const char* label;
        const char* user;
        const char* role;
        bool all;
    } cases[] = {{"all departments", "boss", "admin", true}, {"operator of Dept03", "op03", "operator", false}};
    for (const Case& k : cases) {
        gui::SessionInfo session;
        session.username = QString::fromLatin1(k.user);
        session.role = QString::fromLatin1(k.role);
        session.all_departments = k.all;
        bare_queries(k.user, k.all); // warm the page cache
        int64_t completed = 0;
        const bench::Pair core = bench::paired(
            runs, [&] { completed = production_figures(k.user, k.role, kLastDay).completed_total(); },
            [&] { bare_queries(k.user, k.all); });
        const bench::Pair window = bench::paired(
            runs,
            [&] {
                auto* w = new gui::ProductionWindow(parent, services, session);
                w->show();
                QApplication::processEvents();
                w->grab(); // the first paint of both charts
                delete w;
            },
            [&] { bare_queries(k.user, k.all); });
        bench::Runs by_day, mix;
        for (int r = 0; r < runs; ++r) {
            by_day.samples.push_back(bench::measure([&] { bare_queries(k.user, k.all, kCompleted); }));
            mix.samples.push_back(bench::measure([&] { bare_queries(k.user, k.all, kStatuses); }));
        }
        std::printf(" %s (%lld completed in the last 30 days):\n", k.label, static_cast<long long>(completed));
        bench::print_pair("production_figures", core);
        bench::print_pair("window opened and painted (goal 300 ms)", window);
        bench::print_sample("bare: completions by day", {by_day.wall(), by_day.cpu()});
        bench::print_sample("bare: status mix", {mix.wall(), mix.cpu()});
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    Settings s;
    s.super_admin_username = "superadmin";
    s.super_admin_password = "bench-only";
    set_settings(s);
    // The clock stands on the data's last day.
    set_clock(std::make_shared<FixedClock>(from_local(kLastDay.year, kLastDay.month, kLastDay.day, 15)));
    QWidget parent;
    for (int batches : {25000, 250000})
        measure_size(batches, runs, &parent);
    set_clock(nullptr);
    return 0;
}
