// The main window's refresh over five years of a busy factory: 250,000
// batches in 12 departments. Measures, in one run:
//   - update_dashboard (core) for an all-department role without filters and
//     for an operator of one department, beside the raw cost of the same SQL
//     statements stepped through the SQLite C API;
//   - the window's whole refresh (model reset and repaint) for both;
//   - the peak memory of the process while all 250,000 rows sit in the list
//     model, against the rows' text size.
// Run: bench_dashboard [batches]
#include "core/batches/dashboard.h"
#include "core/paths.h"
#include "core/schema.h"
#include "core/settings.h"
#include "gui/batches/entry_list_model.h"
#include "gui/login_window.h"
#include "gui/main_window.h"
#include "bench_local.h"
#include "bench_memory.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QApplication>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace zorvik;
using bench::Memory;
using bench::memory_now;
using bench::reset_peak;

namespace {

// The refresh's statements, stepped and read through the C API alone.
// ids_only: the same work as the window's list (ids and statuses in one pass,
// one page of 128 rows' texts), without the separate counts.
size_t raw_refresh(const std::string& username, bool all, const std::string& dept, bool ids_only = false)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path_text(db_name()).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    size_t bytes = 0;
    auto run = [&](const std::string& sql, const std::vector<db::Value>& params, int cols) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string t = params[i].text();
            sqlite3_bind_text(s, static_cast<int>(i + 1), t.c_str(), -1, SQLITE_TRANSIENT);
        }
        while (sqlite3_step(s) == SQLITE_ROW)
            for (int k = 0; k < cols; ++k) {
                sqlite3_column_text(s, k);
                bytes += static_cast<size_t>(sqlite3_column_bytes(s, k));
            }
        sqlite3_finalize(s);
    };
    if (!all)
        run("SELECT department FROM users WHERE username = ?1", {username}, 1);
    const ListQuery q = build_list_query(all, dept, {});
    const std::string scope = all ? "" : " AND department = ?2";
    if (ids_only) {
        run("SELECT id, status FROM entries" + q.where + " ORDER BY id", q.params, 2);
        run(q.sql + " LIMIT 128", q.params, ENTRY_COLUMNS);
    } else {
        run(q.sql, q.params, ENTRY_COLUMNS);
    }
    for (const char* s : STATUSES) {
        if (ids_only)
            break;
        std::vector<db::Value> p{s};
        if (!all)
            p.push_back(dept);
        run("SELECT COUNT(*) FROM entries WHERE status = ?1" + scope, p, 1);
    }
    if (ids_only) {
    } else if (all)
        run("SELECT COUNT(*) FROM entries", {}, 1);
    else
        run("SELECT COUNT(*) FROM entries WHERE department = ?1", {dept}, 1);
    run("SELECT status, date FROM entries WHERE user = ?1 ORDER BY id DESC LIMIT 1", {username}, 2);
    for (const char* s : {"Pending", "In Progress", "Paused"}) {
        std::vector<db::Value> p{s};
        if (!all)
            p.push_back(dept);
        run("SELECT article, card FROM entries WHERE status = ?1" + scope + " ORDER BY id", p, 2);
    }
    sqlite3_close(db);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int batches = argc > 1 ? std::atoi(argv[1]) : 250000;

    test::TempDir dir;
    set_app_folder(dir.path() / "ZorvikProduction");
    ensure_app_folder();
    set_firebase_key_path(dir.path() / "no-key.json");
    Settings s;
    s.super_admin_username = "superadmin";
    s.super_admin_password = "bench-only";
    set_settings(s);
    if (!init_db().ok)
        return 1;
    test::ScopedScriptedUi ui; // the missing-key warning goes to the recorder
    const Store store{db_name(), {}, {}};
    const test::TestServices services{*ui.ui, store};

    const double built = bench::seconds([&] { bench::insert_five_years(batches); });
    std::printf("database: %d batches in 12 departments, built in %.0f ms\n", batches, 1e3 * built);

    // Memory first, while the process is still small.
    {
        const Memory before = memory_now();
        const bool peak_reset = reset_peak();
        gui::EntryListModel model(true);
        DashboardData d = update_dashboard("boss", "admin");
        const size_t text = d.rows.text_bytes();
        const size_t held = d.rows.memory_bytes();
        model.set_rows(std::move(d.rows));
        const Memory after = memory_now();
        const size_t grown = (peak_reset ? after.peak : after.current) - before.current;
        std::printf("memory: %d rows listed; text %.1f MB; rows store %.1f MB (%.2fx text); "
                    "process peak grew by %.1f MB (%.2fx text)%s\n",
                    model.rowCount(), text / 1e6, held / 1e6, double(held) / text, grown / 1e6, double(grown) / text,
                    peak_reset ? "" : " [peak not resettable: current RSS]");
    }

    const int runs = 7;
    struct Case {
        const char* label;
        const char* user;
        const char* role;
        bool all;
        const char* dept;
    } cases[] = {{"all-department role, no filters", "boss", "admin", true, ""},
                 {"operator of Dept03", "op02", "operator", false, "Dept03"}};
    std::printf("median of %d, in pairs with the raw SQL of the same work (ms, cpu ms):\n", runs);
    for (const auto& k : cases) {
        size_t rows = 0;
        raw_refresh(k.user, k.all, k.dept); // warm the page cache
        const bench::Pair whole = bench::paired(
            runs, [&] { rows = update_dashboard(k.user, k.role).rows.size(); },
            [&] { raw_refresh(k.user, k.all, k.dept); });
        bench::print_pair(std::string(k.label) + ", " + std::to_string(rows) + " rows: update_dashboard", whole,
                          "raw SQL");
        const bench::Pair lazy = bench::paired(
            runs, [&] { rows = update_dashboard(k.user, k.role, {}, ListFetch::Ids).ids.size(); },
            [&] { raw_refresh(k.user, k.all, k.dept, true); });
        bench::print_pair(std::string(k.label) + ", ids now, texts when shown", lazy, "raw SQL");
    }

    // The window's refresh: clear, query, model reset, counters, bars, repaint.
    gui::LoginWindow login([](const QString&, const QString&, gui::LoginWindow*) {});
    for (const auto& k : cases) {
        QWidget* w = nullptr;
        const double open_s = bench::seconds([&] {
            w = gui::show_main_ui(services, k.user, k.role, &login);
            QApplication::processEvents();
        });
        auto* mw = qobject_cast<gui::MainWindow*>(w);
        const bench::Pair p = bench::paired(
            runs,
            [&] {
                mw->refresh();
                QApplication::processEvents();
            },
            [&] { raw_refresh(k.user, k.all, k.dept, true); });
        std::printf("window, %s: opened in %.0f ms\n", k.label, 1e3 * open_s);
        bench::print_pair("  refresh with repaint (GUI thread)", p, "raw SQL");
        delete w;
    }
    return 0;
}
